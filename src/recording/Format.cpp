#include "recording/Format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sqlite3.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Recording::Format {

namespace {

using Sqlite::Quoted;
using Sqlite::TAction;

// Times as in the other tables: microseconds since the start of the session.
const char* const kCallsTable = R"sql(
CREATE TABLE IF NOT EXISTS calls (
  id INTEGER PRIMARY KEY,
  session INTEGER NOT NULL REFERENCES sessions (id),
  timeslot INTEGER NOT NULL,
  direction TEXT NOT NULL,
  start_us INTEGER NOT NULL,
  acknowledge_us INTEGER,
  answer_us INTEGER,
  conversation_us INTEGER,
  cleared_by TEXT NOT NULL,
  outcome TEXT NOT NULL,
  metering_pulses INTEGER NOT NULL,
  end_us INTEGER,
  anomalies TEXT NOT NULL
);
)sql";

// Rows written before these columns keep NULL in them: not known.
const char* const kCallsNumbers[] = {"call INTEGER", "re_answers INTEGER", "on_hook_us INTEGER"};

// The calls table as builds of format 1 made it once they kept call numbers: all columns in one
// statement. Such a table is as good as one that took the columns later.
const char* const kCallsTableOfFormat1 = R"sql(
CREATE TABLE calls (
  id INTEGER PRIMARY KEY,
  session INTEGER NOT NULL REFERENCES sessions (id),
  timeslot INTEGER NOT NULL,
  direction TEXT NOT NULL,
  start_us INTEGER NOT NULL,
  acknowledge_us INTEGER,
  answer_us INTEGER,
  conversation_us INTEGER,
  cleared_by TEXT NOT NULL,
  outcome TEXT NOT NULL,
  metering_pulses INTEGER NOT NULL,
  end_us INTEGER,
  anomalies TEXT NOT NULL,
  call INTEGER,
  re_answers INTEGER,
  on_hook_us INTEGER
);
)sql";

// Counts since the previous entry of the session; its ids come from the sequence of the entries.
const char* const kDiscardsTable = R"sql(
CREATE TABLE IF NOT EXISTS discards (
  id INTEGER PRIMARY KEY,
  session INTEGER NOT NULL REFERENCES sessions (id),
  time_us INTEGER NOT NULL,
  out_of_step INTEGER NOT NULL,
  wrong_length INTEGER NOT NULL,
  reply_bytes INTEGER NOT NULL
);
)sql";

// Every entry of every kind takes its id from one sequence, in the order written: ids order
// entries of equal time, and the entries of a session lie between its id and the next session's.
// The views give times as local time to the millisecond, cut rather than rounded.
const char* const kFormat1 = R"sql(
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY,
  format_version INTEGER NOT NULL,
  program_version TEXT NOT NULL,
  start_unix_us INTEGER NOT NULL,
  device TEXT NOT NULL,
  port INTEGER
);
CREATE TABLE blocks (
  id INTEGER PRIMARY KEY,
  session INTEGER NOT NULL REFERENCES sessions (id),
  time_us INTEGER NOT NULL,
  block_offset INTEGER NOT NULL,
  bytes BLOB NOT NULL
);
CREATE TABLE link_events (
  id INTEGER PRIMARY KEY,
  session INTEGER NOT NULL REFERENCES sessions (id),
  time_us INTEGER NOT NULL,
  event TEXT NOT NULL,
  detail TEXT NOT NULL
);
CREATE TABLE poll_counts (
  id INTEGER PRIMARY KEY,
  session INTEGER NOT NULL REFERENCES sessions (id),
  time_us INTEGER NOT NULL,
  blocks INTEGER NOT NULL
);
CREATE VIEW session_info AS
SELECT s.id AS session,
  strftime('%Y-%m-%d %H:%M:%f', s.start_unix_us / 1000 / 1000.0, 'unixepoch', 'localtime')
    AS start_time,
  strftime('%Y-%m-%d %H:%M:%f',
    (s.start_unix_us + max(coalesce(b.last_us, 0), coalesce(l.last_us, 0), coalesce(p.last_us, 0)))
      / 1000 / 1000.0, 'unixepoch', 'localtime') AS end_time,
  s.device, s.port, s.program_version,
  coalesce(p.polled, 0) AS blocks_polled, coalesce(b.kept, 0) AS blocks_kept,
  coalesce(l.losses, 0) AS link_losses
