// slotwatch-ship against a PostgreSQL server of the test's own: recordings of simulated traffic
// arrive exactly once through shipping again, a server that crashes mid-ship and a recording
// still being written, and docs/fleet.md's queries on the rows agree with the trace's replay.
#include "ChildProcess.h"
#include "PostgresServer.h"
#include "fleet/Fleet.h"
#include "service/Metrics.h"
#include "trace/ChangeLog.h"
#include "trace/Engine.h"
#ifdef SLOTWATCH_WITH_HISTORY
#include "history/History.h"
#include "history/Views.h"
#endif
#include "unit/Traffic.h"

#include <gtest/gtest.h>

#include <fstream>
#include <libpq-fe.h>
#include <map>
#include <regex>
#include <sqlite3.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace Recording;
using TestSupport::TChildProcess;
using TestSupport::TPostgresServer;
using TestSupport::TTempDir;

constexpr std::int64_t kBlockUs = 12'500;
constexpr std::int64_t kSecondUs = 1'000'000;
constexpr std::int64_t kSessionUs = 180 * kSecondUs;
// The unit is silent from 30 s to 35 s; the poll cycle notices after 1.5 s.
constexpr std::int64_t kSilentFromUs = 30 * kSecondUs;
constexpr std::int64_t kSilentToUs = 35 * kSecondUs;
// Multiframe alignment is lost from 60 s to 70 s, and the far end's distant alarm is on from
// 100 s of the second session to its end.
constexpr std::int64_t kAlignmentFromUs = 60 * kSecondUs;
constexpr std::int64_t kAlignmentToUs = 70 * kSecondUs;
constexpr std::int64_t kAlarmFromUs = 100 * kSecondUs;
constexpr std::int64_t kStartUnixUs = 1'797'328'800'000'000; // 2026-12-15 08:40 UTC
// The trace discarded replies once in each session, just after the silence.
constexpr std::int64_t kDiscardsUs = 40 * kSecondUs;

TSessionHeader Header(unsigned session, const std::string& device = "/dev/ttyUSB0")
{
  return {"0.1.0", kStartUnixUs + (session - 1) * 3'600 * kSecondUs, device, std::nullopt};
}

// The line at a moment of a session: the simulated unit's traffic, with frame 0 as the script
// says.
TSignalling LineAt(TTraffic& traffic, std::int64_t us, unsigned session)
{
  TSignalling line = traffic.At(TTime{} + std::chrono::microseconds(us));
  line.Receive[0] = us >= kAlignmentFromUs && us < kAlignmentToUs ? 0b0001 : 0b0000;
  line.Receive[16] = session == 2 && us >= kAlarmFromUs ? 0b1111 : 0b1011;
  return line;
}

// The header of a session decoded live with decode, as the trace writes it; without, as a
// Slotwatch wrote it before sessions kept their decoding.
TSessionHeader HeaderDecoded(unsigned session, const std::string& device,
                             const std::optional<Trace::TDecodeOptions>& decode)
{
  TSessionHeader header = Header(session, device);
  if (decode)
    header.Decoding = Trace::RecordedDecoding(*decode);
  return header;
}

// Writes one session of simulated traffic as the live trace records it, through until (none: to
// the end), and leaves the writer open. With calls, the calls decoded live go to the calls table
// as the trace's --decode r2 puts them there.
class TSessionWriter {
public:
  TSessionWriter(const fs::path& file, TOpenMode mode, unsigned session, bool calls,
                 const std::string& device = "/dev/ttyUSB0",
                 const std::optional<Trace::TDecodeOptions>& decode = std::nullopt)
      : FWriter(file, mode, HeaderDecoded(session, device, decode)), FSession(session),
        FTraffic(20261215 + session, TTime{}),
        FDecoder(decode.value_or(Trace::TDecodeOptions{}), nullptr, FNoLog), FChangeLog(FDecoder),
        FCalls(calls)
  {
    FDecoder.OnCall = [this](const Analysis::TCallRecord& call) {
      if (FCalls)
        FWriter.AddCall(Trace::CallEntry(call));
    };
    FChangeLog.Session(Header(session, device));
  }

  void WriteUntil(std::int64_t untilUs)
  {
    std::uint64_t polled = 0;
    for (; FUs < untilUs; FUs += kBlockUs, ++FK) {
      if (FUs % (60 * kSecondUs) == 0 && FUs > 0) {
        FWriter.AddPollCount({FUs, polled});
        polled = 0;
      }
      if (FUs >= kSilentFromUs && FUs < kSilentToUs) {
        if (!FSilent && FUs >= kSilentFromUs + 1'500'000) {
          Link({FUs, TLinkEvent::Lost, ""});
          FSilent = true;
        }
        continue;
      }
      if (FSilent) {
        Link({FUs, TLinkEvent::Regained, ""});
        FSilent = false;
      }
      if (FUs == kDiscardsUs) {
        const TDiscardEntry discards{FUs, 3, 2, 9};
        FWriter.AddDiscards(discards);
        FChangeLog.Discards(discards);
      }
      const std::uint8_t offset = Protocol::kBlockOffsets[FK % 4];
      const TBlockEntry block{FUs, offset, BlockAt(LineAt(FTraffic, FUs, FSession), offset)};
      FWriter.AddBlock(block);
      FChangeLog.Block(block);
      ++polled;
    }
    FWriter.AddPollCount({FUs, polled});
    FWriter.Commit();
  }

  // The port failed: the session ends with the port's message.
  void PortFailed(const std::string& message) { Link({FUs, TLinkEvent::PortFailed, message}); }

  // The end of the session: the calls under way are recorded as they stand.
  void Finish()
  {
    FDecoder.Finish();
    FWriter.Commit();
  }

private:
  class TNoLog : public Trace::TLogSink {
  public:
    void Event(const Trace::TLogEvent&) override {}
  };

  void Link(const TLinkEntry& link)
  {
    FWriter.AddLinkEvent(link);
    FChangeLog.Link(link);
  }

  TWriter FWriter;
  unsigned FSession;
  TTraffic FTraffic;
  TNoLog FNoLog;
  Trace::TDecoder FDecoder;
  Trace::TChangeLog FChangeLog;
  bool FCalls;
  std::int64_t FUs = 0;
  std::int64_t FK = 0;
  bool FSilent = false;
};

// Two sessions of three minutes each; with calls, as recorded with --decode r2; with decode, as
// the trace records it since sessions keep their decoding.
void MakeRecording(const fs::path& file, bool calls, const std::string& device = "/dev/ttyUSB0",
                   const std::optional<Trace::TDecodeOptions>& decode = std::nullopt)
{
  for (unsigned session : {1u, 2u}) {
    TSessionWriter writer(file, session == 1 ? TOpenMode::Create : TOpenMode::Append, session,
                          calls, device, decode);
    writer.WriteUntil(kSessionUs);
    writer.Finish();
  }
}

// Rows of a query, each as its columns joined with " | "; NULL as "NULL".
std::vector<std::string> Rows(const std::string& conninfo, const std::string& sql)
{
  PGconn* connection = ::PQconnectdb(conninfo.c_str());
  PGresult* result = ::PQexec(connection, sql.c_str());
  std::vector<std::string> rows;
  const ExecStatusType status = ::PQresultStatus(result);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    ADD_FAILURE() << sql << ": " << ::PQerrorMessage(connection);
  } else {
    for (int row = 0; row < ::PQntuples(result); ++row) {
      std::string line;
      for (int column = 0; column < ::PQnfields(result); ++column) {
        line += column ? " | " : "";
        line += ::PQgetisnull(result, row, column) ? "NULL" : ::PQgetvalue(result, row, column);
      }
      rows.push_back(line);
    }
  }
  ::PQclear(result);
  ::PQfinish(connection);
  return rows;
}

