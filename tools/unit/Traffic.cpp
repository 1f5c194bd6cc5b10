#include "unit/Traffic.h"

#include <algorithm>

using namespace std::chrono_literals;
using Analysis::TCallRecord;
using Analysis::TOutcome;

namespace {

long long Ms(Analysis::TMicroseconds time)
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
}

} // namespace

TTraffic::TTraffic(std::uint32_t seed, TTime start, const TTrafficSettings& settings)
    : FSettings(settings), FStart(start), FNow(start), FLine(IdlePattern())
{
  // Glitches draw from their own sequence, so turning them on leaves the calls alone.
  std::seed_seq glitches{seed, 0x6C17C4u};
  FGlitchRandom.seed(glitches);
  if (FSettings.GlitchEvery > 0ms)
    FNextGlitch = start + Random(FGlitchRandom, FSettings.GlitchEvery.count() / 2,
                                 FSettings.GlitchEvery.count() * 3 / 2);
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
  FState = FLine;
}

const TSignalling& TTraffic::At(TTime now)
{
  // Each glitch is placed after the calls have come to its time, so it can keep clear of them.
  while (FNextGlitch <= now) {
    StepTo(FNextGlitch);
    NextGlitch();
  }
  StepTo(now);
  FNow = now;
  FState = FLine;
  if (FGlitch && now < FGlitch->Until)
    FState.Codes(FGlitch->Direction)[FGlitch->Timeslot] ^= FGlitch->Bit;
  return FState;
}

TTime TTraffic::NextChange() const
{
  TTime next =
      std::min(FNextGlitch,
               std::min_element(FCalls.begin(), FCalls.end(), [](const TCall& a, const TCall& b) {
                 return a.Next < b.Next;
               })->Next);
  if (FGlitch && FGlitch->Until > FNow)
    next = std::min(next, FGlitch->Until);
  return next;
}

std::vector<TCallRecord> TTraffic::Unfinished() const
{
  std::vector<TCallRecord> records;
  for (const TCall& call : FCalls)
    if (call.Record)
      records.push_back(*call.Record);
  return records;
}

void TTraffic::StepTo(TTime now)
{
  for (unsigned timeslot = 0; timeslot < FCalls.size(); ++timeslot) {
    TCall& call = FCalls[timeslot];
    if (call.Next > now)
      continue;
    while (call.Next <= now)
      Step(timeslot, call);
    Show(timeslot, call);
  }
}

// A line already in service: some calls are in conversation when the unit starts. They began
// before it, so they have no record.
void TTraffic::Start(TCall& call, TTime start)
{
  call.Last = start;
  call.FarEndSeized = Chance(call.Random, 0.5);
  if (Chance(call.Random, 0.4)) {
    call.Phase = TPhase::Answered;
    call.Backward = FSettings.Variant.Answered;
    call.AnsweredAt = start;
    call.ConversationEnd = start + Random(call.Random, 100, 30000);
    Converse(call, start);
  } else {
    call.Backward = FSettings.Variant.Idle;
    call.Next = start + Random(call.Random, 100, 10000);
  }
}

