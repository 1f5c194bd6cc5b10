#include "trace/Poller.h"

#include <algorithm>
#include <utility>

namespace Trace {

TPoller::TPoller(TBlockSink& sink, TWrite write, TClock::time_point start)
    : FSink(sink), FWrite(std::move(write)), FStart(start), FRequestAt(start), FCompletedAt(start),
      FLastByte(start), FLastSign(start), FNextCount(start + kPollCountPeriod)
{}

std::int64_t TPoller::Micros(TClock::time_point time) const
{
  return std::chrono::duration_cast<std::chrono::microseconds>(time - FStart).count();
}

void TPoller::Start(TClock::time_point now)
{
  FLastSign = now;
  FLastByte = now;
  Probe(now);
}

void TPoller::Send(unsigned index, TClock::time_point now)
{
  FIndex = index;
  FCount = 0;
  FPieces = 0;
  FRequestAt = now;
  if (FStep != TStep::InStep || !FPiecewise)
    FReadAt = TClock::time_point::min();
  else
    FReadAt = now + (FTailChecks != 0 ? kTailCheck : kReplyDue);
  FWrite(Protocol::RequestFor(Protocol::kBlockOffsets[index]));
}

void TPoller::Probe(TClock::time_point now)
{
  FStep = TStep::Probing;
  FDropsInARow = 0;
  FTakenSinceProbe = 0;
  Send(0, now);
}

void TPoller::Arrival(const std::uint8_t* data, std::size_t count, TClock::time_point now)
{
  if (FFailed || count == 0)
    return;
  FLastSign = now;
  FLastByte = now;
  if (FLink == TLink::Down)
    FSink.Link({Micros(now), Recording::TLinkEvent::Regained, {}});
  FLink = TLink::Up;

  if (FStep == TStep::Waiting)
    return;
  if (now - FRequestAt < kEarly) {
    // The tail of the reply just taken, which was longer than 8 bytes: the blocks taken may be
    // shifted, the answer to the request just written is still to come. Again and again, the
    // unit's answers are not what they seem: their length is found out alone.
    if (FStep == TStep::InStep && ++FDropsInARow < kDropsBeforeProbing)
      Drop(now, 0);
    else
      OutOfStepNow(now);
    return;
  }
  const std::size_t before = FCount;
  for (std::size_t i = 0; i < count && FCount + i < FReply.size(); ++i)
    FReply[FCount + i] = data[i];
  FCount += count;
  ++FPieces;
  if (before < Protocol::kReplySize && FCount >= Protocol::kReplySize) {
    FCompletedAt = now;
    // Only a reply read as it came shows how the unit hands its bytes over.
    if (FReadAt == TClock::time_point::min())
      FPiecewise = FPieces > 1;
  }
  if (FStep == TStep::Probing || FCount < Protocol::kReplySize)
    return;
  if (FCount > Protocol::kReplySize || !FitsRequest(now)) {
    OutOfStepNow(now);
    return;
  }
  Take(now, now);
}

bool TPoller::FitsRequest(TClock::time_point completed) const
{
  const TClock::duration after = completed - FRequestAt;
  return after >= kReplyEarliest && after <= kReplyLatest;
}

void TPoller::Take(TClock::time_point completed, TClock::time_point now)
{
  if (FHeld.size() == kHeldBlocks)
    SettleOne();
  FHeld.push_back({Micros(completed), Protocol::kBlockOffsets[FIndex], FReply});
  ++FTakenSinceProbe;
  FWrongNow = false;
  if (FTailChecks != 0)
    --FTailChecks;
  FStep = TStep::InStep;
  Send((FIndex + 1) % Protocol::kBlockOffsets.size(), now);
}

void TPoller::Drop(TClock::time_point now, std::uint64_t inDoubt)
{
  const std::uint64_t count = FHeld.size() + inDoubt;
  FHeld.clear();
  if (count == 0)
    return;
  FOutOfStep += count;
  FUnreported.OutOfStep += count;
  Discarded(now);
}

void TPoller::OutOfStepNow(TClock::time_point now)
{
  FTailChecks = kTailCheckReplies;
  FStep = TStep::Waiting;
  FReadAt = TClock::time_point::min();
  Drop(now, FCount > 0 ? 1 : 0);
  FCount = 0;
}

bool TPoller::AwaitsQuiet() const
{
  return FStep == TStep::Waiting || FCount > 0;
}

void TPoller::Quiet(TClock::time_point now)
{
  if (FStep == TStep::Probing && FCount == Protocol::kReplySize && FitsRequest(FCompletedAt)) {
    Take(FCompletedAt, now);
    return;
  }
  if (FStep != TStep::Waiting && FCount != Protocol::kReplySize) {
    // Bytes for one request, then quiet: an answer of the wrong length.
    ++FWrongLength;
    ++FUnreported.WrongLength;
    FLastLength = static_cast<unsigned>(std::min<std::size_t>(FCount, 65535));
    FUnreported.ReplyBytes = FLastLength;
    FWrongNow = true;
    Drop(now, 0);
    Discarded(now);
  } else if (FStep != TStep::Waiting) {
    Drop(now, 1); // 8 bytes at a time that does not fit the request
  }
  Probe(now);
}

// At most one line about discards a minute after the first of a quiet stretch: the first tells
// at once that something is wrong, the counts of a disturbed minute follow with its poll count.
void TPoller::Discarded(TClock::time_point now)
{
  FTailChecks = kTailCheckReplies;
  if (!FLastReport || now - *FLastReport >= kPollCountPeriod)
    ReportDiscards(now);
}

void TPoller::ReportDiscards(TClock::time_point now)
{
  if (FUnreported.OutOfStep == 0 && FUnreported.WrongLength == 0)
    return;
  FUnreported.TimeUs = Micros(now);
  FSink.Discards(FUnreported);
  FUnreported = {};
  FLastReport = now;
}

void TPoller::SettleOne()
{
  ++FBlocks;
  FDropsInARow = 0;
  const Recording::TBlockEntry block = FHeld.front();
  FHeld.pop_front();
  FSink.Block(block);
}

// The blocks held back when the replies stop. The answer to the request after a restart may
// be the late answer to one before it, which only the replies after it can show: blocks taken
// so soon after a restart are dropped; later ones are as sure as those that went on before.
void TPoller::Settle(TClock::time_point now)
{
  if (FTakenSinceProbe <= kHeldBlocks) {
    Drop(now, 0);
    return;
  }
  while (!FHeld.empty())
    SettleOne();
}

void TPoller::Read(TClock::time_point now)
{
  if (FReadAt == TClock::time_point::min() || now < FReadAt)
    return;
  FReadAt = FStep == TStep::InStep && now < FRequestAt + kReplyDue && FCount < Protocol::kReplySize
                ? FRequestAt + kReplyDue
                : TClock::time_point::min();
}

TClock::time_point TPoller::NextDue() const
{
  const TClock::time_point due = std::min(FLastSign + kSilence, FNextCount);
  return AwaitsQuiet() ? std::min(due, FLastByte + kQuiet) : due;
}

void TPoller::Tick(TClock::time_point now)
{
  if (FFailed)
    return;
  if (now >= FNextCount)
    CountPolls(now);
  if (now - FLastSign >= kSilence) {
    Settle(now);
    FLastSign = now;
    // The request goes out first: when the port has failed, that is the event, not a silence.
    Probe(now);
    if (FLink != TLink::Down)
      FSink.Link({Micros(now), Recording::TLinkEvent::Lost, {}});
    FLink = TLink::Down;
    return;
  }
  if (AwaitsQuiet() && now - FLastByte >= kQuiet)
    Quiet(now);
}

void TPoller::CountPolls(TClock::time_point now)
{
  ReportDiscards(now);
  FSink.PollCount({Micros(now), FBlocks - FBlocksCounted});
  FBlocksCounted = FBlocks;
  while (FNextCount <= now)
    FNextCount += kPollCountPeriod;
}

void TPoller::PortFailed(const std::string& detail, TClock::time_point now)
{
  if (FFailed)
    return;
  Settle(now);
  FFailed = true;
  FLink = TLink::Down;
  FSink.Link({Micros(now), Recording::TLinkEvent::PortFailed, detail});
}

void TPoller::Resume(TClock::time_point now)
{
  FFailed = false;
  FLastSign = now;
  FLastByte = now;
  Probe(now);
}

void TPoller::Finish(TClock::time_point now)
{
  Settle(now);
  ReportDiscards(now);
  if (FBlocks != FBlocksCounted)
    CountPolls(now);
}

void TConfirmer::Session(const Recording::TSessionHeader& header)
{
  FOffsets = {};
  FLastPassedUs = 0;
  FNext.Session(header);
}

// A change read twice dates from the first reading, but other offsets' blocks may have gone on
// since: it is dated no earlier than them, so that the log, the analysis and the recording keep
// one order and one time for it, live as in a replay.
void TConfirmer::Pass(Recording::TBlockEntry block)
{
  block.TimeUs = std::max(block.TimeUs, FLastPassedUs);
  FLastPassedUs = block.TimeUs;
  FNext.Block(block);
}

namespace {

unsigned ChangedCodes(const TBlock& before, const TBlock& after)
{
  unsigned changed = 0;
  for (std::size_t i = 0; i < before.size(); ++i)
    changed += ((before[i] ^ after[i]) & 0xF0 ? 1 : 0) + ((before[i] ^ after[i]) & 0x0F ? 1 : 0);
  return changed;
}

} // namespace

void TConfirmer::Block(const Recording::TBlockEntry& block)
{
  if (!Protocol::IsBlockOffset(block.Offset))
    return;
  Confirm(block);
  // Read, whatever it confirmed: the line is known up to here, but for a reading of many changed
  // codes still held, whose change, once read again, dates from it. The analysis's clock must not
  // pass it (a replay, which has no such ticks, would decide otherwise).
  std::int64_t knownUs = block.TimeUs;
  for (const TOffset& offset : FOffsets)
    if (offset.Previous && !offset.BeforeSilence &&
        (!offset.Confirmed || ChangedCodes(*offset.Confirmed, offset.Previous->Bytes) > kAtOnce))
      knownUs = std::min(knownUs, offset.Previous->TimeUs);
  FNext.Polled(knownUs);
}

void TConfirmer::Confirm(const Recording::TBlockEntry& block)
{
  TOffset& offset = FOffsets[block.Offset / 8];
  const std::optional<Recording::TBlockEntry> previous = std::move(offset.Previous);
  const bool acrossSilence = std::exchange(offset.BeforeSilence, false);
  offset.Previous = block;
  if (!previous)
    return;
  // A reading before a silence still confirms one after it, but the change is not dated before
  // the silence that the log has already told.
  const std::int64_t since = acrossSilence ? block.TimeUs : previous->TimeUs;

  if (!offset.Confirmed) {
    if (previous->Bytes != block.Bytes)
      return;
    offset.Confirmed = block.Bytes;
    Pass({since, block.Offset, block.Bytes});
    return;
  }

  if (ChangedCodes(*offset.Confirmed, block.Bytes) <= kAtOnce) {
    if (block.Bytes != *offset.Confirmed) {
      offset.Confirmed = block.Bytes;
      Pass(block);
    }
    return;
  }

  // Nibble by nibble: what both readings show and the confirmed block does not.
  TBlock confirmed = *offset.Confirmed;
  for (std::size_t i = 0; i < confirmed.size(); ++i)
    for (const std::uint8_t mask : {std::uint8_t{0xF0}, std::uint8_t{0x0F}}) {
      const std::uint8_t seen = block.Bytes[i] & mask;
      if ((previous->Bytes[i] & mask) == seen && (confirmed[i] & mask) != seen)
        confirmed[i] = static_cast<std::uint8_t>((confirmed[i] & ~mask) | seen);
    }
  if (confirmed == *offset.Confirmed)
    return;
  offset.Confirmed = confirmed;
  Pass({since, block.Offset, confirmed});
}

void TConfirmer::Link(const Recording::TLinkEntry& event)
{
  if (event.Event != Recording::TLinkEvent::Regained)
    for (TOffset& offset : FOffsets)
      offset.BeforeSilence = offset.Previous.has_value();
  FNext.Link(event);
}

void TConfirmer::PollCount(const Recording::TPollCountEntry& count)
{
  FNext.PollCount(count);
}

void TConfirmer::Discards(const Recording::TDiscardEntry& discards)
{
  FNext.Discards(discards);
}

} // namespace Trace
