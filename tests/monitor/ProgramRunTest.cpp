// The real monitor program, built with a link in the build tree as its COM1 device, against a
// unit played by the test on the other end of a pseudo-terminal.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <vector>

#include "ChildProcess.h"
#include "PseudoTerminal.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TBytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

TBytes RequestFor(std::uint8_t offset)
{
  return {0xEE, 0x03, 0x71, offset};
}

// A kill, Ctrl+C in a terminal, and the hang-up of the terminal or session.
class ProgramRun : public testing::TestWithParam<int> {};

TEST_P(ProgramRun, PollsFromTheThirdTickAndEndsCleanlyOnASignal)
{
  TestSupport::TPseudoTerminal line;
  const TestSupport::TTempDir dir;
  const fs::path link = SLOTWATCH_TEST_COM1_LINK;
  fs::remove(link);
  fs::create_symlink(line.SlavePath(), link);

  const auto started = Clock::now();
  TestSupport::TChildProcess monitor(SLOTWATCH_TEST_MONITOR, {}, dir.Path() / "errors",
                                     {"QT_QPA_PLATFORM=offscreen"});

  // Nothing goes out before the watchdog fires at the third tick of 500 ms.
  ASSERT_EQ(line.Read(4, 10s), RequestFor(0x00)) << monitor.Errors();
  const auto firstRequest = Clock::now() - started;
  EXPECT_GE(firstRequest, 1400ms);
  EXPECT_LE(firstRequest, 5s);

  // Every reply is answered at once with the next request, round the cycle twice.
  const std::uint8_t cycle[] = {0x08, 0x10, 0x18, 0x00, 0x08, 0x10, 0x18, 0x00};
  for (const std::uint8_t next : cycle) {
    ASSERT_TRUE(line.Write(TBytes(8, 0x9A)));
    ASSERT_EQ(line.Read(4, 2s), RequestFor(next)) << monitor.Errors();
  }
  EXPECT_TRUE(line.Read(1, 300ms).empty());

  monitor.Signal(GetParam());
  EXPECT_EQ(monitor.Exit(), 0) << monitor.Errors();
  fs::remove(link);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramRun, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

} // namespace
