/*
 * Builds files that must not be taken for good recordings, opens them with TReader and TWriter,
 * and checks the fault, the message text and that the file on disk is unchanged. Cases sit in
 * tables: a row makes or alters a file, by a function or by SQL, and names words its refusal must
 * contain. ErrorOf turns the expected exception into a value, so one case can compare the errors
 * of reader and writer. Order matters within a case: the file is prepared first, its bytes or
 * listing are taken next, and the refused opening follows, so a later difference can come only
 * from that opening. Counter-cases show what must still succeed, such as replacing a text file or
 * appending beside a harmless index.
 */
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
  // Another exception type passes through uncaught, and GoogleTest then reports it as a failure of
  // the calling test.
  try {
    work();
  } catch (const ERecordingError& error) {
    return error;
  }
  // ADD_FAILURE does not leave the function, so an error must still be returned. Its empty text
  // makes the caller's message checks fail as well, and the test goes on to its remaining checks.
  ADD_FAILURE() << "no ERecordingError";
  return {TFault::Io, ""};
}

// Opening for both input and output keeps the existing bytes and the file's length; output alone
// would truncate the file. The path must already exist, since this mode does not create it.
void Overwrite(const fs::path& path, std::size_t at, std::size_t count)
{
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(at));
  file << std::string(count, '\x5A');
}

// One way to spoil a file. Make receives a path at which nothing exists yet and must leave
// something there; Words is the text expected right after the quoted path and one space.
struct TRefusal {
  const char* Name;
  std::function<void(const fs::path&)> Make;
  TFault Fault;
  const char* Words;
};

// Words may stop in the middle of a message, as in "is damaged (", because the test searches for
// it as a substring. That leaves the detail reported by the database library free to vary.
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
       // A well-formed recording is made first, so the raised format number is the one thing that
       // can cause the refusal.
       MakeRecording(p, 3);
       ExecSql(p, "PRAGMA user_version = 7");
     },
     TFault::NewerFormat,
     "was written by a newer Slotwatch (recording format 7; this one reads up "
     "to format 6)"},
    {"CutShort",
     [](const fs::path& p) {
       MakeRecording(p, 3000);
       fs::resize_file(p, fs::file_size(p) / 2);
     },
     TFault::Damaged, "is damaged (it ends too soon"},
    {"OverwrittenPage",
     [](const fs::path& p) {
       MakeRecording(p, 3000);
       // Writes bytes 49,252 to 52,251, which lie inside one 4096-byte stretch starting at 49,152.
       // The file keeps its length, so unlike CutShort the damage cannot be noticed from the size.
       Overwrite(p, 4096 * 12 + 100, 3000);
     },
     TFault::Damaged, "is damaged ("},
    {"OurIdOverOtherTables",
     [](const fs::path& p) {
       // The id and the format number are both set so that the refusal has to come from the
       // columns of sessions and not from the file being taken for another program's.
       ExecSql(p, "PRAGMA application_id = 1397511255; PRAGMA user_version = 1;"
                  "CREATE TABLE sessions (name TEXT)");
     },
     TFault::Damaged, "is damaged (the table sessions does not have the columns of a recording)"},
    {"ViewInPlaceOfTable",
     [](const fs::path& p) {
       MakeRecording(p, 3);
       // The view offers the same column names as the dropped table, so comparing columns is not
       // enough to detect it; the kind of object has to be looked at.
       ExecSql(p, "DROP TABLE poll_counts; CREATE VIEW poll_counts AS "
                  "SELECT id, session, time_us, 0 AS blocks FROM blocks");
     },
     TFault::Damaged, "is damaged (poll_counts is not an ordinary table)"},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as raw bytes of the struct.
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
  // Taken after Make and before the first opening, so a journal or other side file left behind by
  // a refused opening shows up as an extra name.
  const std::set<std::string> listing = Listing(dir.Path());
  // A folder has no contents to read; the empty string only fills the variable, and the comparison
  // at the end is skipped for that case.
  const std::string contents = fs::is_directory(path) ? "" : Contents(path);

  // Construction alone must refuse: no Read is called, so a caller learns of the bad file before
  // receiving an entry.
  const ERecordingError read = ErrorOf([&] { TReader reader(path); });
  EXPECT_EQ(read.Fault, GetParam().Fault);
  EXPECT_NE(std::string(read.what()).find("\"" + path.string() + "\" " + GetParam().Words),
            std::string::npos)
      << read.what();
  EXPECT_EQ(std::string(read.what()).find('\n'), std::string::npos) << read.what();

  // Append is the mode that has to accept or judge an existing file. Create would stop at the
  // file's mere presence and tell nothing about its content.
  const ERecordingError append =
      ErrorOf([&] { TWriter writer(path, TOpenMode::Append, Header()); });
  EXPECT_EQ(append.Fault, read.Fault);
  EXPECT_STREQ(append.what(), read.what());

  EXPECT_EQ(Listing(dir.Path()), listing);
  if (!fs::is_directory(path)) {
    EXPECT_EQ(Contents(path), contents);
  }
}

