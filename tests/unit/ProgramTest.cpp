// The program itself, run as a monitor would meet it: on a pseudo-terminal behind a link, or on a
// terminal device given by path.
#include "UnitProcess.h"
#include "unit/Signalling.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace UnitTestSupport;
using TBytes = std::vector<std::uint8_t>;

// Opens the port the way the monitor does: exclusive, locked, non-blocking.
int OpenAsMonitor(const fs::path& path)
{
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 && (ioctl(fd, TIOCEXCL) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

void Write(int fd, const TBytes& bytes)
{
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Up to count bytes, whatever has come when the time is up.
TBytes Read(int fd, std::size_t count, std::chrono::milliseconds patience = kPatience)
{
  TBytes bytes;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (bytes.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
      break;
    std::uint8_t buffer[64];
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (n > 0)
      bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

TBytes Block(const TSignalling& state, std::uint8_t offset)
{
  const TBlock block = BlockAt(state, offset);
  return TBytes(block.begin(), block.end());
}

constexpr const char* kDump = "0B1122334455667799AABBCCDDEEFF00"
                              "0B9D9D5151191999DDDD555511119999";

TEST(Program, AnswersOnItsLinkAndRemovesTheLinkOnStop)
{
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    const TTempDir dir;
    const fs::path link = dir.Path() / "com1";
    // A link left behind by an earlier run is replaced.
    fs::create_symlink(dir.Path() / "gone", link);
    TUnitProcess unit({"--link", link, "--hex", kDump, "--verbose"}, dir.Path() / "errors");
    ASSERT_TRUE(WaitForPty(link)) << unit.Errors();

    const int port = OpenAsMonitor(link);
    ASSERT_GE(port, 0) << strerror(errno);
    Write(port, {0x5A, 0xEE, 0x03, 0x71, 0x10, 0xEE, 0x03, 0x71, 0x08});
    const TSignalling state = *ParseHexDump(kDump);
    TBytes expected = Block(state, 0x10);
    const TBytes second = Block(state, 0x08);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(Read(port, 16), expected);
    close(port);

    unit.Signal(signal);
    EXPECT_EQ(unit.Exit(), 0) << unit.Errors();
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << unit.Errors();
    EXPECT_NE(unit.Errors().find("request EE 03 71 08"), std::string::npos) << unit.Errors();
  }
}

// A monitor that closes the port leaves it marked for exclusive use; the monitor refuses a port
// so marked, and other users cannot open it at all, unless the unit lifts the mark.
TEST(Program, PortCanBeOpenedAgainAfterAMonitorClosedIt)
{
  const TTempDir dir;
  const fs::path link = dir.Path() / "com2";
  TUnitProcess unit({"--link", link, "--full-speed"}, dir.Path() / "errors");
  ASSERT_TRUE(WaitForPty(link)) << unit.Errors();

  const int first = OpenAsMonitor(link);
  ASSERT_GE(first, 0) << strerror(errno);
  close(first);

  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int exclusive = 1;
  while (exclusive != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    const int probe = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0) << strerror(errno);
    ASSERT_EQ(ioctl(probe, TIOCGEXCL, &exclusive), 0);
    close(probe);
  }
  EXPECT_EQ(exclusive, 0);

  const int again = OpenAsMonitor(link);
  ASSERT_GE(again, 0) << strerror(errno);
  Write(again, {0xEE, 0x03, 0x71, 0x00});
  EXPECT_EQ(Read(again, 8), Block(IdlePattern(), 0x00));
  close(again);
}

TEST(Program, ServesATerminalDevice)
{
  int master = -1;
  int slave = -1;
  char name[128];
  // Raw from the start: a terminal echoes what it receives until the unit has set it up.
  termios raw{};
  cfmakeraw(&raw);
  ASSERT_EQ(openpty(&master, &slave, name, &raw, nullptr), 0);
  const TTempDir dir;
  TUnitProcess unit({"--device", name, "--seized", "--full-speed"}, dir.Path() / "errors");

  // The unit empties the device's queues when it opens it, so ask until it answers.
  TBytes reply;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (reply.empty() && std::chrono::steady_clock::now() < deadline) {
    Write(master, {0xEE, 0x03, 0x71, 0x18});
    reply = Read(master, 8, 200ms);
  }
  if (reply.size() < 8) {
    const TBytes rest = Read(master, 8 - reply.size());
    reply.insert(reply.end(), rest.begin(), rest.end());
  }
  EXPECT_EQ(reply, Block(SeizedPattern(), 0x18));

  unit.Signal(SIGTERM);
  EXPECT_EQ(unit.Exit(), 0) << unit.Errors();
  close(slave);
  close(master);
}

TEST(Program, RefusesWhatItCannotServe)
{
  const TTempDir dir;
  const fs::path file = dir.Path() / "notes.txt";
  std::ofstream(file) << "keep me";
  struct TCase {
    std::vector<std::string> Args;
    int Code;
    const char* Message;
  };
  const TCase cases[] = {
      {{"--link", dir.Path() / "x", "--bogus"}, 2, "unknown option '--bogus'"},
      {{"--link", dir.Path() / "x", "--drop-every", "0"}, 2, "--drop-every"},
      {{"--link", file}, 2, "is not a symbolic link"},
      {{"--device", dir.Path() / "missing"}, 2, "cannot open"},
      {{"--device", file}, 2, "cannot set"},
      {{"--help"}, 0, ""},
  };
  for (const TCase& c : cases) {
    std::string command;
    for (const std::string& arg : c.Args)
      command += " " + arg;
    SCOPED_TRACE(command);
    TUnitProcess unit(c.Args, dir.Path() / "errors");
    EXPECT_EQ(unit.Exit(), c.Code);
    EXPECT_NE(unit.Errors().find(c.Message), std::string::npos) << unit.Errors();
  }
  std::ifstream kept(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path() / "x")));
}

} // namespace
