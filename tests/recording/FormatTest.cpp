// Files of every older format, made from the frozen schemas under formats/: read as they are,
// brought up to this build's format by a writer that appends, and refused by none.
#include "ChildProcess.h"
#include "Fixture.h"
#include "recording/CallColumns.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

using namespace Recording;
using namespace RecordingTest;
using TestSupport::TTempDir;
namespace fs = std::filesystem;

const fs::path kFormats = SLOTWATCH_RECORDING_FORMATS;

std::string Fixture(const std::string& name)
{
  return Contents(kFormats / name);
}

// A session as a build of any format wrote it: two blocks, a link event and a poll count.
const char* const kRows = R"sql(
INSERT INTO sessions (id, format_version, program_version, start_unix_us, device, port)
  VALUES (1, 1, '0.9', 1700000000000000, '/dev/ttyUSB0', 1);
INSERT INTO blocks VALUES (2, 1, 1000, 0, x'0B99999999999999');
INSERT INTO blocks VALUES (3, 1, 51000, 0, x'0B99999999199999');
INSERT INTO link_events VALUES (4, 1, 60000, 'lost', '');
INSERT INTO poll_counts VALUES (5, 1, 70000, 12);
)sql";

const char* const kOldCall =
    "INSERT INTO calls (id, session, timeslot, direction, start_us, cleared_by, outcome, "
    "metering_pulses, end_us, anomalies) VALUES (1, 1, 5, 'incoming', 0, 'calling', 'failed', "
    "0, 10, '');";

struct TOlder {
  const char* Name;
  std::vector<const char*> Files;
  std::string Extra; // rows of the tables that the files add
  std::size_t Calls; // rows of the calls table before the append
};

const TOlder kOlder[] = {
    {"Format1", {"format-1.sql"}, "", 0},
    {"Format1WithCallsBeforeTheirNumbers", {"format-1.sql", "format-1-calls.sql"}, kOldCall, 1},
    {"Format1AsItsLastBuildsMadeIt",
     {"format-1.sql", "format-1-discards.sql"},
     std::string(kOldCall) + "INSERT INTO discards VALUES (6, 1, 65000, 3, 1, 5);",
     1},
    {"Format2", {"format-2.sql"}, kOldCall, 1},
    {"Format3", {"format-3.sql"}, kOldCall, 1},
    {"Format4",
     {"format-4.sql"},
     std::string(kOldCall) + "INSERT INTO discards VALUES (6, 1, 65000, 3, 1, 5);",
     1},
    {"Format5",
     {"format-5.sql"},
     std::string(kOldCall) + "INSERT INTO discards VALUES (6, 1, 65000, 3, 1, 5);",
     1},
};

void PrintTo(const TOlder& older, std::ostream* out)
{
  *out << older.Name;
}

// The tables of a file with their statements; the calls table by its columns, as the last
// builds of format 1 made it in one statement where later files have it grow.
std::vector<std::string> Tables(const fs::path& path)
{
  std::vector<std::string> tables = QuerySql(
      path, "SELECT type, name, sql FROM sqlite_schema WHERE name <> 'calls' ORDER BY name");
  for (const std::string& column :
       QuerySql(path, "SELECT name, type, \"notnull\", pk FROM pragma_table_info('calls')"))
    tables.push_back("calls " + column);
  return tables;
}

class OlderFormat : public testing::TestWithParam<TOlder> {};