// The row's Name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Files, Refusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<TRefusal>& info) {
                           return std::string(info.param.Name);
                         });

// Tables that the reader does not need but the writer would fail on minutes later, at its first
// call or block: appending refuses the file when it opens it, and the file stays readable.
TEST(Recording, AppendingRefusesTablesThatCouldRefuseItsRows)
{
  struct TCase {
    const char* Sql;
    const char* Words;
  };
  // These tables have a form that reads well but carries a constraint a later insert could break.
  // For example, the rebuilt blocks table accepts the copied rows, yet CHECK (time_us < 1000000)
  // would refuse a block stamped one second or more into a session. The unique index would refuse
  // two link events of equal time, and an index on an expression is evaluated at each insert and
  // can fail there.
  const TCase cases[] = {
      {"CREATE VIEW calls AS SELECT 1 AS id",
       "the table calls is not as a recording makes it, so no session can be added"},
      {"CREATE TABLE calls (id INTEGER PRIMARY KEY, note TEXT)",
       "the table calls is not as a recording makes it"},
      {"CREATE TABLE calls (id INTEGER PRIMARY KEY, session INTEGER NOT NULL REFERENCES sessions "
       "(id), timeslot INTEGER NOT NULL CHECK (timeslot < 5), direction TEXT NOT NULL, start_us "
       "INTEGER NOT NULL, acknowledge_us INTEGER, answer_us INTEGER, conversation_us INTEGER, "
       "cleared_by TEXT NOT NULL, outcome TEXT NOT NULL, metering_pulses INTEGER NOT NULL, end_us "
       "INTEGER, anomalies TEXT NOT NULL)",
       "the table calls is not as a recording makes it"},
      {"ALTER TABLE blocks RENAME TO old_blocks; CREATE TABLE blocks (id INTEGER PRIMARY KEY, "
       "session INTEGER NOT NULL REFERENCES sessions (id), time_us INTEGER NOT NULL, block_offset "
       "INTEGER NOT NULL, bytes BLOB NOT NULL CHECK (length(bytes) = 8 AND time_us < 1000000)); "
       "INSERT INTO blocks "
       "SELECT * FROM old_blocks; DROP TABLE old_blocks",
       "the table blocks is not as a recording makes it"},
      {"CREATE TABLE discards (id INTEGER PRIMARY KEY, session INTEGER NOT NULL, time_us INTEGER "
       "NOT NULL, out_of_step INTEGER NOT NULL CHECK (out_of_step = 0), wrong_length INTEGER NOT "
       "NULL, reply_bytes INTEGER NOT NULL)",
       "the table discards is not as a recording makes it"},
      {"CREATE UNIQUE INDEX one_time ON link_events (time_us)",
       "the index one_time of the table link_events could refuse what a recording writes"},
      {"CREATE INDEX checked ON poll_counts (abs(blocks))",
       "the index checked of the table poll_counts could refuse"},
  };
  for (const TCase& test : cases) {
    const TTempDir dir;
    const fs::path path = dir.Path() / "line.rec";
    MakeRecording(path, 3);
    // The calls and discards tables and the sessions' decoding came with later formats: a file
    // of format 1 may lack them.
    ExecSql(path, "DROP TABLE calls; DROP TABLE discards; ALTER TABLE sessions DROP COLUMN "
                  "decode_variant; ALTER TABLE sessions DROP COLUMN decode_persist_us; PRAGMA "
                  "user_version = 1");
    // Runs after the downgrade above, which has dropped calls and discards; otherwise the CREATE
    // statements for these names would fail because the tables exist.
    ExecSql(path, test.Sql);
    const std::string contents = Contents(path);
    // Reading here proves that the altered file is still readable before the refused append. The
    // same count afterwards shows that no session row was added.
    const std::size_t entries = ReadAll(path).size();

    const ERecordingError error =
        ErrorOf([&] { TWriter writer(path, TOpenMode::Append, Header()); });
    EXPECT_EQ(error.Fault, TFault::Damaged) << test.Sql;
    EXPECT_NE(std::string(error.what()).find("\"" + path.string() + "\" is damaged (" + test.Words),
              std::string::npos)
        << error.what();
    EXPECT_EQ(Contents(path), contents) << test.Sql;
    EXPECT_EQ(ReadAll(path).size(), entries) << test.Sql;
  }

  // Ids near 2^63: the appended session's entries would wrap to negative ids, and a replay
  // would leave the session out.
  {
    const TTempDir dir;
    const fs::path path = dir.Path() / "line.rec";
    MakeRecording(path, 3);
    // Entry 4 is the last of the three blocks, so raising its id keeps the ids in ascending order
    // and leaves their size as the one thing to object to.
    ExecSql(path, "UPDATE blocks SET id = 4611686018427387000 WHERE id = 4");
    const ERecordingError error =
        ErrorOf([&] { TWriter writer(path, TOpenMode::Append, Header()); });
    EXPECT_EQ(error.Fault, TFault::Damaged);
    EXPECT_NE(std::string(error.what()).find("its entry ids are too large for a session"),
              std::string::npos)
        << error.what();
  }

  // An index that only speeds queries up is the user's to keep.
  const TTempDir dir;
  const fs::path path = dir.Path() / "line.rec";
  MakeRecording(path, 3);
  ExecSql(path, "CREATE INDEX by_time ON blocks (time_us)");
  {
    TWriter writer(path, TOpenMode::Append, Header());
    // The call is written to make the writer use the calls table for real, beyond passing the
    // checks at opening.
    writer.AddCall({5, "incoming", 0, {}, {}, {}, "", "failed", 0, 10, "", {}, 0, 0});
  }
  // Five is the first session, its three blocks and the appended session. The call is not among
  // the entries a reader hands out.
  EXPECT_EQ(ReadAll(path).size(), 5u);
}

