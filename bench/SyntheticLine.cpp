/*
 * Makes up a whole day of line events and feeds them to a model builder, one channel after
 * another. Each channel has its own random generator and its own clock in microseconds; a step
 * reports state and codes at the current time, then moves the clock on by a random length. Calls
 * and idle gaps alternate until the line's length is reached, and the unit's silences are added
 * once the channels are done. With the same settings and standard library the day comes out the
 * same.
 */
#include "SyntheticLine.h"

namespace Bench {

namespace {

using Timeline::TLineState;

// R2 line signals (Q.421) as codes a b c d.
constexpr std::uint8_t kIdle = 0b1001;
constexpr std::uint8_t kSeized = 0b0001;
constexpr std::uint8_t kAcknowledged = 0b1101;
constexpr std::uint8_t kAnswered = 0b0101;

constexpr std::int64_t kMs = 1000;

class TChannel {
public:
  TChannel(const TSyntheticLine& line, Timeline::TModelBuilder& builder, unsigned timeslot)
      : FLine(line), FBuilder(builder), FTimeslot(timeslot)
  {
    // Seeding from both the seed and the timeslot gives each channel its own sequence, which stays
    // the same when the number of channels changes.
    std::seed_seq sequence{line.Seed, timeslot};
    FRandom.seed(sequence);
  }

  void Run()
  {
    State(TLineState::Idle);
    Codes(kIdle, kIdle);
    // A random first gap keeps the channels from all starting their first call at time 0.
    FNow += Random(0, FLine.IdleHighMs);
    // One channel is out of service for a spell in the middle of the run.
    const bool blockedSpell = FTimeslot == 7;
    bool blockedDone = false;
    // The length is checked only between calls, so the last call may end beyond it.
    while (FNow < FLine.LengthUs) {
      // The spell waits for the first gap after the middle, so it never cuts a call short. It
      // lasts a twentieth of the run: 72 minutes of a 24 h day.
      if (blockedSpell && !blockedDone && FNow > FLine.LengthUs / 2) {
        blockedDone = true;
        State(TLineState::Blocked);
        Codes(kIdle, kAcknowledged);
        FNow += FLine.LengthUs / 20;
        State(TLineState::Idle);
        Codes(kIdle, kIdle);
        FNow += Random(1000, 5000);
        continue;
      }
      Call();
      FNow += Random(FLine.IdleLowMs, FLine.IdleHighMs);
    }
  }

private:
  void Call()
  {
    const bool incoming = Chance(0.5);
    const std::int64_t seized = FNow;
    // Forward signals come from the calling side, so they are received on an incoming call and
    // transmitted on an outgoing one.
    const auto forwardBackward = [&](std::uint8_t forward, std::uint8_t backward) {
      if (incoming)
        Codes(forward, backward);
      else
        Codes(backward, forward);
    };
    State(TLineState::Seized);
    forwardBackward(kSeized, kIdle);
    FNow += Random(40, 200);
    State(TLineState::Acknowledged);
    forwardBackward(kSeized, kAcknowledged);
    FNow += Random(1500, 8000);
    std::string outcome = "unanswered";
    // Keeps the last backward code, so that clearing forward changes the forward direction alone.
    std::uint8_t backward = kAcknowledged;
    if (Chance(0.8)) {
      outcome = "answered";
      if (Chance(FLine.AnomalyChance))
        FBuilder.AddAnomaly(FTimeslot, FNow, "answer 0101 too early");
      State(TLineState::Answered);
      backward = kAnswered;
      forwardBackward(kSeized, kAnswered);
      FNow += Random(3000, 40000);
      if (Chance(0.4)) {
        State(TLineState::ClearBack);
        backward = kAcknowledged;
        forwardBackward(kSeized, kAcknowledged);
        FNow += Random(300, 2000);
      }
    } else if (Chance(5 * FLine.AnomalyChance)) {
      outcome = "failed";
      FBuilder.AddAnomaly(FTimeslot, FNow, "cd bits 00");
    }
    State(TLineState::ClearForward);
    forwardBackward(kIdle, backward);
    FNow += Random(100, 400);
    State(TLineState::ReleaseGuard);
    forwardBackward(kIdle, kIdle);
    FNow += Random(100, 300);
    State(TLineState::Idle);
    // The call is added last because its end is known only now; it spans seizure to idle, and
    // numbers count from 1 on each channel.
    FBuilder.AddCall(FTimeslot, seized, FNow, std::to_string(++FCalls), outcome);
  }

  void State(TLineState state) { FBuilder.AddState(FTimeslot, FNow, state); }

  void Codes(std::uint8_t receive, std::uint8_t transmit)
  {
    // Only changes are reported. The fields start at 0xFF, which no four-bit code equals, so the
    // first call reports both directions.
    if (receive != FReceive)
      FBuilder.AddCode(FTimeslot, TDirection::Receive, FNow, receive);
    if (transmit != FTransmit)
      FBuilder.AddCode(FTimeslot, TDirection::Transmit, FNow, transmit);
    FReceive = receive;
    FTransmit = transmit;
  }

  std::int64_t Random(int lowMs, int highMs)
  {
    return kMs * std::uniform_int_distribution<int>(lowMs, highMs)(FRandom);
  }

  bool Chance(double probability) { return std::bernoulli_distribution(probability)(FRandom); }

  const TSyntheticLine& FLine;
  Timeline::TModelBuilder& FBuilder;
  unsigned FTimeslot;
  std::mt19937 FRandom;
  std::int64_t FNow = 0;
  unsigned FCalls = 0;
  std::uint8_t FReceive = 0xFF;
  std::uint8_t FTransmit = 0xFF;
};

} // namespace

void MakeSyntheticLine(const TSyntheticLine& line, Timeline::TModelBuilder& builder)
{
  for (unsigned channel = 1; channel <= line.Channels; ++channel) {
    const auto timeslot = TimeslotOfChannel(channel);
    if (timeslot)
      TChannel(line, builder, *timeslot).Run();
  }
  // The unit falls silent now and then for a few seconds.
  std::mt19937 random(line.Seed);
  // Silences start at 1/7, 10/21 and 17/21 of the run: about 3.4, 11.4 and 19.4 h into a 24 h day.
  for (std::int64_t at = line.LengthUs / 7; at < line.LengthUs; at += line.LengthUs / 3) {
    builder.LinkLost(at);
    builder.LinkRegained(at + kMs * std::uniform_int_distribution<int>(3000, 20000)(random));
  }
}

} // namespace Bench