FROM sessions AS s
LEFT JOIN (SELECT session, count(*) AS kept, max(time_us) AS last_us FROM blocks
           GROUP BY session) AS b ON b.session = s.id
LEFT JOIN (SELECT session, sum(event = 'lost') AS losses, max(time_us) AS last_us
           FROM link_events GROUP BY session) AS l ON l.session = s.id
LEFT JOIN (SELECT session, sum(blocks) AS polled, max(time_us) AS last_us FROM poll_counts
           GROUP BY session) AS p ON p.session = s.id;
CREATE VIEW block_log AS
SELECT b.session, b.id AS block, s.start_unix_us + b.time_us AS unix_us,
  strftime('%Y-%m-%d %H:%M:%f', (s.start_unix_us + b.time_us)
    / 1000 / 1000.0, 'unixepoch', 'localtime') AS time,
  CASE WHEN b.block_offset < 16 THEN 'receive' ELSE 'transmit' END AS direction,
  printf('%02X', b.block_offset) AS block_offset, hex(b.bytes) AS bytes
FROM blocks AS b JOIN sessions AS s ON s.id = b.session;
-- Byte i of the block at offset o carries timeslot (o mod 16) + i in its high nibble and
-- 16 + (o mod 16) + i in its low one: nibble n of the block's hex text is timeslot
-- (o mod 16) + n / 2 + 16 * (n mod 2). Only nibbles that differ from the previous block of the
-- same offset are changes; the first block of each offset gives the codes at the start.
CREATE VIEW code_changes AS
WITH
  positions (n) AS (VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9), (10), (11),
                           (12), (13), (14), (15)),
  bits (nibble, code) AS (VALUES ('0', '0000'), ('1', '0001'), ('2', '0010'), ('3', '0011'),
    ('4', '0100'), ('5', '0101'), ('6', '0110'), ('7', '0111'), ('8', '1000'), ('9', '1001'),
    ('A', '1010'), ('B', '1011'), ('C', '1100'), ('D', '1101'), ('E', '1110'), ('F', '1111')),
  kept AS (
    SELECT id, session, time_us, block_offset, hex(bytes) AS new_hex,
      lag(hex(bytes)) OVER (PARTITION BY session, block_offset ORDER BY id) AS old_hex
    FROM blocks),
  nibbles AS (
    SELECT k.id, k.session, k.time_us, k.block_offset,
      k.block_offset % 16 + p.n / 2 + 16 * (p.n % 2) AS timeslot,
      substr(k.old_hex, p.n + 1, 1) AS old_nibble, substr(k.new_hex, p.n + 1, 1) AS new_nibble
    FROM kept AS k, positions AS p
    WHERE k.old_hex IS NULL OR substr(k.old_hex, p.n + 1, 1) <> substr(k.new_hex, p.n + 1, 1))
SELECT c.session, c.id AS block, s.start_unix_us + c.time_us AS unix_us,
  strftime('%Y-%m-%d %H:%M:%f', (s.start_unix_us + c.time_us)
    / 1000 / 1000.0, 'unixepoch', 'localtime') AS time,
  CASE WHEN c.block_offset < 16 THEN 'receive' ELSE 'transmit' END AS direction,
  c.timeslot, printf('%02X', c.timeslot) AS timeslot_hex,
  CASE WHEN c.timeslot IN (0, 16) THEN NULL WHEN c.timeslot < 16 THEN c.timeslot
       ELSE c.timeslot - 1 END AS channel,
  o.code AS old_code, n.code AS new_code
