#include "fleet/Fleet.h"

#include "analysis/Calls.h"

#include "time/Time.h"
#include "trace/Engine.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <span>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <vector>

namespace Fleet {

namespace {

// The rows of one kind as they go to the server, with what they need from their session.
struct TShippedCall {
  const Recording::TCallEntry& Call;
  const char* Source; // recorded, derived
};

struct TAnomalyRow {
  std::int64_t TimeUs = 0;
  unsigned Timeslot = 0;
  std::string Kind;
  unsigned Seq = 0; // among anomalies of the same time, timeslot and kind
  std::optional<TDirection> Direction;
  std::string Detail;
};

struct TLinkRow {
  std::int64_t TimeUs = 0;
  const char* Event = "";
  std::string Detail;
};

struct TAlarmRow {
  std::int64_t TimeUs = 0;
  TDirection Direction = TDirection::Receive;
  const char* Alarm = ""; // alignment lost, distant alarm
  bool Active = false;    // it begins; false: it ends
};

using TValue = std::optional<std::string>;

TValue Integer(std::int64_t value)
{
  return std::to_string(value);
}

TValue Milliseconds(const std::optional<std::int64_t>& us)
{
  if (!us)
    return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(*us) / 1000.0);
  return text;
}

TValue Channel(unsigned timeslot)
{
  const std::optional<unsigned> channel = ChannelOfTimeslot(timeslot);
  return channel ? Integer(*channel) : std::nullopt;
}

const char* DirectionText(TDirection direction)
{
  return direction == TDirection::Receive ? "receive" : "transmit";
}

// One column of a table on the server: its name, its type there, and its value for a row of a
// session that started at startUnixUs. A new column of the recording is one more line here (for a
// call: in the call record's columns and a case of ShippedCallColumn) and one in the schema.
template <class TRow> struct TColumn {
  std::string_view Name;
  const char* Type;
  TValue (*Value)(const TRow& row, std::int64_t startUnixUs);
};

// The fleet's type and value of a column of the call record.
TColumn<TShippedCall> ShippedCallColumn(const Analysis::TCallRecordColumn& column)
{
  using F = Analysis::TCallField;
  const std::string_view name = column.Sql;
  switch (column.Field) {
  case F::Number:
    // NULL where the recording did not keep it (written before it was), as for re-answers.
    return {name, "integer", [](const TShippedCall& r, std::int64_t) -> TValue {
              if (!r.Call.Number)
                return std::nullopt;
              return Integer(*r.Call.Number);
            }};
  case F::Channel:
    return {name, "smallint",
            [](const TShippedCall& r, std::int64_t) { return Channel(r.Call.Timeslot); }};
  case F::Timeslot:
    return {name, "smallint",
            [](const TShippedCall& r, std::int64_t) { return Integer(r.Call.Timeslot); }};
  case F::Direction:
    return {name, "text",
            [](const TShippedCall& r, std::int64_t) -> TValue { return r.Call.Direction; }};
  case F::Start:
    return {name, "timestamptz", [](const TShippedCall& r, std::int64_t start) -> TValue {
              return Time::UtcTimestamp(start + r.Call.StartUs);
            }};
  case F::Acknowledge:
    return {name, "double precision",
            [](const TShippedCall& r, std::int64_t) { return Milliseconds(r.Call.AcknowledgeUs); }};
  case F::Answer:
    return {name, "double precision",
            [](const TShippedCall& r, std::int64_t) { return Milliseconds(r.Call.AnswerUs); }};
  case F::Conversation:
    return {name, "double precision", [](const TShippedCall& r, std::int64_t) {
              return Milliseconds(r.Call.ConversationUs);
            }};
  case F::ClearedBy:
    return {name, "text", [](const TShippedCall& r, std::int64_t) -> TValue {
              if (r.Call.ClearedBy.empty() || r.Call.ClearedBy == "none")
                return std::nullopt;
              return r.Call.ClearedBy;
            }};
  case F::Outcome:
    return {name, "text",
            [](const TShippedCall& r, std::int64_t) -> TValue { return r.Call.Outcome; }};
  case F::MeteringPulses:
    return {name, "integer",
            [](const TShippedCall& r, std::int64_t) { return Integer(r.Call.MeteringPulses); }};
  case F::ReAnswers:
    return {name, "integer", [](const TShippedCall& r, std::int64_t) -> TValue {
              if (!r.Call.ReAnswers)
                return std::nullopt;
              return Integer(*r.Call.ReAnswers);
            }};
  case F::OnHook:
    return {name, "double precision",
            [](const TShippedCall& r, std::int64_t) { return Milliseconds(r.Call.OnHookUs); }};
  case F::End:
    return {name, "timestamptz", [](const TShippedCall& r, std::int64_t start) -> TValue {
              if (!r.Call.EndUs)
                return std::nullopt;
              return Time::UtcTimestamp(start + *r.Call.EndUs);
            }};
  case F::Anomalies:
    return {name, "text",
            [](const TShippedCall& r, std::int64_t) -> TValue { return r.Call.Anomalies; }};
  }
  throw std::logic_error("a call record's field without a column in the fleet");
}

// The call record's columns, and what only the fleet keeps: the key's start in microseconds
// and where the call came from.
const std::vector<TColumn<TShippedCall>> kCallColumns = [] {
  std::vector<TColumn<TShippedCall>> columns{
      {"start_us", "bigint",
       [](const TShippedCall& r, std::int64_t) { return Integer(r.Call.StartUs); }},
      {"source", "text",
       [](const TShippedCall& r, std::int64_t) -> TValue { return std::string(r.Source); }},
  };
  for (const Analysis::TCallRecordColumn& column : Analysis::kCallRecordColumns)
    columns.push_back(ShippedCallColumn(column));
  return columns;
}();

const TColumn<TAnomalyRow> kAnomalyColumns[] = {
    {"time_us", "bigint", [](const TAnomalyRow& r, std::int64_t) { return Integer(r.TimeUs); }},
    {"timeslot", "smallint",
     [](const TAnomalyRow& r, std::int64_t) { return Integer(r.Timeslot); }},
    {"kind", "text", [](const TAnomalyRow& r, std::int64_t) -> TValue { return r.Kind; }},
    {"seq", "integer", [](const TAnomalyRow& r, std::int64_t) { return Integer(r.Seq); }},
    {"time", "timestamptz",
     [](const TAnomalyRow& r, std::int64_t start) -> TValue {
       return Time::UtcTimestamp(start + r.TimeUs);
     }},
    {"channel", "smallint", [](const TAnomalyRow& r, std::int64_t) { return Channel(r.Timeslot); }},
    {"direction", "text",
     [](const TAnomalyRow& r, std::int64_t) -> TValue {
       if (!r.Direction)
         return std::nullopt;
       return std::string(DirectionText(*r.Direction));
     }},
    {"detail", "text", [](const TAnomalyRow& r, std::int64_t) -> TValue { return r.Detail; }},
};

const TColumn<TLinkRow> kLinkColumns[] = {
    {"time_us", "bigint", [](const TLinkRow& r, std::int64_t) { return Integer(r.TimeUs); }},
    {"event", "text",
     [](const TLinkRow& r, std::int64_t) -> TValue { return std::string(r.Event); }},
    {"time", "timestamptz",
     [](const TLinkRow& r, std::int64_t start) -> TValue {
       return Time::UtcTimestamp(start + r.TimeUs);
     }},
    {"detail", "text", [](const TLinkRow& r, std::int64_t) -> TValue { return r.Detail; }},
};

const TColumn<TAlarmRow> kAlarmColumns[] = {
    {"time_us", "bigint", [](const TAlarmRow& r, std::int64_t) { return Integer(r.TimeUs); }},
    {"direction", "text",
     [](const TAlarmRow& r, std::int64_t) -> TValue {
       return std::string(DirectionText(r.Direction));
     }},
    {"alarm", "text",
     [](const TAlarmRow& r, std::int64_t) -> TValue { return std::string(r.Alarm); }},
    {"active", "boolean",
     [](const TAlarmRow& r, std::int64_t) -> TValue { return std::string(r.Active ? "t" : "f"); }},
    {"time", "timestamptz",
     [](const TAlarmRow& r, std::int64_t start) -> TValue {
       return Time::UtcTimestamp(start + r.TimeUs);
     }},
};

const TColumn<Recording::TDiscardEntry> kDiscardColumns[] = {
    {"time_us", "bigint",
     [](const Recording::TDiscardEntry& r, std::int64_t) { return Integer(r.TimeUs); }},
    {"time", "timestamptz",
     [](const Recording::TDiscardEntry& r, std::int64_t start) -> TValue {
       return Time::UtcTimestamp(start + r.TimeUs);
     }},
    {"out_of_step", "bigint",
     [](const Recording::TDiscardEntry& r, std::int64_t) {
       return TValue(std::to_string(r.OutOfStep));
     }},
    {"wrong_length", "bigint",
     [](const Recording::TDiscardEntry& r, std::int64_t) {
       return TValue(std::to_string(r.WrongLength));
     }},
    {"reply_bytes", "integer",
     [](const Recording::TDiscardEntry& r, std::int64_t) { return Integer(r.ReplyBytes); }},
};

// An element of an array literal: quoted, with its quotes and backslashes escaped.
void AppendElement(std::string& array, const TValue& value)
{
  array += array.size() > 1 ? "," : "";
  if (!value) {
    array += "NULL";
    return;
  }
  array += '"';
  for (const char c : *value) {
    if (c == '"' || c == '\\')
      array += '\\';
    array += c;
  }
  array += '"';
}

// The rows of one table not yet sent: a column each, as an array that one statement unnests.
template <class TRow> class TTable {
public:
  TTable(const char* table, std::span<const TColumn<TRow>> columns) : FColumns(columns)
  {
    // Only the program's own names go into the statement; every value is a parameter.
    std::string names, arrays;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      names += ", ";
      names += columns[i].Name;
      arrays +=
          std::string(i ? ", " : "") + "$" + std::to_string(i + 2) + "::" + columns[i].Type + "[]";
    }
    FSql = std::string("INSERT INTO slotwatch.") + table + " (session_id" + names +
           ") SELECT $1::bigint, * FROM unnest(" + arrays + ") ON CONFLICT DO NOTHING";
    Clear();
  }

