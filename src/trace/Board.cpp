/*
 * Folds the engine's log and its analysis into one snapshot that a view reads through the getters.
 * Log events set codes, alarms, link and anomalies; analysis events set channel states and call
 * totals. Both write to the same channel array and raise the same change counter.
 */
#include "trace/Board.h"

#include "trace/Engine.h"

#include <cstdio>

namespace Trace {

void TBoard::Observe(TEngine& engine)
{
  engine.ObserveLog(*this);
  engine.ObserveAnalysis(*this);
}

void TBoard::Event(const TLogEvent& event)
{
  ++FChanges;
  // An event dated before the time already reached does not turn the clock back.
  FNowUs = std::max(FNowUs, event.TimeUs);
  switch (event.Kind) {
  case TEventKind::Session:
    // A new session starts from nothing known: its first codes follow.
    FChannels = {};
    FLink = TBoardLink::Unknown;
    FAlignmentLost = false;
    FDistantAlarm = false;
    // Assigned, not the maximum as above: session time restarts, so the old session's later time
    // must not survive. Call totals and anomalies do carry over.
    FNowUs = event.TimeUs;
    FStartUnixUs = event.UnixUs - event.TimeUs;
    ++FSessions;
    break;
  case TEventKind::Initial:
  case TEventKind::Code: {
    TBoardChannel& channel = FChannels[event.Timeslot % 32];
    (event.Direction == TDirection::Receive ? channel.Receive : channel.Transmit) = event.New;
    // Only the first code brings the link up; after a loss or port failure, codes alone leave it
    // down until LinkRegained or a new session.
    if (FLink == TBoardLink::Unknown)
      FLink = TBoardLink::Up;
    break;
  }
  case TEventKind::AlignmentLost: FAlignmentLost = true; break;
  case TEventKind::AlignmentRegained: FAlignmentLost = false; break;
  case TEventKind::AlarmOn: FDistantAlarm = true; break;
  case TEventKind::AlarmOff: FDistantAlarm = false; break;
  case TEventKind::LinkLost: FLink = TBoardLink::Lost; break;
  case TEventKind::LinkRegained: FLink = TBoardLink::Up; break;
  case TEventKind::PortFailed: FLink = TBoardLink::PortFailed; break;
  case TEventKind::Anomaly:
    ++FAnomalyCount;
    FAnomalies.push_front({event.UnixUs, event.Timeslot, event.Detail});
    if (FAnomalies.size() > kAnomaliesKept)
      FAnomalies.pop_back();
    break;
  default: break;
  }
}

void TBoard::Clock(std::int64_t timeUs)
{
  if (timeUs > FNowUs) {
    FNowUs = timeUs;
    ++FChanges;
  }
}

void TBoard::StateChanged(const Analysis::TStateEvent& event)
{
  ++FChanges;
  TBoardChannel& channel = FChannels[event.Timeslot % 32];
  channel.State = event.To;
  channel.StateSinceUs = event.TimeUs;
  using Analysis::TLineState;
  // Without a known cause the call counts as incoming.
  if (event.From == TLineState::Idle && event.To == TLineState::Seized) {
    // Seized by the far end when its code changed; by this end when ours did.
    channel.Call = event.Cause && event.Cause->Direction == TDirection::Transmit
                       ? Analysis::TCallDirection::Outgoing
                       : Analysis::TCallDirection::Incoming;
    channel.CallSinceUs = event.TimeUs;
  } else if (event.To == TLineState::Idle || event.To == TLineState::Blocked ||
             event.To == TLineState::Unknown) {
    // CallSinceUs keeps its old value, so it means something only while Call is set.
    channel.Call.reset();
  }
}

void TBoard::CallEnded(const Analysis::TCallRecord& call)
{
  ++FChanges;
  // These records would enlarge the divisor of Asr without being finished calls.
  if (call.Outcome == Analysis::TOutcome::Blocked || call.Outcome == Analysis::TOutcome::InProgress)
    return;
  ++FCalls;
  if (call.Outcome == Analysis::TOutcome::Answered)
    ++FAnswered;
  else if (call.Outcome == Analysis::TOutcome::Failed)
    ++FFailed;
}

std::optional<double> TBoard::Asr() const
{
  if (FCalls == 0)
    return std::nullopt;
  return 100.0 * static_cast<double>(FAnswered) / static_cast<double>(FCalls);
}

std::string TimeslotName(unsigned timeslot)
{
  char text[4];
  // Two hex digits and the terminator fit the buffer because the remainder is at most 1F; 26 gives
  // "1A".
  std::snprintf(text, sizeof text, "%02X", timeslot % 32);
  return text;
}

unsigned ChannelOf(unsigned timeslot)
{
  if (timeslot == 0 || timeslot == 16 || timeslot > 31)
    return 0;
  // Timeslot 16 carries no speech, so those above it move down one: 17 gives 16, 31 gives 30.
  return timeslot < 16 ? timeslot : timeslot - 1;
}

std::string ShortDuration(std::int64_t us)
{
  // Negative durations count as zero and part seconds are dropped: 3,723,900,000 gives 3723 s,
  // shown as "1:02:03".
  const long long seconds = std::max<std::int64_t>(us, 0) / 1'000'000;
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

} // namespace Trace
