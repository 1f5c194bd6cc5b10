#include "fleet/Database.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace Fleet {

const char* const kSchema = R"(CREATE SCHEMA IF NOT EXISTS slotwatch;
CREATE TABLE IF NOT EXISTS slotwatch.schema_version (
  version integer NOT NULL
);
CREATE TABLE IF NOT EXISTS slotwatch.sessions (
  id bigserial PRIMARY KEY,
  site text NOT NULL,
  line text NOT NULL,
  device text NOT NULL,
  start_unix_us bigint NOT NULL,
  start_time timestamptz NOT NULL,
  port integer,
  program_version text NOT NULL,
  file text NOT NULL,
  shipped_us bigint NOT NULL DEFAULT -1,
  last_time timestamptz,
  complete boolean NOT NULL DEFAULT false,
  last_entry_time timestamptz,
  polled bigint,
  last_poll_blocks bigint,
  decode_variant text,
  decode_persist_ms double precision,
  decode_recorded boolean,
  UNIQUE (site, line, device, start_unix_us)
);
CREATE TABLE IF NOT EXISTS slotwatch.calls (
  session_id bigint NOT NULL REFERENCES slotwatch.sessions (id),
  timeslot smallint NOT NULL,
  start_us bigint NOT NULL,
  channel smallint,
  direction text NOT NULL,
  start_time timestamptz NOT NULL,
  acknowledge_ms double precision,
  answer_ms double precision,
  conversation_ms double precision,
  cleared_by text,
  outcome text NOT NULL,
  metering_pulses integer NOT NULL,
  end_time timestamptz,
  anomalies text NOT NULL,
  source text NOT NULL,
  call integer,
  re_answers integer,
  on_hook_ms double precision,
  PRIMARY KEY (session_id, timeslot, start_us)
);
CREATE TABLE IF NOT EXISTS slotwatch.anomalies (
  session_id bigint NOT NULL REFERENCES slotwatch.sessions (id),
  time_us bigint NOT NULL,
  timeslot smallint NOT NULL,
  kind text NOT NULL,
  seq integer NOT NULL,
  time timestamptz NOT NULL,
  channel smallint,
  direction text,
  detail text NOT NULL,
  PRIMARY KEY (session_id, time_us, timeslot, kind, seq)
);
CREATE TABLE IF NOT EXISTS slotwatch.link_events (
  session_id bigint NOT NULL REFERENCES slotwatch.sessions (id),
  time_us bigint NOT NULL,
  event text NOT NULL,
  time timestamptz NOT NULL,
  detail text NOT NULL,
  PRIMARY KEY (session_id, time_us, event)
);
CREATE TABLE IF NOT EXISTS slotwatch.alarms (
  session_id bigint NOT NULL REFERENCES slotwatch.sessions (id),
  time_us bigint NOT NULL,
  direction text NOT NULL,
  alarm text NOT NULL,
  active boolean NOT NULL,
  time timestamptz NOT NULL,
  PRIMARY KEY (session_id, time_us, direction, alarm)
);
CREATE TABLE IF NOT EXISTS slotwatch.discards (
  session_id bigint NOT NULL REFERENCES slotwatch.sessions (id),
  time_us bigint NOT NULL,
  time timestamptz NOT NULL,
  out_of_step bigint NOT NULL,
  wrong_length bigint NOT NULL,
  reply_bytes integer NOT NULL,
  PRIMARY KEY (session_id, time_us)
);
CREATE INDEX IF NOT EXISTS calls_start_time ON slotwatch.calls (start_time);
CREATE INDEX IF NOT EXISTS anomalies_time ON slotwatch.anomalies (time);
ALTER TABLE slotwatch.calls ADD COLUMN IF NOT EXISTS call integer;
ALTER TABLE slotwatch.calls ADD COLUMN IF NOT EXISTS re_answers integer;
ALTER TABLE slotwatch.calls ADD COLUMN IF NOT EXISTS on_hook_ms double precision;
ALTER TABLE slotwatch.sessions ADD COLUMN IF NOT EXISTS last_entry_time timestamptz;
ALTER TABLE slotwatch.sessions ADD COLUMN IF NOT EXISTS polled bigint;
ALTER TABLE slotwatch.sessions ADD COLUMN IF NOT EXISTS last_poll_blocks bigint;
ALTER TABLE slotwatch.sessions ADD COLUMN IF NOT EXISTS decode_variant text;
ALTER TABLE slotwatch.sessions ADD COLUMN IF NOT EXISTS decode_persist_ms double precision;
ALTER TABLE slotwatch.sessions ADD COLUMN IF NOT EXISTS decode_recorded boolean;
CREATE OR REPLACE VIEW slotwatch.line_status AS
WITH latest AS (
  SELECT DISTINCT ON (site, line) id, site, line, device, start_time, complete,
         coalesce(last_entry_time, start_time) AS last_contact, polled, last_poll_blocks
  FROM slotwatch.sessions
  ORDER BY site, line, start_unix_us DESC
), alarm_now AS (
  SELECT DISTINCT ON (a.session_id, a.direction, a.alarm)
         a.session_id, a.direction || ' ' || a.alarm AS alarm, a.active
  FROM slotwatch.alarms a
  JOIN latest l ON l.id = a.session_id
  ORDER BY a.session_id, a.direction, a.alarm, a.time_us DESC
), link_now AS (
  SELECT DISTINCT ON (e.session_id)
         e.session_id, 'link ' || e.event AS alarm, e.event <> 'regained' AS active
  FROM slotwatch.link_events e
  JOIN latest l ON l.id = e.session_id
  ORDER BY e.session_id, e.time_us DESC
)
SELECT l.site, l.line, l.device, l.last_contact, now() - l.last_contact AS silent_for,
       l.polled, l.last_poll_blocks, l.complete AS recording_ended,
       (SELECT string_agg(n.alarm, ', ' ORDER BY n.alarm)
        FROM (SELECT * FROM alarm_now UNION ALL SELECT * FROM link_now) n
        WHERE n.session_id = l.id AND n.active) AS alarms
