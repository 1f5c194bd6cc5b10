#include "analysis/Calls.h"

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <ostream>
#include <sstream>

namespace Analysis {

std::string_view DirectionName(TCallDirection direction)
{
  switch (direction) {
  case TCallDirection::Incoming: return "incoming";
  case TCallDirection::Outgoing: return "outgoing";
  case TCallDirection::Both: return "both";
  }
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
  out << "channel,timeslot,direction,start,acknowledge_ms,answer_ms,conversation_ms,cleared_by,"
         "outcome,metering_pulses,end,anomalies\n";
}

std::string FormatUtc(std::int64_t unixUs)
{
  const std::int64_t seconds = unixUs >= 0 ? unixUs / 1'000'000 : (unixUs - 999'999) / 1'000'000;
  const std::int64_t milliseconds = (unixUs - seconds * 1'000'000) / 1000;
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  std::ostringstream text;
  text << std::put_time(&parts, "%Y-%m-%dT%H:%M:%S") << '.' << std::setw(3) << std::setfill('0')
       << milliseconds << 'Z';
  return text.str();
}

std::string FormatDelay(std::int64_t us, std::int64_t resolutionUs)
{
  if (resolutionUs > 0 && us < resolutionUs) {
    // Appending, not "<" + text: GCC 12 warns falsely (-Wrestrict) on the latter when optimising.
    std::string text = "<";
    text += std::to_string((resolutionUs + 999) / 1000);
    return text;
  }
  return std::to_string((us + 500) / 1000);
}

void WriteCall(std::ostream& out, const TCallRecord& call, const TCsvTimes& times)
{
  const auto delay = [&](const std::optional<std::int64_t>& us) {
    return us ? FormatDelay(*us, times.ResolutionUs) : std::string();
  };
  const std::optional<unsigned> channel = ChannelOfTimeslot(call.Timeslot);
  out << (channel ? std::to_string(*channel) : std::string()) << ',' << call.Timeslot << ','
      << DirectionName(call.Direction) << ',' << FormatUtc(times.StartUnixUs + call.StartUs) << ','
      << delay(call.AcknowledgeUs) << ',' << delay(call.AnswerUs) << ','
      << delay(call.ConversationUs) << ',' << ClearedByName(call.ClearedBy) << ','
      << OutcomeName(call.Outcome) << ',' << call.MeteringPulses << ','
      << (call.EndUs ? FormatUtc(times.StartUnixUs + *call.EndUs) : std::string()) << ',';
  for (std::size_t i = 0; i < call.Anomalies.size(); ++i)
    out << (i ? ";" : "") << AnomalyName(call.Anomalies[i]);
  out << '\n';
}

} // namespace Analysis
