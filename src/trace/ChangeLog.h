// From blocks to the change log: which code of which timeslot and direction changed when,
// with frame 0 told as multiframe alignment and distant alarm rather than as codes.
#pragma once

#include "trace/Sinks.h"

#include <array>
#include <vector>

namespace Trace {

// Timeslot 0 of frame 0 carries the multiframe alignment pattern; bit y of timeslot 16's
// x y x x (bit b of the code) the distant multiframe alarm.
constexpr std::uint8_t kAlignmentPattern = 0x0;
constexpr std::uint8_t kDistantAlarmBit = 0x4;

// "3 out of step, 40 of the wrong length (9 bytes, not 8)".
std::string DiscardDetail(const Recording::TDiscardEntry& entry);

class TChangeLog : public TBlockSink {
public:
  explicit TChangeLog(TLogSink& sink) : FSink(sink) {}

  // A session starts afresh: its first block of each offset gives the initial codes. The
  // sessions are numbered from 1 in the order they come, as a recording holds them.
  void Session(const Recording::TSessionHeader& header) override;
  // The first block of each offset in a session gives one Initial event per timeslot, and the
  // lost alignment or the alarm when it shows them; they wait until the four blocks are known
  // and then go out together, dated then, in timeslot order (receive before transmit). Anything
  // else that happens first (a change, a link event, the end) lets out those known so far, dated
  // at it; kLongestWaitUs after the first block they go out dated then. Later blocks give one event
  // per change. The codes outlive a silence of the unit, so a silence never reads as a change.
  void Block(const Recording::TBlockEntry& block) override;
  void Link(const Recording::TLinkEntry& event) override;
  // Replies discarded: one line that counts them, never a change.
  void Discards(const Recording::TDiscardEntry& entry) override;
  // Polls and poll counts move the log's clock on.
  void PollCount(const Recording::TPollCountEntry& count) override;
  void Polled(std::int64_t timeUs) override;
  // The end of the log: the initial codes still waiting go out.
  void Finish();

private:
  TLogEvent At(TEventKind kind, std::int64_t timeUs) const;
  void Change(const TLogEvent& base, unsigned timeslot, std::uint8_t oldCode, std::uint8_t newCode);
  void LetOut(std::int64_t timeUs);
  void LetOutOverdue(std::int64_t timeUs);
  static constexpr std::int64_t kLongestWaitUs = 1'000'000;

  TLogSink& FSink;
  std::int64_t FStartUnixUs = 0;
  std::int64_t FLastUs = 0;
  unsigned FSessions = 0;
  TSignalling FCodes;
  std::array<bool, 4> FKnown{};    // per block offset / 8
  std::vector<TLogEvent> FWaiting; // initial codes not yet written
};

} // namespace Trace
