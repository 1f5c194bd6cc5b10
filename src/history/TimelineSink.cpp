/*
 * Turns a replay's callbacks into calls on a timeline builder, shifting session times onto one
 * axis that starts with the first session. The first session event creates the builder and fixes
 * its range; before that nothing is added. Later session events close the session before and move
 * the offset. The latest moment seen ends whatever is still open, both in the final model and in a
 * peek at it.
 */
#include "history/TimelineSink.h"

#include "trace/Filter.h"

#include <algorithm>
#include <chrono>

void TTimelineSink::Seen(std::int64_t sessionUs)
{
  FLastUs = std::max(FLastUs, Us(sessionUs));
}

void TTimelineSink::Event(const Trace::TLogEvent& event)
{
  using Trace::TEventKind;
  if (event.Kind == TEventKind::Session) {
    // The analysis has ended the session before: what it still had open is in.
    const std::int64_t startUnixUs = event.UnixUs - event.TimeUs;
    if (!FBuilder) {
      FFirstStartUnixUs = startUnixUs;
      Timeline::TRange range;
      range.StartUnixUs = startUnixUs;
      const Time::TWindow window = Trace::Anchor(FFilter, startUnixUs);
      if (window.FromUs)
        range.FromUs = *window.FromUs - startUnixUs;
      if (window.ToUs)
        range.ToUs = *window.ToUs - startUnixUs;
      if (FFilter.Timeslots)
        for (unsigned timeslot = 0; timeslot < 32; ++timeslot)
          if (FFilter.Timeslots->test(timeslot))
            range.Timeslots.push_back(timeslot);
      FBuilder.emplace(range);
    } else {
      // Must come before Seen below, which would move FLastUs into the new session. With the first
      // start at 1000 s, 60 s seen and the next start at 1100 s, the old session ends at 60 s and
      // the new one begins at 100 s.
      FBuilder->EndSession(FLastUs, startUnixUs - FFirstStartUnixUs);
    }
    FOffsetUs = startUnixUs - FFirstStartUnixUs;
    // Block times count from their own session's start, so the old one would mislead the clamp for
    // LinkLost.
    FLastBlockUs = 0;
    Seen(event.TimeUs);
    return;
  }
  if (!FBuilder)
    return;
  Seen(event.TimeUs);
  switch (event.Kind) {
  case TEventKind::Initial:
  case TEventKind::Code:
    FBuilder->AddCode(event.Timeslot, event.Direction, Us(event.TimeUs), event.New);
    break;
  case TEventKind::PortFailed: FBuilder->LinkLost(Us(event.TimeUs)); break;
  case TEventKind::LinkLost:
    // Nothing was known from the last reply on, kSilence before the loss was noticed.
    FBuilder->LinkLost(Us(
        std::max(event.TimeUs - std::chrono::microseconds(Trace::kSilence).count(), FLastBlockUs)));
    break;
  case TEventKind::LinkRegained: FBuilder->LinkRegained(Us(event.TimeUs)); break;
  default: break;
  }
}

void TTimelineSink::StateChanged(const Analysis::TStateEvent& event)
{
  if (!FBuilder)
    return;
  FBuilder->AddState(event.Timeslot, Us(event.TimeUs), event.To);
}

void TTimelineSink::Anomaly(const Analysis::TAnomalyEvent& event)
{
  if (FBuilder)
    FBuilder->AddAnomaly(event.Timeslot, Us(event.TimeUs),
                         event.Detail.empty() ? std::string(Analysis::AnomalyName(event.Kind))
                                              : event.Detail);
}

void TTimelineSink::CallEnded(const Analysis::TCallRecord& call)
{
  if (!FBuilder)
    return;
  // Calls carry the number that the log and the calls file give them; a blocking has none.
  std::string outcome(Analysis::OutcomeName(call.Outcome));
  if (call.ReAnswers)
    outcome += ", re-answered";
  // FLastUs is already on the axis, so it takes no offset, unlike the record's own times.
  FBuilder->AddCall(call.Timeslot, Us(call.StartUs), call.EndUs ? Us(*call.EndUs) : FLastUs,
                    call.Id ? std::to_string(call.Id) : std::string(), outcome);
}

Timeline::TModel TTimelineSink::Model()
{
  if (!FBuilder)
    throw Timeline::ETimelineError("nothing to draw: the recording holds no session");
  return FBuilder->Finish(FLastUs);
}

Timeline::TModel TTimelineSink::Peek() const
{
  if (!FBuilder)
    throw Timeline::ETimelineError("nothing to draw: the recording holds no session");
  // Finishing a copy leaves FBuilder open for the events still to come.
  Timeline::TModelBuilder copy = *FBuilder;
  return copy.Finish(FLastUs);
}
