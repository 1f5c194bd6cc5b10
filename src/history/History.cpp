/*
 * Turns a recording, read once or followed while it is still being written, into a history on one
 * time axis that starts at the first session's start. The engine replays entries into the
 * collecting sinks, which fill a shared history with code changes, events, calls and the end time,
 * while a timeline sink builds the drawn model behind them. A builder owns these sinks and hands
 * out either a copy so far or the finished history. The lookups at the top search what was
 * collected and rely on its time order. The follower keeps one engine and builder across readings,
 * so decoding goes on where the last reading ended.
 */
#include "history/History.h"

#include "history/TimelineSink.h"
#include "trace/Engine.h"

#include <algorithm>
#include <unordered_map>

namespace History {

using Trace::TEventKind;

// Moves the end from its session's clock to the history's axis: an offset of 60,000,000 and an end
// at 2,500,000 give 62,500,000. A call without an end gives nothing.
std::optional<std::int64_t> TCall::EndUs() const
{
  if (!Record.EndUs)
    return std::nullopt;
  return OffsetUs + *Record.EndUs;
}

// The code of the last change at or before atUs, which a binary search finds one step before the
// first later change. With changes at 0 and 500, 499 gives the first code and 500 the second; a
// time before the first change gives nothing.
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

// The latest of the first codes: from here on CodeAt has an answer for each direction and timeslot
// that has a code at all. First codes at 0, 0 and 40 give 40; with no codes it is 0.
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

// Only the first row with this timeslot is searched, by binary search over its spans, so these
// must be in order of their beginning.
std::optional<Analysis::TLineState> THistory::StateAt(unsigned timeslot, std::int64_t atUs) const
{
  for (const Timeline::TRow& row : Timeline.Rows) {
    if (row.Timeslot != timeslot)
      continue;
    const auto after = std::upper_bound(
        row.States.begin(), row.States.end(), atUs,
        [](std::int64_t us, const Timeline::TStateSpan& span) { return us < span.BeginUs; });
    if (after == row.States.begin())
      return std::nullopt;
    // The last moment of the history still has the state that lasted until it.
    const std::int64_t end = std::prev(after)->EndUs;
    // A span excludes its end. One that ends exactly at atUs was picked only because no other
    // begins there, so the state is unknown, except at the timeline's own end.
    if (end < atUs || (end == atUs && end != Timeline.ToUs))
      return std::nullopt;
    return std::prev(after)->State;
  }
  return std::nullopt;
}

bool THistory::LinkLostAt(std::int64_t atUs) const
{
  // A loss still open has no interval with an end to rely on, so it counts from its beginning
  // onwards.
  if (DownSinceUs && *DownSinceUs <= atUs)
    return true;
  return std::any_of(LinkLosses.begin(), LinkLosses.end(), [&](const Timeline::TInterval& loss) {
    return loss.BeginUs <= atUs && atUs < loss.EndUs;
  });
}

// Rebuilds the full log line from its compact form, undoing the collector's shift: with a session
// offset of 5,000,000, an event at 5,200,000 gets the session time 200,000. The session and detail
// indexes must come from this same history, or at() throws.
Trace::TLogEvent THistory::Log(const TEvent& event) const
{
  Trace::TLogEvent log;
  log.Kind = event.Kind;
  log.TimeUs = event.AtUs - SessionOffsets.at(event.Session);
  log.UnixUs = FirstStartUnixUs + event.AtUs;
  log.Direction = event.Direction;
  log.Timeslot = event.Timeslot;
  if (event.HasOld)
    log.Old = event.Old;
  log.New = event.New;
  log.Detail = Details.at(event.Detail);
  return log;
}

// The index of the first event at or after atUs; the number of events when all are earlier.
std::size_t THistory::EventAt(std::int64_t atUs) const
{
  // The log is in time order within a session, and sessions follow each other.
  return static_cast<std::size_t>(
      std::lower_bound(Events.begin(), Events.end(), atUs,
                       [](const TEvent& event, std::int64_t us) { return event.AtUs < us; }) -
      Events.begin());
}

// The decoded log and the analysis's call records, put on the history's axis. The timeline's
// sink sees the same stream behind it: a session's start comes after the analysis has ended the
// session before, so what it still had open lands on the session that it belongs to.
class TCollector : public Trace::TLogSink, public Analysis::TSink {
public:
  TCollector(THistory& history, TTimelineSink& timeline) : FHistory(history), FTimeline(timeline)
  {
    FHistory.Details.emplace_back(); // the detail of the lines without one
  }

