// Live calls on the speech timeslots, signalled as R2 line signalling in both directions of the
// line after a variant (Q.421 unless told otherwise): answered, unanswered and failed calls,
// clear-back, metering pulses, blocked channels, and glitches on demand. It keeps a record of
// each call it makes, in the columns of the analysis's call records, so the analysis can be
// checked against it.
#pragma once

#include "analysis/Calls.h"
#include "analysis/Variant.h"
#include "unit/Clock.h"
#include "unit/Signalling.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <vector>

struct TTrafficSettings {
  Analysis::TVariant Variant = Analysis::ItuVariant();
  // About this often one signalling bit of a random channel flips for 5 to 30 ms, away from the
  // channel's own changes; 0: never.
  std::chrono::milliseconds GlitchEvery{0};
  // Called with each call or blocking as it ends. Times are microseconds since the start; calls
  // under way at the start have no record.
  std::function<void(const Analysis::TCallRecord&)> Record;
};

class TTraffic {
public:
  TTraffic(std::uint32_t seed, TTime start, const TTrafficSettings& settings = {});

  // Carries every call forward to now. The state at a given time depends only on the seed,
  // the start and the settings, not on how often it is asked for.
  const TSignalling& At(TTime now);

  // The earliest time at which a code will change.
  TTime NextChange() const;

  // The records of the calls and blockings still under way, as they stand, without an end.
  std::vector<Analysis::TCallRecord> Unfinished() const;

private:
  enum class TPhase {
    Idle,
    Seized,
    Unacknowledged, // seized, and the far end never acknowledges: the call fails
    Acknowledged,
    Answered,
    MeteringPulse,
    ClearBack,
    ClearForward,
    Blocked,
  };

  struct TCall {
    TPhase Phase = TPhase::Idle;
    // The far end seized: its forward signals arrive in the receive direction. For a blocked
    // channel: the far end's calls are blocked, by this end.
    bool FarEndSeized = false;
    std::uint8_t Backward = 0;
    TTime Last; // the last change
    TTime Next;
    TTime ConversationEnd;
    TTime AnsweredAt;
    std::optional<Analysis::TCallRecord> Record;
    // Each timeslot draws from its own sequence, so calls do not depend on when others are
    // looked at.
    std::mt19937 Random;
  };

  struct TGlitch {
    unsigned Timeslot = 0;
    TDirection Direction = TDirection::Receive;
    std::uint8_t Bit = 0;
    TTime Until;
  };

  void StepTo(TTime now);
  void Start(TCall& call, TTime start);
  void Step(unsigned timeslot, TCall& call);
  void Converse(TCall& call, TTime from);
  void Begin(unsigned timeslot, TCall& call, Analysis::TOutcome outcome);
  void End(TCall& call, TTime at);
  void Show(unsigned timeslot, const TCall& call);
  void NextGlitch();
  std::int64_t Us(TTime time) const;
  static std::chrono::milliseconds Random(std::mt19937& random, long long lowMs, long long highMs);
  static bool Chance(std::mt19937& random, double probability);

  TTrafficSettings FSettings;
  TTime FStart;
  TTime FNow;
  std::array<TCall, 32> FCalls;
  TSignalling FLine;  // the calls' codes
  TSignalling FState; // as the line carries them, glitches included
  std::mt19937 FGlitchRandom;
  TTime FNextGlitch = TTime::max();
  std::optional<TGlitch> FGlitch;
};
