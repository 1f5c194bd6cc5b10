// slotwatch-trace --follow while another trace records the simulated unit's line into a ring.
#include "UnitProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using UnitTestSupport::kPatience;
using UnitTestSupport::TTempDir;
using UnitTestSupport::TUnitProcess;
using UnitTestSupport::WaitForPty;

std::string Read(const fs::path& file)
{
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const fs::path& file)
{
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

bool WaitUntil(const std::function<bool()>& done)
{
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The trace with its standard output in NAME.out beside its standard error NAME.err.
class TTrace : public TestSupport::TChildProcess {
public:
  TTrace(const std::vector<std::string>& args, const fs::path& dir, const std::string& name)
      : TChildProcess("/bin/sh", Command(args), dir / (name + ".err"),
                      {"SLOTWATCH_TEST_OUT=" + (dir / (name + ".out")).string()}),
        Out(dir / (name + ".out"))
  {}

  const fs::path Out;

private:
  static std::vector<std::string> Command(const std::vector<std::string>& args)
  {
    std::vector<std::string> command = {"-c", "exec \"$0\" \"$@\" >\"$SLOTWATCH_TEST_OUT\"",
                                        SLOTWATCH_TRACE_PROGRAM};
    command.insert(command.end(), args.begin(), args.end());
    return command;
  }
};

std::vector<fs::path> RingFiles(const fs::path& folder)
{
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".rec")
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// The follower, started on the ring's folder before the recorder's second file, goes from file
// to file as the ring rotates, and logs exactly what replaying the files one after the other
// logs; the recorder folds each file's log back in although the follower reads it throughout.
TEST(TraceFollowTest, FollowsARingFromFileToFileAsItIsWritten)
{
  TTempDir dir;
  const fs::path link = dir.Path() / "unit";
  TUnitProcess unit({"--link", link.string(), "--traffic", "--seed", "5"}, dir.Path() / "unit.err");
  ASSERT_TRUE(WaitForPty(link));
  const fs::path ring = dir.Path() / "ring";
  fs::create_directory(ring);
  TTrace recorder({"--device", link.string(), "--record", (ring / "line.rec").string(), "--rotate",
                   "3s", "--decode", "none"},
                  dir.Path(), "recorder");
  ASSERT_TRUE(WaitUntil([&] { return !RingFiles(ring).empty(); }));

  TTrace follower({"--follow", ring.string(), "--format", "csv", "--decode", "none"}, dir.Path(),
                  "follower");
  const fs::path followerErr = dir.Path() / "follower.err";
  ASSERT_TRUE(WaitUntil([&] {
    return Read(followerErr).find("ended; following") != std::string::npos;
  })) << Read(followerErr);
  recorder.Signal(SIGTERM);
  ASSERT_EQ(recorder.Exit(), 0) << recorder.Errors();
  ASSERT_TRUE(WaitUntil([&] {
    return Read(followerErr).find("the writer has closed") != std::string::npos;
  })) << Read(followerErr);
  follower.Signal(SIGTERM);
  ASSERT_EQ(follower.Exit(), 0) << Read(followerErr);

  const std::vector<fs::path> files = RingFiles(ring);
  ASSERT_GE(files.size(), 2u);
  std::vector<std::string> replayed;
  for (const fs::path& file : files) {
    EXPECT_FALSE(fs::exists(file.string() + "-wal")) << file;
    TTrace replay({"--replay", file.string(), "--export", "csv", "--decode", "none"}, dir.Path(),
                  "replay");
    ASSERT_EQ(replay.Exit(), 0) << replay.Errors();
    const std::vector<std::string> lines = Lines(replay.Out);
    // Each file's header line once, as the follower writes it.
    replayed.insert(replayed.end(), lines.begin() + (replayed.empty() ? 0 : 1), lines.end());
  }
  // One log of several sessions numbers them; each replay has its file's one.
  std::vector<std::string> followed = Lines(follower.Out);
  for (std::string& line : followed)
    line = std::regex_replace(line, std::regex("\"(.*), session [0-9]+\"$"), "$1");
  EXPECT_GT(followed.size(), 65u);
  EXPECT_EQ(followed, replayed);
  EXPECT_NE(Read(followerErr).find("followed " + files.back().string()), std::string::npos)
      << Read(followerErr);
}

// What cannot be followed is refused at once, with one line and status 2.
TEST(TraceFollowTest, RefusesWhatCannotBeFollowed)
{
  TTempDir dir;
  const fs::path empty = dir.Path() / "empty";
  fs::create_directory(empty);
  const fs::path text = dir.Path() / "notes.txt";
  std::ofstream(text) << "not a recording\n";
  const fs::path two = dir.Path() / "two";
  fs::create_directory(two);
  for (const char* name : {"com1-20261215T000000Z.rec", "com2-20261215T000000Z.rec"})
    std::ofstream(two / name) << "";
  struct TCase {
    std::vector<std::string> Args;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {{"--follow", (dir.Path() / "missing.rec").string()}, "cannot follow"},
      {{"--follow", empty.string()}, "holds no ring"},
      {{"--follow", two.string()}, "more than one ring"},
      {{"--follow", text.string()}, "not a"},
      {{"--follow", text.string(), "--record", (dir.Path() / "x.rec").string()}, "--record"},
      {{"--follow", text.string(), "--replay", text.string()}, "exactly one"},
      {{"--follow", text.string(), "--rotate", "1h"}, "unattended"},
  };
  for (const TCase& bad : cases) {
    TTrace trace(bad.Args, dir.Path(), "bad");
    EXPECT_EQ(trace.Exit(), 2) << bad.Args[1];
    EXPECT_NE(trace.Errors().find(bad.Message), std::string::npos) << trace.Errors();
    EXPECT_TRUE(Lines(trace.Out).empty());
  }
}

} // namespace