  void Add(const TRow& row, std::int64_t startUnixUs)
  {
    for (std::size_t i = 0; i < FColumns.size(); ++i)
      AppendElement(FArrays[i], FColumns[i].Value(row, startUnixUs));
    ++FRows;
  }

  std::size_t Rows() const { return FRows; }

  // Returns the rows added: those the server held already are not.
  std::uint64_t Send(TDatabase& database, std::int64_t sessionId)
  {
    if (FRows == 0)
      return 0;
    std::vector<std::optional<std::string>> params{std::to_string(sessionId)};
    for (std::string& array : FArrays)
      params.push_back(array + "}");
    return database.Query(FSql.c_str(), params).Affected();
  }

  void Clear()
  {
    FArrays.assign(FColumns.size(), "{");
    FRows = 0;
  }

private:
  std::span<const TColumn<TRow>> FColumns;
  std::string FSql;
  std::vector<std::string> FArrays;
  std::size_t FRows = 0;
};

// What the server knows of a session.
struct TSessionState {
  std::int64_t Id = 0;
  std::int64_t ShippedUs = -1;
  bool Complete = false;
};

// The decoding that a session's anomalies come from: the one it was recorded with, else the
// shipper's own.
Recording::TDecoding DecodingOf(const Recording::TSessionHeader& header,
                                const TShipOptions& options)
{
  if (header.Decoding)
    return *header.Decoding;
  return {Analysis::RecordedVariant(options.Decode.Variant), options.Decode.PersistUs};
}

