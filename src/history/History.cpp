#include "history/History.h"

#include "TimelineSink.h"
#include "trace/ChangeLog.h"

#include <algorithm>

namespace History {

using Trace::TEventKind;

std::optional<std::int64_t> TCall::EndUs() const
{
  if (!Record.EndUs)
    return std::nullopt;
  return OffsetUs + *Record.EndUs;
}

std::optional<std::uint8_t> THistory::CodeAt(TDirection direction, unsigned timeslot,
                                             std::int64_t atUs) const
{
  const auto& changes = Codes[static_cast<std::size_t>(direction)][timeslot & 31];
  const auto after =
      std::upper_bound(changes.begin(), changes.end(), atUs,
                       [](std::int64_t us, const TCodeAt& change) { return us < change.AtUs; });
  if (after == changes.begin())
    return std::nullopt;
  return std::prev(after)->Code;
}

std::int64_t THistory::FirstKnownUs() const
{
  std::int64_t known = 0;
  for (const auto& direction : Codes)
    for (const auto& changes : direction)
      if (!changes.empty())
        known = std::max(known, changes.front().AtUs);
  return known;
}

std::optional<std::int64_t> THistory::LastChange(TDirection direction, unsigned timeslot,
                                                 std::int64_t atUs) const
{
  const auto& changes = Codes[static_cast<std::size_t>(direction)][timeslot & 31];
  const auto after =
      std::upper_bound(changes.begin(), changes.end(), atUs,
                       [](std::int64_t us, const TCodeAt& change) { return us < change.AtUs; });
  // The first code of the history is where it was taken up, not a change.
  if (after == changes.begin() || std::prev(after) == changes.begin())
    return std::nullopt;
  return std::prev(after)->AtUs;
}

std::optional<Analysis::TLineState> THistory::StateAt(unsigned timeslot, std::int64_t atUs) const
{
  for (const Timeline::TRow& row : Timeline.Rows) {
    if (row.Timeslot != timeslot)
      continue;
    const auto after = std::upper_bound(
        row.States.begin(), row.States.end(), atUs,
        [](std::int64_t us, const Timeline::TStateSpan& span) { return us < span.BeginUs; });
    if (after == row.States.begin() || std::prev(after)->EndUs <= atUs)
      return std::nullopt;
    return std::prev(after)->State;
  }
  return std::nullopt;
}

bool THistory::LinkLostAt(std::int64_t atUs) const
{
  return std::any_of(LinkLosses.begin(), LinkLosses.end(), [&](const Timeline::TInterval& loss) {
    return loss.BeginUs <= atUs && atUs < loss.EndUs;
  });
}

std::size_t THistory::EventAt(std::int64_t atUs) const
{
  // The log is in time order within a session, and sessions follow each other.
  return static_cast<std::size_t>(
      std::lower_bound(Events.begin(), Events.end(), atUs,
                       [](const TEvent& event, std::int64_t us) { return event.AtUs < us; }) -
      Events.begin());
}

// The decoded log and the analysis's call records, put on the history's axis.
class TCollector : public Trace::TLogSink, public Analysis::TSink {
public:
  TCollector(THistory& history, TTimelineSink& timeline) : FHistory(history), FTimeline(timeline) {}

  void Event(const Trace::TLogEvent& event) override
  {
    if (event.Kind == TEventKind::Session) {
      const std::int64_t startUnixUs = event.UnixUs - event.TimeUs;
      if (!FHistory.HasSession) {
        FHistory.HasSession = true;
        FHistory.FirstStartUnixUs = startUnixUs;
      }
      FStartUnixUs = startUnixUs;
      FOffsetUs = startUnixUs - FHistory.FirstStartUnixUs;
    }
    const std::int64_t atUs = FOffsetUs + event.TimeUs;
    Seen(event.TimeUs);
    switch (event.Kind) {
    case TEventKind::Initial:
    case TEventKind::Code:
    case TEventKind::AlignmentLost:
    case TEventKind::AlignmentRegained:
    case TEventKind::AlarmOn:
    case TEventKind::AlarmOff: {
      auto& changes =
          FHistory.Codes[static_cast<std::size_t>(event.Direction)][event.Timeslot & 31];
      if (changes.empty() || changes.back().Code != event.New)
        changes.push_back({atUs, event.New});
      break;
    }
    default: break;
    }
    FHistory.Events.push_back({event, atUs});
  }

