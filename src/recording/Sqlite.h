// Two small owners around the SQLite C API: a connection and a prepared statement. Every failure
// becomes an ERecordingError that names the recording.
#pragma once

#include "recording/Recording.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace Recording::Sqlite {

// What the program was doing when SQLite failed; it words the message of an I/O failure.
enum class TAction { Open, Read, Write };

class TConnection {
public:
  // flags are SQLite's SQLITE_OPEN_*; uri is the name handed to SQLite, path the one for messages.
  TConnection(const std::filesystem::path& path, const std::string& uri, int flags);
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // Runs statements that return no rows.
  void Exec(const char* sql, TAction action);
  // The single integer that a statement such as a PRAGMA returns.
  std::int64_t Integer(const char* sql, TAction action);

  bool InTransaction() const;
  sqlite3* Handle() const { return FHandle; }
  const std::filesystem::path& Path() const { return FPath; }

  // The error for SQLite's result code, worded for a user.
  ERecordingError Error(int code, TAction action) const;

private:
  std::filesystem::path FPath;
  sqlite3* FHandle = nullptr;
};

class TStatement {
public:
  TStatement(TConnection& connection, std::string_view sql, TAction action);
  ~TStatement();
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  TStatement& Bind(int index, std::int64_t value);
  TStatement& Bind(int index, std::string_view text);
  TStatement& Bind(int index, std::span<const std::uint8_t> bytes);
  TStatement& BindNull(int index);

  // True with a row to read, false when done; the statement is reset before it is run again.
  bool Step();
  // Runs a statement that returns no rows, then resets it.
  void Run();
  void Reset();

  bool IsNull(int column) const;
  bool IsInteger(int column) const;
  bool IsText(int column) const;
  bool IsBlob(int column) const;
  std::int64_t Integer(int column) const;
  std::string Text(int column) const;
  std::span<const std::uint8_t> Blob(int column) const;

private:
  TConnection& FConnection;
  TAction FAction;
  sqlite3_stmt* FHandle = nullptr;
};

// Makes text fit on one line of a message: a path or an SQLite message may carry anything,
// line breaks included.
std::string OneLine(std::string_view text);

// The file's name as messages quote it.
std::string Quoted(const std::filesystem::path& path);

} // namespace Recording::Sqlite
