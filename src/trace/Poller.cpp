#include "trace/Poller.h"

#include <algorithm>
#include <cstdio>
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
  FEnding = false;
  FSawEarly = false;
  FQuietBefore = now - FLastByte >= kQuiet;
  FLongestGap = {};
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
  FPause = {};
  FWithoutPause = 0;
  FAskedAgain = false;
  FPrompt = false;
  FRestDue = false;
  FOnwardAfterWait = false;
  Send(0, now);
}

void TPoller::AskOnward(TClock::time_point now)
{
  FStep = TStep::Probing;
  // A block once named as not answered is still asked twice: a unit that drops every other
  // request would otherwise never be asked it at the right turn.
  const bool again = !FAskedAgain;
  FAskedAgain = again;
  Send(again ? FIndex : (FIndex + 1) % Protocol::kBlockOffsets.size(), now);
}

// Nothing came for the request but, maybe, bytes too early to be its answer: those are a
// reply discarded as out of step (a unit that answers faster than the line carries, or noise
// alone). A block asked twice and not answered at all while others are is one that the unit
// does not answer.
void TPoller::NoAnswer(TClock::time_point now)
{
  if (FSawEarly && FStep == TStep::Probing && FQuietBefore) {
    ++FOutOfStep;
    ++FUnreported.OutOfStep;
    Discarded(now);
  } else if (FAskedAgain && FTakenSinceProbe > 0) {
    FUnanswered[FIndex] = true;
  }
  FCareful = true;
  FCleanInARow = 0;
  AskOnward(now);
}

void TPoller::Arrival(const std::uint8_t* data, std::size_t count, TClock::time_point now)
{
  Bytes(data, count, now);
  TellFault(now);
}

void TPoller::Bytes(const std::uint8_t* data, std::size_t count, TClock::time_point now)
{
  if (FFailed || count == 0)
    return;
  const TClock::duration gap = now - FLastByte;
  FLastSign = now;
  FLastByte = now;
  if (FLink == TLink::Down)
    FSink.Link({Micros(now), Recording::TLinkEvent::Regained, {}});
  FLink = TLink::Up;

  if (FStep == TStep::Waiting) {
    FRestDue = false;
    return;
  }
  if (now - FRequestAt < kEarly) {
    FSawEarly = true;
    if (FCount == 0 && FEarlyInARow < kEarlyBeforeTrouble)
      ++FEarlyInARow;
    // The line was quiet before a request asked on its own: these bytes are no tail of a reply
    // before it but noise on the request or a unit that answers faster than the line carries.
    // They are no part of the answer, which may still come after them.
    if (FStep == TStep::Probing && FQuietBefore) {
      // Again and again: noise on each request, not a burst that happened to meet one.
      if (FNoisyInARow != 0) {
        FCareful = true;
        FCleanInARow = 0;
      }
      return;
    }
    // The tail of the reply just taken, which was longer than 8 bytes: the blocks taken may be
    // shifted, the answer to the request just written is still to come. Again and again, the
    // unit's answers are not what they seem: their length is found out alone.
    if (FStep == TStep::InStep && ++FDropsInARow < kDropsBeforeProbing)
      Drop(now, 0);
    else
      OutOfStepNow(now);
    return;
  }
  if (FEnding)
    return;
  const std::size_t before = FCount;
  // The line took a byte time for each byte that came: of the gap before them, only the rest was
  // silence. A loaded machine that reads late sees a gap, but no more silence in it.
  if (before != 0)
    FLongestGap = std::max(FLongestGap, gap - std::chrono::duration_cast<TClock::duration>(
                                                  kByteTime * static_cast<long>(count)));
  for (std::size_t i = 0; i < count && FCount + i < FReply.size(); ++i)
    FReply[FCount + i] = data[i];
  FCount += count;
  ++FPieces;
  if (before < Protocol::kReplySize && FCount >= Protocol::kReplySize) {
    FCompletedAt = now;
    if (now - FRequestAt < kReplyEarliest && FEarlyInARow < kEarlyBeforeTrouble)
      ++FEarlyInARow;
    // Only a reply read as it came shows how the unit hands its bytes over.
    if (FReadAt == TClock::time_point::min())
      FPiecewise = FPieces > 1;
  }
  if (FStep == TStep::Probing || FCount < Protocol::kReplySize)
    return;
  if (FStep == TStep::InStep && before == Protocol::kReplySize &&
      ++FDropsInARow < kDropsBeforeProbing) {
    // The rest of a longer answer, come while its 8 bytes waited for quiet (Settles).
    Drop(now, 1);
    FEnding = true;
    return;
  }
  if (FCount > Protocol::kReplySize || !FitsRequest(now)) {
    OutOfStepNow(now);
    return;
  }
  if (!Settles())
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
  if (FLongestGap >= kQuiet / 2)
    FPausing = true;
  if (FLongestGap >= kEarly)
    FWithoutPause = 0;
  else if (++FWithoutPause >= kPauseMemory)
    FPause = {};
  FPause = Pause();
  ++FTakenSinceProbe;
  FTakenSinceUp = true;
  FUnanswered[FIndex] = false;
  FWrongNow = false;
  if (FTailChecks != 0)
    --FTailChecks;
  // A reply in time: bytes too soon before it were noise, not a unit that answers too fast.
  FEarlyInARow = 0;
  FNoisyInARow = FSawEarly ? std::min(FNoisyInARow + 1, kEarlyBeforeTrouble) : 0;
  FCleanInARow = FSawEarly || FAskedAgain ? 0 : FCleanInARow + 1;
  if (FCleanInARow >= kCarefulReplies)
    FCareful = false;
  FAskedAgain = false;
  // Once prompt, a unit stays so until a silence: a reply slowed by a busy machine does not
  // make it a late one.
  FPrompt = FPrompt || completed - FRequestAt <= kPrompt;
  FStep = FCareful ? TStep::Probing : TStep::InStep;
  Send((FIndex + 1) % Protocol::kBlockOffsets.size(), now);
}