// An id that no writer gives would put the entry in no session, and a reading would leave it out.
TEST(Recording, ReadingRefusesIdsThatPutEntriesInNoSession)
{
  // One row tries the largest 64-bit id on a block and the other a session id of 0; both end in
  // the same message, and already at construction.
  for (const char* sql :
       {"UPDATE blocks SET id = 9223372036854775807 WHERE id = 4", "UPDATE sessions SET id = 0"}) {
    const TTempDir dir;
    const fs::path path = dir.Path() / "line.rec";
    MakeRecording(path, 3);
    ExecSql(path, sql);
    const ERecordingError error = ErrorOf([&] { TReader reader(path); });
    EXPECT_STREQ(
        error.what(),
        ("\"" + path.string() + "\" is damaged (an entry has an id out of range)").c_str());
  }
}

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
    // The writer is closed at the end of this block, before the file is read. The one entry then
    // found is the new session itself, since no block was added.
    TWriter writer(path, TOpenMode::Replace, Header());
  }
  EXPECT_EQ(ReadAll(path).size(), 1u);
}

TEST(Recording, AFileThatIsRecordedIntoTakesNoSecondWriter)
{
  const TTempDir dir;
  const fs::path path = dir.Path() / "line.rec";
  // Must stay open until the end of the test: its hold on the file is what the second writers run
  // into.
  TWriter writer(path, TOpenMode::Create, Header());
  // Create is left out because it is refused with TFault::Exists for a file that is there, as the
  // test above checks, whoever has it open.
  for (const TOpenMode mode : {TOpenMode::Append, TOpenMode::Replace}) {
    const ERecordingError error = ErrorOf([&] { TWriter second(path, mode, Header()); });
    EXPECT_EQ(error.Fault, TFault::Io);
    EXPECT_NE(std::string(error.what()).find("another program is recording into it"),
              std::string::npos)
        << error.what();
  }
  // The first writer is still open and has not been told to commit, yet its session entry is
  // readable. The count also shows that the refused Replace did not empty the file.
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
  // An opening that creates a missing database would leave an empty file here, which the next
  // reading would report as not a recording, hiding the real cause.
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
  // Inserted rows use id 9, beyond the 1 to 4 already taken, and session 1. The start time
  // 9223372036854000000 is 775,807 below the largest 64-bit value, so adding an entry time of
  // 775,808 us would overflow; the range must be checked before adding.
  const TCase cases[] = {
      {"UPDATE blocks SET bytes = x'0B99' WHERE id = 3", "of blocks does not hold the 8 bytes"},
      {"UPDATE blocks SET block_offset = 4 WHERE id = 3", "of blocks has no block offset"},
      {"UPDATE blocks SET time_us = 200000 WHERE id = 3", "of blocks is out of time order"},
      {"UPDATE blocks SET session = 7 WHERE id = 3", "lies among the entries of another session"},
      {"INSERT INTO link_events VALUES (9, 1, 0, 'unplugged', '')", "names no link event"},
      {"INSERT INTO poll_counts VALUES (9, 1, 0, -5)", "has no count of blocks"},
      {"INSERT INTO discards VALUES (9, 1, 0, -1, 0, 0)", "of discards has no counts of replies"},
      {"UPDATE sessions SET device = x'00'", "of sessions has no valid header"},
      // A variant without its persistence, or one that is no text.
      {"UPDATE sessions SET decode_persist_us = NULL", "of sessions has no valid decoding"},
      {"UPDATE sessions SET decode_variant = x'00'", "of sessions has no valid decoding"},
      // Times and ids whose sums overflow 64 bits, or that no clock gives.
      {"UPDATE sessions SET start_unix_us = 9223372036854000000",
       "of sessions starts before 1970 or after the year 9999"},
      {"UPDATE sessions SET start_unix_us = -1", "starts before 1970 or after the year 9999"},
      {"UPDATE blocks SET time_us = 9223372036854000000 WHERE id = 4",
       "entry 4 of blocks has a time more than a century after the start of its session"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Sql);
    const TTempDir dir;
    const fs::path path = dir.Path() / "line.rec";
    MakeRecording(path, 3); // the session is entry 1, its blocks 2 to 4
    ExecSql(path, test.Sql);
    // Opening and reading share one lambda, as these values may come to light only when the entry
    // is reached. The callback returns true throughout because false would end the reading early,
    // perhaps before the bad entry.
    const ERecordingError error = ErrorOf([&] {
      TReader reader(path);
      reader.Read([](const TEntry&) { return true; });
    });
    EXPECT_EQ(error.Fault, TFault::Damaged);
    EXPECT_NE(std::string(error.what()).find("\"" + path.string() + "\" is damaged (entry "),
              std::string::npos)
        << error.what();
    EXPECT_NE(std::string(error.what()).find(test.Words), std::string::npos) << error.what();
  }
}

} // namespace