FROM nibbles AS c
JOIN sessions AS s ON s.id = c.session
LEFT JOIN bits AS o ON o.nibble = c.old_nibble
JOIN bits AS n ON n.nibble = c.new_nibble;
CREATE VIEW link_log AS
SELECT l.session, l.id AS entry, s.start_unix_us + l.time_us AS unix_us,
  strftime('%Y-%m-%d %H:%M:%f', (s.start_unix_us + l.time_us)
    / 1000 / 1000.0, 'unixepoch', 'localtime') AS time,
  l.event, l.detail
FROM link_events AS l JOIN sessions AS s ON s.id = l.session;
CREATE VIEW poll_log AS
SELECT p.session, s.start_unix_us + p.time_us AS unix_us,
  strftime('%Y-%m-%d %H:%M:%f', (s.start_unix_us + p.time_us)
    / 1000 / 1000.0, 'unixepoch', 'localtime') AS time,
  p.blocks AS blocks_polled
FROM poll_counts AS p JOIN sessions AS s ON s.id = p.session;
)sql";

bool HasColumn(Sqlite::TConnection& connection, std::string_view table, std::string_view column)
{
  Sqlite::TStatement found(connection, "SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2",
                           TAction::Read);
  found.Bind(1, table).Bind(2, column);
  found.Step();
  const bool present = found.Integer(0) != 0;
  found.Reset();
  return present;
}

// Format 1 grew without a new number: its files may hold a calls table in either form, with or
// without the numbers, and a discards table. The steps that add them leave what is there.
void AddCalls(Sqlite::TConnection& connection)
{
  connection.Exec(kCallsTable, TAction::Write);
}

void AddCallNumbers(Sqlite::TConnection& connection)
{
  // What is not our table is left for CheckWritable to refuse in words.
  if (connection.Integer("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = "
                         "'calls'",
                         TAction::Read) == 0)
    return;
  for (const char* column : kCallsNumbers) {
    const std::string_view definition(column);
    if (!HasColumn(connection, "calls", definition.substr(0, definition.find(' '))))
      connection.Exec(("ALTER TABLE calls ADD COLUMN " + std::string(definition)).c_str(),
                      TAction::Write);
  }
}

void AddDiscards(Sqlite::TConnection& connection)
{
  connection.Exec(kDiscardsTable, TAction::Write);
}

// The decoding each session was recorded with; sessions written before keep NULL: not known.
void AddSessionDecoding(Sqlite::TConnection& connection)
{
  connection.Exec("ALTER TABLE sessions ADD COLUMN decode_variant TEXT", TAction::Write);
  connection.Exec("ALTER TABLE sessions ADD COLUMN decode_persist_us INTEGER", TAction::Write);
}

// From format 6 on, link_events may hold what the unit does wrong ('unit fault'): no table
// changes, but a build that reads up to format 5 would take such a row for damage, where it
// must say that the file is newer.
void AllowUnitFaults(Sqlite::TConnection&)
{}

// Step i brings a file of format i + 1 to format i + 2. A change to the format is a new step at
// the end, never an edit of one that files have already been through.
using TStep = void (*)(Sqlite::TConnection&);
constexpr TStep kSteps[] = {AddCalls, AddCallNumbers, AddDiscards, AddSessionDecoding,
                            AllowUnitFaults};
static_assert(std::size(kSteps) == kFormatVersion - 1, "one step for each format after the first");

struct TColumn {
  std::string_view Name;
  std::string_view Type;
  std::int64_t Since = 1; // the format that added it
};

struct TTable {
  std::string_view Name;
  std::vector<TColumn> Columns;
};

// The tables as kSchema makes them; the reader reads nothing else.
const std::array<TTable, 4> kTables = {{
    {"sessions",
     {{"id", "INTEGER"},
      {"format_version", "INTEGER"},
      {"program_version", "TEXT"},
      {"start_unix_us", "INTEGER"},
      {"device", "TEXT"},
      {"port", "INTEGER"},
      {"decode_variant", "TEXT", 5},
      {"decode_persist_us", "INTEGER", 5}}},
    {"blocks",
     {{"id", "INTEGER"},
      {"session", "INTEGER"},
      {"time_us", "INTEGER"},
      {"block_offset", "INTEGER"},
      {"bytes", "BLOB"}}},
    {"link_events",
     {{"id", "INTEGER"},
      {"session", "INTEGER"},
      {"time_us", "INTEGER"},
      {"event", "TEXT"},
      {"detail", "TEXT"}}},
    {"poll_counts",
     {{"id", "INTEGER"}, {"session", "INTEGER"}, {"time_us", "INTEGER"}, {"blocks", "INTEGER"}}},
}};