void TPoller::Drop(TClock::time_point now, std::uint64_t inDoubt)
{
  const std::uint64_t count = FHeld.size() + inDoubt;
  FHeld.clear();
  PassDue();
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

void TPoller::AwaitRest(bool onward)
{
  FStep = TStep::Waiting;
  FReadAt = TClock::time_point::min();
  FCount = 0;
  FRestDue = true;
  FOnwardAfterWait = onward;
}

bool TPoller::AwaitsQuiet() const
{
  return FStep == TStep::Waiting || FCount > 0;
}

// An answer is judged once the line has been quiet after it. One too short is judged no sooner
// than it could still be completed in time: a unit that pauses within a reply has not answered
// short. From a unit seen to pause so, a whole answer waits as long, for what the line brings
// after it: its first 8 bytes may be the end of a reply before and the start of its own.
TClock::time_point TPoller::QuietAt() const
{
  if (FStep == TStep::InStep && FCount >= Protocol::kReplySize)
    return FLastByte + Pause() + kEarly; // a whole reply from a unit that pauses (Settles)
  if (FStep == TStep::Waiting)
    return FLastByte + (FRestDue ? TClock::duration(kRestLatest) : TClock::duration(kQuiet));
  const TClock::time_point quiet = FLastByte + kQuiet;
  if (FCount >= Protocol::kReplySize && !FPausing)
    return quiet;
  return std::max(quiet, FRequestAt + kReplyLatest);
}

void TPoller::Quiet(TClock::time_point now)
{
  if (std::exchange(FEnding, false)) {
    Send((FIndex + 1) % Protocol::kBlockOffsets.size(), now);
    return;
  }
  if (FStep == TStep::Waiting && std::exchange(FOnwardAfterWait, false)) {
    FRestDue = false;
    AskOnward(now);
    return;
  }
  if (FStep != TStep::Waiting && FCount == Protocol::kReplySize && FitsRequest(FCompletedAt)) {
    Take(FCompletedAt, now);
    return;
  }
  if (FStep == TStep::Probing && FQuietBefore) {
    // Asked on its own after a quiet line: what came belongs to this request alone, and the
    // blocks taken before it stand.
    if (FCount != Protocol::kReplySize) {
      ++FWrongLength;
      ++FUnreported.WrongLength;
      FLastLength = static_cast<unsigned>(std::min<std::size_t>(FCount, 65535));
      FUnreported.ReplyBytes = FLastLength;
      FWrongNow = true;
    } else {
      ++FOutOfStep;
      ++FUnreported.OutOfStep;
    }
    Discarded(now);
    if (FCount < Protocol::kReplySize) {
      AwaitRest(true);
    } else {
      FCount = 0;
      AskOnward(now);
    }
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
    if (FCount < Protocol::kReplySize) {
      AwaitRest(false);
      return;
    }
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
  FCountsDue.push_back(FUnreported);
  FUnreported = {};
  FLastReport = now;
  PassDue();
}

void TPoller::SettleOne()
{
  ++FBlocks;
  FDropsInARow = 0;
  FEarlyInARow = 0;
  const Recording::TBlockEntry block = FHeld.front();
  FHeld.pop_front();
  FSink.Block(block);
  PassDue();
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

bool TPoller::AwaitsAnswer() const
{
  // Bytes too early for a request sent on a quiet line: the unit answers, too soon to be taken.
  return FStep != TStep::Waiting && FCount == 0 && !FFailed &&
         (FPrompt || (FSawEarly && FQuietBefore));
}

TClock::time_point TPoller::NextDue() const
{
  const TClock::time_point due = std::min(FLastSign + kSilence, FNextCount);
  if (AwaitsQuiet())
    return std::min(due, QuietAt());
  return AwaitsAnswer() ? std::min(due, FRequestAt + kNoAnswer) : due;
}

void TPoller::Tick(TClock::time_point now)
{
  if (FFailed)
    return;
  Due(now);
  TellFault(now);
}

void TPoller::Due(TClock::time_point now)
{
  if (now >= FNextCount)
    CountDue(now);
  if (now - FLastSign >= kSilence) {
    FTakenSinceUp = false;
    Settle(now);
    FLastSign = now;
    // The request goes out first: when the port has failed, that is the event, not a silence.
    Probe(now);
    if (FLink != TLink::Down)
      FSink.Link({Micros(now), Recording::TLinkEvent::Lost, {}});
    FLink = TLink::Down;
    return;
  }
  if (AwaitsQuiet() && now >= QuietAt())
    Quiet(now);
  else if (AwaitsAnswer() && now >= FRequestAt + kNoAnswer)
    NoAnswer(now);
}

std::string TPoller::Trouble() const
{
  if (std::string fault = Fault(); !fault.empty())
    return fault;
  if (FWrongNow)
    return "the unit answers with " + std::to_string(FLastLength) + " bytes, not 8";
  return {};
}

void TPoller::TellFault(TClock::time_point now)
{
  const unsigned key = FaultKey();
  if (key != FSeenFault) {
    FSeenFault = key;
    FSeenFaultSince = now;
  }
  if (key == FToldFault || now - FSeenFaultSince < kFaultLasts)
    return;
  FToldFault = key;
  // A fault found meanwhile takes the place of one still waiting: only the latest is so.
  FFaultDue = Recording::TLinkEntry{Micros(now), Recording::TLinkEvent::UnitFault, Fault()};
  PassDue();
}

void TPoller::PassDue()
{
  const auto due = [this](std::int64_t timeUs) {
    return FHeld.empty() || FHeld.front().TimeUs >= timeUs;
  };
  while (!FCountsDue.empty()) {
    if (const auto* discards = std::get_if<Recording::TDiscardEntry>(&FCountsDue.front())) {
      if (!due(discards->TimeUs))
        break;
      FSink.Discards(*discards);
    } else {
      // It counts the blocks that went on before it, those held back at its time among them.
      auto count = std::get<Recording::TPollCountEntry>(FCountsDue.front());
      if (!due(count.TimeUs))
        break;
      count.Blocks = FBlocks - FBlocksCounted;
      FBlocksCounted = FBlocks;
      FSink.PollCount(count);
    }
    FCountsDue.pop_front();
  }
  if (FFaultDue && due(FFaultDue->TimeUs))
    FSink.Link(*std::exchange(FFaultDue, std::nullopt));
}

unsigned TPoller::FaultKey() const
{
  unsigned blocks = 0;
  for (std::size_t i = 0; i < FUnanswered.size(); ++i)
    blocks |= FUnanswered[i] ? 1u << i : 0u;
  if (blocks != 0)
    return blocks;
  if (FEarlyInARow >= kEarlyBeforeTrouble)
    return 1u << 4;
  return FNoisyInARow >= kEarlyBeforeTrouble ? 1u << 5 : 0u;
}

std::string TPoller::Fault() const
{
  std::string blocks;
  for (std::size_t i = 0; i < FUnanswered.size(); ++i)
    if (FUnanswered[i]) {
      char offset[4];
      std::snprintf(offset, sizeof offset, "%02X", Protocol::kBlockOffsets[i]);
      blocks += (blocks.empty() ? "" : ", ") + std::string(offset);
    }
  if (!blocks.empty())
    return "the unit does not answer block" + std::string(blocks.size() > 2 ? "s " : " ") + blocks;
  if (FEarlyInARow >= kEarlyBeforeTrouble)
    return "bytes come sooner after each request than a reply at 9600 baud can: a unit that "
           "answers too fast, or noise on each request";
  if (FNoisyInARow >= kEarlyBeforeTrouble)
    return "noise comes before every reply: replies are asked for one at a time";
  return {};
}

void TPoller::CountDue(TClock::time_point now)
{
  ReportDiscards(now);
  FCountsDue.push_back(Recording::TPollCountEntry{Micros(now), 0});
  PassDue();
  while (FNextCount <= now)
    FNextCount += kPollCountPeriod;
}

void TPoller::CountPolls(TClock::time_point now)
{
  // What was counted goes on now, with the count, before a new file starts: the blocks still held
  // back are later than it only by the replies they wait for.
  ReportDiscards(now);
  // A minute's count still due is merged into this one.
  for (const auto& due : FCountsDue)
    if (const auto* discards = std::get_if<Recording::TDiscardEntry>(&due))
      FSink.Discards(*discards);
  FCountsDue.clear();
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
  FTakenSinceUp = false;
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
  Finish();
  FOffsets = {};
  FLastReportUs.reset();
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

// A reply one byte late or early by the framing: its bytes are the block's own, one place on.
bool Shifted(const TBlock& block, const TBlock& reading)
{
  return std::equal(block.begin(), block.end() - 1, reading.begin() + 1) ||
         std::equal(block.begin() + 1, block.end(), reading.begin());
}

} // namespace

void TConfirmer::Block(const Recording::TBlockEntry& block)
{
  if (!Protocol::IsBlockOffset(block.Offset))
    return;
  Expire(block.TimeUs);
  TOffset& offset = FOffsets[block.Offset / 8];
  if (offset.Waiting)
    Decide(offset, block);
  const std::optional<Recording::TBlockEntry> previous = std::move(offset.Previous);
  const bool acrossSilence = std::exchange(offset.BeforeSilence, false);
  offset.Previous = block;
  Evaluate(offset, block, previous, acrossSilence);
  // Read, whatever it confirmed: the line is known up to here.
  Put(TPolled{block.TimeUs, offset.Confirmed == block.Bytes});
  Flush();
}

bool TConfirmer::ShowsAnother(const TOffset& offset, const TBlock& bytes) const
{
  for (const TOffset& other : FOffsets)
    if (&other != &offset && ((other.Confirmed && *other.Confirmed == bytes) ||
                              (other.Previous && other.Previous->Bytes == bytes)))
      return true;
  return false;
}

void TConfirmer::Evaluate(TOffset& offset, const Recording::TBlockEntry& block,
                          const std::optional<Recording::TBlockEntry>& previous, bool acrossSilence)
{
  if (!offset.Confirmed) {
    // Two equal readings on both sides of a silence: confirmed, from the second on.
    if (acrossSilence && previous && previous->Bytes == block.Bytes) {
      offset.Confirmed = block.Bytes;
      Put(block);
    } else {
      Wait(offset, TDoubt::Initial);
    }
    return;
  }
  const unsigned changed = ChangedCodes(*offset.Confirmed, block.Bytes);
  if (changed == 0)
    return;
  if (ShowsAnother(offset, block.Bytes)) {
    Wait(offset, TDoubt::Misdirected);
    return;
  }
  if (Shifted(*offset.Confirmed, block.Bytes)) {
    Wait(offset, TDoubt::Shifted);
    return;
  }
  if (changed <= kAtOnce) {
    offset.Confirmed = block.Bytes;
    Put(block);
    return;
  }
  if (!acrossSilence || !previous) {
    Wait(offset, TDoubt::Many);
    return;
  }
  // Of a reading before the silence and this one, the codes that both show go on now; the
  // change is not dated before the silence that the log has already told.
  TBlock confirmed = *offset.Confirmed;
  for (std::size_t i = 0; i < confirmed.size(); ++i)
    for (const std::uint8_t mask : {std::uint8_t{0xF0}, std::uint8_t{0x0F}}) {
      const std::uint8_t seen = block.Bytes[i] & mask;
      if ((previous->Bytes[i] & mask) == seen && (confirmed[i] & mask) != seen)
        confirmed[i] = static_cast<std::uint8_t>((confirmed[i] & ~mask) | seen);
    }
  if (confirmed != *offset.Confirmed) {
    offset.Confirmed = confirmed;
    Put(Recording::TBlockEntry{block.TimeUs, block.Offset, confirmed});
  }
  if (confirmed != block.Bytes)
    Wait(offset, TDoubt::Many);
}

void TConfirmer::Wait(TOffset& offset, TDoubt doubt)
{
  Put(TWaiting{});
  offset.Waiting = &FQueue.back();
  offset.Doubt = doubt;
}

// The reading that waited (offset.Previous) goes on in its place, dated from itself, for what
// the next one shows too.
void TConfirmer::Decide(TOffset& offset, const Recording::TBlockEntry& next)
{
  const Recording::TBlockEntry& waited = *offset.Previous;
  TItem& place = *std::exchange(offset.Waiting, nullptr);
  place = std::monostate{};
  if (offset.Doubt != TDoubt::Many) {
    if (waited.Bytes != next.Bytes) {
      if (offset.Doubt != TDoubt::Initial)
        CountUnplaced(next.TimeUs);
      return;
    }
    offset.Confirmed = waited.Bytes;
    place = waited;
    return;
  }
  // Nibble by nibble: what both readings show and the confirmed block does not.
  TBlock confirmed = *offset.Confirmed;
  for (std::size_t i = 0; i < confirmed.size(); ++i)
    for (const std::uint8_t mask : {std::uint8_t{0xF0}, std::uint8_t{0x0F}}) {
      const std::uint8_t seen = next.Bytes[i] & mask;
      if ((waited.Bytes[i] & mask) == seen && (confirmed[i] & mask) != seen)
        confirmed[i] = static_cast<std::uint8_t>((confirmed[i] & ~mask) | seen);
    }
  if (confirmed == *offset.Confirmed) {
    // Nothing of it came again: a reply that cannot be placed (a misdirected one that carries
    // another block's content before that content is known), discarded and counted.
    CountUnplaced(next.TimeUs);
    return;
  }
  offset.Confirmed = confirmed;
  place = Recording::TBlockEntry{waited.TimeUs, waited.Offset, confirmed};
}

void TConfirmer::Undecided(TOffset& offset)
{
  if (!offset.Waiting)
    return;
  *std::exchange(offset.Waiting, nullptr) = std::monostate{};
  if (offset.Doubt == TDoubt::Misdirected || offset.Doubt == TDoubt::Shifted)
    CountUnplaced(offset.Previous->TimeUs);
}

// A block whose replies stopped coming while the others still come decides nothing.
void TConfirmer::Expire(std::int64_t nowUs)
{
  const std::int64_t limit =
      std::chrono::duration_cast<std::chrono::microseconds>(kSilence).count();
  for (TOffset& offset : FOffsets)
    if (offset.Waiting && nowUs - offset.Previous->TimeUs > limit)
      Undecided(offset);
}

// Counted with the poller's discards: at once after a clean minute, else with the next count.
void TConfirmer::CountUnplaced(std::int64_t timeUs)
{
  ++FUnplaced;
  ++FUnreported;
  const std::int64_t minute =
      std::chrono::duration_cast<std::chrono::microseconds>(kPollCountPeriod).count();
  if (!FLastReportUs || timeUs - *FLastReportUs >= minute)
    Put(Recording::TDiscardEntry{timeUs, 0, 0, 0});
}

void TConfirmer::Put(TItem item)
{
  FQueue.push_back(std::move(item));
}

void TConfirmer::Flush()
{
  while (!FQueue.empty() && !std::holds_alternative<TWaiting>(FQueue.front())) {
    TItem item = std::move(FQueue.front());
    FQueue.pop_front();
    if (const auto* block = std::get_if<Recording::TBlockEntry>(&item)) {
      FNext.Block(*block);
    } else if (const auto* polled = std::get_if<TPolled>(&item)) {
      FFollowing = FFollowing || polled->Confirms;
      FNext.Polled(polled->TimeUs);
    } else if (const auto* event = std::get_if<Recording::TLinkEntry>(&item)) {
      if (event->Event == Recording::TLinkEvent::Lost ||
          event->Event == Recording::TLinkEvent::PortFailed)
        FFollowing = false;
      FNext.Link(*event);
    } else if (const auto* count = std::get_if<Recording::TPollCountEntry>(&item)) {
      if (FUnreported != 0)
        FNext.Discards({count->TimeUs, std::exchange(FUnreported, 0), 0, 0});
      FNext.PollCount(*count);
    } else if (auto* discards = std::get_if<Recording::TDiscardEntry>(&item)) {
      // It takes the misdirected readings counted until it goes on.
      discards->OutOfStep += std::exchange(FUnreported, 0);
      if (discards->OutOfStep != 0 || discards->WrongLength != 0) {
        FLastReportUs = discards->TimeUs;
        FNext.Discards(*discards);
      }
    }
  }
}

void TConfirmer::Link(const Recording::TLinkEntry& event)
{
  if (event.Event == Recording::TLinkEvent::Lost ||
      event.Event == Recording::TLinkEvent::PortFailed)
    for (TOffset& offset : FOffsets) {
      Undecided(offset);
      offset.BeforeSilence = offset.Previous.has_value();
    }
  Put(event);
  Flush();
}

void TConfirmer::Polled(std::int64_t timeUs)
{
  Put(TPolled{timeUs});
  Flush();
}

void TConfirmer::PollCount(const Recording::TPollCountEntry& count)
{
  Put(count);
  Flush();
}

void TConfirmer::Discards(const Recording::TDiscardEntry& discards)
{
  Put(discards);
  Flush();
}

void TConfirmer::Finish()
{
  for (TOffset& offset : FOffsets)
    Undecided(offset);
  Flush();
}

} // namespace Trace
