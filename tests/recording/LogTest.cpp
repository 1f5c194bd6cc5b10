// The write-ahead log beside a recording: the reader reads the log that belongs to the file, in
// place or read-only, without leaving anything beside it, refuses one that does not, and does
// not keep the writer from ending with a single file.
#include "ChildProcess.h"
#include "Fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <grp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace Recording;
using namespace RecordingTest;
using TestSupport::TTempDir;
namespace fs = std::filesystem;

constexpr TBlock kIdle = {0x0B, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99};

TBlock Numbered(int i)
{
  TBlock bytes = kIdle;
  bytes[1] = static_cast<std::uint8_t>(i);
  bytes[2] = static_cast<std::uint8_t>(i >> 8);
  return bytes;
}

fs::path WithSuffix(const fs::path& path, const char* suffix)
{
  fs::path result = path;
  result += suffix;
  return result;
}

// Copies the file and its log as a user does while the recording is written.
void CopyWithLog(const fs::path& from, const fs::path& to)
{
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::copy_file(WithSuffix(from, "-wal"), WithSuffix(to, "-wal"),
                fs::copy_options::overwrite_existing);
}

// A recording whose writer is open with `blocks` committed blocks after its session.
struct TLiveRecording {
  TLiveRecording(const fs::path& path, int blocks)
      : Writer(std::make_unique<TWriter>(path, TOpenMode::Create, Header()))
  {
    for (int i = 0; i < blocks; ++i)
      Writer->AddBlock({i * 1'000, 0x00, Numbered(i)});
    Writer->Commit();
  }
  std::unique_ptr<TWriter> Writer;
};

// A copy made while the recording was written, then the finished file copied over it: the log
// of the first copy would lay older pages over the finished file. Reading and appending refuse
// it and say what to do; nothing is changed.
TEST(RecordingLog, ALogLeftFromAnotherCopyIsRefused)
{
  const TTempDir dir;
  const fs::path original = dir.Path() / "line.rec";
  const fs::path copy = dir.Path() / "copy.rec";
  {
    TLiveRecording live(original, 40);
    CopyWithLog(original, copy);
    EXPECT_EQ(ReadAll(copy).size(), 41u);
    for (int i = 40; i < 100; ++i)
      live.Writer->AddBlock({i * 1'000, 0x00, Numbered(i)});
  }
  ASSERT_FALSE(fs::exists(WithSuffix(original, "-wal")));
  fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
  const std::string contents = Contents(copy);
  const std::string log = Contents(WithSuffix(copy, "-wal"));

  const std::string expected = "\"" + copy.string() + "\" has a write-ahead log \"" +
                               copy.string() +
                               "-wal\" beside it that is not its own (the file was finished "
                               "without one); move \"" +
                               copy.string() +
                               "-wal\" away, or put back the copy of the recording that was made "
                               "with it";
  for (const bool append : {false, true}) {
    try {
      if (append)
        TWriter writer(copy, TOpenMode::Append, Header());
      else
        TReader reader(copy);
      ADD_FAILURE() << "accepted, appending " << append;
    } catch (const ERecordingError& error) {
      EXPECT_EQ(error.Fault, TFault::Damaged);
      EXPECT_EQ(error.what(), expected);
    }
  }
  EXPECT_TRUE(Contents(copy) == contents);
  EXPECT_TRUE(Contents(WithSuffix(copy, "-wal")) == log);
  EXPECT_EQ(Listing(dir.Path()), (std::set<std::string>{"copy.rec", "copy.rec-wal", "line.rec"}));

  fs::remove(WithSuffix(copy, "-wal"));
  EXPECT_EQ(ReadAll(copy).size(), 101u);
}

// A copy with its log, or the file of a writer that was killed, reads whole, and reading it
// leaves no index or log of its own beside it.
TEST(RecordingLog, AFileWithItsLogReadsWholeAndNothingIsAddedBesideIt)
{
  const TTempDir dir;
  const fs::path copy = dir.Path() / "copy.rec";
  {
    const TTempDir live;
    TLiveRecording recording(live.Path() / "line.rec", 30);
    CopyWithLog(live.Path() / "line.rec", copy);
  }
  const std::set<std::string> listing = Listing(dir.Path());
  ASSERT_EQ(listing, (std::set<std::string>{"copy.rec", "copy.rec-wal"}));
  EXPECT_EQ(ReadAll(copy).size(), 31u);
  EXPECT_EQ(Listing(dir.Path()), listing);

  // In a folder this user cannot write to (another user's, a mounted archive): a child reads
  // it, run as nobody when the tests run as root, whom the folder's mode does not stop.
  ::chmod(dir.Path().c_str(), 0555);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      std::perror("dropping root's rights");
      ::_exit(3);
    }
    try {
      ::_exit(ReadAll(copy).size() == 31u ? 0 : 1);
    } catch (const ERecordingError& error) {
      std::fprintf(stderr, "%s\n", error.what());
      ::_exit(2);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(dir.Path().c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Listing(dir.Path()), listing);
}

// Ending, the writer folds its log back into a single file while a reader of ours has the
// recording open; it waits for another program that has it open a moment, and says so when
// that program keeps it.
TEST(RecordingLog, TheWriterEndsWithASingleFileWhileOthersHaveItOpen)
{
  const TTempDir dir;
  const fs::path path = dir.Path() / "line.rec";
  {
    TLiveRecording live(path, 20);
    TReader reader(path);
    std::size_t read = 0;
    reader.Read([&read](const TEntry&) { return ++read > 0; });
    EXPECT_EQ(read, 21u);
    EXPECT_EQ(live.Writer->Close(), std::nullopt);
    EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{"line.rec"});
  }

  // The sqlite3 shell left open on it: a query run keeps the file shared until it closes.
  const auto openShell = [&path] {
    sqlite3* shell = nullptr;
    EXPECT_EQ(::sqlite3_open_v2(path.c_str(), &shell, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(::sqlite3_exec(shell, "SELECT count(*) FROM blocks", nullptr, nullptr, nullptr),
              SQLITE_OK);
    return shell;
  };
  {
    TWriter writer(path, TOpenMode::Append, Header());
    writer.AddBlock({0, 0x08, kIdle});
    sqlite3* shell = openShell();
    std::thread closer([shell] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ::sqlite3_close(shell);
    });
    EXPECT_EQ(writer.Close(), std::nullopt);
    closer.join();
    EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{"line.rec"});
  }
  {
    TWriter writer(path, TOpenMode::Append, Header());
    writer.AddBlock({0, 0x10, kIdle});
    sqlite3* shell = openShell();
    const std::optional<std::string> note = writer.Close();
    ::sqlite3_close(shell);
    EXPECT_EQ(note, "\"" + path.string() +
                        "\" is still open in another program, so its last entries stay in its "
                        "write-ahead log \"" +
                        path.string() +
                        "-wal\": copy that file with it, or open the recording once with sqlite3 "
                        "when no other program has it open");
    EXPECT_THROW(writer.AddBlock({1, 0x10, Numbered(1)}), ERecordingError);
  }
  EXPECT_EQ(ReadAll(path).size(), 25u);
}

} // namespace