// Every row shipped, known by its session's key rather than the server's numbering.
std::vector<std::string> Dump(const std::string& conninfo)
{
  std::vector<std::string> all =
      Rows(conninfo, "SELECT site, line, device, start_unix_us, start_time, port, program_version, "
                     "shipped_us, last_time, complete FROM slotwatch.sessions ORDER BY 1, 2, 3, 4");
  for (const char* table : {"calls", "anomalies", "link_events", "alarms", "discards"}) {
    const std::vector<std::string> rows =
        Rows(conninfo, std::string("SELECT '") + table +
                           "', s.site, s.line, s.device, s.start_unix_us, "
                           "(to_jsonb(t) - 'session_id')::text FROM slotwatch." +
                           table +
                           " t JOIN slotwatch.sessions s ON s.id = t.session_id ORDER BY 2, 3, "
                           "4, 5, 6");
    all.insert(all.end(), rows.begin(), rows.end());
  }
  return all;
}

std::size_t Count(const std::string& conninfo, const std::string& table)
{
  return std::stoul(Rows(conninfo, "SELECT count(*) FROM slotwatch." + table).at(0));
}

Fleet::TShipOptions Options(std::size_t batchRows = 5000)
{
  Fleet::TShipOptions options;
  options.Site = "kazan-2";
  options.Line = "com1";
  options.BatchRows = batchRows;
  return options;
}

Fleet::TShipCounts Ship(const std::string& conninfo, const fs::path& file,
                        const Fleet::TShipOptions& options = Options())
{
  Fleet::TDatabase database(conninfo);
  return Fleet::ShipRecording(database, file, options);
}

std::string Contents(const fs::path& path)
{
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One server for the suite: it starts in about a second. Each test has databases of its own.
class FleetShip : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    try {
      Server = new TPostgresServer();
    } catch (const std::exception& error) {
      Unavailable = error.what();
    }
  }
  static void TearDownTestSuite()
  {
    delete Server;
    Server = nullptr;
  }

  // Without a server nothing here is checked: that is a failure, not a skip.
  void SetUp() override { ASSERT_NE(Server, nullptr) << Unavailable; }

  std::string NewDatabase()
  {
    static int count = 0;
    return Server->CreateDatabase("test" + std::to_string(++count));
  }

  static TPostgresServer* Server;
  static std::string Unavailable;
  TTempDir FDir;
};

std::string FleetShip::Unavailable;
TPostgresServer* FleetShip::Server = nullptr;

// The fleet's calls table has a column for each column of the call record, of the same name as
// the shipper fills.
TEST(FleetSchema, CallsTableHasEveryColumnOfTheCallRecord)
{
  const std::string schema = Fleet::kSchema;
  const std::size_t from = schema.find("CREATE TABLE IF NOT EXISTS slotwatch.calls (");
  ASSERT_NE(from, std::string::npos);
  const std::string calls = schema.substr(from, schema.find(");", from) - from);
  for (const Analysis::TCallRecordColumn& column : Analysis::kCallRecordColumns)
    EXPECT_TRUE(std::regex_search(calls, std::regex("\n  " + std::string(column.Sql) + " ")))
        << column.Sql;
}

TEST_F(FleetShip, ShippingAgainAddsNothing)
{
  const fs::path file = FDir.Path() / "line.rec";
  MakeRecording(file, false);
  const std::string db = NewDatabase();

  const Fleet::TShipCounts first = Ship(db, file, Options(200));
  EXPECT_EQ(first.Sessions, 2u);
  EXPECT_EQ(first.Shipped, 0u);
  EXPECT_EQ(first.Unfinished, 0u);
  EXPECT_GT(first.Calls, 100u);
  EXPECT_GT(first.Anomalies, 0u);
  EXPECT_EQ(first.LinkEvents, 4u); // lost and regained in each session
  // Alignment lost and regained in each, the distant alarm on in the second.
  EXPECT_EQ(first.Alarms, 5u);
  EXPECT_EQ(first.Discards, 2u);
  const std::vector<std::string> shipped = Dump(db);
  EXPECT_EQ(Count(db, "calls"), first.Calls);
  EXPECT_EQ(Count(db, "anomalies"), first.Anomalies);
  EXPECT_EQ(Rows(db, "SELECT DISTINCT time_us, out_of_step, wrong_length, reply_bytes FROM "
                     "slotwatch.discards"),
            std::vector<std::string>{"40000000 | 3 | 2 | 9"});

  const Fleet::TShipCounts again = Ship(db, file);
  EXPECT_EQ(again.Shipped, 2u);
  EXPECT_EQ(again.Calls + again.Anomalies + again.LinkEvents + again.Alarms + again.Discards, 0u);
  EXPECT_EQ(Dump(db), shipped);

  // A copy of the file under another name is the same recording.
  fs::copy_file(file, FDir.Path() / "copy.rec");
  Ship(db, FDir.Path() / "copy.rec");
  EXPECT_EQ(Dump(db), shipped);

  // Sessions that the server no longer knows as shipped (a table restored from before): every
  // row goes again, and is counted as there already, not as added.
  Rows(db, "UPDATE slotwatch.sessions SET shipped_us = -1, complete = false");
  const Fleet::TShipCounts resent = Ship(db, file);
  EXPECT_EQ(resent.Shipped, 0u);
  EXPECT_EQ(resent.Calls + resent.Anomalies + resent.LinkEvents + resent.Alarms + resent.Discards,
            0u);
  EXPECT_EQ(resent.AlreadyThere,
            first.Calls + first.Anomalies + first.LinkEvents + first.Alarms + first.Discards);
  EXPECT_EQ(Dump(db), shipped);
}

TEST_F(FleetShip, AServerThatCrashesMidShipLosesAndDuplicatesNothing)
{
  const fs::path file = FDir.Path() / "line.rec";
  MakeRecording(file, false);
  const std::string reference = NewDatabase();
  int batches = 0;
  Fleet::TShipOptions counting = Options(40);
  counting.OnBatch = [&batches] { ++batches; };
  Ship(reference, file, counting);
  ASSERT_GE(batches, 6) << "too few batches to crash amid";

  // After the first batch, amid the sessions, and before the last batch.
  for (const int crashAfter : {1, batches / 2, batches - 1}) {
    SCOPED_TRACE("crash after batch " + std::to_string(crashAfter));
    const std::string db = NewDatabase();
    Fleet::TShipOptions options = Options(40);
    int batch = 0;
    options.OnBatch = [&] {
      if (++batch == crashAfter)
        Server->Crash();
    };
    try {
      Ship(db, file, options);
      ADD_FAILURE() << "shipping to a crashed server succeeded";
    } catch (const Fleet::EShipError& error) {
      EXPECT_EQ(error.Fault, Fleet::TFault::Server);
      EXPECT_NE(std::string(error.what()).find("connection"), std::string::npos) << error.what();
    }
    Server->Start();
    // What the batches committed survived the crash; the next one is gone whole.
    const std::size_t kept = Count(db, "calls") + Count(db, "anomalies") +
                             Count(db, "link_events") + Count(db, "alarms");
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, Count(reference, "calls") + Count(reference, "anomalies"));

    Ship(db, file, Options(40));
    EXPECT_EQ(Dump(db), Dump(reference));
  }
}