  void StateChanged(const Analysis::TStateEvent& event) override { FTimeline.StateChanged(event); }
  void Anomaly(const Analysis::TAnomalyEvent& event) override { FTimeline.Anomaly(event); }
  void CallEnded(const Analysis::TCallRecord& call) override
  {
    FTimeline.CallEnded(call);
    FHistory.Calls.push_back({call, FStartUnixUs, FOffsetUs, ++FNumbers[call.Timeslot & 31]});
  }

  void Seen(std::int64_t sessionUs)
  {
    FHistory.EndUs = std::max(FHistory.EndUs, FOffsetUs + sessionUs);
  }

private:
  THistory& FHistory;
  TTimelineSink& FTimeline;
  std::int64_t FStartUnixUs = 0;
  std::int64_t FOffsetUs = 0;
  std::array<unsigned, 32> FNumbers{};
};

struct TBuilder::TImpl {
  explicit TImpl(const Trace::TDecodeOptions& options)
      : Timeline(Trace::TFilterSettings{}), Collector(*History, Timeline),
        Decoder(options, nullptr, Collector), ChangeLog(Log)
  {
    // The analysis ends a session when the next one starts: it goes first, so that what it
    // still had open lands on the session that it belongs to.
    Log.Add(Decoder);
    Log.Add(Timeline);
    Decoder.Observe(Collector);
    Blocks.Add(Timeline);
    Blocks.Add(ChangeLog);
  }

  std::shared_ptr<THistory> History = std::make_shared<THistory>();
  TTimelineSink Timeline;
  TCollector Collector;
  Trace::TDecoder Decoder;
  Trace::TLogTee Log;
  Trace::TChangeLog ChangeLog;
  Trace::TBlockTee Blocks;
};

TBuilder::TBuilder(const Trace::TDecodeOptions& options) : FImpl(std::make_unique<TImpl>(options))
{}

TBuilder::~TBuilder() = default;

void TBuilder::Session(const Recording::TSessionHeader& header)
{
  FImpl->Blocks.Session(header);
}

void TBuilder::Block(const Recording::TBlockEntry& block)
{
  FImpl->Blocks.Block(block);
  FImpl->Collector.Seen(block.TimeUs);
}

void TBuilder::Link(const Recording::TLinkEntry& event)
{
  FImpl->Blocks.Link(event);
}

void TBuilder::PollCount(const Recording::TPollCountEntry& count)
{
  FImpl->Blocks.PollCount(count);
  FImpl->Collector.Seen(count.TimeUs);
}

std::shared_ptr<THistory> TBuilder::Finish()
{
  FImpl->Log.Finish();
  THistory& history = *FImpl->History;
  if (history.HasSession) {
    try {
      history.Timeline = FImpl->Timeline.Model();
      history.LinkLosses = history.Timeline.LinkLosses;
    } catch (const Timeline::ETimelineError&) {
      // A session without a moment of time draws nothing; the lists still hold what it had.
      history.Timeline = {};
    }
  }
  return FImpl->History;
}

std::shared_ptr<THistory> Load(const std::filesystem::path& path,
                               const Trace::TDecodeOptions& options, const std::atomic<bool>* stop)
{
  Recording::TReader reader(path);
  TBuilder builder(options);
  reader.Read([&](const Recording::TEntry& entry) {
    if (const auto* session = std::get_if<Recording::TSessionEntry>(&entry))
      builder.Session(session->Header);
    else if (const auto* block = std::get_if<Recording::TBlockEntry>(&entry))
      builder.Block(*block);
    else if (const auto* link = std::get_if<Recording::TLinkEntry>(&entry))
      builder.Link(*link);
    else if (const auto* count = std::get_if<Recording::TPollCountEntry>(&entry))
      builder.PollCount(*count);
    return !stop || !stop->load(std::memory_order_relaxed);
  });
  return builder.Finish();
}

} // namespace History