TSessionState Register(TDatabase& database, const Recording::TSessionEntry& session,
                       const std::filesystem::path& file, const TShipOptions& options)
{
  const Recording::TSessionHeader& header = session.Header;
  const std::string start = std::to_string(header.StartUnixUs);
  const Recording::TDecoding decoding = DecodingOf(header, options);
  database.Query(
      "INSERT INTO slotwatch.sessions (site, line, device, start_unix_us, start_time, port,"
      " program_version, file, decode_variant, decode_persist_ms, decode_recorded) VALUES ($1,"
      " $2, $3, $4::bigint, $5::timestamptz, $6::integer, $7, $8, $9, $10::double precision,"
      " $11::boolean) ON CONFLICT (site, line, device, start_unix_us) DO NOTHING",
      {options.Site, options.Line, header.Device, start, Time::UtcTimestamp(header.StartUnixUs),
       header.Port ? TValue(std::to_string(*header.Port)) : std::nullopt, header.ProgramVersion,
       file.string(), decoding.Variant, Milliseconds(decoding.PersistUs),
       header.Decoding ? "true" : "false"});
  const TResult row = database.Query(
      "SELECT id, shipped_us, complete FROM slotwatch.sessions WHERE site = $1 AND line = $2"
      " AND device = $3 AND start_unix_us = $4::bigint",
      {options.Site, options.Line, header.Device, start});
  if (row.Rows() != 1)
    throw EShipError(TFault::Server, "the database " + database.Describe() +
                                         " lost the row of a session just written");
  return {row.Integer(0, 0), row.Integer(0, 1), row.Text(0, 2) == "t"};
}