TEST_F(FleetShip, ARecordingStillBeingWrittenIsShippedAsFarAsItGoes)
{
  const fs::path file = FDir.Path() / "line.rec";
  const std::string db = NewDatabase();
  {
    TSessionWriter writer(file, TOpenMode::Create, 1, false);
    writer.WriteUntil(90 * kSecondUs);
    const Fleet::TShipCounts part = Ship(db, file, Options(50));
    EXPECT_EQ(part.Unfinished, 1u);
    EXPECT_EQ(Rows(db, "SELECT complete FROM slotwatch.sessions"), std::vector<std::string>{"f"});
    // Only what has ended: no call without its end, none twice.
    EXPECT_EQ(Count(db, "calls"), part.Calls);
    EXPECT_EQ(Rows(db, "SELECT count(*) FROM slotwatch.calls WHERE end_time IS NULL"),
              std::vector<std::string>{"0"});
    // The writer goes on as if nobody had read.
    writer.WriteUntil(kSessionUs);
    Ship(db, file, Options(50));
    EXPECT_EQ(Rows(db, "SELECT complete FROM slotwatch.sessions"), std::vector<std::string>{"f"});
    writer.Finish();
  }
  const Fleet::TShipCounts last = Ship(db, file);
  EXPECT_EQ(last.Unfinished, 0u);
  EXPECT_EQ(Rows(db, "SELECT complete FROM slotwatch.sessions"), std::vector<std::string>{"t"});

  const std::string whole = NewDatabase();
  Ship(whole, file);
  EXPECT_EQ(Dump(db), Dump(whole));
}

