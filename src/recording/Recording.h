// Recordings of the line: one SQLite file per recording, written while the trace polls and read
// back for replay, export and playback. All SQL of the program lives behind this header.
#pragma once

#include "protocol/Protocol.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace Recording {

// The format this build writes; a file of a higher version is refused. Files of older formats
// are read as they are, and brought up to this one by a writer that appends a session.
constexpr int kFormatVersion = 6;

// What a recording can hold, so that every sum of a session's start and an entry's time fits in
// 64 bits: starts from 1970 to the end of year 9999, sessions up to a century long, ids up to
// 2^62 (at a hundred entries a second, for a billion years).
constexpr std::int64_t kMaxStartUnixUs = 253'402'300'799'999'999;
constexpr std::int64_t kMaxSessionUs = 100LL * 366 * 86'400'000'000;
constexpr std::int64_t kMaxEntryId = std::int64_t{1} << 62;

enum class TFault {
  NotARecording, // not SQLite, or SQLite without our application id and tables
  NewerFormat,   // written by a newer Slotwatch
  Damaged,       // truncated or corrupt
  Exists,        // the file exists and neither appending nor replacing was asked for
  Io,            // the disk is full, the directory vanished, no permission...
};

// what() is one line that names the file and says what is wrong with it.
class ERecordingError : public std::runtime_error {
public:
  ERecordingError(TFault fault, const std::string& message, bool diskFull = false)
      : std::runtime_error(message), Fault(fault), DiskFull(diskFull)
  {}
  const TFault Fault;
  // An Io fault because the disk (or the writer's share of it) is full: deleting files helps.
  const bool DiskFull;
};

// How the session's R2 line signalling was decoded while it was recorded, so that what is derived
// from it later (the shipper's anomalies, a replay) comes from the same decoding.
struct TDecoding {
  // "itu" for the built-in variant; for a variant file, the text of its definition (never its
  // path: the file may be gone or changed since).
  std::string Variant;
  std::int64_t PersistUs = 0;

  friend bool operator==(const TDecoding&, const TDecoding&) = default;
};

// Times within a session are microseconds since its start on the monotonic clock; the start's
// wall-clock time is kept once, in the session's header.
struct TSessionHeader {
  std::string ProgramVersion;
  std::int64_t StartUnixUs = 0; // UTC, microseconds since 1970
  std::string Device;           // the device polled
  std::optional<unsigned> Port; // the build's port number when the device was chosen by it
  // None: the session was not decoded (--decode none), or was written before formats kept it.
  std::optional<TDecoding> Decoding = std::nullopt;

  friend bool operator==(const TSessionHeader&, const TSessionHeader&) = default;
};

struct TSessionEntry {
  std::int64_t Id = 0;
  TSessionHeader Header;

  friend bool operator==(const TSessionEntry&, const TSessionEntry&) = default;
};

// A reply block, stamped with the arrival of its last byte.
struct TBlockEntry {
  std::int64_t TimeUs = 0;
  std::uint8_t Offset = 0;
  TBlock Bytes{};

  friend bool operator==(const TBlockEntry&, const TBlockEntry&) = default;
};

enum class TLinkEvent : std::uint8_t {
  Lost,       // the unit fell silent
  Regained,   // the unit answers again
  PortFailed, // the port failed; the session ends
  UnitFault,  // what the unit does wrong changed: Detail says it, empty once it is over
};

struct TLinkEntry {
  std::int64_t TimeUs = 0;
  TLinkEvent Event = TLinkEvent::Lost;
  std::string Detail; // the port's message for PortFailed, the fault for UnitFault, else empty

  friend bool operator==(const TLinkEntry&, const TLinkEntry&) = default;
};

// How many blocks were polled (kept or not) since the previous count of the session.
struct TPollCountEntry {
  std::int64_t TimeUs = 0;
  std::uint64_t Blocks = 0;

  friend bool operator==(const TPollCountEntry&, const TPollCountEntry&) = default;
};

// Replies that the trace did not take, since the previous count of the session: out of step
// (the reply could not be told from noise, a repeated reply or a late one; taking it could have
// filed it under another block) or of the wrong length. Kept in the table discards.
struct TDiscardEntry {
  std::int64_t TimeUs = 0;
  std::uint64_t OutOfStep = 0;
  std::uint64_t WrongLength = 0;
  unsigned ReplyBytes = 0; // the length of the last reply of the wrong length; 0 when none

  friend bool operator==(const TDiscardEntry&, const TDiscardEntry&) = default;
};

using TEntry = std::variant<TSessionEntry, TBlockEntry, TLinkEntry, TPollCountEntry, TDiscardEntry>;

