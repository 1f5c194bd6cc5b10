// Reading a recording that another program is writing, as it grows: from its start, then each
// time it has gained entries, only what was added. A recorder's ring is followed from file to
// file: given the ring's folder or one of its files, the follower goes on with the next file
// once the writer has moved to it.
//
// Each reading is short and read-only: the first reads a copy (it may be long), later ones
// read in place what was added since, so that the writer is never kept from folding its log.
// The follower owns an inotify descriptor on the file's folder that becomes readable when
// anything there changes; a caller polls it (with a modest time-out in case an event is missed),
// calls Drain, then ReadOn.
#pragma once

#include "recording/Recording.h"
#include "serial/Descriptor.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace Trace {

class TEngine;

// A path that cannot be followed: what() names it and says why.
class EFollowError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The ring that a file of a ring belongs to: the --record path its recorder was given
// (folder/line.rec for folder/line-20261215T000000Z.rec). None when name is no ring's file.
std::optional<std::filesystem::path> RingOf(const std::filesystem::path& file);

class TFollower {
public:
  // One line for the user: the file ended, the follower moved on, it waits.
  using TReport = std::function<void(const std::string&)>;

  // path: a recording, a file of a ring, or a ring's folder (its newest file is followed).
  // Throws EFollowError when there is nothing to follow there, Recording::ERecordingError when
  // the file is not a recording this build reads.
  TFollower(const std::filesystem::path& path, TReport report);

  TFollower(const TFollower&) = delete;
  TFollower& operator=(const TFollower&) = delete;

  // Readable when the folder has changed.
  int Descriptor() const { return FWatch.Get(); }
  // Empties the descriptor's queue.
  void Drain();

  // Hands what the file gained since the last reading to engine, and moves on to the ring's
  // next file when the writer has left this one (the next is read at once, from its start).
  // Stops early when keepGoing says no. Throws Recording::ERecordingError when the file is
  // damaged or cannot be read.
  void ReadOn(TEngine& engine, const std::function<bool()>& keepGoing);

  // The file followed now.
  const std::filesystem::path& File() const { return FFile; }

private:
  std::optional<std::filesystem::path> NextInRing() const;
  // One reading of the current file: true when no writer holds it any more, false while one
  // does (or it has not begun) and when the reading is stopped midway.
  bool ReadFile(TEngine& engine, const std::function<bool()>& keepGoing);

  std::filesystem::path FFile;
  std::optional<std::filesystem::path> FRing; // the ring's --record path
  TReport FReport;
  TDescriptor FWatch;
  Recording::TReadMark FMark;
  bool FWriterSeen = false; // a writer held the file at the last reading
  bool FEndTold = false;    // the end of the writer was said
};

} // namespace Trace