FROM latest l;
CREATE OR REPLACE VIEW slotwatch.call_figures AS
SELECT c.session_id, s.site, s.line, c.timeslot, c.channel, c.start_time,
  (c.outcome IN ('answered', 'unanswered', 'failed')
   OR (c.outcome = 'blocked' AND coalesce(c.call, 0) <> 0))::integer AS seizures,
  (c.outcome = 'answered')::integer AS answered,
  (c.outcome = 'failed')::integer AS failed,
  CASE WHEN c.outcome = 'blocked' AND coalesce(c.call, 0) = 0
       THEN extract(epoch FROM coalesce(c.end_time, s.last_time) - c.start_time)::double precision
       ELSE 0 END AS blocked_s
FROM slotwatch.calls c
JOIN slotwatch.sessions s ON s.id = c.session_id;
)";

namespace {

// libpq's messages end in a line break and may run over several lines.
std::string OneLine(const char* text)
{
  std::string line = text != nullptr ? text : "";
  for (char& c : line)
    if (c == '\n' || c == '\r' || c == '\t')
      c = ' ';
  while (!line.empty() && line.back() == ' ')
    line.pop_back();
  return line;
}

// PostgreSQL's text holds valid UTF-8 without NUL; a recording's texts (a device's name, a
// port's message, a file's name) may hold anything. Each byte that is not part of a valid
// sequence becomes U+FFFD, so that one odd file cannot hold up the shipping of all the rest.
std::string ValidText(const std::string& text)
{
  const auto valid = [&text](std::size_t at) -> std::size_t {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead >= 0x01 && lead < 0x80)
      return 1;
    const std::size_t length = lead >= 0xC2 && lead < 0xE0   ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
    if (length == 0 || at + length > text.size())
      return 0;
    for (std::size_t i = 1; i < length; ++i)
      if ((byte(at + i) & 0xC0) != 0x80)
        return 0;
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
    const unsigned char second = byte(at + 1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
      return 0;
    return length;
  };
  std::string result;
  result.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = valid(at);
    if (length == 0) {
      result += "\xEF\xBF\xBD";
      ++at;
    } else {
      result.append(text, at, length);
      at += length;
    }
  }
  return result;
}

