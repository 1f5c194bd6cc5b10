// Faults of the line, each against the real monitor program: the far end hanging up in the
// middle of the exchange, a port that is missing or held by another program at start, and a
// storm of garbage bytes. Each must end in the indicator or message the monitor is meant
// to show, never in a crash, a hang, a busy loop or a leak (the sanitizer builds fail the exit
// code on a leak).
#include "Harness.h"
#include "PseudoTerminal.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Harness::TClock;
using Harness::TMonitorProcess;
using TestSupport::TPseudoTerminal;

const std::string kProgram = SLOTWATCH_PROBED_MONITOR;
const std::string kConnected = "ЕСТЬ СОЕДИНЕНИЕ";
const std::string kDisconnected = "НЕТ СОЕДИНЕНИЯ";
const std::string kGreen = "#00ff00";
const std::string kRed = "#ff0000";
// Long enough never to be reached when the program works: a watchdog period is 1.5 s.
constexpr auto kPatience = 10s;

// Polls the window until the indicator shows text, or the patience runs out.
std::optional<Harness::TWindowState> WaitForLink(TMonitorProcess& monitor, const std::string& text)
{
  const auto deadline = TClock::now() + kPatience;
  std::optional<Harness::TWindowState> state;
  do {
    state = monitor.QueryState(deadline);
    if (state && state->LinkText == text)
      return state;
    std::this_thread::sleep_for(50ms);
  } while (TClock::now() < deadline && monitor.Running());
  return state;
}

// Plays a unit that answers every request at once, until count requests were answered. Returns
// false on a request other than the next one of the cycle.
bool AnswerRequests(TPseudoTerminal& pty, int count, std::optional<std::uint8_t> firstOffset = {})
{
  std::optional<std::uint8_t> expected = firstOffset;
  for (int i = 0; i < count; ++i) {
    std::array<std::uint8_t, 4> request{};
    if (pty.Read(request.data(), request.size(), TClock::now() + kPatience) != request.size())
      return false;
    if (request[0] != 0xEE || request[1] != 0x03 || request[2] != 0x71 ||
        (expected && request[3] != *expected))
      return false;
    expected = static_cast<std::uint8_t>((request[3] + 8) % 32);
    const std::array<std::uint8_t, 8> reply{0x0B, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99};
    if (!pty.Write(reply.data(), reply.size(), TClock::now() + kPatience))
      return false;
  }
  return true;
}

TEST(LineFaults, FarEndHangsUpMidStream)
{
  TPseudoTerminal pty;
  TMonitorProcess monitor(kProgram, pty.SlavePath());
  ASSERT_TRUE(AnswerRequests(pty, 40, 0x00));
  ASSERT_EQ(WaitForLink(monitor, kConnected)->LinkColour, kGreen);

  pty.CloseMaster();
  // Three watchdog periods: each firing writes to the dead line and fails.
  const auto cpuBefore = monitor.CpuTime();
  const auto start = TClock::now();
  std::this_thread::sleep_for(4500ms);
  const auto cpu = monitor.CpuTime() - cpuBefore;
  const auto elapsed = TClock::now() - start;

  ASSERT_TRUE(monitor.Running());
  // A loop spinning on the hung-up descriptor would take a whole core; an idle monitor takes
  // well under a per cent.
  EXPECT_LT(cpu * 10, elapsed) << "the monitor keeps a core busy after the hang-up";
  const auto state = WaitForLink(monitor, kDisconnected);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->LinkText, kDisconnected);
  EXPECT_EQ(state->LinkColour, kRed);
  EXPECT_LE(state->Boxes, 1);
  const auto box = monitor.WaitForReport("box ", TClock::now() + kPatience);
  EXPECT_EQ(box.value_or(""), "Error writing port COM1.");
  EXPECT_EQ(monitor.Stop(kPatience), 0);
}

struct TUnusablePort {
  const char* name;
  // Sets up the port and returns the device to give the monitor; holders keep it busy.
  std::function<std::string(TPseudoTerminal&, std::optional<TMonitorProcess>&)> prepare;
};

void PrintTo(const TUnusablePort& port, std::ostream* out)
{
  *out << port.name;
}

class PortAtStart : public testing::TestWithParam<TUnusablePort> {};