// What a session is to the shipper: the server's word on it, and the calls it recorded.
struct TSessionPlan {
  Recording::TSessionEntry Entry;
  TSessionState State;
  std::vector<Recording::TCallEntry> RecordedCalls;
};

// Ships the sessions of one recording as the engine replays them: the link events and frame-0
// alarms of its change log and the anomalies and calls of its analysis, the very ones the trace's
// replay shows, in batches. A session the server holds whole is replayed (the analysis needs
// the file in order) but sends nothing; nor do entries up to the time the server already holds.
class TFileShipper : public Trace::TBlockSink, public Trace::TLogSink, public Analysis::TSink {
public:
  TFileShipper(TDatabase& database, const TShipOptions& options, std::vector<TSessionPlan>& plans,
               bool written, TShipCounts& counts)
      : FDatabase(database), FOptions(options), FPlans(plans), FWritten(written), FCounts(counts),
        FCalls("calls", kCallColumns), FAnomalies("anomalies", kAnomalyColumns),
        FLinks("link_events", kLinkColumns), FAlarms("alarms", kAlarmColumns),
        FDiscards("discards", kDiscardColumns)
  {}

  // A session listed after the one begun is not the file's next: it began after the listing and
  // is shipped next time.
  bool Stopped() const { return FStopped; }

  // The read is over. The last session has ended when its writer has let go of the file; only
  // then is what the analysis still holds final.
  void End(Trace::TEngine& engine)
  {
    TakeUpNext();
    if (FCurrent == nullptr)
      return;
    if (FStopped || !FWritten) {
      FQuiet = FCurrent->State.Complete;
      engine.Finish();
      Close(true);
      return;
    }
    ++FCounts.Unfinished;
    // More entries of the last time may come in the writer's next commit: that time is shipped
    // again next time, which adds nothing twice.
    if (FSeen)
      Flush(FCurrentUs - 1, false);
  }

  // The blocks' side, ahead of the change log: where each session and each time begins.
  void Session(const Recording::TSessionHeader& header) override
  {
    TakeUpNext();
    // What the analysis reports next is the end of the session before, none of it shipped yet.
    if (FCurrent != nullptr)
      FQuiet = FCurrent->State.Complete;
    if (FIndex == FPlans.size() || !(FPlans[FIndex].Entry.Header == header)) {
      FStopped = true;
      return;
    }
    // It takes over at its first entry.
    FNext = &FPlans[FIndex++];
  }
  void Block(const Recording::TBlockEntry& block) override { At(block.TimeUs); }
  void Link(const Recording::TLinkEntry& link) override { At(link.TimeUs); }
  void PollCount(const Recording::TPollCountEntry& count) override
  {
    At(count.TimeUs);
    if (FCurrent == nullptr)
      return;
    FPolled += count.Blocks;
    FLastPollBlocks = count.Blocks;
  }
  void Discards(const Recording::TDiscardEntry& discards) override
  {
    At(discards.TimeUs);
    if (Quiet())
      return;
    FDiscards.Add(discards, FCurrent->Entry.Header.StartUnixUs);
  }

  // The change log: link events and alarms.
  void Event(const Trace::TLogEvent& event) override
  {
    if (Quiet())
      return;
    switch (event.Kind) {
    case Trace::TEventKind::LinkLost: AddLink(event, "lost"); break;
    case Trace::TEventKind::LinkRegained: AddLink(event, "regained"); break;
    case Trace::TEventKind::PortFailed: AddLink(event, "port failed"); break;
    case Trace::TEventKind::AlignmentLost: AddAlarm(event, "alignment lost", true); break;
    case Trace::TEventKind::AlignmentRegained: AddAlarm(event, "alignment lost", false); break;
    case Trace::TEventKind::AlarmOn: AddAlarm(event, "distant alarm", true); break;
    case Trace::TEventKind::AlarmOff: AddAlarm(event, "distant alarm", false); break;
    default: break;
    }
  }