TEST_P(OlderFormat, IsReadAsItIsAndAppendingBringsItUpToDate)
{
  const TTempDir dir;
  const fs::path path = dir.Path() / "line.rec";
  std::string sql;
  for (const char* file : GetParam().Files)
    sql += Fixture(file);
  ExecSql(path, sql + kRows + GetParam().Extra);

  // Read without a write.
  const std::string before = Contents(path);
  const std::vector<TEntry> entries = ReadAll(path);
  ASSERT_EQ(entries.size(), GetParam().Extra.find("discards") != std::string::npos ? 6u : 5u);
  EXPECT_EQ(std::get<TSessionEntry>(entries[0]).Header.ProgramVersion, "0.9");
  EXPECT_EQ(std::get<TSessionEntry>(entries[0]).Header.Decoding, std::nullopt);
  EXPECT_EQ(std::get<TPollCountEntry>(entries.back()), (TPollCountEntry{70000, 12}));
  EXPECT_EQ(Contents(path), before);

  {
    TWriter writer(path, TOpenMode::Append, Header());
    writer.AddBlock({0, 0x00, TBlock{0x0B, 0x99, 0x99, 0x99, 0x99, 0x59, 0x99, 0x99}});
    writer.AddDiscards({10, 1, 0, 0});
    TCallEntry call;
    call.Number = 4;
    call.Timeslot = 6;
    call.Direction = "outgoing";
    call.Outcome = "answered";
    call.ReAnswers = 2;
    writer.AddCall(call);
  }
  EXPECT_EQ(QuerySql(path, "PRAGMA user_version"),
            std::vector<std::string>{std::to_string(kFormatVersion)});

  // The same schema as a file this build makes, whatever the way there.
  const fs::path made = dir.Path() / "new.rec";
  MakeRecording(made, 1);
  EXPECT_EQ(Tables(path), Tables(made));

  // The older session reads as before, the new one after it; older calls keep "not known".
  std::vector<TEntry> after = ReadAll(path);
  ASSERT_EQ(after.size(), entries.size() + 3);
  EXPECT_TRUE(std::equal(entries.begin(), entries.end(), after.begin()));
  // The new session keeps the decoding it was written with.
  EXPECT_EQ(std::get<TSessionEntry>(after[entries.size()]).Header, Header());
  std::vector<std::string> calls;
  TReader(path).ReadCalls([&calls](std::int64_t, const TCallEntry& call) {
    calls.push_back(std::to_string(call.Timeslot) + " " +
                    (call.Number ? std::to_string(*call.Number) : "-"));
    return true;
  });
  std::vector<std::string> expected(GetParam().Calls, "5 -");
  expected.push_back("6 4");
  EXPECT_EQ(calls, expected);
}

INSTANTIATE_TEST_SUITE_P(Files, OlderFormat, testing::ValuesIn(kOlder),
                         [](const testing::TestParamInfo<TOlder>& info) {
                           return info.param.Name;
                         });

// The newest frozen schema is what this build makes: a change to the format is a new step and a
// new fixture, so that the files of the format before it stay tested.
TEST(Format, TheNewestFixtureIsWhatThisBuildMakes)
{
  const TTempDir dir;
  const fs::path frozen = dir.Path() / "frozen.rec";
  ExecSql(frozen, Fixture("format-" + std::to_string(kFormatVersion) + ".sql"));
  const fs::path made = dir.Path() / "made.rec";
  MakeRecording(made, 1);
  const std::string schema = "SELECT type, name, sql FROM sqlite_schema ORDER BY name";
  EXPECT_EQ(QuerySql(frozen, schema), QuerySql(made, schema));
  EXPECT_EQ(QuerySql(frozen, "PRAGMA user_version"), QuerySql(made, "PRAGMA user_version"));
  EXPECT_EQ(QuerySql(frozen, "PRAGMA application_id"), QuerySql(made, "PRAGMA application_id"));
}

// The calls table that the format's steps make has a column for each field of the call record
// that a recording keeps, named as the call record's table names it: a field added there without
// its step, or a step without its field, shows here.
TEST(Format, TheCallsTableKeepsTheFieldsOfTheCallRecord)
{
  const TTempDir dir;
  const fs::path made = dir.Path() / "made.rec";
  MakeRecording(made, 1);
  std::set<std::string> columns = {"id", "session"};
  for (const CallColumns::TColumn& column : CallColumns::Columns())
    EXPECT_TRUE(columns.insert(std::string(column.Name)).second) << column.Name;
  const std::vector<std::string> found =
      QuerySql(made, "SELECT name FROM pragma_table_info('calls')");
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), columns);
}

} // namespace
