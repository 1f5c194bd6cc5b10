// The trace's side of the exchange with the unit: the cycle of four requests, the assembly of
// 8-byte replies from the bytes that arrive, and the watchdog that restarts the cycle when the
// unit falls silent. No I/O of its own: the caller writes the requests and feeds the arrivals,
// so the same logic runs on the serial link and in the tests.
#pragma once

#include "trace/Sinks.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

namespace Trace {

using TClock = std::chrono::steady_clock;

// Nothing for this long after the last byte: the unit counts as silent and the cycle restarts.
constexpr std::chrono::milliseconds kSilence{1500};
// How often the count of polled blocks goes to the sink.
constexpr std::chrono::minutes kPollCountPeriod{1};
// A 4-byte request and the first byte of its answer take 5.2 ms at 9600 baud, 10 bits a byte.
// Bytes that come sooner after a request are the tail of an earlier answer.
constexpr std::chrono::microseconds kEarly{5000};
// How many complete blocks wait for what follows them before they go on. A stray byte shifts
// the reply it came with; when the reply's last byte is late, the shift carries into the next
// block too, and the byte that gives it away comes only after that one.
constexpr std::size_t kHeldBlocks = 2;

class TPoller {
public:
  // Writes one request; throws EComPortError when the port refuses it.
  using TWrite = std::function<void(const Protocol::TRequest&)>;

  TPoller(TBlockSink& sink, TWrite write, TClock::time_point start);

  // Writes the first request at once rather than after a first silence.
  void Start(TClock::time_point now);

  // Bytes as they arrived, count at least 1. The reply is the first 8 bytes counted since the
  // request; when the count is exactly 8 the block is taken and the next request written. The
  // last kHeldBlocks blocks are held back until the ones after them are complete, the watchdog
  // fires or the session ends, and dropped when what follows shows that they may have been framed
  // wrongly (a stray byte ahead of a reply, or a longer answer): bytes that come too early for
  // the request (kEarly), which are not counted for it, or more than 8 bytes for a request.
  void Arrival(const std::uint8_t* data, std::size_t count, TClock::time_point now);

  // When Tick must run next.
  TClock::time_point NextDue() const;
  // The watchdog: after kSilence without a byte the link counts as lost (once per silence) and
  // the cycle restarts at block 0x00; every kPollCountPeriod the count of blocks goes out.
  void Tick(TClock::time_point now);

  // The port failed: the link event goes out, with detail, and nothing more is polled.
  void PortFailed(const std::string& detail, TClock::time_point now);
  // A port again after PortFailed: the cycle starts over at block 0x00; the first byte that
  // comes regains the link.
  void Resume(TClock::time_point now);
  // The count of blocks polled since the last one goes out now, as before a recording moves to
  // a new file, so that each file counts its own; the next comes at its usual minute.
  void CountPolls(TClock::time_point now);
  // Hands over the block still held back, if no byte disowned it.
  void Finish(TClock::time_point now);

  std::uint64_t Blocks() const { return FBlocks; }
  bool LinkUp() const { return FLink == TLink::Up; }

private:
  enum class TLink { Unknown, Up, Down };

  void Send(unsigned index, TClock::time_point now);
  void SettleOne();
  void Settle();
  std::int64_t Micros(TClock::time_point time) const;

  TBlockSink& FSink;
  TWrite FWrite;
  TClock::time_point FStart;

  unsigned FIndex = 0; // of the request outstanding, in Protocol::kBlockOffsets
  std::uint8_t FCount = 0;
  TBlock FReply{};
  TClock::time_point FRequestAt;
  TClock::time_point FLastSign;             // the last byte, or the last restart of the cycle
  std::deque<Recording::TBlockEntry> FHeld; // oldest first, at most kHeldBlocks
  TLink FLink = TLink::Unknown;
  bool FFailed = false;

  std::uint64_t FBlocks = 0;
  std::uint64_t FBlocksCounted = 0;
  TClock::time_point FNextCount;
};

// Passes on the codes that the unit holds, not what a disturbed serial line makes of them. The
// first block of an offset goes on when two readings in a row are equal. After that, a reading
// that changes at most kAtOnce codes of its block goes on at once: a bit that flips on the E1
// line for a moment is a glitch worth seeing. One that changes more is what garbage of exactly
// eight bytes or a reply framed wrongly looks like; of it, only the codes that the next reading
// of the offset shows too go on, dated from the first of the two. Two readings on both sides of
// a silence are in a row too (a unit that drops a reply now and then must not hide the blocks
// after it for good), but what they confirm dates from the second.
constexpr unsigned kAtOnce = 2;

class TConfirmer : public TBlockSink {
public:
  explicit TConfirmer(TBlockSink& next) : FNext(next) {}

  void Session(const Recording::TSessionHeader& header) override;
  void Block(const Recording::TBlockEntry& block) override;
  void Link(const Recording::TLinkEntry& event) override;
  void PollCount(const Recording::TPollCountEntry& count) override;
  void Polled(std::int64_t timeUs) override { FNext.Polled(timeUs); }

private:
  void Confirm(const Recording::TBlockEntry& block);

  struct TOffset {
    std::optional<TBlock> Confirmed;
    std::optional<Recording::TBlockEntry> Previous;
    bool BeforeSilence = false; // Previous came before the last silence
  };

  TBlockSink& FNext;
  std::array<TOffset, 4> FOffsets;
};

} // namespace Trace