  void Event(const Trace::TLogEvent& event) override
  {
    // The offset must be set before atUs is computed below, so that the session's own line already
    // lands on its new place on the axis.
    if (event.Kind == TEventKind::Session) {
      const std::int64_t startUnixUs = event.UnixUs - event.TimeUs;
      if (!FHistory.HasSession) {
        FHistory.HasSession = true;
        FHistory.FirstStartUnixUs = startUnixUs;
      }
      FStartUnixUs = startUnixUs;
      FOffsetUs = startUnixUs - FHistory.FirstStartUnixUs;
      FHistory.SessionOffsets.push_back(FOffsetUs);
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
      // A repeated code adds nothing, even across sessions, so LastChange finds when the code
      // really became what it is.
      if (changes.empty() || changes.back().Code != event.New)
        changes.push_back({atUs, event.New});
      break;
    }
    case TEventKind::LinkLost:
    case TEventKind::PortFailed:
      // A port failure after a lost link keeps the earlier time, as the outage began there.
      if (!FHistory.DownSinceUs)
        FHistory.DownSinceUs = atUs;
      break;
    case TEventKind::LinkRegained:
    case TEventKind::Session: FHistory.DownSinceUs.reset(); break;
    default: break;
    }
    TEvent kept;
    kept.AtUs = atUs;
    kept.Session = static_cast<std::uint16_t>(FHistory.SessionOffsets.size() - 1);
    kept.Kind = event.Kind;
    kept.Direction = event.Direction;
    kept.Timeslot = static_cast<std::uint8_t>(event.Timeslot);
    kept.New = event.New;
    kept.HasOld = event.Old.has_value();
    kept.Old = event.Old.value_or(0);
    if (!event.Detail.empty()) {
      // Each distinct detail is stored once and events keep its index. The index handed out is the
      // size before the push, so the push must follow at once; 0 stays the empty detail.
      const auto [at, added] =
          FDetails.try_emplace(event.Detail, static_cast<std::uint32_t>(FHistory.Details.size()));
      if (added)
        FHistory.Details.push_back(event.Detail);
      kept.Detail = at->second;
    }
    FHistory.Events.push_back(kept);
    FTimeline.Event(event);
  }

  void StateChanged(const Analysis::TStateEvent& event) override { FTimeline.StateChanged(event); }
  void Anomaly(const Analysis::TAnomalyEvent& event) override { FTimeline.Anomaly(event); }
  void CallEnded(const Analysis::TCallRecord& call) override
  {
    FTimeline.CallEnded(call);
    // Calls are numbered from 1 in each timeslot, and the count runs on across sessions.
    FHistory.Calls.push_back({call, FStartUnixUs, FOffsetUs, ++FNumbers[call.Timeslot & 31]});
  }

private:
  void Seen(std::int64_t sessionUs)
  {
    FHistory.EndUs = std::max(FHistory.EndUs, FOffsetUs + sessionUs);
  }

  THistory& FHistory;
  TTimelineSink& FTimeline;
  std::int64_t FStartUnixUs = 0;
  std::int64_t FOffsetUs = 0;
  std::array<unsigned, 32> FNumbers{};
  std::unordered_map<std::string, std::uint32_t> FDetails;
};

// The blocks and poll counts carry the last moments of a session, after its last change.
class TEnd : public Trace::TBlockSink {
public:
  explicit TEnd(THistory& history) : FHistory(history) {}
  void Session(const Recording::TSessionHeader& header) override
  {
    if (!FFirstStartUnixUs)
      FFirstStartUnixUs = header.StartUnixUs;
    FOffsetUs = header.StartUnixUs - *FFirstStartUnixUs;
    // Cleared first, so that a session without a decoding doesn't inherit the persistence of the
    // one before.
    FHistory.RecordedPersistUs.reset();
    if (header.Decoding)
      FHistory.RecordedPersistUs = header.Decoding->PersistUs;
  }
  void Block(const Recording::TBlockEntry& block) override { Seen(block.TimeUs); }
  void Link(const Recording::TLinkEntry& event) override { Seen(event.TimeUs); }
  void PollCount(const Recording::TPollCountEntry& count) override { Seen(count.TimeUs); }

private:
  void Seen(std::int64_t sessionUs)
  {
    FHistory.EndUs = std::max(FHistory.EndUs, FOffsetUs + sessionUs);
  }

