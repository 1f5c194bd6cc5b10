// Drives the trace's poller with arbitrary arrivals of bytes at arbitrary times against the
// requests it writes, and checks what a recorded block must always be: the 8 bytes that came
// for one request of its offset, none before and none after, ending at the block's time. Bytes
// within kEarly of a request count with the request before it, as the tail of its reply, unless
// the line was quiet for kQuiet when the request went out: then they belong to no reply.
//
// The input is a list of steps; the first byte of each says what:
//   0 n b1..bn  n (1 to 16) bytes arrive now
//   1 hi lo     the time moves on by (hi * 256 + lo) * 20 microseconds, ticks and reads on the way
//   2           the port is read (as when the poller asked)
//   3           the port fails; the next step resumes it
#include "trace/Poller.h"

#include "serial/ComPort.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Trace::TClock;

struct TWindow {
  std::uint8_t Offset = 0;
  TClock::time_point Written;
  std::vector<std::uint8_t> Bytes;
  TClock::time_point Last; // arrival of the last byte
  bool QuietBefore = false;
};

class TChecker : public Trace::TBlockSink {
public:
  explicit TChecker(TClock::time_point start) : LastArrival(start), FStart(start) {}

  void Written(std::uint8_t offset, TClock::time_point now)
  {
    Windows.push_back({offset, now, {}, now, now - LastArrival >= Trace::kQuiet});
  }
  void Arrived(const std::uint8_t* data, std::size_t count, TClock::time_point now)
  {
    LastArrival = now;
    if (Windows.empty())
      return;
    if (now - Windows.back().Written < Trace::kEarly && Windows.back().QuietBefore)
      return; // noise on the request
    // Too soon after the last request to answer it: the tail of the reply before.
    std::size_t index = Windows.size() - 1;
    if (index > 0 && now - Windows[index].Written < Trace::kEarly)
      --index;
    TWindow& window = Windows[index];
    window.Bytes.insert(window.Bytes.end(), data, data + count);
    window.Last = now;
  }

  void Session(const Recording::TSessionHeader&) override {}
  void Link(const Recording::TLinkEntry&) override {}
  void Block(const Recording::TBlockEntry& block) override { Blocks.push_back(block); }

  // Each block against the windows; called once every block's window is closed.
  void Check() const
  {
    for (const Recording::TBlockEntry& block : Blocks) {
      bool found = false;
      for (std::size_t i = 0; i < Windows.size() && !found; ++i) {
        const TWindow& window = Windows[i];
        found = window.Offset == block.Offset && window.Bytes.size() == block.Bytes.size() &&
                std::equal(block.Bytes.begin(), block.Bytes.end(), window.Bytes.begin()) &&
                Micros(window.Last) == block.TimeUs;
      }
      if (!found) {
        std::fprintf(stderr, "block %02X at %lld us is no whole reply to a request for it\n",
                     block.Offset, static_cast<long long>(block.TimeUs));
        std::abort();
      }
    }
  }

  std::vector<TWindow> Windows;
  TClock::time_point LastArrival; // of any byte read, or of the last start of the poller
  std::vector<Recording::TBlockEntry> Blocks;

private:
  std::int64_t Micros(TClock::time_point time) const
  {
    return std::chrono::duration_cast<std::chrono::microseconds>(time - FStart).count();
  }

  TClock::time_point FStart;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const TClock::time_point start = TClock::time_point{} + std::chrono::hours(1);
  TClock::time_point now = start;
  TChecker checker(start);
  bool failed = false;
  Trace::TPoller poller(
      checker,
      [&](const Protocol::TRequest& request) {
        if (failed)
          throw EComPortError("gone");
        checker.Written(request[3], now);
      },
      start);
  const auto tick = [&] {
    try {
      if (now >= poller.NextDue())
        poller.Tick(now);
    } catch (const EComPortError&) {
      poller.PortFailed("gone", now);
    }
  };
  poller.Start(now);
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t step = data[i++] % 4;
    if (step == 0 && i < size) {
      const std::size_t wanted = 1 + data[i] % 16;
      ++i;
      const std::size_t count = std::min(wanted, size - i);
      if (count == 0)
        break;
      // A port that failed is not read: what comes meanwhile reaches nobody.
      if (!failed)
        checker.Arrived(data + i, count, now);
      try {
        poller.Arrival(data + i, count, now);
      } catch (const EComPortError&) {
        poller.PortFailed("gone", now);
      }
      i += count;
    } else if (step == 1 && i + 1 < size) {
      const TClock::time_point until =
          now + std::chrono::microseconds((data[i] * 256 + data[i + 1]) * 20);
      i += 2;
      // Every deadline on the way is met, as the engine's loop meets it.
      while (poller.NextDue() <= until) {
        now = std::max(now, poller.NextDue());
        tick();
        if (poller.NextDue() <= now)
          break;
      }
      now = until;
      tick();
    } else if (step == 2) {
      poller.Read(now);
    } else if (step == 3) {
      if (!failed) {
        failed = true;
        poller.PortFailed("gone", now);
      } else {
        failed = false;
        checker.LastArrival = now;
        poller.Resume(now);
      }
    }
  }
  poller.Finish(now);
  checker.Check();
  return 0;
}
