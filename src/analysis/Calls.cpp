/*
 * Turns a call record into text in two forms, a CSV row and a line for the log. The header, the
 * row and the log line all walk kCallRecordColumns, so that table sets their order and keeps the
 * CSV cells under their titles. CsvText gives the plain value of a field; LogText words some
 * fields differently and hands the rest to CsvText. Times in a record count from the start of the
 * session, so the session's own start is added wherever a clock time is written.
 */
#include "analysis/Calls.h"

#include "time/Time.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace Analysis {

std::string_view DirectionName(TCallDirection direction)
{
  switch (direction) {
  case TCallDirection::Incoming: return "incoming";
  case TCallDirection::Outgoing: return "outgoing";
  case TCallDirection::Both: return "both";
  }
  // Reached only by a value outside the enumerators. With no default in the switch, compilers can
  // warn when a new enumerator lacks its name.
  return "unknown";
}

std::string_view OutcomeName(TOutcome outcome)
{
  switch (outcome) {
  case TOutcome::Answered: return "answered";
  case TOutcome::Unanswered: return "unanswered";
  case TOutcome::Failed: return "failed";
  case TOutcome::Blocked: return "blocked";
  case TOutcome::InProgress: return "in-progress";
  }
  return "unknown";
}

std::string_view ClearedByName(TClearedBy clearedBy)
{
  switch (clearedBy) {
  // The empty name leaves the CSV cell empty and makes LogLine take the column's Unknown words.
  case TClearedBy::None: return "";
  case TClearedBy::Calling: return "calling";
  case TClearedBy::Called: return "called";
  }
  return "";
}

std::string_view AnomalyName(TAnomaly anomaly)
{
  switch (anomaly) {
  case TAnomaly::UnexpectedSignal: return "unexpected-signal";
  case TAnomaly::SpareBits: return "spare-bits";
  case TAnomaly::Glitch: return "glitch";
  case TAnomaly::AcknowledgeTimeout: return "acknowledge-timeout";
  case TAnomaly::LinkLost: return "link-lost";
  case TAnomaly::SeizedWhileBlocked: return "seized-while-blocked";
  case TAnomaly::DualSeizure: return "dual-seizure";
  }
  return "unknown";
}

// Keeps each kind once, in the order first flagged, however often it recurs during the call.
void TCallRecord::Flag(TAnomaly anomaly)
{
  if (!Has(anomaly))
    Anomalies.push_back(anomaly);
}

bool TCallRecord::Has(TAnomaly anomaly) const
{
  return std::find(Anomalies.begin(), Anomalies.end(), anomaly) != Anomalies.end();
}

void WriteCallsHeader(std::ostream& out)
{
  // The first column is known by its Field, so no later column may repeat that Field: it would
  // lose its comma.
  for (const TCallRecordColumn& column : kCallRecordColumns)
    out << (column.Field == kCallRecordColumns[0].Field ? "" : ",") << column.Csv;
  out << '\n';
}

std::string FormatDelay(std::int64_t us, std::int64_t resolutionUs)
{
  if (resolutionUs > 0 && us < resolutionUs) {
    // Appending, not "<" + text: GCC 12 warns falsely (-Wrestrict) on the latter when optimising.
    std::string text = "<";
    // Rounded up to whole milliseconds, so the bound is never understated: a resolution of 50'000
    // gives "<50", one of 50'500 gives "<51".
    text += std::to_string((resolutionUs + 999) / 1000);
    return text;
  }
  // Rounds half up: 1'499 us gives "1", 1'500 us gives "2".
  return std::to_string((us + 500) / 1000);
}