  THistory& FHistory;
  std::optional<std::int64_t> FFirstStartUnixUs;
  std::int64_t FOffsetUs = 0;
};

struct TBuilder::TImpl {
  // The members' order matters: the collector and the end sink keep references to the history and
  // the timeline, and the collector's constructor already writes to the history.
  std::shared_ptr<THistory> History = std::make_shared<THistory>();
  TTimelineSink Timeline{Trace::TFilterSettings{}};
  TCollector Collector{*History, Timeline};
  TEnd End{*History};

  // The timeline's model as it stands; none for a history without a moment of time yet.
  template <class TMake> void SetModel(THistory& history, TMake make)
  {
    if (!history.HasSession)
      return;
    try {
      history.Timeline = make();
      history.LinkLosses = history.Timeline.LinkLosses;
    } catch (const Timeline::ETimelineError&) {
      // A session without a moment of time draws nothing; the lists still hold what it had.
      history.Timeline = {};
    }
  }
};

TBuilder::TBuilder() : FImpl(std::make_unique<TImpl>())
{}

TBuilder::~TBuilder() = default;

// The timeline isn't registered for the log or the analysis, because the collector passes those
// on; registering it there too would feed it twice. The builder must outlive the engine's use of
// these sinks.
void TBuilder::Observe(Trace::TEngine& engine)
{
  engine.ObserveBlocks(FImpl->Timeline);
  engine.ObserveBlocks(FImpl->End);
  engine.ObserveLog(FImpl->Collector);
  engine.ObserveAnalysis(FImpl->Collector);
}

// Copies the history, so that later readings don't alter what the caller holds; the timeline model
// is set on the copy alone.
std::shared_ptr<THistory> TBuilder::Snapshot() const
{
  auto copy = std::make_shared<THistory>(*FImpl->History);
  FImpl->SetModel(*copy, [this] { return FImpl->Timeline.Peek(); });
  return copy;
}

// Gives the history away and leaves the builder without one, so this must be its last call, after
// the engine has finished.
std::shared_ptr<THistory> TBuilder::Take()
{
  FImpl->SetModel(*FImpl->History, [this] { return FImpl->Timeline.Model(); });
  return std::move(FImpl->History);
}

std::shared_ptr<THistory> Load(const std::filesystem::path& path,
                               const Trace::TDecodeOptions& options, const std::atomic<bool>* stop)
{
  Recording::TReader reader(path);
  TBuilder builder;
  Trace::TEngine engine(options, nullptr);
  builder.Observe(engine);
  // The callback returns true to go on; a null stop reads to the end. A stopped load still returns
  // the history of what was read.
  engine.Replay(reader, [stop] { return !stop || !stop->load(std::memory_order_relaxed); });
  engine.Finish();
  return builder.Take();
}

TFollower::TFollower(const std::filesystem::path& path, const Trace::TDecodeOptions& options)
    : FPath(path), FEngine(std::make_unique<Trace::TEngine>(options, nullptr))
{
  FBuilder.Observe(*FEngine);
}

TFollower::~TFollower() = default;

// Gives a history when there is something new, and whether more may follow. Once the follower is
// done, further calls return an empty result.
TFollower::TRead TFollower::ReadOn(const std::atomic<bool>* stop)
{
  if (FDone)
    return {};
  // The first reading may be long: from a copy, so that the writer never waits on it. Later ones
  // read only what was added, in place.
  const bool first = FMark.Session == 0;
  Recording::TReader reader(FPath,
                            first ? Recording::TLiveRead::Copy : Recording::TLiveRead::InPlace);
  if (!reader.ReadAfter(FMark))
    throw EReplaced(FPath.string() + " is another recording now");
  FEngine->Replay(reader, [stop] { return !stop || !stop->load(std::memory_order_relaxed); });
  // A reading stopped midway leaves no place to read on from.
  if (stop && stop->load()) {
    FDone = true;
    return {};
  }
  const Recording::TReadMark mark = reader.Mark();
  // The first reading counts as new even if it found nothing. After that, an unchanged session and
  // last id mean that no copy needs to be made.
  const bool added = first || mark.Session != FMark.Session || mark.LastId != FMark.LastId;
  FMark = mark;
  // With the writer gone the analysis can close what it holds open, so the final history is handed
  // over even if this reading added nothing.
  if (!reader.Live()) {
    FDone = true;
    FEngine->Finish();
    return {FBuilder.Take(), false};
  }
  if (!added)
    return {nullptr, true};
  return {FBuilder.Snapshot(), true};
}

} // namespace History
