// The recording's file format: its identity in the SQLite header, its schema, and the checks that
// a file is a recording this build can read. Shared by the reader and the appending writer, so
// both refuse a file with the same words.
#pragma once

#include "recording/Sqlite.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace Recording::Format {

// "SLTW": lets file(1) and other tools tell a recording from any other SQLite database.
constexpr std::int32_t kApplicationId = 0x534C5457;

// The four tables and the views for the sqlite3 shell, for an empty file.
extern const char* const kSchema;

// The table of the calls that the R2 analysis decoded while recording; added to a file by its
// first call, and not read back.
extern const char* const kCallsSchema;
extern const char* const kCallsColumns[3];

// The table of the replies that the trace discarded; added to a file by the first count of
// them, and read back by readers that know it.
extern const char* const kDiscardsSchema;

// Whether the file has the table discards. Throws ERecordingError (Damaged) when its table of
// that name is not the one kDiscardsSchema makes.
bool HasDiscards(Sqlite::TConnection& connection);

// What the first bytes of a file say before SQLite opens it.
struct THead {
  bool Wal = false; // the header marks the file as written with a write-ahead log
};

// Refuses, from the file's first 100 bytes and its size, what is plainly not a recording of
// ours: not a regular file, empty, not SQLite, another program's database, cut short. walInUse:
// a write-ahead log with bytes lies beside it; its frames may not have reached the file yet, so
// its size is not judged then, and a log beside a file that is not marked for one is refused.
THead InspectHead(int fd, const std::filesystem::path& path, bool walInUse);

// Applies the limits under which a file from anywhere may be opened: no trust in its schema,
// no triggers or views run, cells checked, no value over a megabyte.
void Harden(Sqlite::TConnection& connection);

// Checks through SQLite that the file is a recording of a format this build reads, with our
// tables as we made them and no damaged page. Throws ERecordingError.
void CheckRecording(Sqlite::TConnection& connection);

// Checks, for a writer that continues the file, that every table it writes into (the calls table
// too, where the file has one) is as this build makes it, with no constraint or index that could
// refuse a row later. Throws ERecordingError (Damaged).
void CheckWritable(Sqlite::TConnection& connection);

// The file's path as an SQLite URI, with query parameters to add (such as "mode=ro").
std::string Uri(const std::filesystem::path& path, const std::string& parameters);

// Whether a file exists at path with at least one byte.
bool HasBytes(const std::filesystem::path& path);

} // namespace Recording::Format
