#include "trace/Decode.h"

#include "trace/Output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace Trace {

namespace {

std::string Ms(std::int64_t us)
{
  return Analysis::FormatDelay(us, kPollCycleUs) + " ms";
}

void Add(Analysis::TDelayStats& total, const Analysis::TDelayStats& part)
{
  total.Count += part.Count;
  total.SumUs += part.SumUs;
  total.MaxUs = std::max(total.MaxUs, part.MaxUs);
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
  entry.Timeslot = call.Timeslot;
  entry.Direction = Analysis::DirectionName(call.Direction);
  entry.StartUs = call.StartUs;
  entry.AcknowledgeUs = call.AcknowledgeUs;
  entry.AnswerUs = call.AnswerUs;
  entry.ConversationUs = call.ConversationUs;
  entry.ClearedBy = Analysis::ClearedByName(call.ClearedBy);
  entry.Outcome = Analysis::OutcomeName(call.Outcome);
  entry.MeteringPulses = call.MeteringPulses;
  entry.EndUs = call.EndUs;
  for (Analysis::TAnomaly anomaly : call.Anomalies) {
    if (!entry.Anomalies.empty())
      entry.Anomalies += ';';
    entry.Anomalies += Analysis::AnomalyName(anomaly);
  }
  return entry;
}

TDecoder::TDecoder(const TDecodeOptions& options, std::unique_ptr<std::ofstream> calls,
                   TLogSink& next)
    : FOptions(options), FNext(next), FCalls(std::move(calls)), FTotals{}
{}

void TDecoder::Event(const TLogEvent& event)
{
  if (!FOptions.R2) {
    FNext.Event(event);
    return;
  }
  if (event.Kind == TEventKind::Session || !FAnalyser) {
    EndSession();
    FAnalyser = std::make_unique<Analysis::TAnalyser>(
        FOptions.Variant, Analysis::TSettings{FOptions.PersistUs, kPollCycleUs},
        static_cast<Analysis::TSink&>(*this));
    FStartUnixUs = event.UnixUs - event.TimeUs;
  }
  FLastUs = std::max(FLastUs, event.TimeUs);
  // What ran out before this event goes ahead of it in the log.
  FAnalyser->Advance(event.TimeUs);
  switch (event.Kind) {
  case TEventKind::Initial:
  case TEventKind::Code:
    FCodes.Codes(event.Direction)[event.Timeslot & 31] = event.New;
    FHeld = event;
    FAnalyser->Code(event.TimeUs, event.Direction, event.Timeslot, event.New);
    FNext.Event(*FHeld);
    FHeld.reset();
    for (const TLogEvent& after : FAfter)
      FNext.Event(after);
    FAfter.clear();
    break;
  case TEventKind::LinkLost:
    FNext.Event(event);
    FAnalyser->LinkLost(event.TimeUs);
    break;
  case TEventKind::LinkRegained:
    FNext.Event(event);
    FAnalyser->LinkRegained(event.TimeUs);
    break;
  default: FNext.Event(event); break;
  }
}

void TDecoder::Put(TLogEvent event)
{
  if (FHeld)
    FAfter.push_back(std::move(event));
  else
    FNext.Event(event);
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
  for (unsigned timeslot = 0; timeslot < FTotals.size(); ++timeslot) {
    const Analysis::TChannelSummary& part = FAnalyser->Summary(timeslot);
    Analysis::TChannelSummary& total = FTotals[timeslot];
    total.Calls += part.Calls;
    total.Answered += part.Answered;
    total.Unanswered += part.Unanswered;
    total.Failed += part.Failed;
    Add(total.Acknowledge, part.Acknowledge);
    Add(total.Answer, part.Answer);
    total.BlockedUs += part.BlockedUs;
  }
  FAnalyser.reset();
  FLastUs = 0;
}

std::string TDecoder::SummaryTable(const std::optional<std::bitset<32>>& timeslots) const
{
  std::string table;
  char line[160];
  for (unsigned timeslot = 0; timeslot < FTotals.size(); ++timeslot) {
    const Analysis::TChannelSummary& s = FTotals[timeslot];
    if ((s.Calls == 0 && s.BlockedUs == 0) || (timeslots && !timeslots->test(timeslot)))
      continue;
    if (table.empty())
      table = "channel  ts  calls  answered  unanswered  failed  acknowledge ms mean/max  "
              "answer ms mean/max  blocked s\n";
    std::snprintf(line, sizeof line, "%7u  %02X  %5u  %8u  %10u  %6u  %23s  %18s  %9.1f\n",
                  ChannelOfTimeslot(timeslot).value_or(0), timeslot, s.Calls, s.Answered,
                  s.Unanswered, s.Failed, MeanMax(s.Acknowledge).c_str(), MeanMax(s.Answer).c_str(),
                  s.BlockedUs / 1e6);
    table += line;
  }
  if (table.empty() && FOptions.R2)
    table = "no calls and no blocking seen\n";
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

void TDecoder::StateChanged(const Analysis::TStateEvent& event)
{
  if (FObserver)
    FObserver->StateChanged(event);
  // The state change of the code change being decoded goes on that change's line.
  if (FHeld && FHeld->Kind == TEventKind::Code && event.Cause && event.TimeUs == FHeld->TimeUs &&
      event.Timeslot == FHeld->Timeslot && event.Cause->Direction == FHeld->Direction &&
      event.Cause->To == FHeld->New) {
    if (!FHeld->Detail.empty())
      FHeld->Detail += "; ";
    FHeld->Detail.append(Analysis::StateName(event.From))
        .append(" -> ")
        .append(Analysis::StateName(event.To));
    return;
  }
  Put(Make(TEventKind::State, event.TimeUs, event.Timeslot, event.Cause,
           std::string(Analysis::StateName(event.From)) + " -> " +
               std::string(Analysis::StateName(event.To))));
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
  std::string detail = std::string(Analysis::DirectionName(call.Direction)) + " " +
                       std::string(Analysis::OutcomeName(call.Outcome));
  if (call.AcknowledgeUs)
    detail += ", acknowledged after " + Ms(*call.AcknowledgeUs);
  if (call.AnswerUs)
    detail += ", answered after " + Ms(*call.AnswerUs);
  if (call.ConversationUs)
    detail += ", conversation " + Ms(*call.ConversationUs);
  if (call.ClearedBy != Analysis::TClearedBy::None)
    detail += ", " + std::string(Analysis::ClearedByName(call.ClearedBy)) + " end cleared first";
  if (call.MeteringPulses)
    detail += ", " + std::to_string(call.MeteringPulses) + " metering pulses";
  for (Analysis::TAnomaly anomaly : call.Anomalies)
    detail += ", " + std::string(Analysis::AnomalyName(anomaly));
  if (!call.EndUs)
    detail += ", still under way";
  // Logged when the analysis is done with the call (the release guard began, the link was lost,
  // the session ended), which is after its end.
  TLogEvent event = Make(TEventKind::Call, FLastUs, call.Timeslot, std::nullopt, detail);
  // The row of the forward signals: the side that seized, or whose calls are blocked.
  event.Direction = call.Direction == Analysis::TCallDirection::Incoming ? TDirection::Receive
                                                                         : TDirection::Transmit;
  event.New = FCodes.Codes(event.Direction)[call.Timeslot & 31];
  Put(std::move(event));

  if (OnCall)
    OnCall(call);
  if (FCalls) {
    std::ostringstream row;
    Analysis::WriteCall(row, call, {FStartUnixUs, kPollCycleUs});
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