// The value of a percent-encoded URI part; a malformed escape is kept as written.
std::string PercentDecoded(const std::string& text)
{
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    const char* const digits = text.c_str() + i + 1;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(digits, digits + 2, value, 16).ptr == digits + 2) {
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool IsPasswordKeyword(std::string_view keyword)
{
  return keyword == "password" || keyword == "sslpassword";
}

// The passwords of a connection string, as written and as meant, read as leniently as
// possible: a string that libpq refuses is the one whose parts it echoes.
// cut: the password of a URI as written, when it holds a character that splits a URI.
std::vector<std::string> Passwords(const std::string& conninfo, std::string& cut)
{
  std::vector<std::string> found;
  const auto add = [&found](const std::string& written, const std::string& meant) {
    for (const std::string& text : {written, meant})
      if (!text.empty())
        found.push_back(text);
  };
  const std::size_t scheme = conninfo.find("://");
  const bool uri = conninfo.starts_with("postgresql://") || conninfo.starts_with("postgres://");
  if (uri) {
    // user:password@host: up to the last "@", since a password may hold an unencoded one.
    const std::size_t start = scheme + 3;
    const std::size_t at = conninfo.rfind('@');
    if (at != std::string::npos && at > start) {
      const std::size_t colon = conninfo.find(':', start);
      if (colon != std::string::npos && colon < at) {
        const std::string written = conninfo.substr(colon + 1, at - colon - 1);
        add(written, PercentDecoded(written));
        if (written.find_first_of(":/@?&=,") != std::string::npos)
          cut = written;
      }
    }
    // ?password=...&sslpassword=...
    for (std::size_t from = conninfo.find('?'); from != std::string::npos;
         from = conninfo.find('&', from + 1)) {
      const std::size_t end = std::min(conninfo.find('&', from + 1), conninfo.size());
      const std::string parameter = conninfo.substr(from + 1, end - from - 1);
      const std::size_t equals = parameter.find('=');
      if (equals != std::string::npos &&
          IsPasswordKeyword(PercentDecoded(parameter.substr(0, equals)))) {
        const std::string written = parameter.substr(equals + 1);
        add(written, PercentDecoded(written));
      }
    }
    return found;
  }
  // keyword = value, keyword = 'quoted \' value'
  std::size_t i = 0;
  const auto space = [&conninfo](std::size_t at) {
    return at < conninfo.size() && std::isspace(static_cast<unsigned char>(conninfo[at]));
  };
  while (i < conninfo.size()) {
    while (space(i))
      ++i;
    const std::size_t keywordStart = i;
    while (i < conninfo.size() && conninfo[i] != '=' && !space(i))
      ++i;
    const std::string keyword = conninfo.substr(keywordStart, i - keywordStart);
    while (space(i))
      ++i;
    if (i >= conninfo.size() || conninfo[i] != '=')
      continue;
    ++i;
    while (space(i))
      ++i;
    std::size_t valueStart = i;
    std::size_t valueEnd = i;
    std::string meant;
    if (i < conninfo.size() && conninfo[i] == '\'') {
      valueStart = ++i;
      while (i < conninfo.size() && conninfo[i] != '\'') {
        if (conninfo[i] == '\\' && i + 1 < conninfo.size())
          ++i;
        meant += conninfo[i++];
      }
      valueEnd = i++; // the closing quote, or the end of an unterminated value
    } else {
      while (i < conninfo.size() && !space(i)) {
        if (conninfo[i] == '\\' && i + 1 < conninfo.size())
          ++i;
        meant += conninfo[i++];
      }
      valueEnd = i;
    }
    if (IsPasswordKeyword(keyword))
      add(conninfo.substr(valueStart, valueEnd - valueStart), meant);
  }
  return found;
}

// The key of the lock under which the tables are made; any fixed number would do.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(5534547571)";

} // namespace

