#include "trace/Decode.h"

#include "trace/Output.h"
#include "trace/Poller.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>

namespace Trace {

namespace {

// The other direction of a channel is read two requests later, each answered within kReplyLatest
// while the poller is in step; while it is not (replies discarded, asked again, the cycle started
// over), as late as a silence takes to be told.
constexpr std::int64_t kOrderUs = std::chrono::microseconds(2 * kReplyLatest).count();
constexpr std::int64_t kDisturbedOrderUs = std::chrono::microseconds(kSilence).count();

std::string Ms(std::int64_t us)
{
  return Analysis::FormatDelay(us, kPollCycleUs) + " ms";
}

std::string MeanMax(const Analysis::TDelayStats& stats)
{
  if (!stats.Count)
    return "-";
  return Analysis::FormatDelay(*stats.MeanUs(), kPollCycleUs) + "/" +
         Analysis::FormatDelay(stats.MaxUs, kPollCycleUs);
}

} // namespace

std::unique_ptr<std::ofstream> OpenCalls(const TDecodeOptions& options)
{
  if (options.Calls.empty() || !options.R2)
    return nullptr;
  auto file = std::make_unique<std::ofstream>(options.Calls, std::ios::trunc);
  if (!*file)
    throw EOutputError(errno,
                       "cannot write " + options.Calls.string() + ": " + std::strerror(errno));
  Analysis::WriteCallsHeader(*file);
  if (!file->flush())
    throw EOutputError(errno,
                       "cannot write " + options.Calls.string() + ": " + std::strerror(errno));
  return file;
}

Recording::TCallEntry CallEntry(const Analysis::TCallRecord& call)
{
  Recording::TCallEntry entry;
  if (call.Id)
    entry.Number = call.Id;
  entry.Timeslot = call.Timeslot;
  entry.Direction = Analysis::DirectionName(call.Direction);
  entry.StartUs = call.StartUs;
  entry.AcknowledgeUs = call.AcknowledgeUs;
  entry.AnswerUs = call.AnswerUs;
  entry.ConversationUs = call.ConversationUs;
  entry.ClearedBy = Analysis::ClearedByName(call.ClearedBy);
  entry.Outcome = Analysis::OutcomeName(call.Outcome);
  entry.MeteringPulses = call.MeteringPulses;
  entry.ReAnswers = call.ReAnswers;
  entry.OnHookUs = call.OnHookUs;
  entry.EndUs = call.EndUs;
  // As the CSV lists them; the times do not enter them.
  entry.Anomalies = Analysis::CsvText(call, Analysis::TCallField::Anomalies, {});
  return entry;
}

std::optional<Recording::TDecoding> RecordedDecoding(const TDecodeOptions& options)
{
  if (!options.R2)
    return std::nullopt;
  return Recording::TDecoding{Analysis::RecordedVariant(options.Variant), options.PersistUs};
}

TDecoder::TDecoder(const TDecodeOptions& options, std::unique_ptr<std::ofstream> calls,
                   TLogSink& next)
    : FOptions(options), FNext(next), FSessionPersistUs(options.PersistUs),
      FCalls(std::move(calls)), FTotals{}
{}

void TDecoder::NextSession(const Recording::TSessionEntry& session,
                           const std::filesystem::path& file)
{
  FSessionVariant.reset();
  FSessionPersistUs = FOptions.PersistUs;
  const std::optional<Recording::TDecoding>& recorded = session.Header.Decoding;
  if (!recorded)
    return;
  if (FOptions.FollowRecorded.Persist)
    FSessionPersistUs = recorded->PersistUs;
  if (!FOptions.FollowRecorded.Variant ||
      recorded->Variant == Analysis::RecordedVariant(FOptions.Variant))
    return;
  try {
    FSessionVariant = Analysis::VariantFromRecording(
        recorded->Variant,
        file.string() + ", the variant kept with session " + std::to_string(session.Id));
  } catch (const Analysis::EVariantError& error) {
    // A file edited, or written by a build that knows more of variants than this one.
    throw Recording::ERecordingError(Recording::TFault::Damaged,
                                     std::string(error.what()) + " (the recording is damaged)");
  }
}

void TDecoder::Event(const TLogEvent& event)
{
  if (!FOptions.R2) {
    FNext.Event(event);
    return;
  }
  if (event.Kind == TEventKind::Session || !FAnalyser) {
    EndSession();
    FAnalyser = std::make_unique<Analysis::TAnalyser>(
        FSessionVariant ? *FSessionVariant : FOptions.Variant,
        Analysis::TSettings{FSessionPersistUs, kPollCycleUs, kOrderUs},
        static_cast<Analysis::TSink&>(*this));
    FStartUnixUs = event.UnixUs - event.TimeUs;
    FDisturbedUntilUs = 0;
    if (!FWindow)
      FWindow = Anchor(FOptions.CallsFilter, FStartUnixUs);
  }
  FLastUs = std::max(FLastUs, event.TimeUs);
  switch (event.Kind) {
  case TEventKind::Discarded:
  case TEventKind::UnitFault:
  case TEventKind::LinkRegained:
    // Replies discarded, a unit that misbehaves, a link back after a silence: the poller waits,
    // asks again, starts the cycle over, and reads the two directions of a channel further apart
    // than in step. Told at most once a minute while it goes on, so it holds for a minute.
    FDisturbedUntilUs = event.TimeUs + std::chrono::microseconds(kPollCountPeriod).count();
    break;
  default: break;
  }
  FAnalyser->SetOrder(event.TimeUs < FDisturbedUntilUs ? kDisturbedOrderUs : kOrderUs);
  switch (event.Kind) {
  case TEventKind::Initial:
  case TEventKind::Code:
    // What ran out before this change goes ahead of it; the state it causes goes on its line.
    FAnalyser->Advance(event.TimeUs);
    FCodes.Codes(event.Direction)[event.Timeslot & 31] = event.New;
    Put(event);
    FAnalyser->Code(event.TimeUs, event.Direction, event.Timeslot, event.New);
    break;
  case TEventKind::LinkLost:
  case TEventKind::PortFailed: {
    // A silent unit was last heard kSilence before the loss was noticed; a port that fails or
    // goes away is noticed at the next read or request, within a poll of the last reply. What
    // is known ends there either way.
    const std::int64_t lostUs = event.Kind == TEventKind::LinkLost
                                    ? event.TimeUs - std::chrono::microseconds(kSilence).count()
                                    : event.TimeUs;
    const std::int64_t lastSeenUs = std::max(lostUs, FAnalyser->Now());
    FAnalyser->Advance(lastSeenUs);
    FAnalyser->LinkLost(lastSeenUs);
    FAnalyser->Advance(event.TimeUs);
    Put(event);
    break;
  }
  case TEventKind::LinkRegained:
    FAnalyser->LinkRegained(event.TimeUs);
    Put(event);
    break;
  default:
    FAnalyser->Advance(event.TimeUs);
    Put(event);
    break;
  }
  Flush();
}

void TDecoder::Clock(std::int64_t timeUs)
{
  // A recording's block comes after its own changes, which moved the analysis on already.
  if (!FOptions.R2 || !FAnalyser || timeUs <= FAnalyser->Now())
    return;
  FLastUs = std::max(FLastUs, timeUs);
  FAnalyser->Advance(timeUs);
  Flush();
}

void TDecoder::Put(TLogEvent event)
{
  // Most lines come in time order: they go at the end without a search.
  if (FPending.empty() || FPending.back().TimeUs <= event.TimeUs) {
    FPending.push_back(std::move(event));
    return;
  }
  const auto after = std::upper_bound(
      FPending.begin(), FPending.end(), event.TimeUs,
      [](std::int64_t timeUs, const TLogEvent& pending) { return timeUs < pending.TimeUs; });
  FPending.insert(after, std::move(event));
}

void TDecoder::Flush()
{
  // Nothing can go out while the earliest line waiting is later than the analysis has come.
  if (FPending.empty() || FPending.front().TimeUs > FAnalyser->Now())
    return;
  Flush(FAnalyser->DecidedUntil());
}

void TDecoder::Flush(std::int64_t untilUs)
{
  while (!FPending.empty() && FPending.front().TimeUs < untilUs) {
    const TLogEvent event = std::move(FPending.front());
    FPending.pop_front();
    FNext.Event(event);
  }
}

void TDecoder::Finish()
{
  EndSession();
  FNext.Finish();
}

void TDecoder::EndSession()
{
  if (!FAnalyser)
    return;
  FAnalyser->Finish(FLastUs);
  Flush(std::numeric_limits<std::int64_t>::max());
  for (unsigned timeslot = 0; timeslot < FBlockedSinceUs.size(); ++timeslot)
    CountBlocked(timeslot, FLastUs);
  FAnalyser.reset();
  FLastUs = 0;
}

std::string TDecoder::SummaryTable(const std::optional<std::bitset<32>>& timeslots) const
{
  std::string table;
  char line[160];
  Analysis::TChannelSummary total;
  for (unsigned timeslot = 0; timeslot < FTotals.size(); ++timeslot) {
    const Analysis::TChannelSummary& s = FTotals[timeslot];
    if ((s.Calls == 0 && s.BlockedUs == 0) || (timeslots && !timeslots->test(timeslot)))
      continue;
    if (table.empty())
      table = "channel  ts  calls  answered  unanswered  failed  refused  in progress  "
              "acknowledge ms mean/max  answer ms mean/max  blocked s\n";
    std::snprintf(line, sizeof line, "%7u  %02X  %5u  %8u  %10u  %6u  %7u  %11u  %23s  %18s  %9s\n",
                  ChannelOfTimeslot(timeslot).value_or(0), timeslot, s.Calls, s.Answered,
                  s.Unanswered, s.Failed, s.Refused, s.InProgress, MeanMax(s.Acknowledge).c_str(),
                  MeanMax(s.Answer).c_str(), Analysis::BlockedSeconds(s.BlockedUs).c_str());
    table += line;
    total.Add(s);
  }
  if (table.empty()) {
    if (FOptions.R2)
      table = "no calls and no blocking seen\n";
    return table;
  }
  table += "seizures " + std::to_string(total.Seizures()) + ", answered " +
           std::to_string(total.Answered) + ", answer-seizure ratio " + total.AsrPercent() +
           (total.Asr() ? " %" : "") + ", failed " + std::to_string(total.Failed) + ", blocked " +
           Analysis::BlockedSeconds(total.BlockedUs) + " s\n";
  return table;
}

TLogEvent TDecoder::Make(TEventKind kind, std::int64_t timeUs, unsigned timeslot,
                         const std::optional<Analysis::TCodeChange>& cause,
                         std::string detail) const
{
  TLogEvent event;
  event.Kind = kind;
  event.TimeUs = timeUs;
  event.UnixUs = FStartUnixUs + timeUs;
  event.Timeslot = timeslot;
  if (cause) {
    event.Direction = cause->Direction;
    event.Old = cause->From;
    event.New = cause->To;
  } else {
    event.New = FCodes.Receive[timeslot & 31];
  }
  event.Detail = std::move(detail);
  return event;
}

// The time blocked since the channel became blocked, as far as it lies in the window.
void TDecoder::CountBlocked(unsigned timeslot, std::int64_t untilUs)
{
  std::optional<std::int64_t>& since = FBlockedSinceUs[timeslot];
  if (!since)
    return;
  FTotals[timeslot].BlockedUs += FWindow->OverlapUs(FStartUnixUs + *since, FStartUnixUs + untilUs);
  since.reset();
}

void TDecoder::StateChanged(const Analysis::TStateEvent& event)
{
  if (FObserver)
    FObserver->StateChanged(event);
  if (event.From == Analysis::TLineState::Blocked)
    CountBlocked(event.Timeslot, event.TimeUs);
  if (event.To == Analysis::TLineState::Blocked)
    FBlockedSinceUs[event.Timeslot] = event.TimeUs;
  std::string text(Analysis::StateName(event.From));
  text += " -> ";
  text += Analysis::StateName(event.To);
  // The state change that a code change causes goes on that change's line, and the take-up at
  // the start on the initial line that completed it.
  for (auto it = FPending.rbegin(); it != FPending.rend() && it->TimeUs >= event.TimeUs; ++it) {
    if (it->TimeUs != event.TimeUs || it->Timeslot != event.Timeslot)
      continue;
    const bool caused = event.Cause && it->Kind == TEventKind::Code &&
                        event.Cause->Direction == it->Direction && event.Cause->To == it->New;
    const bool takenUp = !event.Cause && it->Kind == TEventKind::Initial &&
                         event.From == Analysis::TLineState::Unknown;
    if (!caused && !takenUp)
      continue;
    if (it->Detail.empty()) {
      it->Detail = std::move(text);
    } else {
      it->Detail += "; ";
      it->Detail += text;
    }
    return;
  }
  Put(Make(TEventKind::State, event.TimeUs, event.Timeslot, event.Cause, std::move(text)));
}

void TDecoder::Anomaly(const Analysis::TAnomalyEvent& event)
{
  if (FObserver)
    FObserver->Anomaly(event);
  Put(Make(TEventKind::Anomaly, event.TimeUs, event.Timeslot, event.Cause,
           std::string(Analysis::AnomalyName(event.Kind)) + ": " + event.Detail));
}

void TDecoder::Metering(const Analysis::TMeteringEvent& event)
{
  if (FObserver)
    FObserver->Metering(event);
  Put(Make(TEventKind::Metering, event.TimeUs, event.Timeslot, std::nullopt, Ms(event.LengthUs)));
}

void TDecoder::CallEnded(const Analysis::TCallRecord& call)
{
  if (FObserver)
    FObserver->CallEnded(call);
  const std::string detail = Analysis::LogLine(call, {FStartUnixUs}, kPollCycleUs);
  // Logged when the analysis is done with the call (the release guard began, the link was lost,
  // the session ended), which is after its end.
  TLogEvent event = Make(TEventKind::Call, FAnalyser->At(), call.Timeslot, std::nullopt, detail);
  // The row of the forward signals: the side that seized, or whose calls are blocked.
  event.Direction = call.Direction == Analysis::TCallDirection::Outgoing ? TDirection::Transmit
                                                                         : TDirection::Receive;
  event.New = FCodes.Codes(event.Direction)[call.Timeslot & 31];
  TLogEvent seizure;
  seizure.Kind = TEventKind::Call;
  seizure.Direction = event.Direction;
  seizure.Timeslot = call.Timeslot;
  seizure.TimeUs = call.StartUs;
  seizure.UnixUs = FStartUnixUs + call.StartUs;
  Put(std::move(event));

  if (OnCall)
    OnCall(call);
  const bool inWindow = Passes(FOptions.CallsFilter, *FWindow, seizure);
  // A blocking's record is not a call: its time counts as the state's, above.
  if (inWindow && call.Id != 0)
    FTotals[call.Timeslot & 31].Count(call);
  if (FCalls && inWindow) {
    std::ostringstream row;
    Analysis::WriteCall(row, call, {FStartUnixUs});
    WriteCalls(row.str());
  }
}

// Each record reaches the file at once, so a trace that is killed keeps the calls it decoded.
void TDecoder::WriteCalls(const std::string& text)
{
  *FCalls << text;
  if (!FCalls->flush())
    throw EOutputError(errno ? errno : EIO,
                       "cannot write " + FOptions.Calls.string() + ": " + std::strerror(errno));
}

} // namespace Trace