// Each phase lasts a random time measured from the end of the one before, so calls keep their
// pace however late they are looked at.
void TTraffic::Step(unsigned timeslot, TCall& call)
{
  const Analysis::TVariant& variant = FSettings.Variant;
  std::mt19937& random = call.Random;
  const TTime now = call.Next;
  call.Last = now;
  const long long timeout = Ms(variant.AcknowledgeTimeout);
  const long long pulse = variant.MeteringPulse ? Ms(*variant.MeteringPulse) : 0;
  // The next seizure waits for the release guard; the far end's clear-back outlasts any
  // metering pulse, as the analysis must tell them apart.
  const long long idleLow = std::max(1000LL, Ms(variant.ReleaseGuard) + 300);
  const long long clearBackLow = 300 + 2 * pulse;

  switch (call.Phase) {
  case TPhase::Idle:
    call.FarEndSeized = Chance(random, 0.5);
    if (variant.Blocked && Chance(random, 0.03)) {
      call.Phase = TPhase::Blocked;
      call.Backward = *variant.Blocked;
      Begin(timeslot, call, TOutcome::Blocked);
      call.Next += Random(random, 5000, 60000);
      break;
    }
    call.Backward = variant.Idle;
    if (variant.Acknowledged && Chance(random, 0.05)) {
      call.Phase = TPhase::Unacknowledged;
      Begin(timeslot, call, TOutcome::Failed);
      call.Next += Random(random, timeout + 500, timeout + 3000);
      break;
    }
    call.Phase = TPhase::Seized;
    if (variant.Acknowledged) {
      Begin(timeslot, call, TOutcome::Failed);
      const long long low = std::min(40LL, timeout / 4);
      call.Next += Random(random, low, std::max(low, std::min(200LL, timeout / 2)));
    } else {
      // No acknowledgement: the call rings while seized.
      Begin(timeslot, call, TOutcome::Unanswered);
      call.Next += Random(random, 1500, 8000);
    }
    break;
  case TPhase::Seized:
    if (variant.Acknowledged) {
      // Register signalling and ringing happen in the speech path while seizure is acknowledged.
      call.Phase = TPhase::Acknowledged;
      call.Backward = *variant.Acknowledged;
      if (call.Record) {
        call.Record->AcknowledgeUs = Us(now) - call.Record->StartUs;
        call.Record->Outcome = TOutcome::Unanswered;
      }
      call.Next += Random(random, 1500, 8000);
      break;
    }
    [[fallthrough]];
  case TPhase::Acknowledged:
    if (Chance(random, 0.8)) {
      call.Phase = TPhase::Answered;
      call.Backward = variant.Answered;
      call.AnsweredAt = now;
      if (call.Record) {
        call.Record->AnswerUs =
            Us(now) - call.Record->StartUs - call.Record->AcknowledgeUs.value_or(0);
        call.Record->Outcome = TOutcome::Answered;
      }
      call.ConversationEnd = now + Random(random, 3000, 40000);
      Converse(call, now);
    } else {
      call.Phase = TPhase::ClearForward;
      End(call, now);
      call.Next += Random(random, 100, 400);
    }
    break;
  case TPhase::Answered:
    if (now < call.ConversationEnd) {
      call.Phase = TPhase::MeteringPulse;
      call.Backward = variant.ClearBack;
      call.Next += std::chrono::milliseconds(pulse);
      break;
    }
    if (call.Record)
      call.Record->ConversationUs = Us(now) - Us(call.AnsweredAt);
    if (Chance(random, 0.4)) {
      call.Phase = TPhase::ClearBack;
      call.Backward = variant.ClearBack;
      if (call.Record)
        call.Record->ClearedBy = Analysis::TClearedBy::Called;
      call.Next += Random(random, clearBackLow, clearBackLow + 1700);
    } else {
      call.Phase = TPhase::ClearForward;
      End(call, now);
      call.Next += Random(random, 100, 400);
    }
    break;
  case TPhase::MeteringPulse:
    call.Phase = TPhase::Answered;
    call.Backward = variant.Answered;
    if (call.Record)
      ++call.Record->MeteringPulses;
    Converse(call, now);
    break;
  case TPhase::ClearBack:
    call.Phase = TPhase::ClearForward;
    End(call, now);
    call.Next += Random(random, 100, 400);
    break;
  case TPhase::Unacknowledged:
    if (call.Record)
      call.Record->Flag(Analysis::TAnomaly::AcknowledgeTimeout);
    End(call, now);
    [[fallthrough]];
  case TPhase::ClearForward:
  case TPhase::Blocked:
    if (call.Phase == TPhase::Blocked && call.Record)
      call.Record->EndUs = Us(now);
    // The backward idle that follows clear-forward is the release guard.
    call.Phase = TPhase::Idle;
    call.Backward = variant.Idle;
    if (call.Record && FSettings.Record)
      FSettings.Record(*call.Record);
    call.Record.reset();
    call.Next += Random(random, idleLow, idleLow + 11000);
    break;
  }
}

