// The connection to the operator's PostgreSQL server (libpq) and the tables the shipper keeps
// there. Parameterised statements only: nothing from a recording or a command line ever becomes
// part of SQL text.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace Fleet {

// The version of the tables below; a database whose tables are of a higher one is refused.
constexpr int kSchemaVersion = 4;

// The tables as the shipper creates them when they are missing (docs/fleet.md shows them). A new
// column goes into its table's CREATE TABLE and, for tables made before, into an ALTER TABLE
// ... ADD COLUMN IF NOT EXISTS at the end, with kSchemaVersion raised: a database of an older
// version is brought up to date by running this again.
extern const char* const kSchema;

enum class TFault {
  Server,        // the server cannot be reached, refused us, or the connection broke
  Recording,     // a recording cannot be read: damaged, unreadable, of a newer format
  NotARecording, // the file is not a recording at all
};

// what() is one line; it never holds a password.
class EShipError : public std::runtime_error {
public:
  EShipError(TFault fault, const std::string& message) : std::runtime_error(message), Fault(fault)
  {}
  const TFault Fault;
};

// message with every password that conninfo holds (password, sslpassword; in a URI, the
// user's and the query's) replaced by "***", as written and as decoded, and any quoted part of
// one that message echoes: libpq quotes the parts of a malformed connection string it refuses.
std::string MaskPasswords(const std::string& message, const std::string& conninfo);

// The rows a statement returned, as text.
class TResult {
public:
  explicit TResult(pg_result* result);
  ~TResult();
  TResult(const TResult&) = delete;
  TResult& operator=(const TResult&) = delete;
  TResult(TResult&& other) noexcept : FResult(other.FResult) { other.FResult = nullptr; }

  int Rows() const;
  bool IsNull(int row, int column) const;
  std::string Text(int row, int column) const;
  std::int64_t Integer(int row, int column) const;
  // The rows that an INSERT, UPDATE or DELETE touched: for an INSERT ... ON CONFLICT DO
  // NOTHING, those it added.
  std::uint64_t Affected() const;
  pg_result* Handle() const { return FResult; }

private:
  pg_result* FResult;
};

class TDatabase {
public:
  // conninfo: a libpq connection string or URI; empty, or whatever it leaves out, comes from the
  // PG* environment variables and ~/.pgpass as for psql. Creates the tables when missing.
  // Throws EShipError (Server).
  explicit TDatabase(const std::string& conninfo);
  ~TDatabase();
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  // Statements without parameters, several at once.
  void Exec(const char* sql);
  // One statement; a missing value is NULL. Throws EShipError (Server), after which no
  // transaction is open.
  TResult Query(const char* sql, const std::vector<std::optional<std::string>>& params);

  // "user@host:port/database" for messages; no password.
  std::string Describe() const;

private:
  TResult Checked(pg_result* result);

  pg_conn* FConnection = nullptr;
};

} // namespace Fleet
