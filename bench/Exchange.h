// The benchmark's side of the line: it plays the unit, answering every request at once or as a
// 9600-baud line would carry the bytes, and times each turnaround of the far end.
#pragma once

#include "Harness.h"
#include "PseudoTerminal.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Bench {

// 10 bits a byte: start bit, 8 data bits, stop bit.
constexpr std::chrono::nanoseconds kByteTime{10'000'000'000LL / 9600};

enum class TPacing {
  FullSpeed, // each reply is written at once
  // Each request and reply takes its time on a 9600-baud line. A UART with a receive FIFO hands
  // the 8-byte reply over in one piece once its last byte is in; without one, every byte is an
  // arrival of its own.
  LineWholeReply,
  LineByteByByte,
  Silent, // requests are read and never answered
};

struct TExchangeLimits {
  std::size_t Blocks = 0;               // stop after this many requests; 0: no limit
  std::chrono::nanoseconds Duration{0}; // stop after this long; 0: no limit
  // One channel's code changes every this many replies, so the display has something to
  // redraw; 0: the codes never change.
  std::size_t RepliesPerChange = 100;
  // Instead: all 16 codes of every reply differ from that block's reply before.
  bool EveryCodeChanges = false;
};

struct TExchangeResult {
  std::size_t Requests = 0;
  std::size_t BadRequests = 0; // not EE 03 71 with the next block offset of the cycle
  std::chrono::nanoseconds Elapsed{0};
  std::optional<Harness::TClock::time_point> FirstRequest;
  // From the last byte of a reply written to the next request read, one per answered request.
  std::vector<std::chrono::nanoseconds> Turnarounds;
  // How late the last byte of each paced reply went out; the benchmark's own share.
  std::vector<std::chrono::nanoseconds> Lateness;
  bool LineFailed = false; // the far end stopped asking for longer than the watchdog allows
  // CPU time of the blocking loop meanwhile; Baseline only.
  std::chrono::nanoseconds LoopCpu{0};
};

// Called after each answered request with the number of requests so far.
using TOnBlock = std::function<void(std::size_t)>;

TExchangeResult Exchange(TestSupport::TPseudoTerminal& pty, TPacing pacing, TExchangeLimits limits,
                         const TOnBlock& onBlock = {});

// The fastest this machine turns a reply around on a pseudo-terminal: a child process on the
// slave that reads each reply and writes the next request with plain blocking calls.
TExchangeResult Baseline(TPacing pacing, TExchangeLimits limits);

} // namespace Bench