const TTable kDiscards = {"discards",
                          {{"id", "INTEGER"},
                           {"session", "INTEGER"},
                           {"time_us", "INTEGER"},
                           {"out_of_step", "INTEGER"},
                           {"wrong_length", "INTEGER"},
                           {"reply_bytes", "INTEGER"}}};

std::uint32_t BigEndian(const unsigned char* bytes, std::size_t count)
{
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i)
    value = (value << 8) | bytes[i];
  return value;
}

[[noreturn]] void Damaged(const std::filesystem::path& path, const std::string& what)
{
  throw ERecordingError(TFault::Damaged, Quoted(path) + " is damaged (" + what + ")");
}

[[noreturn]] void NotARecording(const std::filesystem::path& path, const std::string& what)
{
  throw ERecordingError(TFault::NotARecording,
                        Quoted(path) + " is not a Slotwatch recording (" + what + ")");
}

[[noreturn]] void Newer(const std::filesystem::path& path, std::int64_t version)
{
  throw ERecordingError(TFault::NewerFormat,
                        Quoted(path) + " was written by a newer Slotwatch (recording format " +
                            std::to_string(version) + "; this one reads up to format " +
                            std::to_string(kFormatVersion) + ")");
}

bool SameText(std::string_view a, std::string_view b)
{
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Checks the table's columns as the file's format has them.
void CheckTable(Sqlite::TConnection& connection, const TTable& table, std::int64_t version)
{
  const std::filesystem::path& path = connection.Path();
  const std::string name(table.Name);
  {
    Sqlite::TStatement object(connection,
                              "SELECT type, sql FROM sqlite_schema WHERE name = ?1 COLLATE NOCASE",
                              TAction::Read);
    object.Bind(1, table.Name);
    if (!object.Step())
      Damaged(path, "the table " + name + " is missing");
    // A virtual table is listed as a table too; only an ordinary one holds what we wrote.
    const std::string sql = object.Text(1);
    if (object.Text(0) != "table" || !SameText(sql.substr(0, 13), "CREATE TABLE "))
      Damaged(path, name + " is not an ordinary table");
    object.Reset();
  }
  Sqlite::TStatement columns(
      connection, "SELECT name, type, pk, hidden FROM pragma_table_xinfo(?1) ORDER BY cid",
      TAction::Read);
  columns.Bind(1, table.Name);
  const std::size_t expected = static_cast<std::size_t>(
      std::count_if(table.Columns.begin(), table.Columns.end(),
                    [version](const TColumn& column) { return column.Since <= version; }));
  std::size_t index = 0;
  while (columns.Step()) {
    const bool key = index == 0;
    if (index >= expected || !SameText(columns.Text(0), table.Columns[index].Name) ||
        !SameText(columns.Text(1), table.Columns[index].Type) ||
        columns.Integer(2) != (key ? 1 : 0) || columns.Integer(3) != 0) {
      columns.Reset();
      Damaged(path, "the table " + name + " does not have the columns of a recording");
    }
    ++index;
  }
  if (index != expected)
    Damaged(path, "the table " + name + " does not have the columns of a recording");
}

// SQLite keeps a table's statement as it was written, its first two words in capitals: compare
// with spaces and line breaks run together.
std::string Normalised(std::string_view sql)
{
  std::string text;
  for (const char c : sql) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!text.empty() && text.back() != ' ')
        text += ' ';
    } else {
      text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

} // namespace

