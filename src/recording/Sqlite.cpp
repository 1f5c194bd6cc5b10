/*
 * Opens a SQLite database, runs statements on it and turns SQLite's result codes into exceptions.
 * A statement borrows its connection and must be destroyed before it. Statements are reused in a
 * circle: bind the parameters, Step through the rows while reading their columns, and bind again
 * once Step has returned false or Reset was called. Failures to open, execute, prepare, bind or
 * step pass through TConnection::Error, which has to run while the connection still holds the
 * details.
 */
#include "recording/Sqlite.h"

#include <cerrno>
#include <cstring>
#include <sqlite3.h>

namespace Recording::Sqlite {

std::string OneLine(std::string_view text)
{
  std::string line(text);
  for (char& c : line) {
    // Without the cast, bytes of UTF-8 letters would be negative where char is signed, and would
    // be blanked as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      c = ' ';
  }
  return line;
}

std::string Quoted(const std::filesystem::path& path)
{
  // Appending, not "\"" + text: GCC 12 warns falsely (-Wrestrict) on the latter when optimising.
  std::string quoted = "\"";
  quoted += OneLine(path.string());
  quoted += '"';
  return quoted;
}

namespace {

// The errno behind SQLite's last I/O failure. SQLite keeps it per file, and the connection's
// copy is often lost by then: ask the file and its write-ahead log themselves.
int SystemError(sqlite3* handle)
{
  if (const int error = ::sqlite3_system_errno(handle); error != 0)
    return error;
  int error = 0;
  ::sqlite3_file_control(handle, "main", SQLITE_FCNTL_LAST_ERRNO, &error);
  if (error != 0)
    return error;
  sqlite3_file* log = nullptr;
  ::sqlite3_file_control(handle, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
  // pMethods is null while the log or journal is not open. sqlite3_file_control reaches only the
  // database file by name, so the log is asked through its own method table.
  if (log != nullptr && log->pMethods != nullptr)
    log->pMethods->xFileControl(log, SQLITE_FCNTL_LAST_ERRNO, &error);
  return error;
}

} // namespace

TConnection::TConnection(const std::filesystem::path& path, const std::string& uri, int flags)
    : FPath(path)
{
  const int code = ::sqlite3_open_v2(uri.c_str(), &FHandle, flags | SQLITE_OPEN_URI, nullptr);
  if (code != SQLITE_OK) {
    // SQLite may hand back a connection even when opening fails. The error is built before the
    // close, as it reads the message from that handle, and the close is done here because a
    // throwing constructor runs no destructor.
    const ERecordingError error = Error(code, TAction::Open);
    ::sqlite3_close(FHandle);
    throw error;
  }
  ::sqlite3_extended_result_codes(FHandle, 1);
}

TConnection::~TConnection()
{
  // Statements are finalised by their owners first, so the connection always closes here.
  ::sqlite3_close(FHandle);
}

void TConnection::Exec(const char* sql, TAction action)
{
  const int code = ::sqlite3_exec(FHandle, sql, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK)
    throw Error(code, action);
}

std::int64_t TConnection::Integer(const char* sql, TAction action)
{
  TStatement statement(*this, sql, action);
  // The type is checked because SQLite would silently convert a NULL or a text without digits to
  // 0.
  if (!statement.Step() || !statement.IsInteger(0))
    throw ERecordingError(TFault::Damaged,
                          Quoted(FPath) + " is damaged (no answer to " + std::string(sql) + ")");
  return statement.Integer(0);
}

bool TConnection::InTransaction() const
{
  // Autocommit is off between BEGIN and its COMMIT or ROLLBACK. SQLite may roll back by itself
  // after a severe error, so asking it is more reliable than keeping a flag.
  return ::sqlite3_get_autocommit(FHandle) == 0;
}

ERecordingError TConnection::Error(int code, TAction action) const
{
  const std::string name = Quoted(FPath);
  // The connection's message describes its latest failure, so it is used only when the codes
  // agree; otherwise the general text for the code serves.
  const std::string detail =
      OneLine(FHandle != nullptr && ::sqlite3_errcode(FHandle) == code ? ::sqlite3_errmsg(FHandle)
                                                                       : ::sqlite3_errstr(code));
  const int systemError = FHandle != nullptr ? SystemError(FHandle) : 0;
  const char* verb = action == TAction::Open   ? "cannot open "
                     : action == TAction::Read ? "cannot read "
                                               : "cannot write ";
  // The low byte is the primary code: SQLITE_IOERR_SHORT_READ is 522, and 522 & 0xFF gives 10,
  // SQLITE_IOERR. The full code is still needed to tell the short read apart.
  switch (code & 0xFF) {
  case SQLITE_FULL: return {TFault::Io, verb + name + ": the disk is full", true};
  case SQLITE_IOERR:
    if (code == SQLITE_IOERR_SHORT_READ)
      return {TFault::Damaged, name + " is damaged (it ends too soon)"};
    if (systemError == ENOSPC || systemError == EDQUOT)
      return {TFault::Io, verb + name + ": the disk is full", true};
    if (systemError == EFBIG)
      return {TFault::Io, verb + name + ": the file has reached the largest size allowed"};
    [[fallthrough]];
  case SQLITE_CANTOPEN:
  case SQLITE_PERM:
  case SQLITE_READONLY:
  case SQLITE_NOLFS:
  case SQLITE_AUTH:
    return {TFault::Io,
            verb + name + ": " + (systemError != 0 ? std::strerror(systemError) : detail)};
  case SQLITE_BUSY:
  case SQLITE_LOCKED: return {TFault::Io, verb + name + ": another program holds it locked"};
  case SQLITE_NOMEM: return {TFault::Io, verb + name + ": out of memory"};
  default:
    // Corrupt pages, a header that is not a database's, values too big, a schema SQLite
    // refuses: all are a damaged file, since the statements themselves are ours.
    return {TFault::Damaged, name + " is damaged (" + detail + ")"};
  }
}

TStatement::TStatement(TConnection& connection, std::string_view sql, TAction action)
    : FConnection(connection), FAction(action)
{
  // The size is passed because a string_view need not end in a null. On failure SQLite leaves
  // FHandle null, so nothing has to be finalised.
  const int code =
      ::sqlite3_prepare_v3(connection.Handle(), sql.data(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &FHandle, nullptr);
  if (code != SQLITE_OK)
    throw connection.Error(code, action);
}

TStatement::~TStatement()
{
  ::sqlite3_finalize(FHandle);
}

// Parameters count from 1, columns from 0. Values stay bound across a reset, so a reused statement
// must bind each parameter that changes.
TStatement& TStatement::Bind(int index, std::int64_t value)
{
  if (const int code = ::sqlite3_bind_int64(FHandle, index, value); code != SQLITE_OK)
    throw FConnection.Error(code, FAction);
  return *this;
}

TStatement& TStatement::Bind(int index, std::string_view text)
{
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may be gone before Step,
  // as in TWriter::AddCall.
  if (const int code = ::sqlite3_bind_text64(FHandle, index, text.data(), text.size(),
                                             SQLITE_TRANSIENT, SQLITE_UTF8);
      code != SQLITE_OK)
    throw FConnection.Error(code, FAction);
  return *this;
}

TStatement& TStatement::Bind(int index, std::span<const std::uint8_t> bytes)
{
  if (const int code =
          ::sqlite3_bind_blob64(FHandle, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
      code != SQLITE_OK)
    throw FConnection.Error(code, FAction);
  return *this;
}

// Needed on a reused statement, where a skipped parameter would keep the value of the previous
// row.
TStatement& TStatement::BindNull(int index)
{
  if (const int code = ::sqlite3_bind_null(FHandle, index); code != SQLITE_OK)
    throw FConnection.Error(code, FAction);
  return *this;
}

bool TStatement::Step()
{
  const int code = ::sqlite3_step(FHandle);
  if (code == SQLITE_ROW)
    return true;
  if (code == SQLITE_DONE) {
    ::sqlite3_reset(FHandle);
    return false;
  }
  // Built before the reset, while the connection still holds this failure's message and system
  // error.
  const ERecordingError error = FConnection.Error(code, FAction);
  ::sqlite3_reset(FHandle);
  throw error;
}

void TStatement::Run()
{
  while (Step()) {
  }
}

// For a caller that stops before the last row: until then the statement stays active and can hold
// its read transaction open.
void TStatement::Reset()
{
  ::sqlite3_reset(FHandle);
}

// Ask for the type before calling Text or Blob, as a conversion there leaves the type undefined.
bool TStatement::IsNull(int column) const
{
  return ::sqlite3_column_type(FHandle, column) == SQLITE_NULL;
}

bool TStatement::IsInteger(int column) const
{
  return ::sqlite3_column_type(FHandle, column) == SQLITE_INTEGER;
}

bool TStatement::IsText(int column) const
{
  return ::sqlite3_column_type(FHandle, column) == SQLITE_TEXT;
}

bool TStatement::IsBlob(int column) const
{
  return ::sqlite3_column_type(FHandle, column) == SQLITE_BLOB;
}

std::int64_t TStatement::Integer(int column) const
{
  return ::sqlite3_column_int64(FHandle, column);
}

std::string TStatement::Text(int column) const
{
  const auto* text = reinterpret_cast<const char*>(::sqlite3_column_text(FHandle, column));
  // Asked after the text, since fetching it may convert the value and change its length. The
  // explicit size also keeps embedded nulls.
  const int size = ::sqlite3_column_bytes(FHandle, column);
  return text != nullptr ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

// The span points into SQLite's memory and ends with the next Step, Reset or destruction of the
// statement; copy the bytes to keep them.
std::span<const std::uint8_t> TStatement::Blob(int column) const
{
  const auto* bytes = static_cast<const std::uint8_t*>(::sqlite3_column_blob(FHandle, column));
  const int size = ::sqlite3_column_bytes(FHandle, column);
  // A blob of length zero also comes back as a null pointer, so only IsNull tells it from NULL.
  return bytes != nullptr ? std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(size))
                          : std::span<const std::uint8_t>();
}

} // namespace Recording::Sqlite