TEST_F(FleetShip, RecordedCallsAreShippedAsTheReplayDecodesThem)
{
  const fs::path recorded = FDir.Path() / "recorded.rec";
  const fs::path raw = FDir.Path() / "raw.rec";
  MakeRecording(recorded, true);
  MakeRecording(raw, false);
  const std::string a = NewDatabase();
  const std::string b = NewDatabase();
  Ship(a, recorded);
  Ship(b, raw);
  const std::string calls = "SELECT start_time, channel, direction, acknowledge_ms, answer_ms, "
                            "conversation_ms, cleared_by, outcome, metering_pulses, end_time, "
                            "anomalies, call, re_answers, on_hook_ms FROM slotwatch.calls "
                            "ORDER BY start_time, timeslot";
  EXPECT_EQ(Rows(a, calls), Rows(b, calls));
  // Known for every call; a number for each but the blockings.
  EXPECT_EQ(Rows(a, "SELECT count(*) FROM slotwatch.calls WHERE re_answers IS NULL OR "
                    "on_hook_ms IS NULL OR (call IS NULL AND outcome <> 'blocked')"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(Rows(a, "SELECT DISTINCT source FROM slotwatch.calls"),
            std::vector<std::string>{"recorded"});
  EXPECT_EQ(Rows(b, "SELECT DISTINCT source FROM slotwatch.calls"),
            std::vector<std::string>{"derived"});
}

// A session is shipped with the decoding it was recorded with: its anomalies are those of that
// decoding, not of the shipper's options, though the variant's file is gone. A recording that
// kept none is decoded with the shipper's options, and that is said; so are options given that
// the recording's own decoding sets aside.
TEST_F(FleetShip, EachSessionShipsWithTheDecodingItWasRecordedWith)
{
  // A stricter acknowledgement timer than Q.421's, and a longer persistence than the default:
  // the simulated line's seizures are acknowledged too late for it.
  const fs::path variantFile = FDir.Path() / "strict.toml";
  std::ofstream(variantFile) << "name = \"strict\"\n[signals]\nidle = \"1001\"\n"
                                "seized = \"0001\"\nacknowledged = \"1101\"\n"
                                "answered = \"0101\"\nclear_back = \"1101\"\n"
                                "blocked = \"1101\"\n[times]\nacknowledge_timeout_ms = 50\n";
  Trace::TDecodeOptions strict;
  strict.Variant = Analysis::VariantByName(variantFile.string());
  strict.PersistUs = 300'000;
  const fs::path kept = FDir.Path() / "kept.rec";
  MakeRecording(kept, true, "/dev/ttyUSB0", strict);
  fs::remove(variantFile);
  // The same recording as an older Slotwatch wrote it.
  const fs::path older = FDir.Path() / "older.rec";
  MakeRecording(older, true);

  struct TCase {
    const char* Name;
    fs::path File;
    std::optional<Trace::TDecodeOptions> Given;
    const char* Expected; // the database whose anomalies it ships
    std::string Said;
  };
  const std::string oldSaid =
      older.string() + ": 2 sessions kept no decoding (recorded by an older Slotwatch or with "
                       "--decode none): decoded with this shipper's variant ";
  const TCase cases[] = {
      {"kept, with the shipper's defaults", kept, std::nullopt, "strict", ""},
      {"kept, with other options given", kept, Trace::TDecodeOptions{}, "strict",
       kept.string() + ": 2 sessions decoded as recorded (variant strict, persistence 300 ms), "
                       "not with the --variant or --persist given"},
      {"older, with the shipper's defaults", older, std::nullopt, "default",
       oldSaid + "itu, persistence " + std::to_string(Analysis::kDefaultPersistUs / 1000) + " ms"},
      {"older, with the strict decoding given", older, strict, "strict",
       oldSaid + "strict, persistence 300 ms"},
  };
  const std::string anomalies = "SELECT time, channel, kind, seq, direction, detail FROM "
                                "slotwatch.anomalies ORDER BY time, timeslot, kind, seq";
  std::map<std::string, std::vector<std::string>> shipped;
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    Fleet::TShipOptions options = Options();
    if (test.Given) {
      options.Decode = *test.Given;
      options.DecodeGiven = true;
    }
    std::vector<std::string> said;
    options.OnNote = [&said](const std::string& text) { said.push_back(text); };
    const std::string db = NewDatabase();
    Ship(db, test.File, options);
    EXPECT_EQ(said,
              test.Said.empty() ? std::vector<std::string>{} : std::vector<std::string>{test.Said});
    const std::vector<std::string> rows = Rows(db, anomalies);
    const auto [first, added] = shipped.emplace(test.Expected, rows);
    if (!added) {
      EXPECT_EQ(rows, first->second);
    }
    // The session says what its anomalies were decoded with.
    EXPECT_EQ(Rows(db, "SELECT DISTINCT decode_variant = 'itu', decode_persist_ms, "
                       "decode_recorded FROM slotwatch.sessions"),
              std::vector<std::string>{
                  (test.Expected == std::string("strict")
                       ? std::string("f | 300 | ")
                       : "t | " + std::to_string(Analysis::kDefaultPersistUs / 1000) + " | ") +
                  (test.File == kept ? "t" : "f")});
  }
  // The decoding matters on this line: the strict timer finds acknowledgements too late.
  ASSERT_EQ(shipped.size(), 2u);
  EXPECT_NE(shipped["strict"], shipped["default"]);
  EXPECT_GT(std::count_if(shipped["strict"].begin(), shipped["strict"].end(),
                          [](const std::string& row) {
                            return row.find("acknowledge-timeout") != std::string::npos;
                          }),
            std::count_if(shipped["default"].begin(), shipped["default"].end(),
                          [](const std::string& row) {
                            return row.find("acknowledge-timeout") != std::string::npos;
                          }));
}

// Tables made by the shipper before the calls' numbers, re-answers and the discards were
// shipped are brought up to date; a recording written before it kept those columns ships NULL
// there, not a made-up 0.
TEST_F(FleetShip, OlderTablesAndOlderRecordingsShipWhatTheyKnow)
{
  const fs::path file = FDir.Path() / "line.rec";
  MakeRecording(file, true);
  sqlite3* recording = nullptr;
  ASSERT_EQ(::sqlite3_open(file.c_str(), &recording), SQLITE_OK);
  EXPECT_EQ(::sqlite3_exec(recording,
                           "ALTER TABLE calls DROP COLUMN call; ALTER TABLE calls DROP COLUMN "
                           "re_answers; ALTER TABLE calls DROP COLUMN on_hook_us",
                           nullptr, nullptr, nullptr),
            SQLITE_OK)
      << ::sqlite3_errmsg(recording);
  ::sqlite3_close(recording);

  const std::string db = NewDatabase();
  Fleet::TDatabase{db};
  Rows(db, "DROP VIEW slotwatch.call_figures; "
           "ALTER TABLE slotwatch.calls DROP COLUMN call, DROP COLUMN re_answers, "
           "DROP COLUMN on_hook_ms; DROP TABLE slotwatch.discards; "
           "UPDATE slotwatch.schema_version SET version = 1");
  const Fleet::TShipCounts counts = Ship(db, file);
  EXPECT_EQ(Rows(db, "SELECT version FROM slotwatch.schema_version"),
            std::vector<std::string>{std::to_string(Fleet::kSchemaVersion)});
  EXPECT_GT(counts.Calls, 0u);
  EXPECT_EQ(Rows(db, "SELECT count(*) FROM slotwatch.calls WHERE call IS NOT NULL OR "
                     "re_answers IS NOT NULL OR on_hook_ms IS NOT NULL"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(Count(db, "discards"), 2u);
}

TEST_F(FleetShip, TextFromTheRecordingArrivesAsItIs)
{
  using namespace std::string_literals;
  // Quotes, backslashes, braces, commas and SQL are what the rows must carry through as text.
  const std::string text = "/dev/tty\"USB\\0{a,b}'; DROP TABLE x; -- NULL";
  // What PostgreSQL's text cannot hold (a NUL, bytes that are not UTF-8) arrives marked, and
  // holds nothing up.
  const std::string odd = "port \xff gone\0at \xe2\x82 once"s;
  const fs::path file = FDir.Path() / "line.rec";
  {
    TSessionWriter writer(file, TOpenMode::Create, 1, false, text);
    writer.WriteUntil(20 * kSecondUs);
    writer.PortFailed(text);
    writer.Finish();
  }
  {
    TSessionWriter writer(file, TOpenMode::Append, 2, false, odd);
    writer.WriteUntil(20 * kSecondUs);
    writer.PortFailed(odd);
    writer.Finish();
  }
  const std::string db = NewDatabase();
  Ship(db, file);
  const std::string mark = "\xEF\xBF\xBD"; // U+FFFD
  const std::string marked = "port " + mark + " gone" + mark + "at " + mark + mark + " once";
  EXPECT_EQ(Rows(db, "SELECT device FROM slotwatch.sessions ORDER BY start_time"),
            (std::vector<std::string>{text, marked}));
  EXPECT_EQ(Rows(db, "SELECT detail FROM slotwatch.link_events WHERE event = 'port failed' "
                     "ORDER BY time"),
            (std::vector<std::string>{text, marked}));
}

TEST_F(FleetShip, ARoleThatMayOnlyWriteRowsShipsIntoTablesMadeBefore)
{
  const fs::path file = FDir.Path() / "line.rec";
  MakeRecording(file, false);
  const std::string db = NewDatabase();
  Fleet::TDatabase{db};
  // As docs/fleet.md grants it to a second site's shipper.
  Rows(db, "CREATE ROLE site2 LOGIN; GRANT USAGE ON SCHEMA slotwatch TO site2; "
           "GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA slotwatch TO site2; "
           "GRANT USAGE ON ALL SEQUENCES IN SCHEMA slotwatch TO site2");
  const Fleet::TShipCounts counts = Ship(db + " user=site2", file);
  EXPECT_EQ(Count(db, "calls"), counts.Calls);
  EXPECT_GT(counts.Calls, 0u);
}

// Each fenced sql block of a section of docs/fleet.md.
std::vector<std::string> DocumentedQueries(const std::string& section = "What an operator asks")
{
  std::ifstream in(SLOTWATCH_FLEET_DOC);
  std::vector<std::string> queries;
  std::string line;
  bool inSection = false;
  std::string* into = nullptr;
  while (std::getline(in, line)) {
    if (line.starts_with("## "))
      inSection = line == "## " + section;
    else if (inSection && into == nullptr && line == "```sql")
      into = &queries.emplace_back();
    else if (into != nullptr && line == "```")
      into = nullptr;
    else if (into != nullptr)
      *into += line + "\n";
  }
  return queries;
}

struct TChannelTotals {
  unsigned Calls = 0;
  unsigned Answered = 0;
  unsigned Failed = 0;
};

TEST_F(FleetShip, TheDocumentedQueriesSayWhatTheTraceSays)
{
  const fs::path file = FDir.Path() / "line.rec";
  MakeRecording(file, false);
  const std::string db = NewDatabase();
  Ship(db, file);

  EXPECT_NE(Contents(SLOTWATCH_FLEET_DOC).find(Fleet::kSchema), std::string::npos)
      << "docs/fleet.md does not show the tables as the shipper makes them";

  // The trace's replay of the same file: its log and the summary's table of channels.
  const fs::path log = FDir.Path() / "log.txt";
  const fs::path errors = FDir.Path() / "errors.txt";
  {
    const std::string command = "'" SLOTWATCH_TRACE_PROGRAM "' --replay '" + file.string() +
                                "' > '" + log.string() + "' 2> '" + errors.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << Contents(errors);
  }
  std::map<unsigned, TChannelTotals> channels;
  TChannelTotals total;
  {
    std::istringstream summary(Contents(errors));
    std::string line;
    while (std::getline(summary, line)) {
      std::istringstream fields(line);
      unsigned channel = 0, calls = 0, answered = 0, unanswered = 0, failed = 0;
      std::string timeslot;
      if (fields >> channel >> timeslot >> calls >> answered >> unanswered >> failed) {
        channels[channel] = {calls, answered, failed};
        total.Calls += calls;
        total.Answered += answered;
        total.Failed += failed;
      }
    }
  }
  ASSERT_GT(total.Calls, 100u) << Contents(errors);
  std::map<std::string, unsigned> anomalies;
  {
    const std::string text = Contents(log);
    const std::regex anomaly("anomaly ([a-z-]+):");
    for (auto match = std::sregex_iterator(text.begin(), text.end(), anomaly);
         match != std::sregex_iterator(); ++match)
      ++anomalies[(*match)[1]];
  }
  ASSERT_FALSE(anomalies.empty());

  const std::vector<std::string> queries = DocumentedQueries();
  ASSERT_EQ(queries.size(), 4u);

  // The ratio per hour: the sessions' seizures and answers, hour by hour, add up to the summary's.
  TChannelTotals hours;
  for (const std::string& row : Rows(db, queries[0])) {
    std::vector<std::string> columns;
    std::istringstream fields(row);
    for (std::string column; std::getline(fields, column, '|');)
      columns.push_back(column);
    ASSERT_EQ(columns.size(), 8u) << row;
    EXPECT_EQ(columns[0] + "|" + columns[1], "kazan-2 | com1 ");
    const unsigned seizures = std::stoul(columns[3]), answered = std::stoul(columns[4]);
    hours.Calls += seizures;
    hours.Answered += answered;
    hours.Failed += std::stoul(columns[6]);
    EXPECT_NEAR(std::stod(columns[5]), 100.0 * answered / seizures, 0.05) << row;
  }
  EXPECT_EQ(hours.Answered, total.Answered);
  EXPECT_EQ(hours.Failed, total.Failed);
  EXPECT_LE(hours.Calls, total.Calls); // the summary's calls count those in progress too

  // Failed calls per channel.
  std::vector<std::string> failed;
  for (const auto& [channel, totals] : channels)
    if (totals.Failed)
      failed.push_back(std::to_string(channel) + " | " + std::to_string(totals.Failed));
  std::vector<std::string> shipped;
  for (const std::string& row : Rows(db, queries[1]))
    shipped.push_back(row.substr(std::string("kazan-2 | com1 | ").size()));
  std::sort(failed.begin(), failed.end());
  std::sort(shipped.begin(), shipped.end());
  EXPECT_EQ(shipped, failed);

  // Every record that the silence cut is one link-lost anomaly, in the log and the fleet alike.
  EXPECT_GT(anomalies["link-lost"], 0u);
  EXPECT_EQ(Rows(db, "SELECT count(*) FROM slotwatch.calls WHERE anomalies LIKE '%link-lost%'"),
            std::vector<std::string>{std::to_string(anomalies["link-lost"])});

  // Anomalies by kind.
  std::vector<std::string> kinds;
  for (const auto& [kind, count] : anomalies)
    kinds.push_back("kazan-2 | com1 | " + kind + " | " + std::to_string(count));
  EXPECT_EQ(Rows(db, queries[2]), kinds);

  // In alarm now: the far end's distant alarm, on since 100 s into the second session; the
  // alignment came back and the link answers again.
  const std::vector<std::string> alarms = Rows(db, queries[3]);
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].substr(0, alarms[0].find(" | 2026")),
            "kazan-2 | com1 | receive distant alarm");
  EXPECT_NE(alarms[0].find("| t"), std::string::npos) << "the recording has ended";
  const std::string log2 = Contents(log);
  const std::size_t on = log2.rfind("distant multiframe alarm on");
  ASSERT_NE(on, std::string::npos);
  const std::size_t off = log2.rfind("distant multiframe alarm off");
  EXPECT_TRUE(off == std::string::npos || off < on);
}

std::int64_t UnixUsNow()
{
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A recorder's session that began ago before now and counted its polls each minute (a minute of
// blocks, or none when the unit was silent) up to the minutes given; a link lost at linkLostAt.
void WriteCounts(TWriter& writer, std::int64_t fromMinute, std::int64_t toMinute,
                 std::uint64_t blocks, std::optional<std::int64_t> linkLostAt = std::nullopt)
{
  for (std::int64_t minute = fromMinute; minute <= toMinute; ++minute) {
    if (linkLostAt && *linkLostAt == minute)
      writer.AddLinkEvent({minute * 60 * kSecondUs - 1, TLinkEvent::Lost, ""});
    writer.AddPollCount({minute * 60 * kSecondUs, blocks});
  }
  writer.Commit();
}

// Each recorder's last contact reaches the fleet, however often a recording still written is
// shipped, and the documented query lists the line whose recorder stopped half an hour ago
// beside the line in alarm, and not the line that reports without alarm.
TEST_F(FleetShip, TheLinesNotReportingAreListedBesideTheLinesInAlarm)
{
  const std::string db = NewDatabase();
  const std::int64_t now = UnixUsNow();
  const std::int64_t minute = 60 * kSecondUs;
  const auto ship = [&](const fs::path& file, const std::string& line) {
    Fleet::TShipOptions options = Options();
    options.Line = line;
    Ship(db, file, options);
  };
  // com1's recorder stopped 35 minutes ago.
  const fs::path stopped = FDir.Path() / "com1.rec";
  {
    TWriter writer(stopped, TOpenMode::Create, {"0.1.0", now - 40 * minute, "/dev/ttyS0", 1});
    WriteCounts(writer, 1, 5, 4800);
  }
  ship(stopped, "com1");
  // com2's still records, its unit silent since 8 minutes into its session, 10 minutes ago.
  const fs::path silent = FDir.Path() / "com2.rec";
  TWriter com2(silent, TOpenMode::Create, {"0.1.0", now - 10 * minute, "/dev/ttyS1", 2});
  WriteCounts(com2, 1, 7, 4800);
  ship(silent, "com2");
  WriteCounts(com2, 8, 9, 0, 8);
  ship(silent, "com2");
  // com3's reports, without alarm.
  const fs::path fine = FDir.Path() / "com3.rec";
  TWriter com3(fine, TOpenMode::Create, {"0.1.0", now - 5 * minute, "/dev/ttyUSB0", std::nullopt});
  WriteCounts(com3, 1, 4, 4800);
  ship(fine, "com3");
  ship(fine, "com3");

  // Shipped twice or more, counted once; the newest count is the one after the silence.
  EXPECT_EQ(Rows(db, "SELECT line, polled, last_poll_blocks, recording_ended, "
                     "round((extract(epoch FROM last_contact) * 1e6 - " +
                         std::to_string(now) +
                         ") / 60e6) AS minutes FROM slotwatch.line_status"
                         " ORDER BY line"),
            (std::vector<std::string>{"com1 | 24000 | 4800 | t | -35", "com2 | 33600 | 0 | f | -1",
                                      "com3 | 19200 | 4800 | f | -1"}));

  const std::vector<std::string> queries = DocumentedQueries("Lines not reporting");
  ASSERT_EQ(queries.size(), 1u);
  const std::vector<std::string> listed = Rows(db, queries[0]);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed[0].starts_with("kazan-2 | com1 | ")) << listed[0];
  EXPECT_TRUE(listed[0].ends_with(" | NULL | t")) << listed[0];
  EXPECT_NE(listed[0].find(" | 00:35:"), std::string::npos) << listed[0];
  EXPECT_TRUE(listed[1].starts_with("kazan-2 | com2 | ")) << listed[1];
  EXPECT_TRUE(listed[1].ends_with(" | link lost | f")) << listed[1];
}

// A panel's or a variable's SQL as Grafana's PostgreSQL data source expands it before it runs:
// the time range's macros with the range as RFC 3339 times in UTC, $__timeGroup and its alias
// as the epoch's seconds floored to the interval, and a multi-value variable ($name, ${name})
// as its values quoted as SQL literals and joined with commas.
std::string ExpandAsGrafana(const std::string& sql, const std::string& from, const std::string& to,
                            const std::map<std::string, std::vector<std::string>>& variables)
{
  const auto seconds = [](const std::string& count, const std::string& unit) {
    const std::map<std::string, long> units = {{"s", 1}, {"m", 60}, {"h", 3600}, {"d", 86400}};
    return std::to_string(std::stol(count) * units.at(unit));
  };
  std::string text = sql;
  const auto replace = [&text](const std::regex& pattern, const auto& with) {
    std::string out;
    auto last = text.cbegin();
    for (auto match = std::sregex_iterator(text.begin(), text.end(), pattern);
         match != std::sregex_iterator(); ++match) {
      out.append(last, (*match)[0].first);
      out += with(*match);
      last = (*match)[0].second;
    }
    out.append(last, text.cend());
    text = out;
  };
  const std::regex group(R"(\$__timeGroup(Alias)?\(\s*([^,]+?)\s*,\s*'?(\d+)([smhd])'?\s*\))");
  replace(group, [&](const std::smatch& m) {
    const std::string step = seconds(m[3], m[4]);
    return "floor(extract(epoch from " + m[2].str() + ")/" + step + ")*" + step +
           (m[1].matched ? " AS \"time\"" : "");
  });
  replace(std::regex(R"(\$__timeFilter\(\s*([^)]+?)\s*\))"), [&](const std::smatch& m) {
    return m[1].str() + " BETWEEN '" + from + "' AND '" + to + "'";
  });
  replace(std::regex(R"(\$__timeFrom\(\))"), [&](const std::smatch&) { return "'" + from + "'"; });
  replace(std::regex(R"(\$__timeTo\(\))"), [&](const std::smatch&) { return "'" + to + "'"; });
  replace(std::regex(R"(\$\{?([A-Za-z_]\w*)\}?)"), [&](const std::smatch& m) {
    const auto variable = variables.find(m[1]);
    if (variable == variables.end())
      return m[0].str();
    std::string list;
    for (const std::string& value : variable->second)
      list += (list.empty() ? "'" : ",'") + std::regex_replace(value, std::regex("'"), "''") + "'";
    return list;
  });
  EXPECT_EQ(text.find("$"), std::string::npos) << "left unexpanded: " << text;
  return text;
}

// The dashboard's panels (title, SQL) and its variables' queries, read by the server itself.
std::vector<std::pair<std::string, std::string>> DashboardQueries(const std::string& conninfo,
                                                                  const char* path)
{
  PGconn* connection = ::PQconnectdb(conninfo.c_str());
  const std::string json = Contents(path);
  const char* params[] = {json.c_str()};
  PGresult* result = ::PQexecParams(
      connection,
      "SELECT p->>'title', t->>'rawSql' FROM jsonb_array_elements($1::jsonb->'panels') p,"
      " jsonb_array_elements(p->'targets') t"
      " UNION ALL SELECT '$' || (v->>'name'), v->>'query'"
      " FROM jsonb_array_elements($1::jsonb->'templating'->'list') v WHERE v->>'type' = 'query'",
      1, nullptr, params, nullptr, nullptr, 0);
  std::vector<std::pair<std::string, std::string>> queries;
  if (::PQresultStatus(result) != PGRES_TUPLES_OK)
    ADD_FAILURE() << path << ": " << ::PQerrorMessage(connection);
  else
    for (int row = 0; row < ::PQntuples(result); ++row)
      queries.emplace_back(::PQgetvalue(result, row, 0), ::PQgetvalue(result, row, 1));
  ::PQclear(result);
  ::PQfinish(connection);
  return queries;
}

// Every panel of the Grafana dashboard runs as Grafana would run it and says what the documented
// queries say of the same rows; its variables and time range do select.
TEST_F(FleetShip, TheDashboardsPanelsRunAsGrafanaRunsThem)
{
  const fs::path file = FDir.Path() / "line.rec";
  MakeRecording(file, false);
  const std::string db = NewDatabase();
  Ship(db, file);

  std::map<std::string, std::vector<std::string>> panels;
  const std::map<std::string, std::vector<std::string>> selected = {{"site", {"kazan-2"}},
                                                                    {"line", {"com1", "com2"}}};
  const std::map<std::string, std::vector<std::string>> elsewhere = {{"site", {"o'brien"}},
                                                                     {"line", {"com1"}}};
  const auto queries = DashboardQueries(db, SLOTWATCH_DASHBOARD);
  ASSERT_EQ(queries.size(), 8u);
  for (const auto& [title, sql] : queries) {
    panels[title] =
        Rows(db, ExpandAsGrafana(sql, "2026-12-15T10:00:00Z", "2026-12-15T12:00:00Z", selected));
    // Another site, or a day before: nothing. A quote in a value stays within its literal.
    if (sql.find("$site") != std::string::npos) {
      EXPECT_TRUE(
          Rows(db, ExpandAsGrafana(sql, "2026-12-15T10:00:00Z", "2026-12-15T12:00:00Z", elsewhere))
              .empty())
          << title;
    }
    if (sql.find("$__time") != std::string::npos) {
      EXPECT_TRUE(
          Rows(db, ExpandAsGrafana(sql, "2026-12-14T10:00:00Z", "2026-12-14T12:00:00Z", selected))
              .empty())
          << title;
    }
  }
  EXPECT_EQ(panels["$site"], std::vector<std::string>{"kazan-2"});
  EXPECT_EQ(panels["$line"], std::vector<std::string>{"com1"});
  const std::vector<std::string> documented = DocumentedQueries();
  ASSERT_EQ(documented.size(), 4u);

  const std::vector<std::string>& alarms = panels["Lines in alarm now"];
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_TRUE(alarms[0].starts_with("kazan-2 | com1 | receive distant alarm | ")) << alarms[0];
  // Recorded on 15 December 2026 and stopped: not reporting since.
  const std::vector<std::string>& silent = panels["Lines not reporting"];
  ASSERT_EQ(silent.size(), 1u);
  EXPECT_TRUE(silent[0].starts_with("kazan-2 | com1 | 2026-12-15 11:03:")) << silent[0];

  // The ratio per hour: an hour's value per session, as the documented query has it.
  std::vector<std::string> ratios;
  for (const std::string& row : panels["Answer-seizure ratio per line and hour"]) {
    const std::size_t bar = row.rfind(" | ");
    char rounded[16];
    std::snprintf(rounded, sizeof rounded, "%.1f", std::stod(row.substr(bar + 3)));
    ratios.push_back(std::to_string(std::stoll(row.substr(0, row.find(" | ")))) + " " + rounded);
  }
  std::vector<std::string> hours;
  for (const std::string& row :
       Rows(db, "SET TIME ZONE 'UTC'; SELECT extract(epoch FROM "
                "hour)::bigint, asr_percent FROM (" +
                    documented[0].substr(0, documented[0].rfind(';')) + ") q"))
    hours.push_back(std::regex_replace(row, std::regex(" \\| "), " "));
  EXPECT_EQ(ratios.size(), 2u);
  EXPECT_EQ(ratios, hours);

  // Failed calls per channel and anomalies by kind: the documented rows, in the panels' words.
  std::vector<std::string> failed;
  for (const std::string& row : Rows(db, documented[1]))
    failed.push_back(
        std::regex_replace(row, std::regex("^kazan-2 \\| com1 \\| "), "kazan-2 com1 ch "));
  std::vector<std::string> failedPanel = panels["Failed calls per channel"];
  std::sort(failed.begin(), failed.end());
  std::sort(failedPanel.begin(), failedPanel.end());
  EXPECT_FALSE(failed.empty());
  EXPECT_EQ(failedPanel, failed);
  std::vector<std::string> kinds;
  for (const std::string& row : Rows(db, documented[2]))
    kinds.push_back(row.substr(std::string("kazan-2 | com1 | ").size()));
  std::vector<std::string> kindsPanel = panels["Anomalies by kind"];
  std::sort(kinds.begin(), kinds.end());
  std::sort(kindsPanel.begin(), kindsPanel.end());
  EXPECT_EQ(kindsPanel, kinds);

  // The unit fell silent once in each session.
  const std::vector<std::string>& losses = panels["Link losses per line and hour"];
  ASSERT_EQ(losses.size(), 2u);
  for (const std::string& row : losses)
    EXPECT_TRUE(row.ends_with(" | kazan-2 com1 | 1")) << row;
  EXPECT_TRUE(std::all_of(panels.begin(), panels.end(),
                          [](const auto& panel) { return !panel.second.empty(); }));
}

// The figures of a line by their one definition: the trace's summary, the metrics file, the
// window's statistics and the fleet's view give the same for the same recording.
TEST_F(FleetShip, OneRecordingGivesTheSameFiguresEverywhere)
{
  const fs::path file = FDir.Path() / "line.rec";
  MakeRecording(file, false);
  const std::string db = NewDatabase();
  Ship(db, file);

  // The summary's last line: "seizures N, answered N, answer-seizure ratio X %, failed N,
  // blocked S s".
  const fs::path errors = FDir.Path() / "errors.txt";
  const std::string command = "'" SLOTWATCH_TRACE_PROGRAM "' --replay '" + file.string() +
                              "' > /dev/null 2> '" + errors.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << Contents(errors);
  const std::string summary = Contents(errors);
  std::smatch figures;
  ASSERT_TRUE(
      std::regex_search(summary, figures,
                        std::regex("seizures ([0-9]+), answered ([0-9]+), answer-seizure "
                                   "ratio ([0-9.]+) %, failed ([0-9]+), blocked ([0-9.]+) s")))
      << summary;
  const unsigned seizures = std::stoul(figures[1]);
  const unsigned answered = std::stoul(figures[2]);
  ASSERT_GT(seizures, 100u);
  ASSERT_GT(std::stod(figures[5]), 0.0) << "the traffic blocks channels";

  // The metrics file, fed the same replay as the recorder feeds it live.
  {
    Service::TMetrics metrics(FDir.Path() / "line.prom", "/dev/ttyUSB0", [](const std::string&) {});
    Trace::TEngine engine(Trace::TDecodeOptions{}, nullptr);
    engine.ObserveLog(metrics);
    engine.ObserveAnalysis(metrics);
    TReader reader(file);
    engine.Replay(reader, [] { return true; });
    engine.Finish();
    const std::string text = metrics.Text({}, std::chrono::steady_clock::now());
    std::smatch ratio;
    ASSERT_TRUE(std::regex_search(
        text, ratio, std::regex("slotwatch_answer_seizure_ratio\\{[^}]*\\} ([0-9.e-]+)")))
        << text;
    // The file writes the ratio to six places.
    EXPECT_NEAR(std::stod(ratio[1]), static_cast<double>(answered) / seizures, 1e-6);
  }

  // The window's statistics of the whole recording.
#ifdef SLOTWATCH_WITH_HISTORY
  {
    const std::shared_ptr<History::THistory> history = History::Load(file, Trace::TDecodeOptions{});
    const History::TStatistics total = History::Statistics(*history, 0, history->EndUs + 1).Total;
    EXPECT_EQ(total.Seizures(), seizures);
    EXPECT_EQ(total.Answered, answered);
    EXPECT_EQ(total.AsrPercent(), figures[3].str());
    EXPECT_EQ(total.Failed, std::stoul(figures[4]));
    EXPECT_EQ(Analysis::BlockedSeconds(total.BlockedUs), figures[5].str());
  }
#endif

  // The fleet's view.
  const std::vector<std::string> rows =
      Rows(db, "SELECT sum(seizures), sum(answered), "
               "round(100.0 * sum(answered) / sum(seizures), 1), sum(failed), "
               "round(sum(blocked_s)::numeric, 1) FROM slotwatch.call_figures");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], figures[1].str() + " | " + figures[2].str() + " | " + figures[3].str() +
                         " | " + figures[4].str() + " | " + figures[5].str());
}

