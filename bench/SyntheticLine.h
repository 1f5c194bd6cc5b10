// A line's day as the analysis would describe it, made up with the simulator's timings: each
// channel seized, acknowledged, mostly answered and cleared again, with a blocked spell, a few
// anomalies and silences of the unit. Feeds the timeline's benchmark and the README's picture.
#pragma once

#include "timeline/ModelBuilder.h"

#include <random>

namespace Bench {

struct TSyntheticLine {
  unsigned Channels = 30;
  std::int64_t LengthUs = 86'400'000'000;
  std::uint32_t Seed = 1;
  // The mean gap between calls on a channel is about 45 s when this is 5-30 s.
  int IdleLowMs = 5000;
  int IdleHighMs = 30000;
  double AnomalyChance = 0.002; // per call, for each kind
};

// Hands every event to builder in time order per channel.
void MakeSyntheticLine(const TSyntheticLine& line, Timeline::TModelBuilder& builder);

} // namespace Bench