  // The analysis: anomalies and calls.
  void Anomaly(const Analysis::TAnomalyEvent& event) override
  {
    TAnomalyRow row;
    row.TimeUs = event.TimeUs;
    row.Timeslot = event.Timeslot;
    row.Kind = Analysis::AnomalyName(event.Kind);
    // Counted whether sent or not, so that the same anomaly has the same key every time.
    row.Seq = FSeq[{row.TimeUs, row.Timeslot, row.Kind}]++;
    if (FSeq.size() > 4096)
      Prune(row.TimeUs);
    if (Quiet())
      return;
    if (event.Cause)
      row.Direction = event.Cause->Direction;
    row.Detail = event.Detail;
    FAnomalies.Add(row, FCurrent->Entry.Header.StartUnixUs);
  }

  void CallEnded(const Analysis::TCallRecord& call) override
  {
    if (Quiet() || !FCurrent->RecordedCalls.empty())
      return;
    const Recording::TCallEntry entry = Trace::CallEntry(call);
    FCalls.Add({entry, "derived"}, FCurrent->Entry.Header.StartUnixUs);
  }

private:
  bool Quiet() const { return FCurrent == nullptr || FQuiet; }

  // An entry of the session at timeUs, before the change log sees it.
  void At(std::int64_t timeUs)
  {
    TakeUpNext();
    if (FCurrent == nullptr)
      return;
    // A batch ends between two times, so that the time shipped is whole.
    if (timeUs > FCurrentUs) {
      if (Pending() >= FOptions.BatchRows)
        Flush(FCurrentUs, false);
      FCurrentUs = timeUs;
    }
    FSeen = true;
    FLastEntryUs = std::max(FLastEntryUs, timeUs);
    FQuiet = FCurrent->State.Complete || timeUs <= FCurrent->State.ShippedUs;
  }

  // The session begun last takes over once the one before has had its end.
  void TakeUpNext()
  {
    if (FNext == nullptr)
      return;
    if (FCurrent != nullptr)
      Close(true);
    FCurrent = FNext;
    FNext = nullptr;
    FCurrentUs = 0;
    FSeen = false;
    FLastEntryUs = 0;
    FPolled = 0;
    FLastPollBlocks.reset();
    FQuiet = FCurrent->State.Complete;
    FSeq.clear();
    if (FCurrent->State.Complete) {
      ++FCounts.Shipped;
      return;
    }
    // The calls the trace recorded as it decoded the line live are shipped as they are.
    for (const Recording::TCallEntry& call : FCurrent->RecordedCalls) {
      FCalls.Add({call, "recorded"}, FCurrent->Entry.Header.StartUnixUs);
      if (Pending() >= FOptions.BatchRows)
        Flush(FCurrent->State.ShippedUs, false);
    }
  }

  void Close(bool complete)
  {
    if (!FCurrent->State.Complete)
      Flush(FCurrentUs, complete);
    FCurrent = nullptr;
  }

  void AddLink(const Trace::TLogEvent& event, const char* name)
  {
    FLinks.Add({event.TimeUs, name, event.Detail}, FCurrent->Entry.Header.StartUnixUs);
  }

  void AddAlarm(const Trace::TLogEvent& event, const char* alarm, bool active)
  {
    FAlarms.Add({event.TimeUs, event.Direction, alarm, active}, FCurrent->Entry.Header.StartUnixUs);
  }

  // An anomaly is decided at most the longest timer or --persist after its time: older keys
  // cannot come again.
  void Prune(std::int64_t nowUs)
  {
    constexpr std::int64_t kLongestWaitUs = 600'000'000;
    std::erase_if(FSeq, [nowUs](const auto& entry) {
      return std::get<0>(entry.first) < nowUs - kLongestWaitUs;
    });
  }

  std::size_t Pending() const
  {
    return FCalls.Rows() + FAnomalies.Rows() + FLinks.Rows() + FAlarms.Rows() + FDiscards.Rows();
  }

