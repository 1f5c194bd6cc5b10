// The program itself, run as a monitor would meet it: on a pseudo-terminal behind a link, or on a
// terminal device given by path.
#include "PseudoTerminal.h"
#include "UnitProcess.h"
#include "recording/Recording.h"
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

TEST(Program, PlaysARecordingBack)
{
  const TTempDir dir;
  const fs::path recording = dir.Path() / "day.slotwatch";
  const TSignalling state = *ParseHexDump(kDump);
  {
    Recording::TWriter writer(recording, Recording::TOpenMode::Create, {});
    for (std::uint8_t offset : Protocol::kBlockOffsets)
      writer.AddBlock({1000, offset, BlockAt(state, offset)});
  }
  const fs::path link = dir.Path() / "com1";
  TUnitProcess unit({"--link", link, "--replay", recording, "--full-speed"}, dir.Path() / "errors");
  ASSERT_TRUE(WaitForPty(link)) << unit.Errors();
  const int port = OpenAsMonitor(link);
  ASSERT_GE(port, 0) << strerror(errno);
  Write(port, {0xEE, 0x03, 0x71, 0x10});
  EXPECT_EQ(Read(port, 8), Block(state, 0x10));
  close(port);
  unit.Signal(SIGTERM);
  EXPECT_EQ(unit.Exit(), 0) << unit.Errors();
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

// A link that leads anywhere but to a pseudo-terminal that nobody has open is not the unit's to
// take: it ends at once and leaves the link as it was.
TEST(Program, LeavesAloneALinkThatIsNotItsToReplace)
{
  const TTempDir dir;
  const fs::path notes = dir.Path() / "notes.txt";
  std::ofstream(notes) << "keep me";
  const TestSupport::TPseudoTerminal busy; // the test holds its slave open
  struct TCase {
    const char* Name;
    fs::path Target;
    const char* Message;
  };
  const TCase cases[] = {
      {"a file", notes, "not a pseudo-terminal"},
      // as a link in /dev/serial/by-id/ would lead to a real port
      {"another device", "/dev/null", "not a pseudo-terminal"},
      {"a terminal in use", busy.SlavePath(), "in use"},
  };
  const fs::path link = dir.Path() / "com1";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(link);
    fs::create_symlink(c.Target, link);
    TUnitProcess unit({"--link", link}, dir.Path() / "errors");
    EXPECT_EQ(unit.Exit(), 2) << unit.Errors();
    EXPECT_NE(unit.Errors().find(c.Message), std::string::npos) << unit.Errors();
    EXPECT_EQ(unit.Errors().find('\n'), unit.Errors().size() - 1) << unit.Errors();
    EXPECT_EQ(fs::read_symlink(link), c.Target);
  }
}

TEST(Program, ASecondUnitDoesNotTakeOverTheLinkOfALiveOne)
{
  const TTempDir dir;
  const fs::path link = dir.Path() / "com1";
  TUnitProcess first({"--link", link, "--full-speed"}, dir.Path() / "first");
  ASSERT_TRUE(WaitForPty(link)) << first.Errors();
  const fs::path target = fs::read_symlink(link);

  TUnitProcess second({"--link", link}, dir.Path() / "second");
  EXPECT_EQ(second.Exit(), 2) << second.Errors();
  EXPECT_NE(second.Errors().find("in use"), std::string::npos) << second.Errors();
  EXPECT_EQ(fs::read_symlink(link), target);

  const int port = OpenAsMonitor(link);
  ASSERT_GE(port, 0) << strerror(errno);
  Write(port, {0xEE, 0x03, 0x71, 0x00});
  EXPECT_EQ(Read(port, 8), Block(IdlePattern(), 0x00));
  close(port);
}

// What a unit that crashed leaves behind: its pseudo-terminal's number may lead to a terminal
// whose slave nobody has open.
TEST(Program, ReplacesALinkToAPseudoTerminalNobodyHasOpen)
{
  const TTempDir dir;
  const fs::path link = dir.Path() / "com1";
  int master = -1;
  int slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  close(slave);
  fs::create_symlink(name, link);

  TUnitProcess unit({"--link", link, "--full-speed"}, dir.Path() / "errors");
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::error_code error;
  while (fs::read_symlink(link, error) == fs::path(name) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(WaitForPty(link)) << unit.Errors();
  EXPECT_NE(fs::read_symlink(link), fs::path(name)) << unit.Errors();
  unit.Signal(SIGTERM);
  EXPECT_EQ(unit.Exit(), 0) << unit.Errors();
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  close(master);
}

// The exclusive mark is the monitor's as long as it holds the port: someone else who opened the
// port before it (root may open it at any time) and closes it now must not lift it.
TEST(Program, KeepsTheExclusiveMarkWhileAMonitorHoldsThePort)
{
  const TTempDir dir;
  const fs::path link = dir.Path() / "com1";
  TUnitProcess unit({"--link", link, "--full-speed"}, dir.Path() / "errors");
  ASSERT_TRUE(WaitForPty(link)) << unit.Errors();

  const int other = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0) << strerror(errno);
  const int monitor = OpenAsMonitor(link);
  ASSERT_GE(monitor, 0) << strerror(errno);
  close(other);
  // The unit sees the close before this request, so its answer shows that it has dealt with it.
  Write(monitor, {0xEE, 0x03, 0x71, 0x00});
  EXPECT_EQ(Read(monitor, 8), Block(IdlePattern(), 0x00));
  int exclusive = 0;
  ASSERT_EQ(ioctl(monitor, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  close(monitor);
}

// A real unit sends no faster than its line: a monitor that writes requests and stops reading
// finds, when it reads again, no more than the terminal's buffers and the unit's short queue.
TEST(Program, HoardsNoRepliesForAMonitorThatStoppedReading)
{
  const TTempDir dir;
  const fs::path link = dir.Path() / "com1";
  TUnitProcess unit({"--link", link, "--full-speed"}, dir.Path() / "errors");
  ASSERT_TRUE(WaitForPty(link)) << unit.Errors();
  const int port = OpenAsMonitor(link);
  ASSERT_GE(port, 0) << strerror(errno);

  // Requests a few at a time, as a monitor polls: the unit takes each group as it comes.
  TBytes requests;
  for (int i = 0; i < 64; ++i)
    requests.insert(requests.end(), {0xEE, 0x03, 0x71, 0x08});
  constexpr int kGroups = 2000;
  int written = 0;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (written < kGroups && std::chrono::steady_clock::now() < deadline) {
    if (write(port, requests.data(), requests.size()) == static_cast<ssize_t>(requests.size()))
      ++written;
    pollfd p{port, POLLOUT, 0};
    poll(&p, 1, 100);
    std::this_thread::sleep_for(200us);
  }
  ASSERT_EQ(written, kGroups);

  std::size_t held = 0;
  for (;;) {
    const TBytes bytes = Read(port, 1 << 16, 500ms);
    if (bytes.empty())
      break;
    held += bytes.size();
  }
  // 1 MB of replies were asked for; the terminal itself buffers some 64 KB.
  EXPECT_LT(held, 256u * 1024) << unit.Errors();
  close(port);
  unit.Signal(SIGTERM);
  EXPECT_EQ(unit.Exit(), 0) << unit.Errors();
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
      {{"--link", dir.Path() / "x", "--replay", file}, 2, file.c_str()},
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
