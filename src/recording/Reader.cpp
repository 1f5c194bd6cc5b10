#include "recording/CallColumns.h"
#include "recording/Format.h"
#include "recording/Recording.h"
#include "recording/Sqlite.h"
#include "serial/Descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <set>
#include <sqlite3.h>
#include <sys/file.h>
#include <utility>
#include <vector>

namespace Recording {

namespace {

using Sqlite::Quoted;
using Sqlite::TAction;

[[noreturn]] void Invalid(const std::filesystem::path& path, const char* table, std::int64_t id,
                          const char* what)
{
  throw ERecordingError(TFault::Damaged, Quoted(path) + " is damaged (entry " + std::to_string(id) +
                                             " of " + table + " " + what + ")");
}

// One kind of entry of one session, in the order written.
struct TCursor {
  using TDecode = TEntry (*)(const Sqlite::TStatement&, const std::filesystem::path&,
                             std::int64_t id, std::int64_t timeUs);

  TCursor(Sqlite::TStatement& statement, const char* table, TDecode decode)
      : Statement(&statement), Table(table), Decode(decode)
  {}

  Sqlite::TStatement* Statement;
  const char* Table;
  TDecode Decode;
  std::int64_t Session = 0;
  bool Has = false;
  std::int64_t Id = 0;
  std::int64_t TimeUs = 0;
  TEntry Entry;

  // The entries of session with ids after afterId and before nextSession.
  void Start(std::int64_t session, std::int64_t afterId, std::int64_t nextSession)
  {
    Session = session;
    TimeUs = 0;
    Statement->Reset();
    Statement->Bind(1, afterId).Bind(2, nextSession);
  }

