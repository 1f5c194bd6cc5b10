// The program itself, run as a monitor would meet it: on a pseudo-terminal behind a link, or on a
// terminal device given by path.
#include "unit/Signalling.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TBytes = std::vector<std::uint8_t>;

constexpr auto kPatience = 10s;

class ProgramTest : public testing::Test {
protected:
  void SetUp() override
  {
    char pattern[] = "/tmp/slotwatch-unit-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
  }

  void TearDown() override
  {
    if (Child > 0) {
      kill(Child, SIGKILL);
      waitpid(Child, nullptr, 0);
    }
    fs::remove_all(Dir);
  }

  void Start(std::vector<std::string> args)
  {
    args.insert(args.begin(), SLOTWATCH_UNIT_PROGRAM);
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (Dir / "stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(posix_spawn(&Child, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // The exit code, or -1 when the program did not end in time or ended by a signal.
  int Exit()
  {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    while (waitpid(Child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline)
        return -1;
      std::this_thread::sleep_for(10ms);
    }
    Child = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Errors() const
  {
    std::ifstream file(Dir / "stderr");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  bool WaitForPty(const fs::path& link) const
  {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!fs::is_symlink(link) || !fs::read_symlink(link).string().starts_with("/dev/pts/")) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Opens the port the way the monitor does: exclusive, locked, non-blocking.
  static int OpenAsMonitor(const fs::path& path)
  {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && (ioctl(fd, TIOCEXCL) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)) {
      close(fd);
      return -1;
    }
    return fd;
  }

  static void Write(int fd, const TBytes& bytes)
  {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Up to count bytes, whatever has come when the time is up.
  static TBytes Read(int fd, std::size_t count, std::chrono::milliseconds patience = kPatience)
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

  static TBytes Block(const TSignalling& state, std::uint8_t offset)
  {
    const TBlock block = BlockAt(state, offset);
    return TBytes(block.begin(), block.end());
  }

  fs::path Dir;
  pid_t Child = 0;
};

constexpr const char* kDump = "0B1122334455667799AABBCCDDEEFF00"
                              "0B9D9D5151191999DDDD555511119999";

TEST_F(ProgramTest, AnswersOnItsLinkAndRemovesTheLinkOnStop)
{
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    const fs::path link = Dir / "com1";
    // A link left behind by an earlier run is replaced.
    fs::create_symlink(Dir / "gone", link);
    Start({"--link", link, "--hex", kDump, "--verbose"});
    ASSERT_TRUE(WaitForPty(link)) << Errors();

    const int port = OpenAsMonitor(link);
    ASSERT_GE(port, 0) << strerror(errno);
    Write(port, {0x5A, 0xEE, 0x03, 0x71, 0x10, 0xEE, 0x03, 0x71, 0x08});
    const TSignalling state = *ParseHexDump(kDump);
    TBytes expected = Block(state, 0x10);
    const TBytes second = Block(state, 0x08);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(Read(port, 16), expected);
    close(port);

    kill(Child, signal);
    EXPECT_EQ(Exit(), 0) << Errors();
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << Errors();
    EXPECT_NE(Errors().find("request EE 03 71 08"), std::string::npos) << Errors();
  }
}

// A monitor that closes the port leaves it in exclusive use; only root could open it again
// unless the unit lifts that.
TEST_F(ProgramTest, PortCanBeOpenedAgainAfterAMonitorClosedIt)
{
  const fs::path link = Dir / "com2";
  Start({"--link", link, "--full-speed"});
  ASSERT_TRUE(WaitForPty(link)) << Errors();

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

TEST_F(ProgramTest, ServesATerminalDevice)
{
  int master = -1;
  int slave = -1;
  char name[128];
  // Raw from the start: a terminal echoes what it receives until the unit has set it up.
  termios raw{};
  cfmakeraw(&raw);
  ASSERT_EQ(openpty(&master, &slave, name, &raw, nullptr), 0);
  Start({"--device", name, "--seized", "--full-speed"});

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

  kill(Child, SIGTERM);
  EXPECT_EQ(Exit(), 0) << Errors();
  close(slave);
  close(master);
}

TEST_F(ProgramTest, RefusesWhatItCannotServe)
{
  const fs::path file = Dir / "notes.txt";
  std::ofstream(file) << "keep me";
  struct TCase {
    std::vector<std::string> Args;
    int Code;
    const char* Message;
  };
  const TCase cases[] = {
      {{"--link", Dir / "x", "--bogus"}, 2, "unknown option '--bogus'"},
      {{"--link", Dir / "x", "--drop-every", "0"}, 2, "--drop-every"},
      {{"--link", file}, 2, "is not a symbolic link"},
      {{"--device", Dir / "missing"}, 2, "cannot open"},
      {{"--device", file}, 2, "cannot set"},
      {{"--help"}, 0, ""},
  };
  for (const TCase& c : cases) {
    std::string command;
    for (const std::string& arg : c.Args)
      command += " " + arg;
    SCOPED_TRACE(command);
    Start(c.Args);
    EXPECT_EQ(Exit(), c.Code);
    EXPECT_NE(Errors().find(c.Message), std::string::npos) << Errors();
  }
  std::ifstream kept(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
  EXPECT_FALSE(fs::exists(fs::symlink_status(Dir / "x")));
}

} // namespace
