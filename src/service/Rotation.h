// Unattended recording into a ring of files: a new file per period or size, each a complete
// recording that opens alone, the oldest deleted once the newest is safely open.
//
// The files of a ring are named after the --record path with the UTC start time put before the
// extension, so that they sort in time order: line.rec gives line-20261215T000000Z.rec,
// line-20261216T000000Z.rec, ...
#pragma once

#include "recording/RingNames.h"

#include "recording/Recording.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Service {

using TRingNames = Recording::TRingNames;

// "90s", "15m", "6h", "2d"; a bare number is seconds. Nothing for anything else or for 0.
std::optional<std::chrono::seconds> ParseDuration(std::string_view text);

struct TRotationPeriod {
  enum class TKind { Daily, Hourly, Fixed };
  TKind Kind = TKind::Daily;
  std::chrono::seconds Length{0}; // Fixed only

  friend bool operator==(const TRotationPeriod&, const TRotationPeriod&) = default;
};

// "daily", "hourly", or a duration as ParseDuration reads it.
std::optional<TRotationPeriod> ParseRotationPeriod(std::string_view text);

// When a file begun at startUnixUs (UTC, microseconds since 1970) ends: at the next local
// midnight or full hour of the local time zone, or Length after its start. Always later than
// startUnixUs.
std::int64_t PeriodEndUnixUs(const TRotationPeriod& period, std::int64_t startUnixUs);

// The ring's files in the folder, oldest first, by what the ring wrote rather than by the
// stamps in their names alone: written holds the files that this ring wrote, oldest first, and
// they count as newer than every other file of the ring, whatever the others' names say (a
// clock set back, a file from a machine whose clock ran ahead). The others are in the order of
// their names. Throws std::filesystem::filesystem_error.
std::vector<std::filesystem::path> RingOrder(const TRingNames& names,
                                             const std::vector<std::filesystem::path>& written);

// Deletes the oldest files of the ring (in RingOrder) until keep remain, never the last of
// written, the current file; each with the write-ahead log and index that a crashed writer may
// have left beside it. Returns one message per file that could not be deleted.
std::vector<std::string> PruneRing(const TRingNames& names, unsigned keep,
                                   const std::vector<std::filesystem::path>& written);

struct TRotationOptions {
  std::filesystem::path Record;          // the pattern of the names
  std::optional<TRotationPeriod> Period; // a new file per period
  std::uint64_t MaxBytes = 0;            // a new file once the current one is this big; 0: never
  unsigned Keep = 0;                     // keep this many files, the current one included; 0: all
};

// The files of one recording session that rotates. The engine writes into Current(); Tick
// starts the next file when the period has ended or the size is reached and hands it over with
// the session's time at which it begins (the engine then writes the codes in force into it, so
// that it opens alone, and counts its times from there). Only then is the old file finished and
// the oldest of the ring deleted.
//
// A full disk does not end the recording while the ring has files to give up: as a new file
// cannot be started, or the current one cannot be written, the oldest files are deleted one by
// one until a new file takes the recording on. What is kept replays: a file ends at its last
// commit.
class TRecordingRing {
public:
  // Messages for the log of an unattended program: a file started, deleted, or that could not be.
  using TReport = std::function<void(const std::string&)>;
  // Told, with what was given up, each time the full disk took files of the ring.
  using TDiskFull = std::function<void(const std::string&)>;
  // Makes writer the one the session writes into from sessionUs on.
  using TUse = std::function<void(Recording::TWriter* writer, std::int64_t sessionUs)>;

  // Opens the first file, for header's start. Throws Recording::ERecordingError.
  TRecordingRing(const TRotationOptions& options, const Recording::TSessionHeader& header,
                 TReport report);
  ~TRecordingRing();

  Recording::TWriter& Current() { return *FWriter; }

  // nowUs is the session's time. A new file that cannot be opened is reported and tried again a
  // minute later, while the current one goes on; so is an old one that fails as it is finished.
  void Tick(std::int64_t nowUs, const TUse& use);
  // The current file failed to take a write because the disk is full (it holds what it had
  // committed): gives up the ring's oldest files until a new file, begun at nowUs, can be
  // written, and hands it over. False when no file of the ring is left to give up; the
  // recording then ends with the failure.
  bool DiskFull(std::int64_t nowUs, const TUse& use);
  void OnDiskFull(TDiskFull notice) { FOnDiskFull = std::move(notice); }

  std::uint64_t FilesStarted() const { return FFilesStarted; }
  std::uint64_t FilesGivenUp() const { return FFilesGivenUp; }

private:
  std::unique_ptr<Recording::TWriter> Open(std::int64_t sessionUs);
  // Opens the file for nowUs and hands it over; on failure hands the current one back, removes
  // what it made and rethrows.
  std::unique_ptr<Recording::TWriter> StartNext(std::int64_t nowUs, const TUse& use);
  // Deletes the oldest file of the ring, never the current one; nothing when none is left or
  // it cannot be deleted (said).
  std::optional<std::filesystem::path> GiveUpOldest();
  void SayGivenUp(const std::vector<std::filesystem::path>& files);
  // Says once of each file of the ring that its name is stamped later than the current file's.
  void SayFutureStamps();

  TRotationOptions FOptions;
  TRingNames FNames;
  Recording::TSessionHeader FHeader;
  TReport FReport;
  std::unique_ptr<Recording::TWriter> FWriter;
  std::int64_t FWriterStartUs = 0; // the current file's start in the session's time
  std::int64_t FEndUnixUs = 0;     // when the current file's period ends, if one is set
  std::int64_t FRetryAtUs = 0;     // after a failed start, the next try
  std::uint64_t FFilesStarted = 0;
  std::uint64_t FFilesGivenUp = 0;
  std::vector<std::filesystem::path> FWritten; // by this ring, oldest first, the current last
  std::set<std::filesystem::path> FFutureSaid;
  TDiskFull FOnDiskFull;
};

} // namespace Service
