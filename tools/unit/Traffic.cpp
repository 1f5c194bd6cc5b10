#include "unit/Traffic.h"

#include <algorithm>

TTraffic::TTraffic(std::uint32_t seed, TTime start) : FState(IdlePattern())
{
  for (unsigned timeslot = 0; timeslot < FCalls.size(); ++timeslot) {
    if (!IsSpeechTimeslot(timeslot)) {
      FCalls[timeslot].Next = TTime::max();
      continue;
    }
    std::seed_seq sequence{seed, timeslot};
    FCalls[timeslot].Random.seed(sequence);
    Start(FCalls[timeslot], start);
    Show(timeslot, FCalls[timeslot]);
  }
}

const TSignalling& TTraffic::At(TTime now)
{
  for (unsigned timeslot = 0; timeslot < FCalls.size(); ++timeslot) {
    TCall& call = FCalls[timeslot];
    if (call.Next > now)
      continue;
    while (call.Next <= now)
      Step(call);
    Show(timeslot, call);
  }
  return FState;
}

TTime TTraffic::NextChange() const
{
  return std::min_element(FCalls.begin(), FCalls.end(),
                          [](const TCall& a, const TCall& b) { return a.Next < b.Next; })
      ->Next;
}

// A line already in service: some calls are in conversation when the unit starts.
void TTraffic::Start(TCall& call, TTime start)
{
  call.FarEndSeized = Chance(call, 0.5);
  if (Chance(call, 0.4)) {
    call.Phase = TPhase::Answered;
    call.Backward = R2::kAnswered;
    call.Next = start + Random(call, 100, 30000);
  } else {
    call.Next = start + Random(call, 100, 10000);
  }
}

// Each phase lasts a random time measured from the end of the one before, so calls keep their
// pace however late they are looked at.
void TTraffic::Step(TCall& call)
{
  switch (call.Phase) {
  case TPhase::Idle:
    call.Phase = TPhase::Seized;
    call.FarEndSeized = Chance(call, 0.5);
    call.Backward = R2::kIdle;
    call.Next += Random(call, 40, 200);
    break;
  case TPhase::Seized:
    // Register signalling and ringing happen in the speech path while seizure is acknowledged.
    call.Phase = TPhase::Acknowledged;
    call.Backward = R2::kAcknowledged;
    call.Next += Random(call, 1500, 8000);
    break;
  case TPhase::Acknowledged:
    if (Chance(call, 0.8)) {
      call.Phase = TPhase::Answered;
      call.Backward = R2::kAnswered;
      call.Next += Random(call, 3000, 40000);
    } else {
      call.Phase = TPhase::ClearForward;
      call.Next += Random(call, 100, 400);
    }
    break;
  case TPhase::Answered:
    if (Chance(call, 0.4)) {
      call.Phase = TPhase::ClearBack;
      call.Backward = R2::kAcknowledged;
      call.Next += Random(call, 300, 2000);
    } else {
      call.Phase = TPhase::ClearForward;
      call.Next += Random(call, 100, 400);
    }
    break;
  case TPhase::ClearBack:
    call.Phase = TPhase::ClearForward;
    call.Next += Random(call, 100, 400);
    break;
  case TPhase::ClearForward:
    // The backward idle that follows clear-forward is the release guard.
    call.Phase = TPhase::Idle;
    call.Backward = R2::kIdle;
    call.Next += Random(call, 1000, 12000);
    break;
  }
}

void TTraffic::Show(unsigned timeslot, const TCall& call)
{
  const bool seized = call.Phase != TPhase::Idle && call.Phase != TPhase::ClearForward;
  const std::uint8_t forward = seized ? R2::kSeized : R2::kIdle;
  FState.Receive[timeslot] = call.FarEndSeized ? forward : call.Backward;
  FState.Transmit[timeslot] = call.FarEndSeized ? call.Backward : forward;
}

std::chrono::milliseconds TTraffic::Random(TCall& call, int lowMs, int highMs)
{
  return std::chrono::milliseconds(std::uniform_int_distribution<int>(lowMs, highMs)(call.Random));
}

bool TTraffic::Chance(TCall& call, double probability)
{
  return std::bernoulli_distribution(probability)(call.Random);
}
