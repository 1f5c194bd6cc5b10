/*
 * Builds the fixed line patterns by giving both directions one code throughout and then putting
 * frame 0 back.
 */
#include "unit/Signalling.h"

namespace {

TSignalling AllSpeechTimeslots(std::uint8_t code)
{
  TSignalling state;
  state.Receive.fill(code);
  state.Transmit.fill(code);
  // Must follow the fill, which also overwrites entries 0 and 16.
  for (TCodes* codes : {&state.Receive, &state.Transmit}) {
    (*codes)[0] = kMultiframeAlignment;
    (*codes)[16] = kSpareAndAlarmBits;
  }
  return state;
}

} // namespace

TSignalling IdlePattern()
{
  return AllSpeechTimeslots(R2::kIdle);
}

TSignalling SeizedPattern()
{
  return AllSpeechTimeslots(R2::kSeized);
}