  // Sends what is pending and how far the session is shipped, in one transaction.
  void Flush(std::int64_t shippedUs, bool complete)
  {
    TSessionState& state = FCurrent->State;
    if (Pending() == 0 && shippedUs <= state.ShippedUs && !complete)
      return;
    FDatabase.Exec("BEGIN");
    TShipCounts added;
    added.Calls = FCalls.Send(FDatabase, state.Id);
    added.Anomalies = FAnomalies.Send(FDatabase, state.Id);
    added.LinkEvents = FLinks.Send(FDatabase, state.Id);
    added.Alarms = FAlarms.Send(FDatabase, state.Id);
    added.Discards = FDiscards.Send(FDatabase, state.Id);
    const std::int64_t throughUs = std::max(shippedUs, state.ShippedUs);
    const std::int64_t startUs = FCurrent->Entry.Header.StartUnixUs;
    // The recorder's last contact: its newest entry, read whole each time, shipped or not yet.
    FDatabase.Query("UPDATE slotwatch.sessions SET shipped_us = greatest(shipped_us, $2::bigint),"
                    " last_time = greatest(last_time, $3::timestamptz),"
                    " complete = complete OR $4::boolean,"
                    " last_entry_time = greatest(last_entry_time, $5::timestamptz),"
                    " polled = greatest(polled, $6::bigint),"
                    " last_poll_blocks = CASE WHEN $5::timestamptz >= last_entry_time"
                    " OR last_entry_time IS NULL THEN coalesce($7::bigint, last_poll_blocks)"
                    " ELSE last_poll_blocks END"
                    " WHERE id = $1::bigint",
                    {std::to_string(state.Id), std::to_string(throughUs),
                     Time::UtcTimestamp(startUs + std::max<std::int64_t>(throughUs, 0)),
                     complete ? "true" : "false",
                     FSeen ? TValue(Time::UtcTimestamp(startUs + FLastEntryUs)) : std::nullopt,
                     FLastPollBlocks ? TValue(std::to_string(FPolled)) : std::nullopt,
                     FLastPollBlocks ? TValue(std::to_string(*FLastPollBlocks)) : std::nullopt});
    FDatabase.Exec("COMMIT");
    // Counted once committed: a batch that failed added nothing.
    added.AlreadyThere = Pending() - (added.Calls + added.Anomalies + added.LinkEvents +
                                      added.Alarms + added.Discards);
    FCounts += added;
    state.ShippedUs = throughUs;
    FCalls.Clear();
    FAnomalies.Clear();
    FLinks.Clear();
    FAlarms.Clear();
    FDiscards.Clear();
    if (FOptions.OnBatch)
      FOptions.OnBatch();
  }

  TDatabase& FDatabase;
  const TShipOptions& FOptions;
  std::vector<TSessionPlan>& FPlans;
  const bool FWritten;
  TShipCounts& FCounts;
  TTable<TShippedCall> FCalls;
  TTable<TAnomalyRow> FAnomalies;
  TTable<TLinkRow> FLinks;
  TTable<TAlarmRow> FAlarms;
  TTable<Recording::TDiscardEntry> FDiscards;
  std::size_t FIndex = 0;
  TSessionPlan* FCurrent = nullptr; // where what the analysis reports goes
  TSessionPlan* FNext = nullptr;    // begun, its first entry not yet read
  std::map<std::tuple<std::int64_t, unsigned, std::string>, unsigned> FSeq;
  std::int64_t FCurrentUs = 0;
  bool FSeen = false;
  std::int64_t FLastEntryUs = 0;                // the session's newest entry read
  std::uint64_t FPolled = 0;                    // blocks polled, from its poll counts
  std::optional<std::uint64_t> FLastPollBlocks; // of its newest poll count
  bool FQuiet = false;
  bool FStopped = false;
};

std::string Describe(const Recording::TDecoding& decoding, const std::filesystem::path& file)
{
  std::string variant = decoding.Variant;
  if (variant != Analysis::ItuVariant().Name) {
    try {
      variant = Analysis::VariantFromRecording(decoding.Variant, file.string()).Name;
    } catch (const Analysis::EVariantError& error) {
      throw Recording::ERecordingError(Recording::TFault::Damaged,
                                       std::string(error.what()) + " (the recording is damaged)");
    }
  }
  const std::string persist = decoding.PersistUs % 1000 == 0
                                  ? std::to_string(decoding.PersistUs / 1000)
                                  : *Milliseconds(decoding.PersistUs);
  return "variant " + variant + ", persistence " + persist + " ms";
}