// Conversation until ConversationEnd, with metering pulses where the variant has them.
void TTraffic::Converse(TCall& call, TTime from)
{
  if (FSettings.Variant.MeteringPulse) {
    const TTime pulse = from + Random(call.Random, 4000, 15000);
    if (pulse + *FSettings.Variant.MeteringPulse + 500ms < call.ConversationEnd) {
      call.Next = pulse;
      return;
    }
  }
  call.Next = call.ConversationEnd;
}

void TTraffic::Begin(unsigned timeslot, TCall& call, TOutcome outcome)
{
  TCallRecord record;
  record.Timeslot = timeslot;
  record.Direction =
      call.FarEndSeized ? Analysis::TCallDirection::Incoming : Analysis::TCallDirection::Outgoing;
  record.StartUs = Us(call.Next);
  record.Outcome = outcome;
  call.Record = record;
}

// The calling end clears forward at time at.
void TTraffic::End(TCall& call, TTime at)
{
  if (!call.Record)
    return;
  if (call.Record->ClearedBy == Analysis::TClearedBy::None)
    call.Record->ClearedBy = Analysis::TClearedBy::Calling;
  call.Record->EndUs = Us(at);
}

void TTraffic::Show(unsigned timeslot, const TCall& call)
{
  const bool seized = call.Phase != TPhase::Idle && call.Phase != TPhase::ClearForward &&
                      call.Phase != TPhase::Blocked;
  const std::uint8_t forward = seized ? FSettings.Variant.Seized : FSettings.Variant.Idle;
  FLine.Receive[timeslot] = call.FarEndSeized ? forward : call.Backward;
  FLine.Transmit[timeslot] = call.FarEndSeized ? call.Backward : forward;
}

// One signalling bit of a random channel flips for a moment; a glitch that would come within
// 400 ms of the channel's own changes is left out, so that it cannot be taken for one of them.
void TTraffic::NextGlitch()
{
  const TTime at = FNextGlitch;
  const long long every = FSettings.GlitchEvery.count();
  FNextGlitch = at + Random(FGlitchRandom, std::max(1LL, every / 2), std::max(1LL, every * 3 / 2));

  unsigned timeslot = 0;
  while (!IsSpeechTimeslot(timeslot))
    timeslot = std::uniform_int_distribution<unsigned>(1, 31)(FGlitchRandom);
  const TDirection direction =
      Chance(FGlitchRandom, 0.5) ? TDirection::Receive : TDirection::Transmit;
  std::vector<std::uint8_t> bits;
  for (std::uint8_t bit = 1; bit < 16; bit <<= 1)
    if (FSettings.Variant.Mask & bit)
      bits.push_back(bit);
  const std::uint8_t bit =
      bits[std::uniform_int_distribution<std::size_t>(0, bits.size() - 1)(FGlitchRandom)];
  const TTime until = at + Random(FGlitchRandom, 5, 30);
  const TCall& call = FCalls[timeslot];
  if (at - call.Last > 400ms && call.Next - until > 400ms)
    FGlitch = TGlitch{timeslot, direction, bit, until};
}

std::int64_t TTraffic::Us(TTime time) const
{
  return std::chrono::duration_cast<std::chrono::microseconds>(time - FStart).count();
}

std::chrono::milliseconds TTraffic::Random(std::mt19937& random, long long lowMs, long long highMs)
{
  return std::chrono::milliseconds(std::uniform_int_distribution<long long>(lowMs, highMs)(random));
}

bool TTraffic::Chance(std::mt19937& random, double probability)
{
  return std::bernoulli_distribution(probability)(random);
}
