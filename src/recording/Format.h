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

// Makes an empty recording of this build's format in an empty database: format 1, then each
// step after it, so that a new file and a file brought up to date hold the same statements.
// The caller holds the transaction.
void Create(Sqlite::TConnection& connection);

// Brings a recording of an older format up to this build's, one step per format, each step
// adding what that format added (a table or columns); the caller holds the transaction, so a
// file is either brought all the way or left as it was. Readers need no step: they read every
// older format as it is.
void Migrate(Sqlite::TConnection& connection);

// The file's format: PRAGMA user_version.
std::int64_t Version(Sqlite::TConnection& connection);

// Whether the file has the table discards (from format 4 on; some files of format 1 have it).
// Throws ERecordingError (Damaged) when its table of that name does not have our columns.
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

// Checks, for a writer that continues the file once Migrate has brought it to this build's format,
// that every table it writes into is as this build makes it, with no constraint or index that
// could refuse a row later. Throws ERecordingError (Damaged).
void CheckWritable(Sqlite::TConnection& connection);

// The file's path as an SQLite URI, with query parameters to add (such as "mode=ro").
std::string Uri(const std::filesystem::path& path, const std::string& parameters);

// Whether a file exists at path with at least one byte.
bool HasBytes(const std::filesystem::path& path);

} // namespace Recording::Format
