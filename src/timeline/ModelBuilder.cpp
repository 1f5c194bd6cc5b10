/*
 * Gathers a recording's events, session by session, into per-timeslot rows, gaps and link losses,
 * and hands them over as one TModel cut to a range. A state stays open until the next state of its
 * timeslot, the end of its session or Finish turns it into a span, so events must come in time
 * order. Spans, calls, gaps and losses that overlap the range's start keep their true beginning.
 */
#include "timeline/ModelBuilder.h"

#include <algorithm>

namespace Timeline {

TModelBuilder::TModelBuilder(TRange range)
    : FRange(std::move(range)), FFromUs(FRange.FromUs.value_or(0))
{
  for (const unsigned timeslot : FRange.Timeslots)
    if (IsSpeechTimeslot(timeslot))
      FRows[timeslot].Timeslot = timeslot;
}

TRow* TModelBuilder::Row(unsigned timeslot)
{
  if (!IsSpeechTimeslot(timeslot))
    return nullptr;
  // With timeslots listed, the constructor has made all the rows, and others are refused; with
  // none listed, a row appears at its first event, even one then dropped for its time.
  if (!FRange.Timeslots.empty()) {
    const auto found = FRows.find(timeslot);
    return found == FRows.end() ? nullptr : &found->second;
  }
  TRow& row = FRows[timeslot];
  row.Timeslot = timeslot;
  return &row;
}

void TModelBuilder::AddState(unsigned timeslot, std::int64_t timeUs, TLineState state)
{
  TRow* row = Row(timeslot);
  if (!row || After(timeUs))
    return;
  // A state that began before the range is drawn from the range's start: only the last one
  // before it counts.
  const auto open = FOpenStates.find(timeslot);
  // With a range from 100, Idle at 20, Seized at 60 and Answered at 150 give one span, Seized from
  // 60 to 150.
  if (open != FOpenStates.end() && !Before(timeUs) && timeUs > open->second.SinceUs)
    row->States.push_back({open->second.SinceUs, timeUs, open->second.State});
  // An unknown state is no span: the row is left white where nothing is known.
  if (state == TLineState::Unknown)
    FOpenStates.erase(timeslot);
  else
    FOpenStates[timeslot] = {timeUs, state};
}

void TModelBuilder::AddCode(unsigned timeslot, TDirection direction, std::int64_t timeUs,
                            std::uint8_t code)
{
  TRow* row = Row(timeslot);
  if (!row || After(timeUs))
    return;
  const auto d = static_cast<std::size_t>(direction);
  if (Before(timeUs))
    row->InitialCodes[d] = code;
  else
    row->Codes[d].push_back({timeUs, code});
}

void TModelBuilder::AddCall(unsigned timeslot, std::int64_t seizedUs, std::int64_t endUs,
                            std::string id, std::string outcome)
{
  TRow* row = Row(timeslot);
  if (!row || endUs < FFromUs || After(seizedUs))
    return;
  row->Calls.push_back({seizedUs, endUs, std::move(id), std::move(outcome)});
}

void TModelBuilder::AddAnomaly(unsigned timeslot, std::int64_t timeUs, std::string text)
{
  TRow* row = Row(timeslot);
  if (!row || Before(timeUs) || After(timeUs))
    return;
  row->Anomalies.push_back({timeUs, std::move(text)});
}

void TModelBuilder::LinkLost(std::int64_t timeUs)
{
  // A repeated loss keeps the first time, so the outage is measured from its start.
  if (!FLostSinceUs)
    FLostSinceUs = timeUs;
}

void TModelBuilder::LinkRegained(std::int64_t timeUs)
{
  if (!FLostSinceUs)
    return;
  if (timeUs >= FFromUs && !After(*FLostSinceUs))
    FLinkLosses.push_back({*FLostSinceUs, timeUs});
  FLostSinceUs.reset();
}

void TModelBuilder::EndSession(std::int64_t timeUs, std::optional<std::int64_t> nextStartUs)
{
  ++FSessions;
  if (nextStartUs && !Before(*nextStartUs) && !After(*nextStartUs))
    FSessionStarts.push_back({*nextStartUs, FSessions});
  // States still open here are left for Finish, which closes them at the model's end.
  if (After(timeUs))
    return;
  if (nextStartUs && *nextStartUs > timeUs && *nextStartUs > FFromUs)
    FGaps.push_back({timeUs, *nextStartUs});
  CloseStates(timeUs);
  for (auto& [timeslot, row] : FRows)
    for (std::size_t d = 0; d < row.Codes.size(); ++d) {
      // Codes don't carry over into the next session: before the range the initial code is
      // forgotten, later an empty entry ends the lane, if it had any code.
      if (Before(timeUs))
        row.InitialCodes[d].reset();
      else if (!row.Codes[d].empty() || row.InitialCodes[d])
        row.Codes[d].push_back({timeUs, std::nullopt});
    }
  if (FLostSinceUs)
    LinkRegained(timeUs);
}

void TModelBuilder::CloseStates(std::int64_t endUs)
{
  // Open states exist only for timeslots that Row accepted, so this lookup adds no row.
  for (auto& [timeslot, open] : FOpenStates)
    if (open.SinceUs < endUs && endUs > FFromUs)
      FRows[timeslot].States.push_back({open.SinceUs, endUs, open.State});
  FOpenStates.clear();
}

TModel TModelBuilder::Finish(std::int64_t endUs)
{
  TModel model;
  model.StartUnixUs = FRange.StartUnixUs;
  model.FromUs = FFromUs;
  model.ToUs = FRange.ToUs ? std::min(*FRange.ToUs, endUs) : endUs;
  // Thrown before anything is moved out; past this point the builder is emptied, so Finish serves
  // once.
  if (model.ToUs <= model.FromUs)
    throw ETimelineError("nothing to draw: the recording ends before the range begins");
  CloseStates(model.ToUs);
  if (FLostSinceUs && *FLostSinceUs < model.ToUs)
    FLinkLosses.push_back({*FLostSinceUs, model.ToUs});
  FLostSinceUs.reset();
  model.LinkLosses = std::move(FLinkLosses);
  model.Gaps = std::move(FGaps);
  model.SessionStarts = std::move(FSessionStarts);
  for (auto& [timeslot, row] : FRows)
    model.Rows.push_back(std::move(row));
  FRows.clear();
  return model;
}

} // namespace Timeline