TEST_P(PortAtStart, ShowsTheMessageThenOpensTheWindowWithoutLink)
{
  TPseudoTerminal pty;
  std::optional<TMonitorProcess> holder;
  const std::string device = GetParam().prepare(pty, holder);
  TMonitorProcess monitor(kProgram, device);

  const auto box = monitor.WaitForReport("box ", TClock::now() + kPatience);
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, "Error opening port COM1.");
  const auto beforeOk = monitor.QueryState(TClock::now() + kPatience);
  ASSERT_TRUE(beforeOk);
  EXPECT_FALSE(beforeOk->Shown) << "the window opened before the box was dismissed";

  monitor.PressOk();
  ASSERT_TRUE(monitor.WaitForWindow(TClock::now() + kPatience));
  // With no port the watchdog goes on showing the link as lost, and nothing else fails.
  const auto state = WaitForLink(monitor, kDisconnected);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->LinkColour, kRed);
  std::this_thread::sleep_for(3100ms);
  EXPECT_EQ(monitor.QueryState(TClock::now() + kPatience)->Boxes, 1);
  EXPECT_EQ(monitor.Stop(kPatience), 0);
  if (holder) {
    EXPECT_EQ(holder->Stop(kPatience), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    LineFaults, PortAtStart,
    testing::Values(TUnusablePort{"Missing",
                                  [](TPseudoTerminal&, std::optional<TMonitorProcess>&) {
                                    return std::string("/dev/slotwatch-no-such-port");
                                  }},
                    TUnusablePort{"HeldByAnotherProgram",
                                  [](TPseudoTerminal& pty, std::optional<TMonitorProcess>& holder) {
                                    holder.emplace(kProgram, pty.SlavePath());
                                    // The holder has the port once its window shows without a box.
                                    holder->WaitForWindow(TClock::now() + kPatience);
                                    return pty.SlavePath();
                                  }}),
    [](const testing::TestParamInfo<TUnusablePort>& info) { return info.param.name; });

TEST(LineFaults, GarbageStormThenCleanReplies)
{
  TPseudoTerminal pty;
  TMonitorProcess monitor(kProgram, pty.SlavePath());
  ASSERT_TRUE(monitor.WaitForWindow(TClock::now() + kPatience));

  // Random bytes in pieces of random sizes as fast as the line takes them, while whatever the
  // monitor writes is kept. The watchdog never fires meanwhile; a request goes out only when
  // the count of bytes happens to land on 8.
  std::mt19937 random(7);
  std::vector<std::uint8_t> written;
  std::array<std::uint8_t, 40> noise{};
  const auto stormEnd = TClock::now() + 3s;
  while (TClock::now() < stormEnd) {
    for (std::uint8_t& byte : noise)
      byte = static_cast<std::uint8_t>(random());
    const std::size_t size = 1 + random() % noise.size();
    ASSERT_TRUE(pty.Write(noise.data(), size, TClock::now() + kPatience));
    const std::vector<std::uint8_t> requests = pty.ReadQueued();
    written.insert(written.end(), requests.begin(), requests.end());
  }
  ASSERT_TRUE(monitor.Running());
  std::this_thread::sleep_for(200ms);
  const std::vector<std::uint8_t> late = pty.ReadQueued();
  written.insert(written.end(), late.begin(), late.end());

  ASSERT_EQ(written.size() % 4, 0u);
  for (std::size_t i = 0; i < written.size(); i += 4) {
    EXPECT_EQ(written[i], 0xEE);
    EXPECT_EQ(written[i + 1], 0x03);
    EXPECT_EQ(written[i + 2], 0x71);
    EXPECT_EQ(written[i + 3] % 8, 0);
    EXPECT_LE(written[i + 3], 0x18);
  }

  // The count may stand anywhere after the storm: the watchdog restarts the cycle at block 0,
  // and from there the replies keep it going.
  std::array<std::uint8_t, 4> request{};
  do {
    ASSERT_EQ(pty.Read(request.data(), request.size(), TClock::now() + kPatience), 4u);
  } while (request[3] != 0x00);
  const std::array<std::uint8_t, 8> reply{0x0B, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99};
  ASSERT_TRUE(pty.Write(reply.data(), reply.size(), TClock::now() + kPatience));
  EXPECT_TRUE(AnswerRequests(pty, 40, 0x08));
  const auto state = WaitForLink(monitor, kConnected);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->LinkColour, kGreen);
  EXPECT_EQ(state->Boxes, 0);
  EXPECT_EQ(monitor.Stop(kPatience), 0);
}

} // namespace
