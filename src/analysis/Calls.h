// Call records: one per call, or per time that a channel was blocked, as the analysis decodes
// them from the line and as the simulator writes down the calls it makes; both write the same
// CSV columns, so the two can be compared.
#pragma once

#include "protocol/Protocol.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Analysis {

// Incoming: the far end seized (the receive direction carries the forward signals); outgoing:
// this end seized; both: a dual seizure, each end seized before the other acknowledged. A
// blocked channel's record names the direction whose calls it blocks.
enum class TCallDirection : std::uint8_t { Incoming, Outgoing, Both };

enum class TOutcome : std::uint8_t {
  Answered,
  Unanswered, // acknowledged (or seized, where the variant has no acknowledgement), not answered
  Failed,     // never acknowledged
  Blocked,    // a record of the time a channel was blocked, or a seizure that a blocking refused
  InProgress, // still under way when the session ended: how it ends is not known
};

// Who cleared first: the calling end with clear-forward, the called end with clear-back.
enum class TClearedBy : std::uint8_t { None, Calling, Called };

enum class TAnomaly : std::uint8_t {
  UnexpectedSignal,   // a code that the state of the channel does not allow
  SpareBits,          // the bits outside the mask (c d) are not what the variant says
  Glitch,             // a change that reverted within --persist
  AcknowledgeTimeout, // the seizure was not acknowledged within the variant's time
  LinkLost,           // the unit fell silent: the record ends where the line was last seen
  SeizedWhileBlocked, // a seizure against a blocked channel, which refuses it
  DualSeizure,        // both ends seized before either acknowledged
};

std::string_view DirectionName(TCallDirection direction);
std::string_view OutcomeName(TOutcome outcome);
std::string_view ClearedByName(TClearedBy clearedBy);
std::string_view AnomalyName(TAnomaly anomaly);

// Times are microseconds since the start of the session.
struct TCallRecord {
  // Calls are numbered from 1 in each session in the order they were seized; blocking records
  // have no number (0).
  unsigned Id = 0;
  unsigned Timeslot = 0;
  TCallDirection Direction = TCallDirection::Incoming;
  std::int64_t StartUs = 0;                   // the seizure, or the start of blocking
  std::optional<std::int64_t> AcknowledgeUs;  // seizure to acknowledgement
  std::optional<std::int64_t> AnswerUs;       // acknowledgement (or seizure) to answer
  std::optional<std::int64_t> ConversationUs; // answer to the first clear (or the link's loss)
  TClearedBy ClearedBy = TClearedBy::None;    // who cleared first
  unsigned ReAnswers = 0;                     // answered again after a clear-back
  std::int64_t OnHookUs = 0; // time in clear-back before answering again, all re-answers
  TOutcome Outcome = TOutcome::Failed;
  unsigned MeteringPulses = 0;
  // Clear-forward, or the end of blocking; after a link loss, the last reply before the
  // silence; none: still under way at the end of the session.
  std::optional<std::int64_t> EndUs;
  std::vector<TAnomaly> Anomalies; // each kind once, in the order first seen

  void Flag(TAnomaly anomaly);
  bool Has(TAnomaly anomaly) const;
};

// How times are written: the wall-clock time of the session's start.
struct TCsvTimes {
  std::int64_t StartUnixUs = 0;
};

// The fields of a call record that a listing of calls shows.
enum class TCallField : std::uint8_t {
  Number,
  Channel,
  Timeslot,
  Direction,
  Start,
  Acknowledge,
  Answer,
  Conversation,
  ClearedBy,
  Outcome,
  MeteringPulses,
  ReAnswers,
  OnHook,
  End,
  Anomalies,
};

// One column of the call record: its name in the CSV's header, its column in the fleet's calls
// table and in a recording's, and its words on the log's call line: "%" stands for the value; Log
// is said when the field has a value, Unknown when it has none; empty: the line leaves it out (the
// line itself carries the channel and the timeslot). Every listing of calls (the CSV, the
// simulator's truth, the fleet, the window, the log) takes its columns from kCallRecordColumns; a
// new column is one more line there.
struct TCallRecordColumn {
  TCallField Field;
  std::string_view Csv;
  std::string_view Sql;
  // Its column in a recording's calls table, times in microseconds since the session's start;
  // empty: not kept. Files keep the names they were written with: a name never changes.
  std::string_view Recording;
  std::string_view Log;
  std::string_view Unknown = {};
};

// In the CSV's order, which users' scripts read by name and position: new columns go at the end.
inline constexpr TCallRecordColumn kCallRecordColumns[] = {
    {TCallField::Number, "call", "call", "call", "#%"},
    {TCallField::Channel, "channel", "channel", "", ""},
    {TCallField::Timeslot, "timeslot", "timeslot", "timeslot", ""},
    {TCallField::Direction, "direction", "direction", "direction", "%"},
    {TCallField::Start, "start", "start_time", "start_us", "seized %"},
    {TCallField::Acknowledge, "acknowledge_ms", "acknowledge_ms", "acknowledge_us",
     "acknowledged after % ms"},
    {TCallField::Answer, "answer_ms", "answer_ms", "answer_us", "answered after % ms"},
    {TCallField::Conversation, "conversation_ms", "conversation_ms", "conversation_us",
     "conversation % ms"},
    {TCallField::ClearedBy, "cleared_by", "cleared_by", "cleared_by", "% end cleared first"},
    {TCallField::Outcome, "outcome", "outcome", "outcome", "%"},
    {TCallField::MeteringPulses, "metering_pulses", "metering_pulses", "metering_pulses",
     "% metering pulses"},
    {TCallField::ReAnswers, "re_answers", "re_answers", "re_answers", "answered again %"},
    {TCallField::OnHook, "on_hook_ms", "on_hook_ms", "on_hook_us", "after % ms on hook"},
    {TCallField::End, "end", "end_time", "end_us", "", "still under way"},
    {TCallField::Anomalies, "anomalies", "anomalies", "anomalies", "%"},
};

// A field as the CSV writes it.
std::string CsvText(const TCallRecord& call, TCallField field, const TCsvTimes& times);

// The header row names kCallRecordColumns: call,channel,timeslot,direction,start,
// acknowledge_ms,answer_ms,conversation_ms,cleared_by,outcome,metering_pulses,re_answers,
// on_hook_ms,end,anomalies. The columns named _ms hold whole milliseconds and nothing else, as
// measured; the trace measures to its poll cycle (50 ms), so a delay below it says only that it was
// that short. Timeslots are hexadecimal (1A) as the log and the picture number them; times are
// local with the offset, as in the log.
void WriteCallsHeader(std::ostream& out);
void WriteCall(std::ostream& out, const TCallRecord& call, const TCsvTimes& times);

// A delay in milliseconds, or "<N" when shorter than the resolution: for text read by people.
std::string FormatDelay(std::int64_t us, std::int64_t resolutionUs);

// The call as the log's call line sums it up: the columns of kCallRecordColumns that the line
// says, in their order, each in its words; delays as FormatDelay gives them to resolutionUs,
// times as the time of day. What a record has nothing to say of (no acknowledgement, no
// metering pulse, no re-answer) is left out.
std::string LogLine(const TCallRecord& call, const TCsvTimes& times, std::int64_t resolutionUs);

} // namespace Analysis