std::string MaskPasswords(const std::string& message, const std::string& conninfo)
{
  std::string cut;
  std::vector<std::string> passwords = Passwords(conninfo, cut);
  if (passwords.empty())
    return message;
  // The longest first, so that a password that holds another is masked whole.
  std::sort(passwords.begin(), passwords.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  // A password written with the characters that split a URI unencoded is cut at them by libpq,
  // and its pieces show as a host, a port or a database: each piece of two characters or more
  // is masked as well.
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t end = 0; end <= cut.size(); ++end)
    if (end == cut.size() || std::string_view(":/@?&=,").find(cut[end]) != std::string_view::npos) {
      if (end - start >= 2)
        pieces.push_back(cut.substr(start, end - start));
      start = end + 1;
    }
  std::sort(pieces.begin(), pieces.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  passwords.insert(passwords.end(), pieces.begin(), pieces.end());
  std::string masked = message;
  for (const std::string& password : passwords)
    for (std::size_t at = masked.find(password); at != std::string::npos;
         at = masked.find(password, at + 3))
      masked.replace(at, password.size(), "***");
  // A quoted part of a password: libpq quotes the token it stumbled on, which may be a piece.
  for (std::size_t open = masked.find('"'); open != std::string::npos;) {
    const std::size_t close = masked.find('"', open + 1);
    if (close == std::string::npos)
      break;
    const std::string quoted = masked.substr(open + 1, close - open - 1);
    const bool piece =
        !quoted.empty() && quoted != "***" &&
        std::any_of(passwords.begin(), passwords.end(), [&quoted](const std::string& password) {
          return password.find(quoted) != std::string::npos;
        });
    if (piece) {
      masked.replace(open + 1, quoted.size(), "***");
      open = masked.find('"', open + 5);
    } else {
      open = masked.find('"', close + 1);
    }
  }
  return masked;
}

TResult::TResult(pg_result* result) : FResult(result)
{}

TResult::~TResult()
{
  ::PQclear(FResult);
}

int TResult::Rows() const
{
  return ::PQntuples(FResult);
}

bool TResult::IsNull(int row, int column) const
{
  return ::PQgetisnull(FResult, row, column) != 0;
}

std::string TResult::Text(int row, int column) const
{
  return ::PQgetvalue(FResult, row, column);
}

std::int64_t TResult::Integer(int row, int column) const
{
  return std::stoll(Text(row, column));
}

std::uint64_t TResult::Affected() const
{
  const char* text = ::PQcmdTuples(FResult);
  return text != nullptr && *text != '\0' ? std::stoull(text) : 0;
}

TDatabase::TDatabase(const std::string& conninfo)
{
  // Defaults first: what the connection string and the environment say wins. A server that
  // stops answering must not hang the shipper: keepalives end a dead TCP connection. The texts
  // sent are UTF-8 whatever the environment says.
  const char* keywords[] = {
      "connect_timeout",  "application_name", "keepalives_idle", "keepalives_interval",
      "keepalives_count", "dbname",           "client_encoding", nullptr};
  const char* values[] = {
      "10",   "slotwatch-ship", "30", "10", "3", conninfo.empty() ? nullptr : conninfo.c_str(),
      "UTF8", nullptr};
  FConnection = ::PQconnectdbParams(keywords, values, 1);
  if (FConnection == nullptr)
    throw EShipError(TFault::Server, "cannot connect to the database: out of memory");
  if (::PQstatus(FConnection) != CONNECTION_OK) {
    const std::string message = MaskPasswords("cannot connect to the database " + Describe() +
                                                  ": " + OneLine(::PQerrorMessage(FConnection)),
                                              conninfo);
    ::PQfinish(FConnection);
    FConnection = nullptr;
    throw EShipError(TFault::Server, message);
  }
  // The server's notices ("relation already exists, skipping") are not for the user.
  ::PQsetNoticeProcessor(
      FConnection, [](void*, const char*) {}, nullptr);

  // Two shippers that start together must not both create the tables. A role that may only
  // write rows into tables made before needs no right to create them.
  Exec("BEGIN");
  Exec(kSchemaLock);
  const bool made =
      Query("SELECT to_regclass('slotwatch.schema_version') IS NOT NULL", {}).Text(0, 0) == "t";
  const TResult version =
      Query(made ? "SELECT max(version) FROM slotwatch.schema_version" : "SELECT NULL", {});
  if (!version.IsNull(0, 0) && version.Integer(0, 0) > kSchemaVersion) {
    Exec("ROLLBACK");
    throw EShipError(TFault::Server, "the database " + Describe() +
                                         " holds Slotwatch's tables of version " +
                                         version.Text(0, 0) + ", newer than this program's " +
                                         std::to_string(kSchemaVersion));
  }
  if (version.IsNull(0, 0) || version.Integer(0, 0) < kSchemaVersion) {
    Exec(kSchema);
    Query("DELETE FROM slotwatch.schema_version", {});
    Query("INSERT INTO slotwatch.schema_version (version) VALUES ($1::integer)",
          {std::to_string(kSchemaVersion)});
  }
  Exec("COMMIT");
}

TDatabase::~TDatabase()
{
  ::PQfinish(FConnection);
}

std::string TDatabase::Describe() const
{
  const auto field = [](const char* value) { return std::string(value != nullptr ? value : ""); };
  std::string host = field(::PQhost(FConnection));
  if (host.empty() || host.front() == '/')
    host = "socket " + host;
  return field(::PQuser(FConnection)) + "@" + host + ":" + field(::PQport(FConnection)) + "/" +
         field(::PQdb(FConnection));
}

void TDatabase::Exec(const char* sql)
{
  Checked(::PQexec(FConnection, sql));
}

TResult TDatabase::Query(const char* sql, const std::vector<std::optional<std::string>>& params)
{
  std::vector<std::optional<std::string>> texts;
  texts.reserve(params.size());
  for (const std::optional<std::string>& param : params)
    texts.push_back(param ? std::optional(ValidText(*param)) : std::nullopt);
  std::vector<const char*> values;
  values.reserve(texts.size());
  for (const std::optional<std::string>& text : texts)
    values.push_back(text ? text->c_str() : nullptr);
  return Checked(::PQexecParams(FConnection, sql, static_cast<int>(values.size()), nullptr,
                                values.data(), nullptr, nullptr, 0));
}

TResult TDatabase::Checked(pg_result* handle)
{
  TResult result(handle);
  const ExecStatusType status =
      result.Handle() != nullptr ? ::PQresultStatus(result.Handle()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
    return result;
  if (::PQstatus(FConnection) != CONNECTION_OK)
    throw EShipError(TFault::Server, "lost the connection to the database " + Describe() + ": " +
                                         OneLine(::PQerrorMessage(FConnection)));
  const std::string message =
      OneLine(result.Handle() != nullptr ? ::PQresultErrorMessage(result.Handle())
                                         : ::PQerrorMessage(FConnection));
  // What the transaction had done is dropped; the connection stays usable for the next.
  ::PQclear(::PQexec(FConnection, "ROLLBACK"));
  throw EShipError(TFault::Server, "the database " + Describe() + " refused: " + message);
}

} // namespace Fleet
