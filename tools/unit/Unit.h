// The line unit as seen from its serial line: it takes the monitor's bytes, answers each
// request with its block, paced as a 9600-baud line carries it, and misbehaves on demand.
#pragma once

#include "unit/Clock.h"
#include "unit/Replay.h"
#include "unit/RequestParser.h"
#include "unit/Signalling.h"
#include "unit/Traffic.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

using TMilliseconds = std::chrono::milliseconds;

// Faults counted in replies apply to the Nth, 2Nth, ... reply; 0 turns a fault off. When one
// reply is due for several, dropping wins over garbage, and garbage over a stray byte.
struct TFaults {
  unsigned DropEvery = 0;
  unsigned GarbageEvery = 0;   // the reply is replaced by 1 to 24 random bytes
  unsigned StrayEvery = 0;     // one random byte goes ahead of the reply
  unsigned MisdirectEvery = 0; // the reply carries the block of the offset with bit 3 flipped
  unsigned SplitSize = 0;      // everything sent for a request goes in pieces of this many bytes
  TMilliseconds SplitGap{10};
  // From the start on, every SilenceEvery the unit ignores requests for SilenceFor.
  TMilliseconds SilenceEvery{0};
  TMilliseconds SilenceFor{0};
};

struct TUnitSettings {
  TSignalling Pattern = IdlePattern();
  bool Traffic = false; // live calls instead of Pattern
  TTrafficSettings TrafficSettings;
  // A recording played back instead of Pattern, ReplaySpeed times as fast as it was recorded.
  std::shared_ptr<const TRecordedLine> Replay;
  double ReplaySpeed = 1;
  bool ReplayLoop = false; // start again at the end rather than hold the last state
  std::uint32_t Seed = 1;
  TMilliseconds Delay{0}; // from the end of a request to the start of its reply
  bool FullSpeed = false;
  // Each reply (each piece, when split) reaches the far end whole at its last byte's time, as
  // through a UART with a receive FIFO or a USB adapter, instead of byte by byte.
  bool WholeReplies = false;
  // The monitor's bytes reach the unit at once (a pseudo-terminal) rather than at line speed,
  // so the unit gives each of them its line time before taking a request as complete.
  bool PaceRequests = false;
  TFaults Faults;
};

constexpr unsigned kUnitBaudRate = 9600;

// Start bit, 8 data bits, stop bit.
constexpr std::chrono::nanoseconds kByteTime{10'000'000'000LL / kUnitBaudRate};

using TLog = std::function<void(std::string_view)>;

class TUnit {
public:
  // log receives one line per request and per run of noise; it may be empty.
  TUnit(const TUnitSettings& settings, TTime start, TLog log);

  void Receive(const std::uint8_t* data, std::size_t count, TTime now);

  // When the next byte is due on the line, if one is waiting.
  std::optional<TTime> NextDue() const;

  // Removes and returns every byte due by now, in order.
  std::vector<std::uint8_t> TakeDue(TTime now);

  // The live calls, with Traffic set; else none.
  TTraffic* Traffic() { return FTraffic.get(); }

  // Requests answered so far (dropped ones and garbage not counted); safe to read from another
  // thread while this one serves, as a benchmark does to count each line's polls.
  std::uint64_t Answered() const { return FAnswered.load(std::memory_order_relaxed); }

private:
  struct TScheduledByte {
    TTime Due;
    std::uint8_t Byte;
  };

  void Answer(std::uint8_t offset, TTime now);
  bool Silent(TTime now) const;
  const TSignalling& StateAt(TTime now);
  bool Due(unsigned every) const;
  void Send(const std::vector<std::uint8_t>& bytes, TTime start);
  void LogNoise();

  TUnitSettings FSettings;
  TTime FStart;
  TLog FLog;
  std::unique_ptr<TTraffic> FTraffic;
  std::unique_ptr<TPlayback> FPlayback;
  bool FEndLogged = false;
  std::mt19937 FRandom;
  TRequestParser FParser;
  unsigned FReplies = 0;
  std::atomic<std::uint64_t> FAnswered{0};
  TTime FInboundFreeAt;
  TTime FLineFreeAt;
  std::deque<TScheduledByte> FQueue;
};