// A call as the trace's R2 analysis recorded it while recording, in the columns of its --calls
// file; kept in the table calls beside what the line carried, never needed to play it back.
struct TCallEntry {
  unsigned Timeslot = 0;
  std::string Direction; // incoming, outgoing
  std::int64_t StartUs = 0;
  std::optional<std::int64_t> AcknowledgeUs;
  std::optional<std::int64_t> AnswerUs;
  std::optional<std::int64_t> ConversationUs;
  std::string ClearedBy; // calling, called, or empty
  std::string Outcome;   // answered, unanswered, failed, blocked
  unsigned MeteringPulses = 0;
  std::optional<std::int64_t> EndUs; // none: still under way when the session ended
  std::string Anomalies;             // names, ";" between them
  // None in a file written before they were kept, as ReadCalls reads it.
  std::optional<unsigned> Number;       // the call's number in its session; none for a blocking
  std::optional<unsigned> ReAnswers;    // answered again after a clear-back
  std::optional<std::int64_t> OnHookUs; // in clear-back before those re-answers
};

enum class TOpenMode {
  Create,  // refuse an existing file
  Append,  // continue a recording of this format with a new session; create it if missing
  Replace, // replace whatever is there
};

class TWriter {
public:
  // Opens the file and starts a new session with header. Throws ERecordingError.
  TWriter(const std::filesystem::path& path, TOpenMode mode, const TSessionHeader& header);
  // Commits what is still open; never throws.
  ~TWriter();

  TWriter(const TWriter&) = delete;
  TWriter& operator=(const TWriter&) = delete;

  // Keeps the block only when its bytes differ from the last block of the same offset in this
  // session. Writes go into an open transaction; they reach the file at the next commit.
  // A block whose offset is none of the unit's four is not kept. Each Add may throw
  // ERecordingError as the commits do. Within each kind of entry a time earlier than the one
  // before is kept as that one, so that the recording always reads back in time order. The
  // last, partial poll count of a session is added like any other before the writer ends.
  void AddBlock(const TBlockEntry& block);
  void AddLinkEvent(const TLinkEntry& event);
  void AddPollCount(const TPollCountEntry& count);
  // The first call adds the table discards to the file.
  void AddDiscards(const TDiscardEntry& discards);
  // The first call adds the table calls to the file.
  void AddCall(const TCallEntry& call);

  // Commits when the last commit is a second old or more. Throws ERecordingError (Io); the file
  // then holds everything up to the last commit that succeeded.
  void CommitIfDue(std::chrono::steady_clock::time_point now);
  void Commit();

  // Ends the recording: commits, and makes the file a single file again, folding its
  // write-ahead log back. Throws ERecordingError as Commit does. When another program holds the
  // file open for longer than a few seconds the log stays beside it; the result then says so,
  // in one line for the user. Later Adds and commits fail; the destructor closes as well,
  // without a word.
  std::optional<std::string> Close();

  // The bytes the recording takes on disk, its write-ahead log included.
  std::uint64_t SizeOnDisk() const;
  const std::filesystem::path& Path() const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// Where a reading ended, to read on from there once the file has grown: the last session handed
// and the last id handed in it (every table draws its ids from one sequence, and a writer commits
// them in order, so all below it have been handed).
struct TReadMark {
  std::int64_t Session = 0; // 0: nothing read yet
  std::int64_t StartUnixUs = 0;
  std::int64_t LastId = 0;
};

// How a file that a writer holds is read. A copy is one state of it kept for as long as the
// reader lives, and the writer never waits on it; in place, nothing is copied, but the writer's
// closing waits while a reading runs, so a reader in place is for a short reading only.
enum class TLiveRead { Copy, InPlace };

class TReader {
public:
  // Opens read-only and checks that the file is a recording this build can read. Throws
  // ERecordingError (NotARecording, NewerFormat, Damaged, Io); never creates or changes a file.
  explicit TReader(const std::filesystem::path& path, TLiveRead live = TLiveRead::Copy);
  ~TReader();

  TReader(const TReader&) = delete;
  TReader& operator=(const TReader&) = delete;

  // Hands every entry to sink, session by session, each session's entries in time order (those
  // of equal time in the order written), a session's TSessionEntry first; stops early when sink
  // returns false. Streams: memory does not
  // grow with the length of the recording. Throws ERecordingError (Damaged) on a corrupt page.
  void Read(const std::function<bool(const TEntry&)>& sink);
  // From now on Read hands only what comes after mark: the rest of its session (without the
  // session's entry) and the sessions after it. False, and nothing changed, when the file holds
  // no such session (it was replaced by another recording).
  bool ReadAfter(const TReadMark& mark);
  // Where the last Read ended, when it read to the end.
  const TReadMark& Mark() const;
  // Reads every entry once as Read does, handing none on: a program that must write nothing
  // from a damaged file checks it first. Throws ERecordingError (Damaged) as Read does.
  void Check();

  // The sessions' headers alone, in order: what a reader that skips sessions it has seen needs.
  std::vector<TSessionEntry> Sessions();

  // Hands each row of the calls table to sink with the id of its session, in the order written;
  // nothing when the recording has no calls table. Stops early when sink returns false. Throws
  // ERecordingError (Damaged) on a row that is not a call.
  void ReadCalls(const std::function<bool(std::int64_t session, const TCallEntry&)>& sink);

  // Whether a writer held the file when it was opened: what is read is the file as it stood
  // then, and its last session may have gone on since.
  bool Live() const;

  const std::filesystem::path& Path() const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

} // namespace Recording