// Runs slotwatch-ship with args; returns its exit status and what it said.
std::pair<int, std::string> RunShip(const std::vector<std::string>& args, const fs::path& output)
{
  std::string command = "'" SLOTWATCH_SHIP_PROGRAM "'";
  for (const std::string& arg : args)
    command += " '" + arg + "'";
  command += " > '" + output.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Contents(output)};
}

TEST_F(FleetShip, ARotatingRecordersFolderIsShippedAsItTurns)
{
  // One file an hour, the newest still being written, the oldest deleted as a new one opens.
  const fs::path folder = FDir.Path() / "com1";
  fs::create_directory(folder);
  const fs::path first = folder / "2026-12-15T10.rec";
  const fs::path second = folder / "2026-12-15T11.rec";
  const fs::path third = folder / "2026-12-15T12.rec";
  const std::string db = NewDatabase();
  const std::vector<std::string> ship = {"--db", db, "--site", "s1", folder.string()};
  {
    TSessionWriter writer(first, TOpenMode::Create, 1, true);
    writer.WriteUntil(kSessionUs);
    writer.Finish();
  }
  auto writer = std::make_unique<TSessionWriter>(second, TOpenMode::Create, 2, true);
  writer->WriteUntil(60 * kSecondUs);
  auto [status, said] = RunShip(ship, FDir.Path() / "output.txt");
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find("T11.rec: 1 session, "), std::string::npos) << said;
  EXPECT_NE(said.find("still being recorded"), std::string::npos) << said;
  EXPECT_EQ(Rows(db, "SELECT file ~ 'T1[01].rec$', complete FROM slotwatch.sessions ORDER BY "
                     "start_time"),
            (std::vector<std::string>{"t | t", "t | f"}));

  writer->WriteUntil(kSessionUs);
  writer->Finish();
  writer = std::make_unique<TSessionWriter>(third, TOpenMode::Create, 3, true);
  writer->WriteUntil(30 * kSecondUs);
  fs::remove(first);
  std::tie(status, said) = RunShip(ship, FDir.Path() / "output.txt");
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(Rows(db, "SELECT line, complete FROM slotwatch.sessions ORDER BY start_time"),
            (std::vector<std::string>{"com1 | t", "com1 | t", "com1 | f"}));

  // The file that was shipped in two goes holds what it holds when shipped at once.
  const std::string whole = NewDatabase();
  Ship(whole, second);
  const std::string calls = "SELECT c.start_time, c.channel, c.outcome, c.end_time FROM "
                            "slotwatch.calls c JOIN slotwatch.sessions s ON s.id = c.session_id "
                            "WHERE s.file LIKE '%T11.rec' ORDER BY 1, 2";
  EXPECT_EQ(Rows(db, calls), Rows(whole, calls));
}

