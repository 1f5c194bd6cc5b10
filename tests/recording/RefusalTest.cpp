#include "ChildProcess.h"
#include "Fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

using namespace Recording;
using namespace RecordingTest;
using TestSupport::TTempDir;
namespace fs = std::filesystem;

// The error that work throws; fails the test when it throws none.
ERecordingError ErrorOf(const std::function<void()>& work)
{
  try {
    work();
  } catch (const ERecordingError& error) {
    return error;
  }
  ADD_FAILURE() << "no ERecordingError";
  return {TFault::Io, ""};
}

void Overwrite(const fs::path& path, std::size_t at, std::size_t count)
{
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(at));
  file << std::string(count, '\x5A');
}

struct TRefusal {
  const char* Name;
  std::function<void(const fs::path&)> Make;
  TFault Fault;
  const char* Words;
};

const TRefusal kRefusals[] = {
    {"TextFile", [](const fs::path& p) { WriteFile(p, "time,channel,code\n10:00,5,1001\n"); },
     TFault::NotARecording, "is not a Slotwatch recording (not an SQLite database)"},
    {"EmptyFile", [](const fs::path& p) { WriteFile(p, ""); }, TFault::NotARecording,
     "is not a Slotwatch recording (it is empty)"},
    {"Folder", [](const fs::path& p) { fs::create_directory(p); }, TFault::NotARecording,
     "is not a Slotwatch recording (it is a folder)"},
    {"DatabaseOfAnotherProgram",
     [](const fs::path& p) {
       ExecSql(p, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('x')");
     },
     TFault::NotARecording, "is not a Slotwatch recording (an SQLite database of another program)"},
    {"NewerFormat",
     [](const fs::path& p) {
       MakeRecording(p, 3);
       ExecSql(p, "PRAGMA user_version = 2");
     },
     TFault::NewerFormat, "was written by a newer Slotwatch (recording format 2"},
    {"CutShort",
     [](const fs::path& p) {
       MakeRecording(p, 3000);
       fs::resize_file(p, fs::file_size(p) / 2);
     },
     TFault::Damaged, "is damaged (it ends too soon"},
    {"OverwrittenPage",
     [](const fs::path& p) {
       MakeRecording(p, 3000);
       Overwrite(p, 4096 * 12 + 100, 3000);
     },
     TFault::Damaged, "is damaged ("},
    {"OurIdOverOtherTables",
     [](const fs::path& p) {
       ExecSql(p, "PRAGMA application_id = 1397511255; PRAGMA user_version = 1;"
                  "CREATE TABLE sessions (name TEXT)");
     },
     TFault::Damaged, "is damaged (the table sessions does not have the columns of a recording)"},
    {"ViewInPlaceOfTable",
     [](const fs::path& p) {
       MakeRecording(p, 3);
       ExecSql(p, "DROP TABLE poll_counts; CREATE VIEW poll_counts AS "
                  "SELECT id, session, time_us, 0 AS blocks FROM blocks");
     },
     TFault::Damaged, "is damaged (poll_counts is not an ordinary table)"},
};

void PrintTo(const TRefusal& refusal, std::ostream* out)
{
  *out << refusal.Name;
}

class Refusal : public testing::TestWithParam<TRefusal> {};

// The reader and the appending writer refuse the file with the same one-line message, which
// names it, and leave it and its folder as they were.
TEST_P(Refusal, ReadingAndAppendingRefuseWithTheSameMessage)
{
  const TTempDir dir;
  const fs::path path = dir.Path() / "line.rec";
  GetParam().Make(path);
  const std::set<std::string> listing = Listing(dir.Path());
  const std::string contents = fs::is_directory(path) ? "" : Contents(path);

  const ERecordingError read = ErrorOf([&] { TReader reader(path); });
  EXPECT_EQ(read.Fault, GetParam().Fault);
  EXPECT_NE(std::string(read.what()).find("\"" + path.string() + "\" " + GetParam().Words),
            std::string::npos)
      << read.what();
  EXPECT_EQ(std::string(read.what()).find('\n'), std::string::npos) << read.what();

  const ERecordingError append =
      ErrorOf([&] { TWriter writer(path, TOpenMode::Append, Header()); });
  EXPECT_EQ(append.Fault, read.Fault);
  EXPECT_STREQ(append.what(), read.what());

  EXPECT_EQ(Listing(dir.Path()), listing);
  if (!fs::is_directory(path)) {
    EXPECT_EQ(Contents(path), contents);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Refusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<TRefusal>& info) {
                           return std::string(info.param.Name);
                         });

TEST(Recording, AnExistingFileIsKeptUnlessAppendingOrReplacingIsAsked)
{
  const TTempDir dir;
  const fs::path path = dir.Path() / "line.rec";
  MakeRecording(path, 2);
  const std::string contents = Contents(path);

  const ERecordingError error = ErrorOf([&] { TWriter writer(path, TOpenMode::Create, Header()); });
  EXPECT_EQ(error.Fault, TFault::Exists);
  EXPECT_STREQ(error.what(), ("\"" + path.string() +
                              "\" already exists; use --append to continue it or --force to "
                              "replace it")
                                 .c_str());
  EXPECT_EQ(Contents(path), contents);

  // Replacing works on anything that is there, a text file too.
  WriteFile(path, "notes\n");
  {
    TWriter writer(path, TOpenMode::Replace, Header());
  }
  EXPECT_EQ(ReadAll(path).size(), 1u);
}

TEST(Recording, AFileThatIsRecordedIntoTakesNoSecondWriter)
{
  const TTempDir dir;
  const fs::path path = dir.Path() / "line.rec";
  TWriter writer(path, TOpenMode::Create, Header());
  for (const TOpenMode mode : {TOpenMode::Append, TOpenMode::Replace}) {
    const ERecordingError error = ErrorOf([&] { TWriter second(path, mode, Header()); });
    EXPECT_EQ(error.Fault, TFault::Io);
    EXPECT_NE(std::string(error.what()).find("another program is recording into it"),
              std::string::npos)
        << error.what();
  }
  EXPECT_EQ(ReadAll(path).size(), 1u);
}

TEST(Recording, AMissingFileIsNotCreatedByReadingButByAppending)
{
  const TTempDir dir;
  const fs::path path = dir.Path() / "line.rec";
  const ERecordingError error = ErrorOf([&] { TReader reader(path); });
  EXPECT_EQ(error.Fault, TFault::Io);
  EXPECT_STREQ(error.what(),
               ("cannot open \"" + path.string() + "\": No such file or directory").c_str());
  EXPECT_TRUE(Listing(dir.Path()).empty());

  {
    TWriter writer(path, TOpenMode::Append, Header());
  }
  EXPECT_EQ(ReadAll(path).size(), 1u);
}

} // namespace