bool HasDiscards(Sqlite::TConnection& connection)
{
  Sqlite::TStatement object(connection,
                            "SELECT count(*) FROM sqlite_schema WHERE name = 'discards' COLLATE "
                            "NOCASE",
                            TAction::Read);
  object.Step();
  const bool present = object.Integer(0) != 0;
  object.Reset();
  if (present)
    CheckTable(connection, kDiscards, Version(connection));
  return present;
}

THead InspectHead(int fd, const std::filesystem::path& path, bool walInUse)
{
  struct stat status {};
  if (::fstat(fd, &status) != 0)
    throw ERecordingError(TFault::Io, "cannot read " + Quoted(path) + ": " + std::strerror(errno));
  if (S_ISDIR(status.st_mode))
    NotARecording(path, "it is a folder");
  if (!S_ISREG(status.st_mode))
    NotARecording(path, "it is not a regular file");
  if (status.st_size == 0)
    NotARecording(path, "it is empty");

  unsigned char head[100] = {};
  ssize_t got = 0;
  do {
    got = ::pread(fd, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0)
    throw ERecordingError(TFault::Io, "cannot read " + Quoted(path) + ": " + std::strerror(errno));
  static constexpr char kMagic[] = "SQLite format 3";
  if (got < static_cast<ssize_t>(sizeof kMagic) || std::memcmp(head, kMagic, sizeof kMagic) != 0)
    NotARecording(path, "not an SQLite database");
  if (got < static_cast<ssize_t>(sizeof head))
    Damaged(path, "it ends too soon");
  // The application id is set when the file is made, before any write-ahead log.
  if (static_cast<std::int32_t>(BigEndian(head + 68, 4)) != kApplicationId)
    NotARecording(path, "an SQLite database of another program");

  THead result;
  // SQLite opens a write-ahead log when the read version says 2, whatever the write version.
  result.Wal = head[19] == 2;
  // A writer keeps the file marked for its log from before the log's first frame until after
  // its last was folded back and the log removed. A log beside a file not so marked is left
  // over from another copy of the recording, and SQLite would lay its pages over this one.
  if (walInUse && !result.Wal) {
    std::filesystem::path wal = path;
    wal += "-wal";
    throw ERecordingError(TFault::Damaged,
                          Quoted(path) + " has a write-ahead log " + Quoted(wal) +
                              " beside it that is not its own (the file was finished without "
                              "one); move " +
                              Quoted(wal) +
                              " away, or put back the copy of the "
                              "recording that was made with it");
  }
  if (!walInUse) {
    const std::uint32_t pageSize = BigEndian(head + 16, 2) == 1 ? 65536 : BigEndian(head + 16, 2);
    // The page count is valid only when written by the same change as the header's counter.
    const std::uint32_t pages = BigEndian(head + 28, 4);
    const bool countValid = std::memcmp(head + 24, head + 92, 4) == 0 && pages > 0;
    const std::uint64_t expected = std::uint64_t{pageSize} * pages;
    if (countValid && static_cast<std::uint64_t>(status.st_size) < expected)
      Damaged(path, "it ends too soon: " + std::to_string(status.st_size) + " of " +
                        std::to_string(expected) + " bytes");
  }
  return result;
}

void Harden(Sqlite::TConnection& connection)
{
  sqlite3* handle = connection.Handle();
  ::sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  ::sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  ::sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  ::sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  ::sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, 1 << 20);
  ::sqlite3_busy_timeout(handle, 2000);
  connection.Exec("PRAGMA cell_size_check = ON", TAction::Read);
}

void CheckRecording(Sqlite::TConnection& connection)
{
  const std::filesystem::path& path = connection.Path();
  if (connection.Integer("PRAGMA application_id", TAction::Read) != kApplicationId)
    NotARecording(path, "an SQLite database of another program");
  const std::int64_t version = Version(connection);
  if (version > kFormatVersion)
    Newer(path, version);
  if (version < 1)
    Damaged(path, "it has no format version");
  for (const TTable& table : kTables)
    CheckTable(connection, table, version);

  // A quick check reads every page once: a file cut short or overwritten is refused before a
  // single entry is handed on.
  Sqlite::TStatement check(connection, "PRAGMA quick_check(1)", TAction::Read);
  if (!check.Step() || check.Text(0) != "ok") {
    const std::string problem = check.Text(0);
    check.Reset();
    Damaged(path, Sqlite::OneLine(problem.empty() ? "its pages do not check" : problem));
  }
  check.Reset();
}