  void Advance(const std::filesystem::path& path)
  {
    Has = Statement->Step();
    if (!Has)
      return;
    const Sqlite::TStatement& row = *Statement;
    Id = row.Integer(0);
    if (!row.IsInteger(1) || row.Integer(1) != Session)
      Invalid(path, Table, Id, "lies among the entries of another session");
    if (!row.IsInteger(2) || row.Integer(2) < TimeUs)
      Invalid(path, Table, Id, "is out of time order");
    if (row.Integer(2) > kMaxSessionUs)
      Invalid(path, Table, Id, "has a time more than a century after the start of its session");
    TimeUs = row.Integer(2);
    Entry = Decode(row, path, Id, TimeUs);
  }
};

TEntry DecodeBlock(const Sqlite::TStatement& row, const std::filesystem::path& path,
                   std::int64_t id, std::int64_t timeUs)
{
  TBlockEntry block;
  block.TimeUs = timeUs;
  if (!row.IsInteger(3) || row.Integer(3) < 0 || row.Integer(3) > 0xFF ||
      !Protocol::IsBlockOffset(static_cast<std::uint8_t>(row.Integer(3))))
    Invalid(path, "blocks", id, "has no block offset of the unit");
  block.Offset = static_cast<std::uint8_t>(row.Integer(3));
  const std::span<const std::uint8_t> bytes = row.Blob(4);
  if (!row.IsBlob(4) || bytes.size() != block.Bytes.size())
    Invalid(path, "blocks", id, "does not hold the 8 bytes of a block");
  std::copy(bytes.begin(), bytes.end(), block.Bytes.begin());
  return block;
}

TEntry DecodeLink(const Sqlite::TStatement& row, const std::filesystem::path& path, std::int64_t id,
                  std::int64_t timeUs)
{
  TLinkEntry link;
  link.TimeUs = timeUs;
  const std::string event = row.IsText(3) ? row.Text(3) : std::string();
  if (event == "lost")
    link.Event = TLinkEvent::Lost;
  else if (event == "regained")
    link.Event = TLinkEvent::Regained;
  else if (event == "port failed")
    link.Event = TLinkEvent::PortFailed;
  else if (event == "unit fault")
    link.Event = TLinkEvent::UnitFault;
  else
    Invalid(path, "link_events", id, "names no link event");
  if (!row.IsText(4))
    Invalid(path, "link_events", id, "has no text for its detail");
  link.Detail = row.Text(4);
  return link;
}

TEntry DecodePollCount(const Sqlite::TStatement& row, const std::filesystem::path& path,
                       std::int64_t id, std::int64_t timeUs)
{
  if (!row.IsInteger(3) || row.Integer(3) < 0)
    Invalid(path, "poll_counts", id, "has no count of blocks");
  return TPollCountEntry{timeUs, static_cast<std::uint64_t>(row.Integer(3))};
}

TEntry DecodeDiscards(const Sqlite::TStatement& row, const std::filesystem::path& path,
                      std::int64_t id, std::int64_t timeUs)
{
  if (!row.IsInteger(3) || row.Integer(3) < 0 || !row.IsInteger(4) || row.Integer(4) < 0 ||
      !row.IsInteger(5) || row.Integer(5) < 0 ||
      row.Integer(5) > std::numeric_limits<unsigned>::max())
    Invalid(path, "discards", id, "has no counts of replies");
  return TDiscardEntry{timeUs, static_cast<std::uint64_t>(row.Integer(3)),
                       static_cast<std::uint64_t>(row.Integer(4)),
                       static_cast<unsigned>(row.Integer(5))};
}

TSessionEntry DecodeSession(const Sqlite::TStatement& row, const std::filesystem::path& path)
{
  TSessionEntry session;
  session.Id = row.Integer(0);
  if (!row.IsInteger(1) || row.Integer(1) < 1 || row.Integer(1) > kFormatVersion ||
      !row.IsText(2) || !row.IsInteger(3) || !row.IsText(4))
    Invalid(path, "sessions", session.Id, "has no valid header");
  if (row.Integer(3) < 0 || row.Integer(3) > kMaxStartUnixUs)
    Invalid(path, "sessions", session.Id, "starts before 1970 or after the year 9999");
  if (!row.IsNull(5) && (!row.IsInteger(5) || row.Integer(5) < 0 ||
                         row.Integer(5) > std::numeric_limits<unsigned>::max()))
    Invalid(path, "sessions", session.Id, "has no valid port");
  session.Header.ProgramVersion = row.Text(2);
  session.Header.StartUnixUs = row.Integer(3);
  session.Header.Device = row.Text(4);
  if (!row.IsNull(5))
    session.Header.Port = static_cast<unsigned>(row.Integer(5));
  // Both or neither: a session decoded keeps its variant and its persistence.
  if (!row.IsNull(6) || !row.IsNull(7)) {
    if (!row.IsText(6) || row.Text(6).empty() || !row.IsInteger(7) || row.Integer(7) < 0 ||
        row.Integer(7) > kMaxSessionUs)
      Invalid(path, "sessions", session.Id, "has no valid decoding");
    session.Header.Decoding = TDecoding{row.Text(6), row.Integer(7)};
  }
  return session;
}

// A copy of a recording in a folder of the reader's own, removed with it.
class TPrivateCopy {
public:
  explicit TPrivateCopy(const std::filesystem::path& path) : FPath(path)
  {
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "slotwatch-read-XXXXXX");
    if (error || ::mkdtemp(pattern.data()) == nullptr)
      Fail("no private folder for a copy of it", error ? error.value() : errno);
    FFolder = pattern;
    FFile = FFolder / "recording";
  }
  ~TPrivateCopy()
  {
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }
  TPrivateCopy(const TPrivateCopy&) = delete;
  TPrivateCopy& operator=(const TPrivateCopy&) = delete;

  // The file and its log as they lie, when no writer changes them.
  void CopyFiles(const std::filesystem::path& wal)
  {
    std::filesystem::path copiedWal = FFile;
    copiedWal += "-wal";
    for (const auto& [from, to] : {std::pair(FPath, FFile), std::pair(wal, copiedWal)}) {
      std::error_code error;
      std::filesystem::copy_file(from, to, error);
      if (error)
        Fail("cannot copy " + Quoted(from) + " to " + Quoted(FFolder), error.value());
    }
  }

