// Drives the trace's poller with arbitrary arrivals of bytes at arbitrary times against the
// requests it writes, and checks what a recorded block must always be: the 8 bytes that came
// for one request of its offset, none before and none after, ending at the block's time. Bytes
// within kEarly of a request count with the request before it, as the tail of its reply, unless
// the line was quiet for kQuiet when the request went out: then they are noise and belong to no
// reply. A reply's end is known only by the quiet after it: the next bytes on the same port come
// no sooner than kEarly after the block's last, and from a block whose own bytes came with a
// silence of kEarly or more between them (a gap less the line time of the bytes after it: a reply
// that pauses so may go on after as long a pause), after a longer silence (kQuiet - kEarly at
// most).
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
  TClock::time_point Last;   // arrival of the last byte
  TClock::duration Pause{};  // the longest silence between two arrivals of its bytes
  std::size_t LastIndex = 0; // of its last arrival, in Arrivals
  bool QuietBefore = false;  // the line was quiet for kQuiet when the request went out
};

// What reached the port, in order; a failure of the port ends what a block's quiet can depend on.
struct TArrival {
  TClock::time_point Time;
  std::size_t Count = 0;
  bool Failure = false;
};

class TChecker : public Trace::TBlockSink {
public:
  explicit TChecker(TClock::time_point start) : LastArrival(start), FStart(start) {}

  void Written(std::uint8_t offset, TClock::time_point now)
  {
    Windows.push_back({offset, now, {}, now, {}, 0, now - LastArrival >= Trace::kQuiet});
  }
  void Arrived(const std::uint8_t* data, std::size_t count, TClock::time_point now)
  {
    LastArrival = now;
    if (Windows.empty())
      return;
    if (now - Windows.back().Written < Trace::kEarly && Windows.back().QuietBefore) {
      Arrivals.push_back({now, count}); // noise on the request: it still ends a quiet
      return;
    }
    // Too soon after the last request to answer it: the tail of the reply before.
    std::size_t index = Windows.size() - 1;
    if (index > 0 && now - Windows[index].Written < Trace::kEarly)
      --index;
    TWindow& window = Windows[index];
    // The silence before these bytes: the gap less the line time of the bytes it brought.
    if (!window.Bytes.empty())
      window.Pause = std::max(window.Pause, now - window.Last - Line(count));
    window.Bytes.insert(window.Bytes.end(), data, data + count);
    window.Last = now;
    window.LastIndex = Arrivals.size();
    Arrivals.push_back({now, count});
  }
  void Failed(TClock::time_point now) { Arrivals.push_back({now, 0, true}); }
  // What the line takes to carry count bytes.
  static TClock::duration Line(std::size_t count)
  {
    return std::chrono::duration_cast<TClock::duration>(Trace::kByteTime *
                                                        static_cast<long>(count));
  }

  void Session(const Recording::TSessionHeader&) override {}
  void Link(const Recording::TLinkEntry&) override {}
  void Block(const Recording::TBlockEntry& block) override { Blocks.push_back(block); }

  // Each block against the windows; called once every block's window is closed.
  void Check() const
  {
    for (const Recording::TBlockEntry& block : Blocks) {
      const TWindow* found = nullptr;
      for (std::size_t i = 0; i < Windows.size() && !found; ++i) {
        const TWindow& window = Windows[i];
        if (window.Offset == block.Offset && window.Bytes.size() == block.Bytes.size() &&
            std::equal(block.Bytes.begin(), block.Bytes.end(), window.Bytes.begin()) &&
            Micros(window.Last) == block.TimeUs)
          found = &window;
      }
      if (!found)
        Fail(block, "is no whole reply to a request for it");
      if (found->LastIndex + 1 < Arrivals.size() && !Arrivals[found->LastIndex + 1].Failure) {
        const TArrival& next = Arrivals[found->LastIndex + 1];
        const TClock::duration silence = next.Time - found->Last - Line(next.Count);
        if (next.Time - found->Last < Trace::kEarly ||
            (found->Pause >= Trace::kEarly &&
             silence <= std::min<TClock::duration>(found->Pause, Trace::kQuiet - Trace::kEarly)))
          Fail(block,
               "is followed sooner than a pause within it: it may be a longer reply's start");
      }
    }
  }

  std::vector<TWindow> Windows;
  std::vector<TArrival> Arrivals;
  TClock::time_point LastArrival; // of any byte read, or of the last start of the poller
  std::vector<Recording::TBlockEntry> Blocks;

private:
  [[noreturn]] static void Fail(const Recording::TBlockEntry& block, const char* what)
  {
    std::fprintf(stderr, "block %02X at %lld us %s\n", block.Offset,
                 static_cast<long long>(block.TimeUs), what);
    std::abort();
  }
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
        checker.Failed(now);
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
