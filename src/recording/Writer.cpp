#include "recording/CallColumns.h"
#include "recording/Format.h"
#include "recording/Recording.h"
#include "recording/Sqlite.h"
#include "serial/Descriptor.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Recording {

namespace {

using namespace std::chrono_literals;
using Sqlite::Quoted;
using Sqlite::TAction;

constexpr auto kCommitPeriod = 1s;
// How long the end of a recording waits for other programs to let go of the file.
constexpr auto kCloseWait = 3s;
constexpr auto kCloseRetry = 50ms;

std::filesystem::path WithSuffix(const std::filesystem::path& path, const char* suffix)
{
  std::filesystem::path result = path;
  result += suffix;
  return result;
}

ERecordingError SystemError(const char* verb, const std::filesystem::path& path, int error)
{
  return {TFault::Io, std::string(verb) + " " + Quoted(path) + ": " + std::strerror(error),
          error == ENOSPC || error == EDQUOT};
}

// A log or journal left by an earlier file of the same name would be taken as part of the new
// one by SQLite.
void RemoveSideFiles(const std::filesystem::path& path)
{
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::filesystem::path side = WithSuffix(path, suffix);
    if (::unlink(side.c_str()) != 0 && errno != ENOENT)
      throw SystemError("cannot remove", side, errno);
  }
}

// One writer per file: a second program recording into it would interleave its entries with
// ours. SQLite's own locks are fcntl locks, which flock does not touch; readers take none.
void Lock(const TDescriptor& file, const std::filesystem::path& path)
{
  if (::flock(file.Get(), LOCK_EX | LOCK_NB) == 0)
    return;
  if (errno == EWOULDBLOCK)
    throw ERecordingError(TFault::Io, "cannot write " + Quoted(path) +
                                          ": another program is recording into it");
  throw SystemError("cannot lock", path, errno);
}

TDescriptor CreateFile(const std::filesystem::path& path)
{
  TDescriptor file(::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (file.Valid())
    return file;
  if (errno == EEXIST)
    throw ERecordingError(TFault::Exists, Quoted(path) +
                                              " already exists; use --append to continue it or "
                                              "--force to replace it");
  throw SystemError("cannot create", path, errno);
}

const char* EventName(TLinkEvent event)
{
  switch (event) {
  case TLinkEvent::Lost: return "lost";
  case TLinkEvent::Regained: return "regained";
  case TLinkEvent::PortFailed: return "port failed";
  case TLinkEvent::UnitFault: return "unit fault";
  }
  return "lost";
}

} // namespace

struct TWriter::TImpl {
  explicit TImpl(const std::filesystem::path& path) : Path(path) {}
  ~TImpl();

  void Open(TOpenMode mode, const TSessionHeader& header);
  std::optional<std::string> Close();
  void Begin();
  void CommitAt(std::chrono::steady_clock::time_point now);
  bool StillThere() const;

  // Runs work; after a failure the transaction is dropped, so the file ends at its last
  // commit, and every later call fails the same way.
  template <class TWork> void Guarded(TWork&& work);

  std::filesystem::path Path;
  TDescriptor File;
  bool Created = false;
  bool Opened = false;
  bool Closed = false;
  std::unique_ptr<Sqlite::TConnection> Db;
  std::unique_ptr<Sqlite::TStatement> InsertBlock;
  std::unique_ptr<Sqlite::TStatement> InsertLink;
  std::unique_ptr<Sqlite::TStatement> InsertPoll;
  std::unique_ptr<Sqlite::TStatement> InsertCall;
  std::unique_ptr<Sqlite::TStatement> InsertDiscards;

  std::int64_t Session = 0;
  std::int64_t NextId = 1;
  std::array<std::optional<TBlock>, Protocol::kBlockOffsets.size()> LastBlocks;
  // Times only move forward within each kind of entry, as the reader requires.
  std::int64_t LastBlockUs = 0;
  std::int64_t LastLinkUs = 0;
  std::int64_t LastPollUs = 0;
  std::int64_t LastDiscardsUs = 0;
  std::chrono::steady_clock::time_point LastCommit;
  std::optional<ERecordingError> Failure;
};