// The program as a user runs it: what it says and its exit status.
struct TProgramCase {
  const char* Name;
  // {db} stands for the database, {dir} for the folder; {forget}, no argument, makes the server
  // forget how far its sessions were shipped before the run.
  std::vector<std::string> Args;
  int Exit;
  std::vector<std::string> Says;    // on standard output or error
  std::vector<std::string> NotSays; // anywhere
};

TEST_F(FleetShip, TheProgramTellsWhatItDidAndWhatFailed)
{
  const fs::path folder = FDir.Path() / "com3";
  fs::create_directory(folder);
  MakeRecording(folder / "2026-12-15.rec", false);
  std::ofstream(folder / "metrics.prom") << "slotwatch_link_up 1\n";
  std::ofstream(FDir.Path() / "notes.txt") << "not a recording\n";
  const std::string db = NewDatabase();

  const TProgramCase cases[] = {
      {"a folder, its line named after it",
       {"--db", "{db}", "--site", "s1", "{dir}/com3"},
       0,
       {"2 sessions", "calls", "metrics.prom", "is not a Slotwatch recording", " added"},
       {"there already"}},
      {"again: nothing new",
       {"--db", "{db}", "--site", "s1", "{dir}/com3"},
       0,
       {"all shipped before"},
       {}},
      {"again after the server forgot how far: what was there already is not added",
       {"--db", "{db}", "--site", "s1", "{dir}/com3", "{forget}"},
       0,
       {"2 sessions, 0 calls, 0 anomalies, 0 link events, 0 alarms", " added; ",
        " rows were there already"},
       {"sent"}},
      {"the folder of the ports' folders",
       {"--db", "{db}", "--site", "s1", "{dir}"},
       0,
       {"com3/2026-12-15.rec: 2 sessions, all shipped before", "notes.txt"},
       {}},
      {"a named file that is no recording",
       {"--db", "{db}", "{dir}/notes.txt"},
       2,
       {"notes.txt"},
       {}},
      {"no server there, a password given",
       {"--db", "host={dir}/nowhere user=u password=sekrit dbname=x", "{dir}/com3"},
       1,
       {"cannot connect", "u@"},
       {"sekrit"}},
      {"a malformed URI whose password libpq quotes",
       {"--db", "postgresql://postgres:WRONG%zzpw-5678@127.0.0.1:54329/db", "{dir}/com3"},
       1,
       {"cannot connect", "percent-encoded"},
       {"WRONG", "zzpw", "5678"}},
      {"no recording named", {"--db", "{db}"}, 2, {"RECORDING"}, {}},
  };
  for (const TProgramCase& test : cases) {
    SCOPED_TRACE(test.Name);
    std::vector<std::string> args;
    for (std::string arg : test.Args) {
      if (arg == "{forget}") {
        Rows(db, "UPDATE slotwatch.sessions SET shipped_us = -1, complete = false");
        continue;
      }
      for (const auto& [key, value] :
           {std::pair<std::string, std::string>{"{db}", db}, {"{dir}", FDir.Path().string()}})
        if (const std::size_t at = arg.find(key); at != std::string::npos)
          arg.replace(at, key.size(), value);
      args.push_back(arg);
    }
    const auto [status, said] = RunShip(args, FDir.Path() / "output.txt");
    EXPECT_EQ(status, test.Exit) << said;
    for (const std::string& words : test.Says)
      EXPECT_NE(said.find(words), std::string::npos) << words << " in: " << said;
    for (const std::string& words : test.NotSays)
      EXPECT_EQ(said.find(words), std::string::npos) << words << " in: " << said;
  }
  EXPECT_EQ(Rows(db, "SELECT DISTINCT site, line FROM slotwatch.sessions"),
            std::vector<std::string>{"s1 | com3"});
}

