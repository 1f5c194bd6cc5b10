// Builds the timeline's model from the stream that the trace's analysis gives out: state and
// code changes per timeslot, finished calls, anomalies and link events, each stream in time
// order. Keeps only what the range shows, so a day of events takes memory for the range only.
#pragma once

#include "timeline/Timeline.h"

#include <map>
#include <optional>
#include <vector>

namespace Timeline {

struct TRange {
  std::int64_t StartUnixUs = 0;       // wall-clock start of the session
  std::optional<std::int64_t> FromUs; // none: from the start of the session
  std::optional<std::int64_t> ToUs;   // none: to the end that Finish is given
  std::vector<unsigned> Timeslots;    // empty: every speech timeslot that has events
};

class TModelBuilder {
public:
  explicit TModelBuilder(TRange range);

  // Events of timeslots 0 and 16 and of timeslots not asked for are left out.
  void AddState(unsigned timeslot, std::int64_t timeUs, TLineState state);
  void AddCode(unsigned timeslot, TDirection direction, std::int64_t timeUs, std::uint8_t code);
  void AddCall(unsigned timeslot, std::int64_t seizedUs, std::int64_t endUs, std::string id,
               std::string outcome);
  void AddAnomaly(unsigned timeslot, std::int64_t timeUs, std::string text);
  void LinkLost(std::int64_t timeUs);
  void LinkRegained(std::int64_t timeUs);
  // Nothing is known of the line from timeUs until the next events (a recording's session ended
  // and the next one starts later): what is open ends there. With the next session's start, the
  // time between is a gap of the model.
  void EndSession(std::int64_t timeUs, std::optional<std::int64_t> nextStartUs = std::nullopt);

  // The model up to endUs (the end of the recording or of the live run), or the range's end if
  // that comes first; what is still open ends there. Throws ETimelineError when nothing of the
  // range is left.
  TModel Finish(std::int64_t endUs);

private:
  struct TOpenState {
    std::int64_t SinceUs;
    TLineState State;
  };
  TRow* Row(unsigned timeslot);
  void CloseStates(std::int64_t endUs);
  bool Before(std::int64_t timeUs) const { return timeUs < FFromUs; }
  bool After(std::int64_t timeUs) const { return FRange.ToUs && timeUs > *FRange.ToUs; }

  TRange FRange;
  std::int64_t FFromUs;
  std::map<unsigned, TRow> FRows;
  std::map<unsigned, TOpenState> FOpenStates;
  std::vector<TInterval> FLinkLosses;
  std::vector<TInterval> FGaps;
  std::vector<TModel::TSessionStart> FSessionStarts;
  unsigned FSessions = 1; // the number of the session under way
  std::optional<std::int64_t> FLostSinceUs;
};

} // namespace Timeline