// One line per recording where its sessions to ship are not decoded as recorded (they kept no
// decoding), or not as the user asked (they kept their own).
void SayDecoding(const std::filesystem::path& file, const std::vector<TSessionPlan>& plans,
                 const TShipOptions& options)
{
  if (!options.OnNote)
    return;
  unsigned kept = 0, overridden = 0;
  std::optional<Recording::TDecoding> shown;
  bool alike = true;
  const Recording::TDecoding given = DecodingOf({}, options);
  for (const TSessionPlan& plan : plans) {
    if (plan.State.Complete)
      continue;
    const std::optional<Recording::TDecoding>& recorded = plan.Entry.Header.Decoding;
    if (!recorded) {
      ++kept;
    } else if (options.DecodeGiven && !(*recorded == given)) {
      ++overridden;
      alike = alike && (!shown || *shown == *recorded);
      shown = shown.value_or(*recorded);
    }
  }
  const auto sessions = [](unsigned count) {
    return std::to_string(count) + (count == 1 ? " session" : " sessions");
  };
  if (kept > 0)
    options.OnNote(file.string() + ": " + sessions(kept) +
                   " kept no decoding (recorded by an older Slotwatch or with --decode none): "
                   "decoded with this shipper's " +
                   Describe(given, file));
  if (overridden > 0)
    options.OnNote(file.string() + ": " + sessions(overridden) + " decoded as recorded (" +
                   Describe(*shown, file) + (alike ? "" : ", or as each was recorded") +
                   "), not with the --variant or --persist given");
}

} // namespace

TShipCounts& TShipCounts::operator+=(const TShipCounts& other)
{
  Sessions += other.Sessions;
  Shipped += other.Shipped;
  Unfinished += other.Unfinished;
  Calls += other.Calls;
  Anomalies += other.Anomalies;
  LinkEvents += other.LinkEvents;
  Alarms += other.Alarms;
  Discards += other.Discards;
  AlreadyThere += other.AlreadyThere;
  return *this;
}

TShipCounts ShipRecording(TDatabase& database, const std::filesystem::path& file,
                          const TShipOptions& options)
{
  TShipCounts counts;
  try {
    Recording::TReader reader(file);
    // The reader reads the file as it stood when opened; a writer that held it then may have
    // gone on with its last session since.
    const bool written = reader.Live();
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);

    std::vector<TSessionPlan> plans;
    bool all = true;
    for (const Recording::TSessionEntry& session : reader.Sessions()) {
      plans.push_back({session, Register(database, session, error ? file : absolute, options), {}});
      all = all && plans.back().State.Complete;
    }
    counts.Sessions = static_cast<unsigned>(plans.size());
    if (all) {
      counts.Shipped = counts.Sessions;
      return counts;
    }

    std::map<std::int64_t, TSessionPlan*> byId;
    for (TSessionPlan& plan : plans)
      byId[plan.Entry.Id] = &plan;
    reader.ReadCalls([&](std::int64_t session, const Recording::TCallEntry& call) {
      const auto plan = byId.find(session);
      if (plan != byId.end() && !plan->second->State.Complete)
        plan->second->RecordedCalls.push_back(call);
      return true;
    });

    SayDecoding(file, plans, options);
    // Calls and anomalies of one decoding: each session's own where it kept one.
    Trace::TDecodeOptions decode = options.Decode;
    decode.FollowRecorded = {true, true};
    TFileShipper shipper(database, options, plans, written, counts);
    Trace::TEngine engine(decode, nullptr);
    engine.ObserveBlocks(shipper);
    engine.ObserveChanges(shipper);
    engine.ObserveAnalysis(shipper);
    engine.Replay(reader, [&shipper] { return !shipper.Stopped(); });
    shipper.End(engine);
  } catch (const Recording::ERecordingError& failure) {
    throw EShipError(failure.Fault == Recording::TFault::NotARecording ? TFault::NotARecording
                                                                       : TFault::Recording,
                     failure.what());
  }
  return counts;
}

} // namespace Fleet