TEST(FleetPasswords, AreMaskedInWhatEchoesTheConnectionString)
{
  const struct {
    const char* Name;
    const char* Conninfo;
    const char* Message;
    const char* Masked;
  } cases[] = {
      {"URI, as written", "postgresql://u:pw-5678@h:5432/db",
       "bad URI: \"postgresql://u:pw-5678@h\"", "bad URI: \"postgresql://u:***@h\""},
      {"URI, a malformed escape", "postgresql://postgres:WRONG%zzpw-5678@127.0.0.1:54329/db",
       "invalid percent-encoded token: \"WRONG%zzpw-5678\"",
       "invalid percent-encoded token: \"***\""},
      {"URI, percent-encoded, as decoded", "postgres://u:p%40ss%2Fw@h/db",
       "password p@ss/w or p%40ss%2Fw", "password *** or ***"},
      {"URI, an unencoded slash: libpq quotes a piece", "postgresql://u:pa/ss@h/db",
       "invalid integer value \"pa\" for connection option \"port\"",
       "invalid integer value \"***\" for connection option \"port\""},
      {"URI, an unencoded @: libpq takes a piece for the host", "postgresql://u:p@ss@h/db",
       "could not translate host name \"ss@h\" for u@ss@h:5432/db",
       "could not translate host name \"***@h\" for u@***@h:5432/db"},
      {"URI, in the query", "postgresql://h/db?user=u&password=qs%20x&sslmode=require",
       "qs x; qs%20x; require", "***; ***; require"},
      {"key=value", "host=h user=u password=sekrit dbname=x", "no server at h for u: sekrit",
       "no server at h for u: ***"},
      {"key = value, quoted with an escaped quote", "host=h password = 'se cr\\'et' dbname=x",
       "'se cr\\'et' is se cr'et", "'***' is ***"},
      {"sslpassword", "host=h sslpassword=keypw", "cannot decrypt with keypw",
       "cannot decrypt with ***"},
      {"an unterminated quote", "host=h password='abc def", "unterminated: abc def",
       "unterminated: ***"},
      {"no password at all", "host=h user=u dbname=pw", "no server at h for u, pw",
       "no server at h for u, pw"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    EXPECT_EQ(Fleet::MaskPasswords(test.Message, test.Conninfo), test.Masked);
  }
}

} // namespace
