// slotwatch-trace --board in a real pseudo-terminal, read back through tmux: live on the
// simulated unit, on a replay and on a followed file, at 80x24 and at a large size, with its
// keys, a new size, and the terminal left as it was found however the board ends.
#include "UnitProcess.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using UnitTestSupport::kPatience;
using UnitTestSupport::TTempDir;
using UnitTestSupport::TUnitProcess;
using UnitTestSupport::WaitForPty;

std::string Quoted(const std::string& text)
{
  std::string quoted = "'";
  for (const char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What a command writes to its standard output.
std::string Output(const std::string& command)
{
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr)
    return output;
  std::array<char, 4096> buffer;
  while (const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), pipe))
    output.append(buffer.data(), read);
  ::pclose(pipe);
  return output;
}

// A tmux server of the test's own with one window running the trace. After the trace ends the
// window shows its exit status and the terminal's modes.
class TTmux {
public:
  TTmux(const std::vector<std::string>& args, int width, int height)
      : FSocket("slotwatch-board-" + std::to_string(::getpid()) + "-" + std::to_string(++FCount))
  {
    std::string command = Quoted(SLOTWATCH_TRACE_PROGRAM);
    for (const std::string& arg : args)
      command += " " + Quoted(arg);
    command += "; echo EXIT=$?; stty -a; sleep 600";
    Tmux("new-session -d -s board -x " + std::to_string(width) + " -y " + std::to_string(height) +
         " " + Quoted(command));
  }
  ~TTmux() { Tmux("kill-server"); }

  std::string Screen() const { return Tmux("capture-pane -p -t board"); }
  void Keys(const std::string& keys) const { Tmux("send-keys -t board " + keys); }
  void Resize(int width, int height) const
  {
    Tmux("resize-window -t board -x " + std::to_string(width) + " -y " + std::to_string(height));
  }
  pid_t TracePid() const
  {
    const std::string pids = Tmux("list-panes -t board -F '#{pane_pid}'");
    // The shell's child: the trace.
    return static_cast<pid_t>(
        std::atol(Output("pgrep -P " + std::to_string(std::atol(pids.c_str()))).c_str()));
  }

  // Waits until the screen satisfies done; the last screen read when it does not.
  bool WaitFor(const std::function<bool(const std::string&)>& done, std::string* last = nullptr)
  {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      const std::string screen = Screen();
      if (last)
        *last = screen;
      if (done(screen))
        return true;
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(50ms);
    }
  }

private:
  std::string Tmux(const std::string& command) const
  {
    return Output("tmux -L " + FSocket + " -f /dev/null " + command + " 2>&1");
  }

  static inline int FCount = 0;
  std::string FSocket;
};

bool Has(const std::string& screen, const std::string& text)
{
  return screen.find(text) != std::string::npos;
}

std::vector<std::string> ScreenLines(const std::string& screen)
{
  std::vector<std::string> lines;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// After the board: the shell's own screen again, with the trace's exit status and the terminal
// in the modes it had (canonical input, echo).
void ExpectTerminalGivenBack(TTmux& tmux, int status)
{
  std::string screen;
  ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return Has(s, "EXIT=") && Has(s, "icanon"); },
                           &screen))
      << screen;
  EXPECT_TRUE(Has(screen, "EXIT=" + std::to_string(status))) << screen;
  EXPECT_FALSE(Has(screen, "TS CH")) << screen;
  EXPECT_FALSE(Has(screen, "-icanon") || Has(screen, "-echo ")) << screen;
}

// Live at 80x24: the channels scroll, the filter keeps what it names, a larger terminal gets
// every channel in two columns at once, and q gives the terminal back with status 0.
TEST(TraceBoardTest, LiveOnTheUnitAtBothSizesWithItsKeys)
{
  TTempDir dir;
  const fs::path link = dir.Path() / "unit";
  TUnitProcess unit({"--link", link.string(), "--traffic", "--seed", "7"}, dir.Path() / "unit.err");
  ASSERT_TRUE(WaitForPty(link));
  TTmux tmux({"--device", link.string(), "--board"}, 80, 24);
  std::string screen;
  ASSERT_TRUE(tmux.WaitFor(
      [](const std::string& s) { return Has(s, "link up") && Has(s, "\n01  1 "); }, &screen))
      << screen;
  const std::vector<std::string> lines = ScreenLines(screen);
  EXPECT_EQ(lines.size(), 24u);
  EXPECT_TRUE(Has(screen, "TS0 0000/0000")) << screen;
  EXPECT_TRUE(Has(screen, "Last anomalies")) << screen;
  EXPECT_TRUE(Has(screen, "q quit")) << screen;
  // 80x24 holds half the channels: the rest scroll into view.
  EXPECT_FALSE(Has(screen, "\n1F 30 ")) << screen;
  tmux.Keys("End");
  ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return Has(s, "\n1F 30 "); }, &screen))
      << screen;
  EXPECT_FALSE(Has(screen, "\n01  1 ")) << screen;

  tmux.Keys("f 0 5 , 1 1 Enter");
  ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return Has(s, "[filtered]"); }, &screen))
      << screen;
  EXPECT_TRUE(Has(screen, "\n05  5 ") && Has(screen, "\n11 16 ")) << screen;
  EXPECT_FALSE(Has(screen, "\n01  1 ") || Has(screen, "\n06  6 ")) << screen;
  tmux.Keys("f Enter");

  tmux.Resize(160, 50);
  ASSERT_TRUE(tmux.WaitFor(
      [](const std::string& s) {
        return Has(s, "\n01  1 ") && Has(s, " 11 16 ") && Has(s, " 1F 30 ");
      },
      &screen))
      << screen;
  EXPECT_EQ(ScreenLines(screen).size(), 50u);
  // Two columns of channels side by side.
  EXPECT_TRUE(Has(screen, "CALL             TS CH")) << screen;

  tmux.Keys("p");
  ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return Has(s, "PAUSED"); }, &screen));
  tmux.Keys("q");
  ExpectTerminalGivenBack(tmux, 0);
  EXPECT_TRUE(Has(tmux.Screen(), "slotwatch-trace: " + link.string())) << tmux.Screen();
}

