#include "Exchange.h"

#include "serial/LineSettings.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Bench {

namespace {

using Harness::TClock;

constexpr std::uint8_t kRequestHead[] = {0xEE, 0x03, 0x71};
constexpr std::size_t kRequestSize = 4;
constexpr std::size_t kReplySize = 8;
// Several watchdog periods of the monitor (1.5 s each): a monitor that stops asking fails.
constexpr std::chrono::seconds kPatience{5};

// The 32 signalling bytes of both directions: every speech timeslot idle (a b c d = 1 0 0 1),
// frame 0 with the multiframe alignment pattern and the spare and alarm bits 1 0 1 1.
class TSignalling {
public:
  TSignalling()
  {
    FBytes.fill(0x99);
    FBytes[0] = FBytes[16] = 0x0B;
  }

  const std::uint8_t* Block(std::uint8_t offset) const { return FBytes.data() + offset; }

  // Seizes or clears one more receive timeslot, 1 to 15 and 17 to 31 in turn.
  void Change()
  {
    const unsigned timeslot = 1 + FChanges % 30 + (FChanges % 30 >= 15 ? 1 : 0);
    ++FChanges;
    const unsigned frame = timeslot % 16;
    std::uint8_t& byte = FBytes[frame];
    const std::uint8_t flip = timeslot < 16 ? 0x80 : 0x08; // signalling bit a
    byte ^= flip;
  }

  // Seizes or clears all 16 timeslots of a block at once.
  void ChangeBlock(std::uint8_t offset)
  {
    for (std::size_t i = offset; i < offset + 8u; ++i)
      FBytes[i] ^= 0x88; // signalling bit a of both timeslots
  }

private:
  std::array<std::uint8_t, 32> FBytes{};
  unsigned FChanges = 0;
};

void SleepUntil(TClock::time_point due)
{
  const auto sinceEpoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
  const timespec when{static_cast<time_t>(sinceEpoch / 1'000'000'000),
                      static_cast<long>(sinceEpoch % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
  }
}

} // namespace

TExchangeResult Exchange(TestSupport::TPseudoTerminal& pty, TPacing pacing, TExchangeLimits limits,
                         const TOnBlock& onBlock)
{
  // The default slack of 50 µs would make every paced byte late by that much.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  TExchangeResult result;
  TSignalling signalling;
  std::optional<std::uint8_t> lastOffset;
  // When the last reply went out; unset while no reply waits for its next request.
  TClock::time_point replyWritten{};
  bool replied = false;
  const TClock::time_point start = TClock::now();
  const TClock::time_point end =
      limits.Duration.count() > 0 ? start + limits.Duration : TClock::time_point::max();

  while ((limits.Blocks == 0 || result.Requests < limits.Blocks) && TClock::now() < end) {
    std::uint8_t request[kRequestSize];
    // The first byte alone, so that a paced request is timed from when it began.
    const TClock::time_point patience = std::min(end, TClock::now() + kPatience);
    if (pty.Read(request, 1, patience) != 1) {
      result.LineFailed = TClock::now() < end;
      break;
    }
    const TClock::time_point began = TClock::now();
    if (pty.Read(request + 1, kRequestSize - 1, began + kPatience) != kRequestSize - 1) {
      result.LineFailed = true;
      break;
    }
    const TClock::time_point arrived = TClock::now();
    if (!result.FirstRequest)
      result.FirstRequest = began;
    if (replied)
      result.Turnarounds.push_back(arrived - replyWritten);
    replied = false;
    ++result.Requests;

    const std::uint8_t offset = request[3];
    // The first request may carry on the cycle of an earlier exchange; after silence the
    // monitor's watchdog restarts the cycle at block 0.
    const bool valid = offset % 8 == 0 && offset <= 0x18;
    const std::uint8_t expected = !lastOffset ? offset
                                  : pacing == TPacing::Silent
                                      ? 0
                                      : static_cast<std::uint8_t>((*lastOffset + 8) % 32);
    if (!std::equal(kRequestHead, kRequestHead + 3, request) || !valid || offset != expected)
      ++result.BadRequests;
    lastOffset = offset;
    if (pacing == TPacing::Silent || !valid)
      continue;

    if (limits.EveryCodeChanges)
      signalling.ChangeBlock(offset);
    else if (limits.RepliesPerChange != 0 && result.Requests % limits.RepliesPerChange == 0)
      signalling.Change();
    const std::uint8_t* reply = signalling.Block(offset);
    if (pacing == TPacing::FullSpeed) {
      if (!pty.Write(reply, kReplySize, TClock::now() + kPatience)) {
        result.LineFailed = true;
        break;
      }
    } else {
      // The request takes 4 byte times from its first byte on; each reply byte one more.
      const std::size_t pieces = pacing == TPacing::LineWholeReply ? 1 : kReplySize;
      const std::size_t pieceSize = kReplySize / pieces;
      for (std::size_t piece = 0; piece < pieces; ++piece) {
        const std::size_t last = (piece + 1) * pieceSize;
        const TClock::time_point due = began + kByteTime * (kRequestSize + last);
        SleepUntil(due);
        if (last == kReplySize)
          result.Lateness.push_back(TClock::now() - due);
        if (!pty.Write(reply + piece * pieceSize, pieceSize, TClock::now() + kPatience)) {
          result.LineFailed = true;
          break;
        }
      }
      if (result.LineFailed)
        break;
    }
    replyWritten = TClock::now();
    replied = true;
    if (onBlock)
      onBlock(result.Requests);
  }
  result.Elapsed = TClock::now() - start;
  return result;
}

TExchangeResult Baseline(TPacing pacing, TExchangeLimits limits)
{
  TestSupport::TPseudoTerminal pty;
  const pid_t child = fork();
  if (child < 0)
    throw std::runtime_error("fork failed");
  if (child == 0) {
    const int fd = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || !ConfigureLine(fd, 9600))
      _exit(1);
    for (std::uint8_t offset = 0;; offset = static_cast<std::uint8_t>((offset + 8) % 32)) {
      const std::uint8_t request[] = {0xEE, 0x03, 0x71, offset};
      if (write(fd, request, sizeof request) != sizeof request)
        _exit(1);
      std::uint8_t reply[kReplySize];
      for (std::size_t got = 0; got < kReplySize;) {
        const ssize_t result = read(fd, reply + got, kReplySize - got);
        if (result <= 0)
          _exit(1);
        got += static_cast<std::size_t>(result);
      }
    }
  }
  const auto cpuBefore = Harness::CpuTimeOf(child);
  TExchangeResult result = Exchange(pty, pacing, limits);
  result.LoopCpu = Harness::CpuTimeOf(child) - cpuBefore;
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return result;
}

} // namespace Bench
