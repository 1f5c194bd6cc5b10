#include "ChildProcess.h"
#include "Fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace Recording;
using namespace RecordingTest;
using TestSupport::TTempDir;
namespace fs = std::filesystem;

TBlock Numbered(int i)
{
  return {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0, 0, 0, 0, 0, 0};
}

std::size_t CountBlocks(const fs::path& path)
{
  std::size_t blocks = 0;
  for (const TEntry& entry : ReadAll(path))
    blocks += std::holds_alternative<TBlockEntry>(entry) ? 1 : 0;
  return blocks;
}

// A writer in a child process, which reports through a pipe; the child ends with _exit, so
// nothing of the test's own state runs twice.
class TChild {
public:
  explicit TChild(const std::function<void(int report)>& body)
  {
    int ends[2];
    if (::pipe(ends) != 0)
      throw std::runtime_error("no pipe");
    FPid = ::fork();
    if (FPid < 0)
      throw std::runtime_error("no child process");
    if (FPid == 0) {
      ::close(ends[0]);
      try {
        body(ends[1]);
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(ends[1]);
    FReport = ends[0];
  }
  ~TChild()
  {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    ::close(FReport);
  }

  // What the child wrote, up to count bytes or the end of its report.
  std::string Report(std::size_t count = std::string::npos)
  {
    std::string report;
    while (report.size() < count) {
      pollfd ready{FReport, POLLIN, 0};
      if (::poll(&ready, 1, 10'000) != 1)
        break;
      char chunk[256];
      const ssize_t got = ::read(FReport, chunk, std::min(sizeof chunk, count - report.size()));
      if (got <= 0)
        break;
      report.append(chunk, static_cast<std::size_t>(got));
    }
    return report;
  }

  void Kill() const
  {
    if (FPid > 0)
      ::kill(FPid, SIGKILL);
  }

  // The exit status, or -1 after a signal.
  int Wait()
  {
    int status = 0;
    if (FPid <= 0 || ::waitpid(FPid, &status, 0) != FPid)
      return -1;
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

private:
  pid_t FPid = -1;
  int FReport = -1;
};

void Send(int report, const std::string& text)
{
  if (::write(report, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    ::_exit(4);
}

// kill -9 while writing: the file opens and holds everything up to the last commit, and a
// later session continues it.
TEST(RecordingFailure, AKilledWriterLeavesTheFileReadableUpToItsLastCommit)
{
  const TTempDir dir;
  const fs::path path = dir.Path() / "line.rec";
  TChild child([&](int report) {
    TWriter writer(path, TOpenMode::Create, Header());
    for (int i = 0; i < 100; ++i)
      writer.AddBlock({i * 50'000, 0x00, Numbered(i)});
    writer.Commit();
    for (int i = 100; i < 150; ++i)
      writer.AddBlock({i * 50'000, 0x00, Numbered(i)});
    Send(report, "w");
    for (;;)
      ::pause();
  });
  ASSERT_EQ(child.Report(1), "w");
  child.Kill();
  EXPECT_EQ(child.Wait(), -1);

  EXPECT_EQ(CountBlocks(path), 100u);
  {
    TWriter writer(path, TOpenMode::Append, Header());
    writer.AddBlock({0, 0x00, Numbered(0)});
  }
  EXPECT_EQ(CountBlocks(path), 101u);
  EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{"line.rec"});
}

// A file that cannot grow (here: the process's file size limit, as a full disk would) ends the
// recording with a clear message and keeps every commit before it.
TEST(RecordingFailure, AFileThatCannotGrowKeepsEveryCommitBeforeIt)
{
  const TTempDir dir;
  const fs::path path = dir.Path() / "line.rec";
  TChild child([&](int report) {
    TWriter writer(path, TOpenMode::Create, Header());
    const rlimit limit{256 * 1024, 256 * 1024};
    if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
      ::_exit(5);
    int committed = 0;
    try {
      for (int i = 0; i < 100'000; ++i) {
        writer.AddBlock({i * 50'000, 0x00, Numbered(i)});
        writer.Commit();
        committed = i + 1;
      }
    } catch (const ERecordingError& error) {
      Send(report, std::to_string(committed) + "\n" + std::to_string(int(error.Fault)) + "\n" +
                       error.what());
      // Later calls fail the same way, and the writer still ends quietly.
      try {
        writer.AddBlock({0, 0x08, Numbered(1)});
      } catch (const ERecordingError& again) {
        Send(report, std::string("\n") + again.what());
      }
    }
  });
  const std::string report = child.Report();
  EXPECT_EQ(child.Wait(), 0);

  std::istringstream lines(report);
  std::string committed, fault, message, again;
  std::getline(lines, committed);
  std::getline(lines, fault);
  std::getline(lines, message);
  std::getline(lines, again);
  ASSERT_FALSE(committed.empty()) << report;
  EXPECT_EQ(fault, std::to_string(int(TFault::Io)));
  EXPECT_EQ(message, "cannot write \"" + path.string() +
                         "\": the file has reached the largest size allowed");
  EXPECT_EQ(again, message);
  EXPECT_EQ(CountBlocks(path), std::stoul(committed));
}

// SQLite would go on writing into a file that no path leads to any more, and lose it all.
TEST(RecordingFailure, AFileThatVanishesFailsAtTheNextCommit)
{
  struct TCase {
    const char* Name;
    std::function<void(const fs::path& folder, const fs::path& elsewhere)> Vanish;
  };
  const TCase cases[] = {
      {"folder removed", [](const fs::path& folder, const fs::path&) { fs::remove_all(folder); }},
      {"file moved", [](const fs::path& folder, const fs::path& elsewhere) {
         fs::rename(folder / "line.rec", elsewhere);
       }}};
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const TTempDir dir;
    const fs::path folder = dir.Path() / "day";
    const fs::path path = folder / "line.rec";
    const fs::path elsewhere = dir.Path() / "moved.rec";
    fs::create_directory(folder);
    TWriter writer(path, TOpenMode::Create, Header());
    writer.AddBlock({0, 0x00, Numbered(0)});
    writer.Commit();
    writer.AddBlock({50'000, 0x00, Numbered(1)});
    test.Vanish(folder, elsewhere);
    try {
      writer.CommitIfDue(std::chrono::steady_clock::now() + std::chrono::seconds(1));
      ADD_FAILURE() << "the commit succeeded";
    } catch (const ERecordingError& error) {
      EXPECT_EQ(error.Fault, TFault::Io);
      EXPECT_STREQ(error.what(), ("cannot write \"" + path.string() +
                                  "\": the file or its folder was removed or moved; the "
                                  "recording ends at its last commit")
                                     .c_str());
    }
    EXPECT_THROW(writer.AddBlock({100'000, 0x00, Numbered(2)}), ERecordingError);
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(CountBlocks(elsewhere), 1u);
    }
  }
}

} // namespace