  // One consistent state of a file that a writer is changing, read through SQLite.
  void Backup(Sqlite::TConnection& live)
  {
    Sqlite::TConnection copy(FPath, Format::Uri(FFile, ""),
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3_backup* backup = ::sqlite3_backup_init(copy.Handle(), "main", live.Handle(), "main");
    if (backup == nullptr)
      throw copy.Error(::sqlite3_errcode(copy.Handle()), Sqlite::TAction::Read);
    ::sqlite3_backup_step(backup, -1);
    if (const int code = ::sqlite3_backup_finish(backup); code != SQLITE_OK)
      throw copy.Error(code, Sqlite::TAction::Read);
  }

  const std::filesystem::path& File() const { return FFile; }

private:
  [[noreturn]] void Fail(const std::string& what, int error) const
  {
    throw ERecordingError(TFault::Io, "cannot read " + Quoted(FPath) + ": " + what + " (" +
                                          std::strerror(error) + ")");
  }

  std::filesystem::path FPath;
  std::filesystem::path FFolder;
  std::filesystem::path FFile;
};

} // namespace

// The statements come after the connection, so they are finalised before it closes, and the
// connection before the copy that it reads is removed.
struct TReader::TImpl {
  std::filesystem::path Path;
  std::unique_ptr<TPrivateCopy> Copy;
  std::unique_ptr<Sqlite::TConnection> Db;
  std::unique_ptr<Sqlite::TStatement> NextSession;
  std::unique_ptr<Sqlite::TStatement> Blocks;
  std::unique_ptr<Sqlite::TStatement> Links;
  std::unique_ptr<Sqlite::TStatement> Polls;
  bool Live = false;                            // a writer held the file when it was opened
  std::unique_ptr<Sqlite::TStatement> Discards; // in files that have the table
  TReadMark After;                              // where Read starts
  TReadMark Mark;                               // where the last Read ended
};

TReader::TReader(const std::filesystem::path& path, TLiveRead live)
    : FImpl(std::make_unique<TImpl>())
{
  FImpl->Path = path;
  std::filesystem::path wal = path;
  wal += "-wal";
  // Not blocking: a named pipe given as the file must not hang the program.
  const TDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.Valid())
    throw ERecordingError(TFault::Io, "cannot open " + Quoted(path) + ": " + std::strerror(errno));
  const bool walBytes = Format::HasBytes(wal);
  const bool walMode = Format::InspectHead(file.Get(), path, walBytes).Wal;
  // A writer holds the file locked while it records (see the writer).
  const bool writerAlive = ::flock(file.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  std::string uri;
  if (!walMode) {
    uri = Format::Uri(path, "mode=ro");
  } else if (!writerAlive && !walBytes) {
    // Marked for a log that is gone or empty (its writer could not switch back): read as it is,
    // since SQLite would otherwise make a log and an index beside it.
    uri = Format::Uri(path, "mode=ro&immutable=1");
  } else {
    // SQLite reads a log only through an index (FILE-shm) that it makes beside it, which a
    // reader must not leave behind and cannot make in a read-only place; and a reader that
    // keeps the file open keeps its writer from making it a single file at the end. So the
    // reader reads a copy in a folder of its own: of a writer's file, the state of one moment
    // through the writer's index; of a log without its writer (a crash, a copy made while it
    // was written), the two files, with the shared lock keeping a new writer out meanwhile.
    if (writerAlive && live == TLiveRead::InPlace) {
      // As the copy's backup reads it: through the writer's index, which the writer keeps.
      uri = Format::Uri(path, "mode=ro");
    } else {
      FImpl->Copy = std::make_unique<TPrivateCopy>(path);
    }
    if (FImpl->Copy && writerAlive) {
      Sqlite::TConnection live(path, Format::Uri(path, "mode=ro"), SQLITE_OPEN_READONLY);
      Format::Harden(live);
      FImpl->Copy->Backup(live);
      uri = Format::Uri(FImpl->Copy->File(), "mode=ro&immutable=1");
    } else if (FImpl->Copy) {
      FImpl->Copy->CopyFiles(wal);
      uri = Format::Uri(FImpl->Copy->File(), "mode=ro");
    }
  }
  if (!writerAlive)
    ::flock(file.Get(), LOCK_UN);
  FImpl->Live = writerAlive;
  FImpl->Db = std::make_unique<Sqlite::TConnection>(path, uri, SQLITE_OPEN_READONLY);
  Format::Harden(*FImpl->Db);
  Format::CheckRecording(*FImpl->Db);
  // A session's entries are those between its id and the next session's: an id outside the
  // range that writers give would put entries nowhere, and the reading would leave them out.
  std::string outOfRange;
  for (const char* table : {"sessions", "blocks", "link_events", "poll_counts"})
    outOfRange += std::string(outOfRange.empty() ? "" : " UNION ALL ") + "SELECT 1 FROM " + table +
                  " WHERE id < 1 OR id > " + std::to_string(kMaxEntryId);
  if (FImpl->Db->Integer(("SELECT EXISTS (" + outOfRange + ")").c_str(), TAction::Read) != 0)
    throw ERecordingError(TFault::Damaged,
                          Quoted(path) + " is damaged (an entry has an id out of range)");

  Sqlite::TConnection& db = *FImpl->Db;
  FImpl->NextSession = std::make_unique<Sqlite::TStatement>(
      db,
      std::string("SELECT id, format_version, program_version, start_unix_us, device, port, ") +
          (Format::Version(db) >= 5 ? "decode_variant, decode_persist_us" : "NULL, NULL") +
          " FROM sessions WHERE id > ?1 ORDER BY id LIMIT 1",
      TAction::Read);
  FImpl->Blocks = std::make_unique<Sqlite::TStatement>(
      db,
      "SELECT id, session, time_us, block_offset, bytes FROM blocks"
      " WHERE id > ?1 AND id < ?2 ORDER BY id",
      TAction::Read);
  FImpl->Links = std::make_unique<Sqlite::TStatement>(
      db,
      "SELECT id, session, time_us, event, detail FROM link_events"
      " WHERE id > ?1 AND id < ?2 ORDER BY id",
      TAction::Read);
  FImpl->Polls =
      std::make_unique<Sqlite::TStatement>(db,
                                           "SELECT id, session, time_us, blocks FROM poll_counts"
                                           " WHERE id > ?1 AND id < ?2 ORDER BY id",
                                           TAction::Read);
  if (Format::HasDiscards(db))
    FImpl->Discards = std::make_unique<Sqlite::TStatement>(
        db,
        "SELECT id, session, time_us, out_of_step, wrong_length, reply_bytes FROM discards"
        " WHERE id > ?1 AND id < ?2 ORDER BY id",
        TAction::Read);
}

TReader::~TReader() = default;

void TReader::Read(const std::function<bool(const TEntry&)>& sink)
{
  TImpl& impl = *FImpl;
  const std::filesystem::path& path = impl.Path;
  std::vector<TCursor> cursors = {
      TCursor(*impl.Blocks, "blocks", DecodeBlock),
      TCursor(*impl.Links, "link_events", DecodeLink),
      TCursor(*impl.Polls, "poll_counts", DecodePollCount),
  };
  if (impl.Discards)
    cursors.emplace_back(*impl.Discards, "discards", DecodeDiscards);

  // One snapshot for the whole reading, even of a recording still being written; it ends
  // however the reading does.
  impl.Db->Exec("BEGIN", TAction::Read);
  struct TEnd {
    TImpl& Impl;
    ~TEnd()
    {
      for (Sqlite::TStatement* statement :
           {Impl.NextSession.get(), Impl.Blocks.get(), Impl.Links.get(), Impl.Polls.get(),
            Impl.Discards.get()})
        if (statement)
          statement->Reset();
      ::sqlite3_exec(Impl.Db->Handle(), "COMMIT", nullptr, nullptr, nullptr);
    }
  } end{impl};

  Sqlite::TStatement& nextSession = *impl.NextSession;
  // A reading that stops early leaves no mark to read on from.
  TReadMark mark = impl.After;
  impl.Mark = {};
  std::int64_t after =
      mark.Session != 0 ? mark.Session - 1 : std::numeric_limits<std::int64_t>::min();
  for (;;) {
    nextSession.Bind(1, after);
    if (!nextSession.Step()) {
      impl.Mark = mark;
      return;
    }
    const TSessionEntry session = DecodeSession(nextSession, path);
    nextSession.Reset();
    // The next session's id ends this one's entries.
    nextSession.Bind(1, session.Id);
    const std::int64_t bound =
        nextSession.Step() ? nextSession.Integer(0) : std::numeric_limits<std::int64_t>::max();
    nextSession.Reset();

    // The session where the last reading ended goes on after its last entry handed.
    const bool goingOn = session.Id == mark.Session;
    if (!goingOn) {
      mark = {session.Id, session.Header.StartUnixUs, session.Id};
      if (!sink(session))
        return;
    }
    for (TCursor& cursor : cursors) {
      cursor.Start(session.Id, std::max(session.Id, goingOn ? mark.LastId : 0), bound);
      cursor.Advance(path);
    }
    for (;;) {
      TCursor* next = nullptr;
      for (TCursor& cursor : cursors) {
        if (cursor.Has && (next == nullptr ||
                           std::pair(cursor.TimeUs, cursor.Id) < std::pair(next->TimeUs, next->Id)))
          next = &cursor;
      }
      if (next == nullptr)
        break;
      mark.LastId = std::max(mark.LastId, next->Id);
      if (!sink(next->Entry))
        return;
      next->Advance(path);
    }
    after = session.Id;
  }
}

std::vector<TSessionEntry> TReader::Sessions()
{
  Sqlite::TStatement& next = *FImpl->NextSession;
  std::vector<TSessionEntry> sessions;
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  struct TEnd {
    Sqlite::TStatement& Statement;
    ~TEnd() { Statement.Reset(); }
  } end{next};
  for (;;) {
    next.Bind(1, after);
    if (!next.Step())
      return sessions;
    sessions.push_back(DecodeSession(next, FImpl->Path));
    next.Reset();
    after = sessions.back().Id;
  }
}

void TReader::ReadCalls(const std::function<bool(std::int64_t session, const TCallEntry&)>& sink)
{
  Sqlite::TConnection& db = *FImpl->Db;
  if (db.Integer("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'calls'",
                 TAction::Read) == 0)
    return;
  // A table written before a column was kept lacks it: its calls read "not known" there.
  std::set<std::string> present;
  {
    Sqlite::TStatement names(db, "SELECT name FROM pragma_table_info('calls')", TAction::Read);
    while (names.Step())
      present.insert(names.Text(0));
    names.Reset();
  }
  std::string sql = "SELECT id, session";
  for (const CallColumns::TColumn& column : CallColumns::Columns())
    sql += ", " + (present.contains(std::string(column.Name)) ? std::string(column.Name)
                                                              : std::string("NULL"));
  sql += " FROM calls ORDER BY id";
  Sqlite::TStatement rows(db, sql, TAction::Read);
  const std::filesystem::path& path = FImpl->Path;
  while (rows.Step()) {
    const std::int64_t id = rows.Integer(0);
    bool valid = rows.IsInteger(1);
    TCallEntry call;
    int index = 2;
    for (const CallColumns::TColumn& column : CallColumns::Columns())
      valid = CallColumns::Set(call, column.Field, rows, index++) && valid;
    if (!valid)
      Invalid(path, "calls", id, "is not a call");
    if (!sink(rows.Integer(1), call))
      break;
  }
  rows.Reset();
}

bool TReader::ReadAfter(const TReadMark& mark)
{
  if (mark.Session != 0) {
    Sqlite::TStatement& next = *FImpl->NextSession;
    next.Bind(1, mark.Session - 1);
    const bool same = next.Step() && next.Integer(0) == mark.Session &&
                      DecodeSession(next, FImpl->Path).Header.StartUnixUs == mark.StartUnixUs;
    next.Reset();
    if (!same)
      return false;
  }
  FImpl->After = mark;
  return true;
}

const TReadMark& TReader::Mark() const
{
  return FImpl->Mark;
}

void TReader::Check()
{
  Read([](const TEntry&) { return true; });
}

bool TReader::Live() const
{
  return FImpl->Live;
}

const std::filesystem::path& TReader::Path() const
{
  return FImpl->Path;
}

} // namespace Recording
