// Live calls on the speech timeslots, signalled as R2 line signalling (Q.421) in both
// directions of the line.
#pragma once

#include "unit/Clock.h"
#include "unit/Signalling.h"

#include <array>
#include <cstdint>
#include <random>

class TTraffic {
public:
  TTraffic(std::uint32_t seed, TTime start);

  // Carries every call forward to now. The state at a given time depends only on the seed
  // and the start, not on how often it is asked for.
  const TSignalling& At(TTime now);

  // The earliest time at which a code will change.
  TTime NextChange() const;

private:
  enum class TPhase { Idle, Seized, Acknowledged, Answered, ClearBack, ClearForward };

  struct TCall {
    TPhase Phase = TPhase::Idle;
    // The far end seized: its forward signals arrive in the receive direction.
    bool FarEndSeized = false;
    std::uint8_t Backward = R2::kIdle;
    TTime Next;
    // Each timeslot draws from its own sequence, so calls do not depend on when others are
    // looked at.
    std::mt19937 Random;
  };

  void Start(TCall& call, TTime start);
  void Step(TCall& call);
  void Show(unsigned timeslot, const TCall& call);
  static std::chrono::milliseconds Random(TCall& call, int lowMs, int highMs);
  static bool Chance(TCall& call, double probability);

  std::array<TCall, 32> FCalls;
  TSignalling FState;
};