void TWriter::TImpl::Open(TOpenMode mode, const TSessionHeader& header)
{
  if (mode == TOpenMode::Replace) {
    // Never pull a file from under a program that records into it.
    TDescriptor old(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (old.Valid())
      Lock(old, Path);
    else if (errno != ENOENT)
      throw SystemError("cannot replace", Path, errno);
    if (::unlink(Path.c_str()) != 0 && errno != ENOENT)
      throw SystemError("cannot replace", Path, errno);
  }
  if (mode == TOpenMode::Append) {
    // Read-only is enough for the lock and the header; SQLite opens the file for writing itself.
    // Not blocking: a named pipe given as the file must not hang the program.
    File = TDescriptor(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!File.Valid() && errno != ENOENT)
      throw SystemError("cannot open", Path, errno);
  }
  if (!File.Valid()) {
    File = CreateFile(Path);
    Created = true;
  }
  Lock(File, Path);
  if (Created)
    RemoveSideFiles(Path);
  else
    Format::InspectHead(File.Get(), Path, Format::HasBytes(WithSuffix(Path, "-wal")));

  Db = std::make_unique<Sqlite::TConnection>(Path, Format::Uri(Path, ""), SQLITE_OPEN_READWRITE);
  Format::Harden(*Db);
  if (Created) {
    // The identity and the schema in one transaction before the log is switched on, so that
    // the file's first page says what it is from the start.
    Db->Exec("BEGIN IMMEDIATE", TAction::Write);
    Format::Create(*Db);
    Db->Exec("COMMIT", TAction::Write);
  } else {
    Format::CheckRecording(*Db);
    // An older file is brought up to this format and checked in one transaction: a file this
    // writer refuses is left as it was. Checked now, not at the first call minutes into the
    // session.
    Db->Exec("BEGIN IMMEDIATE", TAction::Write);
    try {
      Format::Migrate(*Db);
      Format::CheckWritable(*Db);
    } catch (...) {
      ::sqlite3_exec(Db->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    Db->Exec("COMMIT", TAction::Write);
  }
  // With a write-ahead log a commit appends to the log and readers never wait for the writer;
  // synchronous=NORMAL keeps the file consistent after a crash or power cut, losing at most the
  // last commits.
  Db->Exec("PRAGMA journal_mode = WAL", TAction::Write);
  Db->Exec("PRAGMA synchronous = NORMAL", TAction::Write);

  NextId = Db->Integer("SELECT max(coalesce((SELECT max(id) FROM sessions), 0),"
                       " coalesce((SELECT max(id) FROM blocks), 0),"
                       " coalesce((SELECT max(id) FROM link_events), 0),"
                       " coalesce((SELECT max(id) FROM poll_counts), 0),"
                       " coalesce((SELECT max(id) FROM discards), 0)) + 1",
                       TAction::Read);
  // Room for far more entries than any session takes; the reader refuses larger ids.
  if (NextId > kMaxEntryId - (std::int64_t{1} << 40))
    throw ERecordingError(TFault::Damaged,
                          Quoted(Path) + " is damaged (its entry ids are too large for a session "
                                         "to be added)");
  if (header.StartUnixUs < 0 || header.StartUnixUs > kMaxStartUnixUs)
    throw ERecordingError(
        TFault::Io, "cannot write " + Quoted(Path) + ": the computer's clock is not set (it says " +
                        std::to_string(header.StartUnixUs) + " microseconds since 1970)");
  InsertBlock = std::make_unique<Sqlite::TStatement>(
      *Db,
      "INSERT INTO blocks (id, session, time_us, block_offset, bytes) VALUES (?1, ?2, ?3, ?4, ?5)",
      TAction::Write);
  InsertLink = std::make_unique<Sqlite::TStatement>(
      *Db,
      "INSERT INTO link_events (id, session, time_us, event, detail) VALUES (?1, ?2, ?3, ?4, ?5)",
      TAction::Write);
  InsertPoll = std::make_unique<Sqlite::TStatement>(
      *Db, "INSERT INTO poll_counts (id, session, time_us, blocks) VALUES (?1, ?2, ?3, ?4)",
      TAction::Write);
  InsertDiscards = std::make_unique<Sqlite::TStatement>(
      *Db,
      "INSERT INTO discards (id, session, time_us, out_of_step, wrong_length, reply_bytes) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      TAction::Write);
  {
    std::string names = "session", values = "?1";
    for (std::size_t i = 0; i < CallColumns::Columns().size(); ++i) {
      names += ", " + std::string(CallColumns::Columns()[i].Name);
      values += ", ?" + std::to_string(i + 2);
    }
    InsertCall = std::make_unique<Sqlite::TStatement>(
        *Db, "INSERT INTO calls (" + names + ") VALUES (" + values + ")", TAction::Write);
  }

  Sqlite::TStatement insertSession(
      *Db,
      "INSERT INTO sessions (id, format_version, program_version, start_unix_us, device, port, "
      "decode_variant, decode_persist_us) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      TAction::Write);
  Session = NextId++;
  insertSession.Bind(1, Session)
      .Bind(2, std::int64_t{kFormatVersion})
      .Bind(3, header.ProgramVersion)
      .Bind(4, header.StartUnixUs)
      .Bind(5, header.Device);
  if (header.Port)
    insertSession.Bind(6, std::int64_t{*header.Port});
  else
    insertSession.BindNull(6);
  if (header.Decoding)
    insertSession.Bind(7, header.Decoding->Variant).Bind(8, header.Decoding->PersistUs);
  else
    insertSession.BindNull(7).BindNull(8);
  Db->Exec("BEGIN IMMEDIATE", TAction::Write);
  insertSession.Run();
  Db->Exec("COMMIT", TAction::Write);
  LastCommit = std::chrono::steady_clock::now();
  Opened = true;
}

std::optional<std::string> TWriter::TImpl::Close()
{
  if (!Opened || Closed)
    return std::nullopt;
  CommitAt(std::chrono::steady_clock::now());
  Closed = true;
  // Back to a single file at rest, to be copied alone. That takes the file to itself: a program
  // that has it open (the sqlite3 shell, a reader of another build) holds it back, and SQLite
  // does not wait for it here; so try again for a while, then tell the user what the file needs.
  const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
  for (;;) {
    const int code =
        ::sqlite3_exec(Db->Handle(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
    std::error_code ignored;
    if (code == SQLITE_OK && !std::filesystem::exists(WithSuffix(Path, "-wal"), ignored))
      return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline)
      break;
    std::this_thread::sleep_for(kCloseRetry);
  }
  return Quoted(Path) +
         " is still open in another program, so its last entries stay in its write-ahead log " +
         Quoted(WithSuffix(Path, "-wal")) +
         ": copy that file with it, or open the recording once "
         "with sqlite3 when no other program has it open";
}

TWriter::TImpl::~TImpl()
{
  if (Opened && !Failure && !Closed) {
    try {
      Close();
    } catch (...) {
      // The destructor never throws: what was committed stays in the file.
    }
  }
  InsertBlock.reset();
  InsertLink.reset();
  InsertPoll.reset();
  InsertCall.reset();
  InsertDiscards.reset();
  Db.reset();
  if (!Opened && Created) {
    // A file that never got its first session is no recording: leave nothing behind.
    ::unlink(Path.c_str());
    try {
      RemoveSideFiles(Path);
    } catch (...) {
    }
  }
}

template <class TWork> void TWriter::TImpl::Guarded(TWork&& work)
{
  if (Failure)
    throw *Failure;
  if (Closed)
    throw ERecordingError(TFault::Io, "cannot write " + Quoted(Path) + ": the recording has ended");
  try {
    work();
  } catch (const ERecordingError& error) {
    Failure.emplace(error);
    if (Db->InTransaction())
      ::sqlite3_exec(Db->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void TWriter::TImpl::Begin()
{
  if (!Db->InTransaction())
    Db->Exec("BEGIN IMMEDIATE", TAction::Write);
}

void TWriter::TImpl::CommitAt(std::chrono::steady_clock::time_point now)
{
  Guarded([&] {
    if (!StillThere()) {
      // A file moved elsewhere keeps its committed entries in the log beside the old path;
      // copy them into the file itself, where they stay valid.
      ::sqlite3_exec(Db->Handle(), "ROLLBACK; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr,
                     nullptr);
      throw ERecordingError(TFault::Io, "cannot write " + Quoted(Path) +
                                            ": the file or its folder was removed or moved; the "
                                            "recording ends at its last commit");
    }
    if (Db->InTransaction())
      Db->Exec("COMMIT", TAction::Write);
    LastCommit = now;
  });
}

// SQLite goes on writing into a file whose folder was removed, and into a deleted file; a
// commit there would be lost without a word.
bool TWriter::TImpl::StillThere() const
{
  struct stat atPath {};
  struct stat open {};
  return ::stat(Path.c_str(), &atPath) == 0 && ::fstat(File.Get(), &open) == 0 &&
         atPath.st_dev == open.st_dev && atPath.st_ino == open.st_ino;
}

TWriter::TWriter(const std::filesystem::path& path, TOpenMode mode, const TSessionHeader& header)
    : FImpl(std::make_unique<TImpl>(path))
{
  FImpl->Open(mode, header);
}

TWriter::~TWriter() = default;

void TWriter::AddBlock(const TBlockEntry& block)
{
  // Only the unit's four blocks carry codes; anything else cannot be played back.
  if (!Protocol::IsBlockOffset(block.Offset))
    return;
  TImpl& impl = *FImpl;
  impl.Guarded([&] {
    std::optional<TBlock>& last = impl.LastBlocks[block.Offset / Protocol::kReplySize];
    if (last == block.Bytes)
      return;
    impl.Begin();
    impl.LastBlockUs = std::max(block.TimeUs, impl.LastBlockUs);
    impl.InsertBlock->Bind(1, impl.NextId)
        .Bind(2, impl.Session)
        .Bind(3, impl.LastBlockUs)
        .Bind(4, std::int64_t{block.Offset})
        .Bind(5, std::span<const std::uint8_t>(block.Bytes))
        .Run();
    ++impl.NextId;
    last = block.Bytes;
  });
}

void TWriter::AddLinkEvent(const TLinkEntry& event)
{
  TImpl& impl = *FImpl;
  impl.Guarded([&] {
    impl.Begin();
    impl.LastLinkUs = std::max(event.TimeUs, impl.LastLinkUs);
    impl.InsertLink->Bind(1, impl.NextId)
        .Bind(2, impl.Session)
        .Bind(3, impl.LastLinkUs)
        .Bind(4, std::string_view(EventName(event.Event)))
        .Bind(5, event.Detail)
        .Run();
    ++impl.NextId;
  });
}

void TWriter::AddPollCount(const TPollCountEntry& count)
{
  TImpl& impl = *FImpl;
  impl.Guarded([&] {
    impl.Begin();
    impl.LastPollUs = std::max(count.TimeUs, impl.LastPollUs);
    const std::uint64_t most = std::numeric_limits<std::int64_t>::max();
    impl.InsertPoll->Bind(1, impl.NextId)
        .Bind(2, impl.Session)
        .Bind(3, impl.LastPollUs)
        .Bind(4, static_cast<std::int64_t>(std::min(count.Blocks, most)))
        .Run();
    ++impl.NextId;
  });
}

void TWriter::AddDiscards(const TDiscardEntry& discards)
{
  TImpl& impl = *FImpl;
  impl.Guarded([&] {
    impl.Begin();
    impl.LastDiscardsUs = std::max(discards.TimeUs, impl.LastDiscardsUs);
    const std::uint64_t most = std::numeric_limits<std::int64_t>::max();
    impl.InsertDiscards->Bind(1, impl.NextId)
        .Bind(2, impl.Session)
        .Bind(3, impl.LastDiscardsUs)
        .Bind(4, static_cast<std::int64_t>(std::min(discards.OutOfStep, most)))
        .Bind(5, static_cast<std::int64_t>(std::min(discards.WrongLength, most)))
        .Bind(6, std::int64_t{discards.ReplyBytes})
        .Run();
    ++impl.NextId;
  });
}

void TWriter::AddCall(const TCallEntry& call)
{
  TImpl& impl = *FImpl;
  impl.Guarded([&] {
    impl.Begin();
    Sqlite::TStatement& insert = *impl.InsertCall;
    insert.Bind(1, impl.Session);
    int index = 2;
    for (const CallColumns::TColumn& column : CallColumns::Columns()) {
      const CallColumns::TValue value = CallColumns::Get(call, column.Field);
      if (const auto* number = std::get_if<std::int64_t>(&value))
        insert.Bind(index, *number);
      else if (const auto* text = std::get_if<std::string>(&value))
        insert.Bind(index, std::string_view(*text));
      else
        insert.BindNull(index);
      ++index;
    }
    insert.Run();
  });
}

std::optional<std::string> TWriter::Close()
{
  if (FImpl->Failure)
    throw *FImpl->Failure;
  return FImpl->Close();
}

void TWriter::CommitIfDue(std::chrono::steady_clock::time_point now)
{
  if (FImpl->Failure)
    throw *FImpl->Failure;
  if (now - FImpl->LastCommit >= kCommitPeriod)
    FImpl->CommitAt(now);
}

void TWriter::Commit()
{
  FImpl->CommitAt(std::chrono::steady_clock::now());
}

std::uint64_t TWriter::SizeOnDisk() const
{
  std::uint64_t size = 0;
  for (const std::filesystem::path& file : {FImpl->Path, WithSuffix(FImpl->Path, "-wal")}) {
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0)
      size += static_cast<std::uint64_t>(status.st_size);
  }
  return size;
}

const std::filesystem::path& TWriter::Path() const
{
  return FImpl->Path;
}

} // namespace Recording