namespace {

// Values that no writer makes, in a file whose tables are in order: reading stops at the entry
// with a message that names the file and the entry.
TEST(Recording, ReadingRefusesEntriesThatNoWriterMakes)
{
  struct TCase {
    const char* Sql;
    const char* Words;
  };
  const TCase cases[] = {
      {"UPDATE blocks SET bytes = x'0B99' WHERE id = 3", "of blocks does not hold the 8 bytes"},
      {"UPDATE blocks SET block_offset = 4 WHERE id = 3", "of blocks has no block offset"},
      {"UPDATE blocks SET time_us = 200000 WHERE id = 3", "of blocks is out of time order"},
      {"UPDATE blocks SET session = 7 WHERE id = 3", "lies among the entries of another session"},
      {"INSERT INTO link_events VALUES (9, 1, 0, 'unplugged', '')", "names no link event"},
      {"INSERT INTO poll_counts VALUES (9, 1, 0, -5)", "has no count of blocks"},
      {"CREATE TABLE discards (id INTEGER PRIMARY KEY, session INTEGER NOT NULL, time_us INTEGER "
       "NOT NULL, out_of_step INTEGER NOT NULL, wrong_length INTEGER NOT NULL, reply_bytes INTEGER "
       "NOT NULL); INSERT INTO discards VALUES (9, 1, 0, -1, 0, 0)",
       "of discards has no counts of replies"},
      {"UPDATE sessions SET device = x'00'", "of sessions has no valid header"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Sql);
    const TTempDir dir;
    const fs::path path = dir.Path() / "line.rec";
    MakeRecording(path, 3); // the session is entry 1, its blocks 2 to 4
    ExecSql(path, test.Sql);
    TReader reader(path);
    const ERecordingError error = ErrorOf([&] { reader.Read([](const TEntry&) { return true; }); });
    EXPECT_EQ(error.Fault, TFault::Damaged);
    EXPECT_NE(std::string(error.what()).find("\"" + path.string() + "\" is damaged (entry "),
              std::string::npos)
        << error.what();
    EXPECT_NE(std::string(error.what()).find(test.Words), std::string::npos) << error.what();
  }
}

} // namespace
