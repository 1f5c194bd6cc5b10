// The unit and the monitor's serial link, end to end over a pseudo-terminal.
#include "CallQueue.h"
#include "UnitProcess.h"
#include "serial/ComPort.h"
#include "unit/Signalling.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace UnitTestSupport;
using TBytes = std::vector<std::uint8_t>;

std::string portPath;

constexpr const char* kDump = "0B1122334455667799AABBCCDDEEFF00"
                              "0B9D9D5151191999DDDD555511119999";

} // namespace

std::string PortDevice(unsigned)
{
  return portPath;
}

namespace {

// The monitor never destroys its port: it ends with the port open and marked for its own use.
int RunMonitorThatEndsWithThePortOpen()
{
  const pid_t child = fork();
  if (child == 0) {
    try {
      new TComPort(1, 9600);
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ComPortRun, AnswersAMonitorThatFollowsOneWhichEndedWithThePortOpen)
{
  const TTempDir dir;
  const fs::path link = dir.Path() / "com1";
  TUnitProcess unit({"--link", link, "--hex", kDump}, dir.Path() / "errors");
  ASSERT_TRUE(WaitForPty(link)) << unit.Errors();
  portPath = link;

  TestSupport::TCallQueue mainThread;
  ASSERT_EQ(RunMonitorThatEndsWithThePortOpen(), 0);

  // The unit lifts the earlier monitor's mark as soon as it sees the port closed.
  std::unique_ptr<TComPort> port;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!port) {
    try {
      port = std::make_unique<TComPort>(1, 9600);
    } catch (const EComPortError& error) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << error.what();
      std::this_thread::sleep_for(20ms);
    }
  }

  TBytes received;
  port->FOnRead = [&](TReadThread*, const std::uint8_t* data, int last) {
    received.insert(received.end(), data, data + last + 1);
  };
  const TSignalling state = *ParseHexDump(kDump);
  for (std::uint8_t offset : {0x00, 0x18}) {
    SCOPED_TRACE(testing::Message() << "block " << int(offset));
    received.clear();
    const std::uint8_t request[] = {0xEE, 0x03, 0x71, offset};
    port->Write(request, sizeof request - 1);
    ASSERT_TRUE(mainThread.PumpUntil([&] { return received.size() >= 8; }, kPatience));
    const TBlock block = BlockAt(state, offset);
    EXPECT_EQ(received, TBytes(block.begin(), block.end()));
  }
  port.reset();
  unit.Signal(SIGTERM);
  EXPECT_EQ(unit.Exit(), 0) << unit.Errors();
}

} // namespace
