#include "trace/Poller.h"

#include <utility>

namespace Trace {

TPoller::TPoller(TBlockSink& sink, TWrite write, TClock::time_point start)
    : FSink(sink), FWrite(std::move(write)), FStart(start), FRequestAt(start), FLastSign(start),
      FNextCount(start + kPollCountPeriod)
{}

std::int64_t TPoller::Micros(TClock::time_point time) const
{
  return std::chrono::duration_cast<std::chrono::microseconds>(time - FStart).count();
}

void TPoller::Start(TClock::time_point now)
{
  FLastSign = now;
  Send(0, now);
}

void TPoller::Send(unsigned index, TClock::time_point now)
{
  FIndex = index;
  FCount = 0;
  FRequestAt = now;
  FWrite(Protocol::RequestFor(Protocol::kBlockOffsets[index]));
}

void TPoller::Arrival(const std::uint8_t* data, std::size_t count, TClock::time_point now)
{
  if (FFailed || count == 0)
    return;
  FLastSign = now;
  if (FLink == TLink::Down)
    FSink.Link({Micros(now), Recording::TLinkEvent::Regained, {}});
  FLink = TLink::Up;

  // A unit that is not held to the line's pace may answer at once, but only with a whole reply.
  const bool wholeReply = FCount == 0 && count == Protocol::kReplySize;
  if (now - FRequestAt < kEarly && !wholeReply) {
    FHeld.clear();
    return;
  }

  for (std::size_t i = 0; i < count && FCount + i < FReply.size(); ++i)
    FReply[FCount + i] = data[i];
  const unsigned total = FCount + static_cast<unsigned>(count);
  // The count wraps as the monitor's does: a babbling unit can bring it back to exactly 8.
  FCount = static_cast<std::uint8_t>(total);
  if (total > Protocol::kReplySize && total - count < Protocol::kReplySize + 1)
    FHeld.clear(); // more than a reply: one before may have lent it a byte
  if (FCount != Protocol::kReplySize)
    return;
  if (FHeld.size() == kHeldBlocks)
    SettleOne();
  FHeld.push_back({Micros(now), Protocol::kBlockOffsets[FIndex], FReply});
  Send((FIndex + 1) % Protocol::kBlockOffsets.size(), now);
}

void TPoller::SettleOne()
{
  ++FBlocks;
  const Recording::TBlockEntry block = FHeld.front();
  FHeld.pop_front();
  FSink.Block(block);
}

void TPoller::Settle()
{
  while (!FHeld.empty())
    SettleOne();
}

TClock::time_point TPoller::NextDue() const
{
  return std::min(FLastSign + kSilence, FNextCount);
}

void TPoller::Tick(TClock::time_point now)
{
  if (FFailed)
    return;
  if (now >= FNextCount)
    CountPolls(now);
  if (now - FLastSign < kSilence)
    return;
  Settle();
  FLastSign = now;
  // The request goes out first: when the port has failed, that is the event, not a silence.
  Send(0, now);
  if (FLink != TLink::Down)
    FSink.Link({Micros(now), Recording::TLinkEvent::Lost, {}});
  FLink = TLink::Down;
}

void TPoller::CountPolls(TClock::time_point now)
{
  FSink.PollCount({Micros(now), FBlocks - FBlocksCounted});
  FBlocksCounted = FBlocks;
  while (FNextCount <= now)
    FNextCount += kPollCountPeriod;
}

void TPoller::PortFailed(const std::string& detail, TClock::time_point now)
{
  if (FFailed)
    return;
  Settle();
  FFailed = true;
  FLink = TLink::Down;
  FSink.Link({Micros(now), Recording::TLinkEvent::PortFailed, detail});
}

void TPoller::Resume(TClock::time_point now)
{
  FFailed = false;
  FLastSign = now;
  Send(0, now);
}

void TPoller::Finish(TClock::time_point now)
{
  Settle();
  if (FBlocks != FBlocksCounted)
    CountPolls(now);
}

void TConfirmer::Session(const Recording::TSessionHeader& header)
{
  FOffsets = {};
  FNext.Session(header);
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
  // Read, whatever it confirmed: the line is known up to here.
  FNext.Polled(block.TimeUs);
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
    FNext.Block({since, block.Offset, block.Bytes});
    return;
  }

  if (ChangedCodes(*offset.Confirmed, block.Bytes) <= kAtOnce) {
    if (block.Bytes != *offset.Confirmed) {
      offset.Confirmed = block.Bytes;
      FNext.Block(block);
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
  FNext.Block({since, block.Offset, confirmed});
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

} // namespace Trace
