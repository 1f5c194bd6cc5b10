/*
 * Gives the recording tests fixed headers, whole-file reads, raw bytes and direct SQL, plus
 * printers for the entry types. The writing and reading helpers go through TWriter and TReader,
 * while ExecSql and QuerySql open their own SQLite connection, so a test can make or check a file
 * independently of the recording module. No state is shared: each call opens what it needs and
 * closes it before returning.
 */
#include "Fixture.h"

#include <fstream>
#include <iterator>
#include <sqlite3.h>
#include <stdexcept>

namespace Recording {

// The printers stand in the entries' own namespace because GoogleTest finds PrintTo by
// argument-dependent lookup.
void PrintTo(const TSessionEntry& entry, std::ostream* out)
{
  *out << "session " << entry.Id << " {" << entry.Header.ProgramVersion << ", "
       << entry.Header.StartUnixUs << ", " << entry.Header.Device << ", port "
       << (entry.Header.Port ? std::to_string(*entry.Header.Port) : "none") << "}";
}

void PrintTo(const TBlockEntry& entry, std::ostream* out)
{
  *out << "block " << entry.TimeUs << " us @" << int{entry.Offset} << ":";
  // Widened to int, since a stream would print a uint8_t as a character.
  for (const std::uint8_t byte : entry.Bytes)
    *out << ' ' << int{byte};
}

void PrintTo(const TLinkEntry& entry, std::ostream* out)
{
  *out << "link " << entry.TimeUs << " us event " << int(entry.Event) << " '" << entry.Detail
       << "'";
}

void PrintTo(const TPollCountEntry& entry, std::ostream* out)
{
  *out << "polls " << entry.TimeUs << " us: " << entry.Blocks;
}

void PrintTo(const TDiscardEntry& entry, std::ostream* out)
{
  *out << "discards " << entry.TimeUs << " us: " << entry.OutOfStep << " out of step, "
       << entry.WrongLength << " of the wrong length (" << entry.ReplyBytes << " bytes)";
}

} // namespace Recording

namespace RecordingTest {

Recording::TSessionHeader Header(std::optional<unsigned> port)
{
  // Constant apart from the port and the device that follows from it, so two calls with the same
  // port give headers that compare equal.
  return {"0.1.0", 1'797'328'800'000'000, port ? "/dev/ttyS0" : "/dev/ttyUSB0", port,
          Recording::TDecoding{"itu", 100'000}};
}

std::vector<Recording::TEntry> ReadAll(const std::filesystem::path& path)
{
  std::vector<Recording::TEntry> entries;
  Recording::TReader reader(path);
  reader.Read([&](const Recording::TEntry& entry) {
    entries.push_back(entry);
    return true;
  });
  return entries;
}

std::string Contents(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
  // The temporary stream closes at the end of this statement, so another process can read the
  // bytes once the call returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::set<std::string> Listing(const std::filesystem::path& folder)
{
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

void ExecSql(const std::filesystem::path& path, const std::string& sql)
{
  sqlite3* db = nullptr;
  // Creates the file if it is missing, which lets a test build a recording from a schema alone.
  int code = ::sqlite3_open(path.c_str(), &db);
  char* message = nullptr;
  if (code == SQLITE_OK)
    code = ::sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  // Copied before the close, because the text of sqlite3_errmsg belongs to the connection.
  const std::string error = message != nullptr ? message : ::sqlite3_errmsg(db);
  ::sqlite3_free(message);
  ::sqlite3_close(db);
  if (code != SQLITE_OK)
    throw std::runtime_error("SQLite on " + path.string() + ": " + error);
}

std::vector<std::string> QuerySql(const std::filesystem::path& path, const std::string& sql)
{
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  int code = ::sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (code == SQLITE_OK)
    code = ::sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  std::vector<std::string> rows;
  // A failing step ends the loop just as the last row does; sqlite3_finalize then returns that
  // step's error, which leads to the throw.
  while (code == SQLITE_OK && ::sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < ::sqlite3_column_count(statement); ++i) {
      const unsigned char* text = ::sqlite3_column_text(statement, i);
      // A row of 7 and NULL becomes "7|NULL".
      row += (i == 0 ? "" : "|") +
             (text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : "NULL");
    }
    rows.push_back(row);
  }
  const std::string error = ::sqlite3_errmsg(db);
  if (code == SQLITE_OK)
    code = ::sqlite3_finalize(statement);
  ::sqlite3_close(db);
  if (code != SQLITE_OK)
    throw std::runtime_error("SQLite on " + path.string() + ": " + error);
  return rows;
}

void MakeRecording(const std::filesystem::path& path, int count)
{
  Recording::TWriter writer(path, Recording::TOpenMode::Create, Header());
  for (int i = 0; i < count; ++i) {
    TBlock bytes{};
    // The low byte comes first: block 300 starts with 44 and 1, at 15,000,000 us. The writer's
    // destructor commits the blocks.
    bytes[0] = static_cast<std::uint8_t>(i);
    bytes[1] = static_cast<std::uint8_t>(i >> 8);
    writer.AddBlock({i * 50'000, 0x00, bytes});
  }
}

} // namespace RecordingTest