void CheckWritable(Sqlite::TConnection& connection)
{
  const std::filesystem::path& path = connection.Path();
  // The statements as this build makes them, read from a database of its own.
  Sqlite::TConnection made(path, ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
  Create(made);
  std::string callsOfFormat1;
  {
    Sqlite::TConnection older(path, ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
    older.Exec(kCallsTableOfFormat1, TAction::Read);
    Sqlite::TStatement sql(older, "SELECT sql FROM sqlite_schema WHERE name = 'calls'",
                           TAction::Read);
    if (sql.Step())
      callsOfFormat1 = Normalised(sql.Text(0));
    sql.Reset();
  }
  for (const char* name :
       {"sessions", "blocks", "link_events", "poll_counts", "calls", "discards"}) {
    Sqlite::TStatement ours(made, "SELECT sql FROM sqlite_schema WHERE name = ?1", TAction::Read);
    ours.Bind(1, std::string_view(name));
    const std::string expected = ours.Step() ? Normalised(ours.Text(0)) : std::string();
    ours.Reset();

    Sqlite::TStatement theirs(connection,
                              "SELECT type, sql FROM sqlite_schema WHERE name = ?1 COLLATE NOCASE",
                              TAction::Read);
    theirs.Bind(1, std::string_view(name));
    if (!theirs.Step())
      Damaged(path, "the table " + std::string(name) + " is missing");
    const std::string found = Normalised(theirs.Text(1));
    const bool same =
        theirs.Text(0) == "table" &&
        (found == expected || (std::string_view(name) == "calls" && found == callsOfFormat1));
    theirs.Reset();
    if (!same)
      Damaged(path, "the table " + std::string(name) +
                        " is not as a recording makes it, so no session can be added");

    // An index of the user's own is welcome unless a row could fail it: unique, partial or on
    // an expression.
    Sqlite::TStatement indexes(
        connection,
        "SELECT i.name FROM pragma_index_list(?1) AS i WHERE i.origin = 'c' AND (i.\"unique\" OR "
        "i.partial OR EXISTS (SELECT 1 FROM pragma_index_xinfo(i.name) AS x WHERE x.cid = -2))",
        TAction::Read);
    indexes.Bind(1, std::string_view(name));
    if (indexes.Step()) {
      const std::string index = indexes.Text(0);
      indexes.Reset();
      Damaged(path, "the index " + Sqlite::OneLine(index) + " of the table " + name +
                        " could refuse what a recording writes, so no session can be added");
    }
  }
}

void Create(Sqlite::TConnection& connection)
{
  connection.Exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str(),
                  TAction::Write);
  connection.Exec(kFormat1, TAction::Write);
  connection.Exec("PRAGMA user_version = 1", TAction::Write);
  Migrate(connection);
}

void Migrate(Sqlite::TConnection& connection)
{
  for (std::int64_t version = Version(connection); version < kFormatVersion; ++version) {
    kSteps[version - 1](connection);
    connection.Exec(("PRAGMA user_version = " + std::to_string(version + 1)).c_str(),
                    TAction::Write);
  }
}

std::int64_t Version(Sqlite::TConnection& connection)
{
  return connection.Integer("PRAGMA user_version", TAction::Read);
}

std::string Uri(const std::filesystem::path& path, const std::string& parameters)
{
  static constexpr char kHex[] = "0123456789ABCDEF";
  // An absolute path gets an empty authority, so that a path beginning "//" stays a path.
  std::string uri = path.is_absolute() ? "file://" : "file:";
  for (const unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  if (!parameters.empty())
    uri += "?" + parameters;
  return uri;
}

bool HasBytes(const std::filesystem::path& path)
{
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && status.st_size > 0;
}

} // namespace Recording::Format