// A unit that dies under the board: the trace ends with its message on the shell's screen.
TEST(TraceBoardTest, ASourceThatFailsGivesTheTerminalBack)
{
  TTempDir dir;
  const fs::path link = dir.Path() / "unit";
  auto unit = std::make_unique<TUnitProcess>(std::vector<std::string>{"--link", link.string()},
                                             dir.Path() / "unit.err");
  ASSERT_TRUE(WaitForPty(link));
  TTmux tmux({"--device", link.string(), "--board"}, 80, 24);
  std::string screen;
  ASSERT_TRUE(tmux.WaitFor([](const std::string& s) { return Has(s, "link up"); }, &screen))
      << screen;
  unit->Signal(SIGKILL);
  unit.reset();
  ExpectTerminalGivenBack(tmux, 1);
}

// A recording made live, then shown on a replay (its end, until SIGTERM) and followed while it
// is written (at a large size), where the recorder's end shows.
TEST(TraceBoardTest, AReplayAndAFollowedFile)
{
  TTempDir dir;
  const fs::path link = dir.Path() / "unit";
  auto unit = std::make_unique<TUnitProcess>(
      std::vector<std::string>{"--link", link.string(), "--traffic", "--seed", "3"},
      dir.Path() / "unit.err");
  ASSERT_TRUE(WaitForPty(link));
  const fs::path recording = dir.Path() / "line.rec";
  const fs::path errors = dir.Path() / "recorder.err";
  const std::string recorder = Quoted(SLOTWATCH_TRACE_PROGRAM) + " --device " +
                               Quoted(link.string()) + " --record " + Quoted(recording.string()) +
                               " >/dev/null 2>" + Quoted(errors.string()) + " & echo $!";
  const pid_t writer = static_cast<pid_t>(std::atol(Output(recorder).c_str()));
  ASSERT_GT(writer, 0);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!fs::exists(recording) || fs::file_size(recording) == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(50ms);
  }

  {
    TTmux followed({"--follow", recording.string(), "--board"}, 200, 60);
    std::string screen;
    ASSERT_TRUE(followed.WaitFor(
        [](const std::string& s) {
          return Has(s, "followed ") && Has(s, "link up") && Has(s, " 1F 30 ");
        },
        &screen))
        << screen;
    EXPECT_EQ(ScreenLines(screen).size(), 60u);
    // The unit dies: the recorder records the failed port, and the board shows it.
    unit->Signal(SIGKILL);
    unit.reset();
    ASSERT_TRUE(
        followed.WaitFor([](const std::string& s) { return Has(s, "PORT FAILED"); }, &screen))
        << screen;
    ASSERT_TRUE(followed.WaitFor(
        [](const std::string& s) { return Has(s, "the writer has closed"); }, &screen))
        << screen;
    ::kill(followed.TracePid(), SIGINT);
    ExpectTerminalGivenBack(followed, 0);
  }

  // --timeslot: the channels shown at first.
  TTmux replay({"--replay", recording.string(), "--board", "--timeslot", "05"}, 80, 24);
  std::string screen;
  ASSERT_TRUE(
      replay.WaitFor([](const std::string& s) { return Has(s, "end of the recording"); }, &screen))
      << screen;
  EXPECT_TRUE(Has(screen, "PORT FAILED")) << screen;
  EXPECT_TRUE(Has(screen, "\n05  5 ") && Has(screen, "[filtered]")) << screen;
  EXPECT_FALSE(Has(screen, "\n01  1 ")) << screen;
  ::kill(replay.TracePid(), SIGTERM);
  ExpectTerminalGivenBack(replay, 0);
}

} // namespace