std::string CsvText(const TCallRecord& call, TCallField field, const TCsvTimes& times)
{
  // A time that is not known becomes an empty cell, which keeps it apart from a measured 0.
  const auto ms = [](const std::optional<std::int64_t>& us) {
    return us ? std::to_string((*us + 500) / 1000) : std::string();
  };
  switch (field) {
  // Id 0 stands for a record without a number.
  case TCallField::Number: return call.Id ? std::to_string(call.Id) : std::string();
  case TCallField::Channel: {
    const std::optional<unsigned> channel = ChannelOfTimeslot(call.Timeslot);
    return channel ? std::to_string(*channel) : std::string();
  }
  case TCallField::Timeslot: {
    char timeslot[4];
    // Hexadecimal: timeslot 17 is written "11". The mask keeps the value to two digits, which fit
    // the buffer with the terminator.
    std::snprintf(timeslot, sizeof timeslot, "%02X", call.Timeslot & 0x1F);
    return timeslot;
  }
  case TCallField::Direction: return std::string(DirectionName(call.Direction));
  case TCallField::Start: return Time::LocalIso(times.StartUnixUs + call.StartUs);
  case TCallField::Acknowledge: return ms(call.AcknowledgeUs);
  case TCallField::Answer: return ms(call.AnswerUs);
  case TCallField::Conversation: return ms(call.ConversationUs);
  case TCallField::ClearedBy: return std::string(ClearedByName(call.ClearedBy));
  case TCallField::Outcome: return std::string(OutcomeName(call.Outcome));
  case TCallField::MeteringPulses: return std::to_string(call.MeteringPulses);
  case TCallField::ReAnswers: return std::to_string(call.ReAnswers);
  case TCallField::OnHook: return ms(call.OnHookUs);
  case TCallField::End:
    return call.EndUs ? Time::LocalIso(times.StartUnixUs + *call.EndUs) : std::string();
  case TCallField::Anomalies: {
    std::string text;
    for (std::size_t i = 0; i < call.Anomalies.size(); ++i) {
      // A semicolon, because cells are not quoted and a comma would split the list over several
      // columns.
      if (i)
        text += ';';
      text += AnomalyName(call.Anomalies[i]);
    }
    return text;
  }
  }
  return {};
}

namespace {

// A field in the log's words: empty when the record has nothing to say of it.
std::string LogText(const TCallRecord& call, TCallField field, const TCsvTimes& times,
                    std::int64_t resolutionUs)
{
  const auto delay = [resolutionUs](const std::optional<std::int64_t>& us) {
    return us ? FormatDelay(*us, resolutionUs) : std::string();
  };
  switch (field) {
  case TCallField::Start: return Time::LocalClock(times.StartUnixUs + call.StartUs);
  case TCallField::Acknowledge: return delay(call.AcknowledgeUs);
  case TCallField::Answer: return delay(call.AnswerUs);
  case TCallField::Conversation: return delay(call.ConversationUs);
  case TCallField::MeteringPulses:
    // Zero counts as nothing to say here, whereas the CSV writes "0".
    return call.MeteringPulses ? std::to_string(call.MeteringPulses) : std::string();
  case TCallField::ReAnswers:
    if (!call.ReAnswers)
      return {};
    return std::to_string(call.ReAnswers) + (call.ReAnswers == 1 ? " time" : " times");
  // The on-hook time is given only for a call that was answered again, even if the record holds
  // one.
  case TCallField::OnHook: return call.ReAnswers ? delay(call.OnHookUs) : std::string();
  case TCallField::End:
    return call.EndUs ? Time::LocalClock(times.StartUnixUs + *call.EndUs) : std::string();
  case TCallField::Anomalies: {
    std::string text;
    for (const TAnomaly anomaly : call.Anomalies)
      text += (text.empty() ? "" : ", ") + std::string(AnomalyName(anomaly));
    return text;
  }
  default: return CsvText(call, field, times);
  }
}

} // namespace

std::string LogLine(const TCallRecord& call, const TCsvTimes& times, std::int64_t resolutionUs)
{
  std::string line;
  bool numbered = false;
  for (const TCallRecordColumn& column : kCallRecordColumns) {
    const std::string value = LogText(call, column.Field, times, resolutionUs);
    // An empty value selects the Unknown words; if those are empty too, the column is left out
    // with its separator.
    const std::string_view words = value.empty() ? column.Unknown : column.Log;
    if (words.empty())
      continue;
    // The number leads the direction as a name does: "#12 incoming, ...".
    line += line.empty() ? "" : numbered ? " " : ", ";
    // Set only after a column that was written, so a skipped one does not change the next
    // separator.
    numbered = column.Field == TCallField::Number;
    // The value replaces the first '%'; words without one stand as they are.
    const std::size_t mark = words.find('%');
    if (mark == std::string_view::npos) {
      line += words;
    } else {
      line += words.substr(0, mark);
      line += value;
      line += words.substr(mark + 1);
    }
  }
  return line;
}

void WriteCall(std::ostream& out, const TCallRecord& call, const TCsvTimes& times)
{
  std::string row;
  for (const TCallRecordColumn& column : kCallRecordColumns) {
    if (column.Field != kCallRecordColumns[0].Field)
      row += ',';
    row += CsvText(call, column.Field, times);
  }
  row += '\n';
  out << row;
}

} // namespace Analysis
