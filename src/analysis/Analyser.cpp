#include "analysis/Analyser.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

namespace Analysis {

namespace {

int Index(TDirection direction)
{
  return direction == TDirection::Receive ? 0 : 1;
}

TDirection Other(TDirection direction)
{
  return direction == TDirection::Receive ? TDirection::Transmit : TDirection::Receive;
}

std::string_view SideName(TDirection direction)
{
  return direction == TDirection::Receive ? "receive" : "transmit";
}

std::string Milliseconds(std::int64_t us)
{
  return std::to_string((us + 500) / 1000) + " ms";
}

} // namespace

void TDelayStats::Add(std::int64_t us)
{
  ++Count;
  SumUs += us;
  MaxUs = std::max(MaxUs, us);
}

std::optional<std::int64_t> TDelayStats::MeanUs() const
{
  if (Count == 0)
    return std::nullopt;
  return SumUs / Count;
}

TAnalyser::TAnalyser(const TVariant& variant, const TSettings& settings, TSink& sink)
    : FVariant(variant), FSettings(settings), FSink(sink)
{
  for (unsigned timeslot = 0; timeslot < FChannels.size(); ++timeslot)
    FChannels[timeslot].Timeslot = timeslot;
}

void TAnalyser::Code(std::int64_t timeUs, TDirection direction, unsigned timeslot,
                     std::uint8_t code)
{
  if (timeslot >= FChannels.size() || !IsSpeechTimeslot(timeslot))
    return;
  code &= 0xF;
  TChannel& channel = FChannels[timeslot];
  const int side = Index(direction);
  if (!channel.Known[0] || !channel.Known[1] || channel.Silent) {
    // Codes only: the channel is taken up once both are known, or once the link is back.
    const bool first = !channel.Known[side];
    channel.Known[side] = true;
    channel.Raw[side] = channel.Code[side] = code;
    if (first && channel.Known[0] && channel.Known[1] && !channel.Silent)
      TakeUp(channel, timeUs);
    return;
  }
  if (code == channel.Raw[side])
    return;
  TTentative change;
  change.TimeUs = timeUs;
  change.Change = {direction, channel.Raw[side], code};
  channel.Raw[side] = code;
  Take(channel, change, timeUs);
}

void TAnalyser::Block(std::int64_t timeUs, std::uint8_t offset, const TBlock& bytes)
{
  if (!Protocol::IsBlockOffset(offset))
    return;
  Advance(timeUs);
  const TDirection direction = DirectionOfBlock(offset);
  for (unsigned i = 0; i < bytes.size(); ++i) {
    const auto timeslots = TimeslotsOfByte(offset, i);
    Code(timeUs, direction, timeslots[0], bytes[i] >> 4);
    Code(timeUs, direction, timeslots[1], bytes[i] & 0xF);
  }
}

void TAnalyser::Advance(std::int64_t nowUs)
{
  FNowUs = std::max(FNowUs, nowUs);
  if (FTakeUpAtUs && nowUs >= *FTakeUpAtUs) {
    const std::int64_t takeUpUs = *FTakeUpAtUs;
    FTakeUpAtUs.reset();
    for (TChannel& channel : FChannels) {
      if (!channel.Silent)
        continue;
      channel.Silent = false;
      if (channel.Known[0] && channel.Known[1])
        TakeUp(channel, takeUpUs);
    }
  }
  // Called for every poll: nothing to do is the common case.
  if (nowUs <= FNextDueUs)
    return;
  FNextDueUs = std::numeric_limits<std::int64_t>::max();
  // Only the channels that held a change or set a timer can have one due.
  for (const unsigned timeslot : ByFirstDue(FHolding | FTimed)) {
    TChannel& channel = FChannels[timeslot];
    if (!channel.Queue.empty() || channel.DeadlineUs)
      Drain(channel, nowUs, false);
    if (channel.DeadlineUs)
      FNextDueUs = std::min(FNextDueUs, *channel.DeadlineUs);
    else
      FTimed &= ~(1u << timeslot);
    if (!channel.Queue.empty())
      FNextDueUs = std::min(FNextDueUs, channel.Queue.front().TimeUs + FSettings.PersistUs);
  }
}

// The channels of mask in the order of their first held change or timer: what they decide
// together is decided in time order, so that calls are numbered in the order they were seized
// however far the clock moves at once (live each poll, a replay only at its entries).
TAnalyser::TOrder TAnalyser::ByFirstDue(std::uint32_t mask) const
{
  // Asked at every poll that has something due, mostly of one or two channels: an insertion
  // sort in place.
  TOrder order;
  std::int64_t firstUs[32];
  for (; mask != 0; mask &= mask - 1) {
    const auto timeslot = static_cast<unsigned>(std::countr_zero(mask));
    const TChannel& channel = FChannels[timeslot];
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    if (!channel.Queue.empty())
      first = channel.Queue.front().TimeUs;
    if (channel.DeadlineUs)
      first = std::min(first, *channel.DeadlineUs);
    std::size_t at = order.Count++;
    for (; at > 0 && firstUs[at - 1] > first; --at) {
      firstUs[at] = firstUs[at - 1];
      order.Timeslots[at] = order.Timeslots[at - 1];
    }
    firstUs[at] = first;
    order.Timeslots[at] = timeslot;
  }
  return order;
}

void TAnalyser::SetDeadline(TChannel& channel, std::int64_t deadlineUs)
{
  channel.DeadlineUs = deadlineUs;
  FTimed |= 1u << channel.Timeslot;
  FNextDueUs = std::min(FNextDueUs, deadlineUs);
}

void TAnalyser::LinkLost(std::int64_t lastSeenUs)
{
  FTakeUpAtUs.reset();
  for (const unsigned timeslot : ByFirstDue(FHolding))
    Drain(FChannels[timeslot], lastSeenUs, true);
  for (TChannel& channel : FChannels) {
    if (!IsSpeechTimeslot(channel.Timeslot))
      continue;
    Drain(channel, lastSeenUs, true);
    FAtUs = lastSeenUs;
    // One anomaly for each record cut, so that what counts anomalies counts the same records.
    for (std::optional<TCallRecord>* record : {&channel.Refused, &channel.Call})
      if (*record) {
        (*record)->Flag(TAnomaly::LinkLost);
        FSink.Anomaly({lastSeenUs, channel.Timeslot, TAnomaly::LinkLost, std::nullopt,
                       (*record)->Id == 0 ? "blocking cut by the loss of the link"
                                          : "call cut by the loss of the link"});
      }
    if (channel.Refused)
      EndRefused(channel, lastSeenUs, true);
    if (channel.Call) {
      channel.Call->EndUs = lastSeenUs;
      EndRecord(channel, lastSeenUs);
    }
    channel.Pulse.reset();
    if (channel.State != TLineState::Unknown)
      SetState(channel, TLineState::Unknown, lastSeenUs, std::nullopt);
    channel.Synced = false;
    channel.Silent = true;
    channel.Dual = false;
    channel.DeadlineUs.reset();
  }
}

void TAnalyser::LinkRegained(std::int64_t timeUs)
{
  Advance(timeUs);
  FTakeUpAtUs = timeUs + kTakeUpAfterUs;
}

void TAnalyser::Finish(std::int64_t endUs)
{
  FNowUs = std::max(FNowUs, endUs);
  for (const unsigned timeslot : ByFirstDue(FHolding))
    Drain(FChannels[timeslot], endUs, true);
  for (TChannel& channel : FChannels) {
    if (!IsSpeechTimeslot(channel.Timeslot))
      continue;
    Drain(channel, endUs, true);
    FAtUs = endUs;
    if (channel.Refused)
      EndRefused(channel, endUs, false);
    EndRecord(channel, std::nullopt);
    if (channel.State == TLineState::Blocked) {
      FSummaries[channel.Timeslot].BlockedUs += endUs - channel.StateSinceUs;
      channel.StateSinceUs = endUs;
    }
  }
}

std::int64_t TAnalyser::DecidedUntil()
{
  std::int64_t until = FNowUs + 1;
  // Asked after every event of a day's log: only the channels that held something are looked at.
  for (std::uint32_t holding = FHolding; holding != 0; holding &= holding - 1) {
    const auto timeslot = static_cast<unsigned>(std::countr_zero(holding));
    const TChannel& channel = FChannels[timeslot];
    if (channel.Queue.empty() && !channel.Pulse && !channel.Held)
      FHolding &= ~(1u << timeslot);
    if (!channel.Queue.empty())
      until = std::min(until, channel.Queue.front().TimeUs);
    for (const std::optional<TTentative>* held : {&channel.Pulse, &channel.Held})
      if (*held)
        until = std::min(until, (*held)->TimeUs);
  }
  return until;
}

TLineState TAnalyser::State(unsigned timeslot) const
{
  return FChannels.at(timeslot).State;
}

const TChannelSummary& TAnalyser::Summary(unsigned timeslot) const
{
  return FSummaries.at(timeslot);
}

// A change is held until --persist has passed without it reverting; a revert within that time
// makes the pair one glitch.
void TAnalyser::Take(TChannel& channel, const TTentative& change, std::int64_t nowUs)
{
  if (FSettings.PersistUs <= 0) {
    // Nothing is held back: the change is decided at once.
    FireTimers(channel, change.TimeUs);
    Apply(channel, change.TimeUs, change.Change);
    FireTimers(channel, nowUs);
    return;
  }
  TTentative* pending = nullptr;
  for (auto it = channel.Queue.rbegin(); it != channel.Queue.rend(); ++it) {
    if (it->Change.Direction == change.Change.Direction) {
      if (!it->Final)
        pending = &*it;
      break;
    }
  }
  if (pending) {
    pending->Final = true;
    if (change.TimeUs - pending->TimeUs <= FSettings.PersistUs &&
        change.Change.To == pending->Change.From) {
      pending->Glitch = true;
      pending->EndUs = change.TimeUs;
      Drain(channel, nowUs, false);
      return;
    }
  }
  channel.Queue.push_back(change);
  FHolding |= 1u << channel.Timeslot;
  FNextDueUs = std::min(FNextDueUs, change.TimeUs + FSettings.PersistUs);
  Drain(channel, nowUs, false);
}

// Decides the held changes in time order, each after the timers that ran out before it; all
// decides them at once (the link or the session ended, so no revert can come).
void TAnalyser::Drain(TChannel& channel, std::int64_t nowUs, bool all)
{
  while (!channel.Queue.empty()) {
    const TTentative& front = channel.Queue.front();
    if (!front.Final && !all && nowUs - front.TimeUs <= FSettings.PersistUs)
      break;
    const TTentative entry = front;
    channel.Queue.pop_front();
    FireTimers(channel, entry.TimeUs);
    if (entry.Glitch)
      Glitch(channel, entry);
    else
      Apply(channel, entry.TimeUs, entry.Change);
  }
  FireTimers(channel,
             channel.Queue.empty() ? nowUs : std::min(nowUs, channel.Queue.front().TimeUs));
  // No forward signal can come to answer.
  if (all && channel.Held)
    HeldIsItsOwn(channel);
}

void TAnalyser::FireTimers(TChannel& channel, std::int64_t boundUs)
{
  while (channel.DeadlineUs && *channel.DeadlineUs < boundUs) {
    const std::int64_t deadline = *channel.DeadlineUs;
    channel.DeadlineUs.reset();
    FAtUs = deadline;
    if (channel.Pulse) {
      PulseIsClearBack(channel);
      continue;
    }
    if (channel.Held) {
      HeldIsItsOwn(channel);
      continue;
    }
    if (channel.State == TLineState::Seized)
      Flag(channel, TAnomaly::AcknowledgeTimeout, deadline, std::nullopt,
           "seizure not acknowledged within " + Milliseconds(FVariant.AcknowledgeTimeout.count()));
    else if (channel.State == TLineState::ReleaseGuard)
      SetState(channel, TLineState::Idle, deadline, std::nullopt);
  }
}

void TAnalyser::Glitch(TChannel& channel, const TTentative& glitch)
{
  // What is reported of a channel goes in time order: the held code is decided first.
  if (channel.Held)
    HeldIsItsOwn(channel);
  FAtUs = glitch.TimeUs;
  Flag(channel, TAnomaly::Glitch, glitch.TimeUs, glitch.Change,
       std::string(SideName(glitch.Change.Direction)) + " " + CodeBits(glitch.Change.To) + " for " +
           Milliseconds(glitch.EndUs - glitch.TimeUs) + ", back to " +
           CodeBits(glitch.Change.From));
}

void TAnalyser::Apply(TChannel& channel, std::int64_t timeUs, const TCodeChange& change)
{
  FAtUs = timeUs;
  channel.Code[Index(change.Direction)] = change.To;
  const bool spare = !FVariant.SpareBitsRight(change.To) &&
                     ((change.From ^ change.To) & FVariant.SpareChecked) != 0;
  const auto flagSpare = [&] {
    Flag(channel, TAnomaly::SpareBits, timeUs, change,
         std::string(SideName(change.Direction)) + " " + CodeBits(change.To) +
             ": spare bits not as the variant has them");
  };
  // Told with the call it belongs to: the one under way, or the one this change starts.
  const bool inCall = channel.Call.has_value();
  if (spare && inCall)
    flagSpare();
  if (!Is(change.From, change.To)) {
    if (!channel.Synced)
      Infer(channel, timeUs);
    else
      Decode(channel, timeUs, change);
  }
  if (spare && !inCall)
    flagSpare();
}

void TAnalyser::Decode(TChannel& channel, std::int64_t timeUs, const TCodeChange& change)
{
  const std::uint8_t to = change.To;
  if (channel.Held) {
    // Held only as a backward signal: a change the other way is a forward one.
    if (change.Direction != channel.Held->Change.Direction) {
      if (channel.State == TLineState::Idle && Is(to, FVariant.Seized)) {
        SeizedBeforeItsAcknowledgement(channel, change);
        return;
      }
      if (channel.State != TLineState::Idle && Is(to, FVariant.Idle)) {
        ClearedBeforeItsRelease(channel);
        return;
      }
    }
    HeldIsItsOwn(channel);
  }
  const bool forward = change.Direction == channel.Forward;
  if (channel.Pulse &&
      !(channel.State == TLineState::Answered && !forward && Is(to, FVariant.Answered)))
    PulseIsClearBack(channel);

  switch (channel.State) {
  case TLineState::Unknown: return; // not synced: Infer takes the codes
  case TLineState::Idle:
  case TLineState::ReleaseGuard:
    if (Is(to, FVariant.Seized)) {
      const bool guarding = channel.State == TLineState::ReleaseGuard;
      StartCall(channel, timeUs, change.Direction, change);
      if (guarding)
        Flag(channel, TAnomaly::UnexpectedSignal, timeUs, change,
             "seized again during the release guard");
    } else if (Is(to, FVariant.Blocked) &&
               Is(channel.Code[Index(Other(change.Direction))], FVariant.Idle)) {
      // A seizure made and acknowledged between two readings of its block shows its
      // acknowledgement first.
      if (channel.State == TLineState::Idle && Is(to, FVariant.Acknowledged) &&
          FSettings.OrderUs > 0) {
        Hold(channel, timeUs, change);
      } else {
        StartBlocking(channel, timeUs, change);
      }
    } else if (!Is(to, FVariant.Idle)) {
      Unexpected(channel, timeUs, change);
    }
    return;

  case TLineState::Seized:
    if (channel.Dual) {
      // Both ends cleared: neither is the calling end, and neither acknowledged a release.
      if (Is(channel.Code[0], FVariant.Idle) && Is(channel.Code[1], FVariant.Idle)) {
        if (channel.Call)
          channel.Call->EndUs = timeUs;
        EndRecord(channel, std::nullopt);
        channel.Dual = false;
        SetState(channel, TLineState::Idle, timeUs, change);
      } else if (!Is(to, FVariant.Idle)) {
        Unexpected(channel, timeUs, change);
      }
    } else if (forward) {
      Is(to, FVariant.Idle) ? ClearForward(channel, timeUs, change)
                            : Unexpected(channel, timeUs, change);
    } else if (Is(to, FVariant.Seized) && !Is(to, FVariant.Acknowledged) &&
               !Is(to, FVariant.Answered)) {
      // The other end seized too before acknowledging: each takes the other's seizure for a
      // call and waits for an acknowledgement that will not come.
      channel.Dual = true;
      channel.DeadlineUs.reset();
      if (channel.Call)
        channel.Call->Direction = TCallDirection::Both;
      Flag(channel, TAnomaly::DualSeizure, timeUs, change,
           "both ends seized, the " + std::string(SideName(Other(change.Direction))) +
               " direction first");
    } else if (Is(to, FVariant.Acknowledged)) {
      channel.AcknowledgedAtUs = timeUs;
      if (channel.Call)
        channel.Call->AcknowledgeUs = timeUs - channel.SeizedAtUs;
      SetState(channel, TLineState::Acknowledged, timeUs, change);
    } else if (Is(to, FVariant.Answered)) {
      if (FVariant.Acknowledged)
        Flag(channel, TAnomaly::UnexpectedSignal, timeUs, change,
             "answered without seizure acknowledged");
      channel.AnsweredAtUs = timeUs;
      if (channel.Call)
        channel.Call->AnswerUs = timeUs - channel.SeizedAtUs;
      SetState(channel, TLineState::Answered, timeUs, change);
    } else if (!Is(to, FVariant.Idle)) {
      Unexpected(channel, timeUs, change);
    }
    return;

  case TLineState::Acknowledged:
    if (forward) {
      Is(to, FVariant.Idle) ? ClearForward(channel, timeUs, change)
                            : Unexpected(channel, timeUs, change);
    } else if (Is(to, FVariant.Answered)) {
      channel.AnsweredAtUs = timeUs;
      if (channel.Call)
        channel.Call->AnswerUs = timeUs - channel.AcknowledgedAtUs.value_or(channel.SeizedAtUs);
      SetState(channel, TLineState::Answered, timeUs, change);
    } else {
      ReleaseOrUnexpected(channel, timeUs, change);
    }
    return;

  case TLineState::Answered:
    if (forward) {
      Is(to, FVariant.Idle) ? ClearForward(channel, timeUs, change)
                            : Unexpected(channel, timeUs, change);
    } else if (channel.Pulse && Is(to, FVariant.Answered)) {
      const std::int64_t start = channel.Pulse->TimeUs;
      channel.Pulse.reset();
      channel.DeadlineUs.reset();
      if (channel.Call)
        ++channel.Call->MeteringPulses;
      FSink.Metering({start, channel.Timeslot, timeUs - start});
    } else if (Is(to, FVariant.ClearBack)) {
      if (FVariant.MeteringPulse) {
        // Not decided until the pulse has outlasted a metering pulse, measured to the poll cycle.
        TTentative pulse;
        pulse.TimeUs = timeUs;
        pulse.Change = change;
        channel.Pulse = pulse;
        FHolding |= 1u << channel.Timeslot;
        SetDeadline(channel, timeUs + FVariant.MeteringPulse->count() + FSettings.ResolutionUs);
      } else {
        channel.ClearBackAtUs = timeUs;
        if (!channel.FirstClearAtUs)
          channel.FirstClearAtUs = timeUs;
        SetState(channel, TLineState::ClearBack, timeUs, change);
      }
    } else {
      ReleaseOrUnexpected(channel, timeUs, change);
    }
    return;

  case TLineState::ClearBack:
    if (forward) {
      Is(to, FVariant.Idle) ? ClearForward(channel, timeUs, change)
                            : Unexpected(channel, timeUs, change);
    } else if (Is(to, FVariant.Answered)) {
      // Answered again: the conversation and who cleared first stay those of the first clear.
      if (channel.Call) {
        ++channel.Call->ReAnswers;
        channel.Call->OnHookUs += timeUs - channel.ClearBackAtUs;
      }
      SetState(channel, TLineState::Answered, timeUs, change);
    } else {
      ReleaseOrUnexpected(channel, timeUs, change);
    }
    return;

  case TLineState::ClearForward:
    if (!forward) {
      // Q.421 lets the backward signal change between answered and clear-back until the
      // release guard.
      if (Is(to, FVariant.Idle)) {
        EndRecord(channel, std::nullopt);
        SetState(channel, TLineState::ReleaseGuard, timeUs, change);
        SetDeadline(channel, timeUs + FVariant.ReleaseGuard.count());
      }
    } else if (Is(to, FVariant.Seized)) {
      EndRecord(channel, std::nullopt);
      StartCall(channel, timeUs, change.Direction, change);
      Flag(channel, TAnomaly::UnexpectedSignal, timeUs, change,
           "seized again before the release guard");
    } else {
      Unexpected(channel, timeUs, change);
    }
    return;

  case TLineState::Blocked:
    if (forward && Is(to, FVariant.Seized) && !channel.Refused) {
      // A seizure that the blocked channel refuses: the blocking goes on.
      channel.Refused = NewRecord(channel, timeUs, change.Direction, true);
      channel.Refused->Outcome = TOutcome::Blocked;
      Flag(channel, TAnomaly::SeizedWhileBlocked, timeUs, change,
           std::string(SideName(change.Direction)) + " seized while the " +
               std::string(SideName(Other(change.Direction))) + " direction blocks");
    } else if (Is(to, FVariant.Idle)) {
      const TDirection other = Other(change.Direction);
      if (forward) {
        // The refused seizure ended, or the would-be calling side no longer blocks while the
        // other side still does.
        if (channel.Refused)
          EndRefused(channel, timeUs, false);
      } else if (channel.Refused) {
        // Unblocked under a seizure: the far end sees it now, and the call goes on from here.
        if (channel.Call)
          channel.Call->EndUs = timeUs;
        EndRecord(channel, std::nullopt);
        channel.Call = std::move(channel.Refused);
        channel.Refused.reset();
        channel.Call->Outcome = TOutcome::Failed;
        channel.SeizedAtUs = timeUs;
        channel.AcknowledgedAtUs.reset();
        channel.AnsweredAtUs.reset();
        channel.FirstClearAtUs.reset();
        SetState(channel, TLineState::Seized, timeUs, change);
        if (FVariant.Acknowledged)
          SetDeadline(channel, timeUs + FVariant.AcknowledgeTimeout.count());
      } else if (Is(channel.Code[Index(other)], FVariant.Blocked)) {
        channel.Forward = change.Direction; // blocked from the other side only now
      } else {
        if (channel.Call)
          channel.Call->EndUs = timeUs;
        EndRecord(channel, std::nullopt);
        SetState(channel, TLineState::Idle, timeUs, change);
      }
    } else if (!Is(to, FVariant.Blocked)) {
      Unexpected(channel, timeUs, change);
    }
    return;
  }
}

TCallRecord TAnalyser::NewRecord(const TChannel& channel, std::int64_t timeUs, TDirection forward,
                                 bool call)
{
  TCallRecord record;
  if (call)
    record.Id = ++FLastCallId;
  record.Timeslot = channel.Timeslot;
  record.Direction =
      forward == TDirection::Receive ? TCallDirection::Incoming : TCallDirection::Outgoing;
  record.StartUs = timeUs;
  return record;
}

void TAnalyser::StartCall(TChannel& channel, std::int64_t timeUs, TDirection forward,
                          const TCodeChange& cause)
{
  channel.Forward = forward;
  channel.SeizedAtUs = timeUs;
  channel.AcknowledgedAtUs.reset();
  channel.AnsweredAtUs.reset();
  channel.FirstClearAtUs.reset();
  channel.Pulse.reset();
  channel.Dual = false;
  channel.Call = NewRecord(channel, timeUs, forward, true);
  SetState(channel, TLineState::Seized, timeUs, cause);
  if (FVariant.Acknowledged)
    SetDeadline(channel, timeUs + FVariant.AcknowledgeTimeout.count());
}

void TAnalyser::Hold(TChannel& channel, std::int64_t timeUs, const TCodeChange& change)
{
  TTentative held;
  held.TimeUs = timeUs;
  held.Change = change;
  channel.Held = held;
  FHolding |= 1u << channel.Timeslot;
  SetDeadline(channel, timeUs + FSettings.OrderUs);
}

// The backward idle during a call: the release of a clear-forward that its block may not yet
// have shown, or else a signal out of place.
void TAnalyser::ReleaseOrUnexpected(TChannel& channel, std::int64_t timeUs,
                                    const TCodeChange& change)
{
  if (Is(change.To, FVariant.Idle) && FSettings.OrderUs > 0)
    Hold(channel, timeUs, change);
  else
    Unexpected(channel, timeUs, change);
}

// The held code acknowledged the seizure read after it: the seizure came first, so the call
// starts at the reading that first implied it, the acknowledgement's, where both changes of state
// go. How long the acknowledgement took the readings cannot tell: 0, written "<50".
void TAnalyser::SeizedBeforeItsAcknowledgement(TChannel& channel, const TCodeChange& seizure)
{
  const TTentative acknowledgement = *channel.Held;
  channel.Held.reset();
  FAtUs = acknowledgement.TimeUs;
  StartCall(channel, acknowledgement.TimeUs, seizure.Direction, acknowledgement.Change);
  channel.AcknowledgedAtUs = acknowledgement.TimeUs;
  channel.Call->AcknowledgeUs = 0;
  SetState(channel, TLineState::Acknowledged, acknowledgement.TimeUs, acknowledgement.Change);
}

// The held backward idle released a clear-forward read after it: the call was cleared by the
// time of the release's reading, which is where it ends and the release guard begins.
void TAnalyser::ClearedBeforeItsRelease(TChannel& channel)
{
  const TTentative release = *channel.Held;
  channel.Held.reset();
  channel.DeadlineUs.reset();
  FAtUs = release.TimeUs;
  ClearForward(channel, release.TimeUs, release.Change);
}

// No forward signal came in time: the held code is a signal of its own, from its own reading,
// a blocking on an idle channel and out of place during a call.
void TAnalyser::HeldIsItsOwn(TChannel& channel)
{
  const TTentative held = *channel.Held;
  channel.Held.reset();
  channel.DeadlineUs.reset();
  FAtUs = held.TimeUs;
  if (channel.State == TLineState::Idle)
    StartBlocking(channel, held.TimeUs, held.Change);
  else
    Unexpected(channel, held.TimeUs, held.Change);
}

void TAnalyser::StartBlocking(TChannel& channel, std::int64_t timeUs, const TCodeChange& change)
{
  // The blocking side sends backward signals; the other side is the one whose calls it stops.
  channel.Forward = Other(change.Direction);
  channel.Call = NewRecord(channel, timeUs, channel.Forward, false);
  channel.Call->Outcome = TOutcome::Blocked;
  SetState(channel, TLineState::Blocked, timeUs, change);
}

void TAnalyser::ClearForward(TChannel& channel, std::int64_t timeUs, const TCodeChange& change)
{
  if (channel.Call) {
    // The first clear decides: a clear-back, even one answered again, before this one.
    channel.Call->ClearedBy = channel.FirstClearAtUs ? TClearedBy::Called : TClearedBy::Calling;
    channel.Call->EndUs = timeUs;
    if (channel.AnsweredAtUs)
      channel.Call->ConversationUs =
          channel.FirstClearAtUs.value_or(timeUs) - *channel.AnsweredAtUs;
  }
  if (Is(channel.Code[Index(Other(channel.Forward))], FVariant.Idle)) {
    EndRecord(channel, std::nullopt);
    SetState(channel, TLineState::ReleaseGuard, timeUs, change);
    SetDeadline(channel, timeUs + FVariant.ReleaseGuard.count());
  } else {
    SetState(channel, TLineState::ClearForward, timeUs, change);
  }
}

void TAnalyser::PulseIsClearBack(TChannel& channel)
{
  const TTentative pulse = *channel.Pulse;
  channel.Pulse.reset();
  channel.ClearBackAtUs = pulse.TimeUs;
  if (!channel.FirstClearAtUs)
    channel.FirstClearAtUs = pulse.TimeUs;
  SetState(channel, TLineState::ClearBack, pulse.TimeUs, pulse.Change);
}

void TChannelSummary::Count(const TCallRecord& call)
{
  ++Calls;
  Answered += call.Outcome == TOutcome::Answered;
  Unanswered += call.Outcome == TOutcome::Unanswered;
  Failed += call.Outcome == TOutcome::Failed;
  Refused += call.Outcome == TOutcome::Blocked;
  InProgress += call.Outcome == TOutcome::InProgress;
  if (call.AcknowledgeUs)
    Acknowledge.Add(*call.AcknowledgeUs);
  if (call.AnswerUs)
    Answer.Add(*call.AnswerUs);
}

void TChannelSummary::Add(const TChannelSummary& other)
{
  Calls += other.Calls;
  Answered += other.Answered;
  Unanswered += other.Unanswered;
  Failed += other.Failed;
  Refused += other.Refused;
  InProgress += other.InProgress;
  for (auto [total, part] :
       {std::pair{&Acknowledge, &other.Acknowledge}, {&Answer, &other.Answer}}) {
    total->Count += part->Count;
    total->SumUs += part->SumUs;
    total->MaxUs = std::max(total->MaxUs, part->MaxUs);
  }
  BlockedUs += other.BlockedUs;
}

std::optional<double> TChannelSummary::Asr() const
{
  if (Seizures() == 0)
    return std::nullopt;
  return static_cast<double>(Answered) / Seizures();
}

std::string TChannelSummary::AsrPercent() const
{
  if (Seizures() == 0)
    return "–";
  // In whole numbers: 0.5833 as a double may print as 58.3 or 58.4 depending on its last bit.
  const std::uint64_t tenths = (std::uint64_t{Answered} * 2000 + Seizures()) / (2 * Seizures());
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string BlockedSeconds(std::int64_t us)
{
  const std::int64_t tenths = (us + 50'000) / 100'000;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// Ends the record under way. cutUs: the link was lost at that time while the record
// was still open, so a conversation is counted up to it.
void TAnalyser::EndRecord(TChannel& channel, std::optional<std::int64_t> cutUs)
{
  if (!channel.Call)
    return;
  TCallRecord& call = *channel.Call;
  // A call's outcome is known at its end; a blocking record (no number) is one from its start.
  if (call.Id != 0) {
    if (cutUs && channel.AnsweredAtUs && !call.ConversationUs)
      call.ConversationUs = channel.FirstClearAtUs.value_or(*cutUs) - *channel.AnsweredAtUs;
    if (!call.EndUs)
      call.Outcome = TOutcome::InProgress;
    else if (channel.AnsweredAtUs)
      call.Outcome = TOutcome::Answered;
    else if (channel.AcknowledgedAtUs || (!FVariant.Acknowledged && !channel.Dual))
      call.Outcome = TOutcome::Unanswered;
    else
      call.Outcome = TOutcome::Failed;
    FSummaries[call.Timeslot].Count(call);
  }
  FSink.CallEnded(call);
  channel.Call.reset();
}

// The seizure that a blocking refused ends: cleared by the calling end at timeUs, or cut there
// by a link loss.
void TAnalyser::EndRefused(TChannel& channel, std::int64_t timeUs, bool cut)
{
  TCallRecord& call = *channel.Refused;
  call.EndUs = timeUs;
  if (cut)
    call.Flag(TAnomaly::LinkLost);
  else
    call.ClearedBy = TClearedBy::Calling;
  FSummaries[call.Timeslot].Count(call);
  FSink.CallEnded(call);
  channel.Refused.reset();
}

// Where the analysis takes up a channel (at the start, or after the link came back): the state
// that the two codes show, without a record, since the call began out of view.
void TAnalyser::TakeUp(TChannel& channel, std::int64_t timeUs)
{
  for (TDirection direction : {TDirection::Receive, TDirection::Transmit}) {
    const std::uint8_t code = channel.Code[Index(direction)];
    if (!FVariant.SpareBitsRight(code))
      Flag(channel, TAnomaly::SpareBits, timeUs, TCodeChange{direction, code, code},
           std::string(SideName(direction)) + " " + CodeBits(code) +
               ": spare bits not as the variant has them");
  }
  FAtUs = timeUs;
  Infer(channel, timeUs);
}

// The state that the codes show on their own. False when they fit none (both sides seized, or
// codes of no signal): the state stays unknown until the codes fit one.
bool TAnalyser::Infer(TChannel& channel, std::int64_t timeUs)
{
  const std::uint8_t receive = channel.Code[0];
  const std::uint8_t transmit = channel.Code[1];
  const auto take = [&](TLineState state, TDirection forward) {
    channel.Synced = true;
    channel.Forward = forward;
    channel.SeizedAtUs = timeUs;
    channel.AcknowledgedAtUs.reset();
    channel.AnsweredAtUs.reset();
    channel.FirstClearAtUs.reset();
    channel.Dual = false;
    if (state == TLineState::Acknowledged)
      channel.AcknowledgedAtUs = timeUs;
    if (state == TLineState::Answered || state == TLineState::ClearBack)
      channel.AnsweredAtUs = channel.ClearBackAtUs = timeUs;
    if (state != channel.State)
      SetState(channel, state, timeUs, std::nullopt);
    channel.StateSinceUs = timeUs;
    return true;
  };
  const bool receiveIdle = Is(receive, FVariant.Idle);
  const bool transmitIdle = Is(transmit, FVariant.Idle);
  if (receiveIdle && transmitIdle)
    return take(TLineState::Idle, TDirection::Receive);
  if (Is(receive, FVariant.Blocked) && transmitIdle)
    return take(TLineState::Blocked, TDirection::Transmit);
  if (Is(transmit, FVariant.Blocked) && receiveIdle)
    return take(TLineState::Blocked, TDirection::Receive);
  const bool receiveSeized = Is(receive, FVariant.Seized);
  if (receiveSeized != Is(transmit, FVariant.Seized)) {
    const TDirection forward = receiveSeized ? TDirection::Receive : TDirection::Transmit;
    const std::uint8_t backward = receiveSeized ? transmit : receive;
    if (Is(backward, FVariant.Idle))
      return take(TLineState::Seized, forward);
    if (Is(backward, FVariant.Acknowledged))
      return take(TLineState::Acknowledged, forward);
    if (Is(backward, FVariant.Answered))
      return take(TLineState::Answered, forward);
    if (Is(backward, FVariant.ClearBack))
      return take(TLineState::ClearBack, forward);
  }
  if (receiveIdle != transmitIdle) {
    const std::uint8_t backward = receiveIdle ? transmit : receive;
    if (Is(backward, FVariant.Acknowledged) || Is(backward, FVariant.Answered) ||
        Is(backward, FVariant.ClearBack))
      return take(TLineState::ClearForward,
                  receiveIdle ? TDirection::Receive : TDirection::Transmit);
  }
  channel.Synced = false;
  return false;
}

void TAnalyser::SetState(TChannel& channel, TLineState state, std::int64_t timeUs,
                         const std::optional<TCodeChange>& cause)
{
  if (channel.State == TLineState::Blocked && state != TLineState::Blocked)
    FSummaries[channel.Timeslot].BlockedUs += timeUs - channel.StateSinceUs;
  const TStateEvent event{timeUs, channel.Timeslot, channel.State, state, cause};
  channel.State = state;
  channel.StateSinceUs = timeUs;
  channel.DeadlineUs.reset();
  FSink.StateChanged(event);
}

void TAnalyser::Flag(TChannel& channel, TAnomaly kind, std::int64_t timeUs,
                     const std::optional<TCodeChange>& cause, const std::string& detail)
{
  if (channel.Call)
    channel.Call->Flag(kind);
  if (channel.Refused)
    channel.Refused->Flag(kind);
  FSink.Anomaly({timeUs, channel.Timeslot, kind, cause, detail});
}

void TAnalyser::Unexpected(TChannel& channel, std::int64_t timeUs, const TCodeChange& change)
{
  Flag(channel, TAnomaly::UnexpectedSignal, timeUs, change, Describe(channel, change));
}

std::string TAnalyser::Describe(const TChannel& channel, const TCodeChange& change) const
{
  return std::string(SideName(change.Direction)) + " " + CodeBits(change.From) + " to " +
         CodeBits(change.To) + " not allowed in state " + std::string(StateName(channel.State));
}

} // namespace Analysis
