// Gathers what a replay shows into the timeline picture's model, for the trace's --timeline and
// the window's history. The trace's engine has no Qt; the picture is drawn once the replay is over.
#pragma once

#include "timeline/ModelBuilder.h"
#include "trace/Filter.h"
#include "trace/Poller.h"
#include "trace/Sinks.h"

#include <array>
#include <bitset>
#include <optional>

class TTimelineSink : public Trace::TReplayObserver {
public:
  // The range and the timeslots of the picture are the log's --from, --to and --timeslot.
  explicit TTimelineSink(const Trace::TFilterSettings& filter) : FFilter(filter) {}

  void Session(const Recording::TSessionHeader&) override {}
  void Block(const Recording::TBlockEntry& block) override
  {
    Seen(block.TimeUs);
    FLastBlockUs = block.TimeUs;
  }
  void Link(const Recording::TLinkEntry& event) override { Seen(event.TimeUs); }
  void PollCount(const Recording::TPollCountEntry& count) override { Seen(count.TimeUs); }

  void Event(const Trace::TLogEvent& event) override;

  void StateChanged(const Analysis::TStateEvent& event) override;
  void Anomaly(const Analysis::TAnomalyEvent& event) override;
  void CallEnded(const Analysis::TCallRecord& call) override;

  // The model up to the end of the recording. Throws Timeline::ETimelineError when the
  // recording holds nothing of the range.
  Timeline::TModel Model();
  // The model up to the latest moment seen, leaving the sink to go on as the replay grows.
  Timeline::TModel Peek() const;

private:
  void Seen(std::int64_t sessionUs);
  std::int64_t Us(std::int64_t sessionUs) const { return FOffsetUs + sessionUs; }

  Trace::TFilterSettings FFilter;
  // Times are counted from the start of the first session, so that the sessions of a recording
  // that was appended to follow each other on one axis.
  std::optional<Timeline::TModelBuilder> FBuilder;
  std::int64_t FFirstStartUnixUs = 0;
  std::int64_t FOffsetUs = 0;
  std::int64_t FLastUs = 0;
  std::int64_t FLastBlockUs = 0; // in this session
};
