// What a recording (or a watched line) holds, gathered for the window's views: the change log as
// the trace writes it, the call records, the codes and states of every timeslot over time, the
// link's silences and the timeline's model. It is filled by the trace's own change log and R2
// analysis, so the window never shows what the trace would not. No widgets.
#pragma once

#include "analysis/Analyser.h"
#include "recording/Recording.h"
#include "timeline/Timeline.h"
#include "trace/Decode.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Trace {
class TEngine;
}

namespace History {

// Times on the history's axis are microseconds since the start of its first session, so that
// the sessions of an appended recording follow each other, as in the timeline picture.

struct TCall {
  Analysis::TCallRecord Record; // its times since the start of its own session
  std::int64_t SessionStartUnixUs = 0;
  std::int64_t OffsetUs = 0; // of its session on the history's axis
  unsigned Number = 0;       // per channel, in the order the calls ended, as the picture numbers

  std::int64_t BeginUs() const { return OffsetUs + Record.StartUs; }
  std::optional<std::int64_t> EndUs() const;
};

// A line of the trace's log, kept small (a day holds some 600,000): THistory::Log gives it whole.
struct TEvent {
  std::int64_t AtUs = 0;
  std::uint32_t Detail = 0; // in THistory::Details
  std::uint16_t Session = 0;
  Trace::TEventKind Kind = Trace::TEventKind::Code;
  TDirection Direction = TDirection::Receive;
  std::uint8_t Timeslot = 0;
  std::uint8_t New = 0;
  std::uint8_t Old = 0;
  bool HasOld = false;
};

struct TCodeAt {
  std::int64_t AtUs = 0;
  std::uint8_t Code = 0;
};

struct THistory {
  std::int64_t FirstStartUnixUs = 0;
  std::int64_t EndUs = 0; // the last moment seen
  // In the log's order; a deque, so that a day's events never stand in memory twice as they grow.
  std::deque<TEvent> Events;
  std::vector<std::string> Details;         // each text once; the first is empty
  std::vector<std::int64_t> SessionOffsets; // on the history's axis, by session
  std::vector<TCall> Calls;                 // in the order they ended
  // Per direction (index TDirection) and timeslot, every code taken, in time order.
  std::array<std::array<std::vector<TCodeAt>, 32>, 2> Codes;
  std::vector<Timeline::TInterval> LinkLosses;
  // The link was down at the last moment seen, since then (a silence or a port that failed, not
  // yet regained): a loss that the timeline cannot draw while it has no length yet.
  std::optional<std::int64_t> DownSinceUs;
  Timeline::TModel Timeline; // the whole history; empty rows when it holds no session
  bool HasSession = false;
  // The persistence that the last session was recorded with, if the recording keeps it.
  std::optional<std::int64_t> RecordedPersistUs;

  // The code of timeslot in direction in force at atUs; none before the first reading.
  std::optional<std::uint8_t> CodeAt(TDirection direction, unsigned timeslot,
                                     std::int64_t atUs) const;
  // The first moment at which every code of the first session is known.
  std::int64_t FirstKnownUs() const;
  // When the code of timeslot in direction last changed at or before atUs, if it did.
  std::optional<std::int64_t> LastChange(TDirection direction, unsigned timeslot,
                                         std::int64_t atUs) const;
  // The R2 state of a speech timeslot at atUs; none where it is not known.
  std::optional<Analysis::TLineState> StateAt(unsigned timeslot, std::int64_t atUs) const;
  // Whether the unit was silent at atUs.
  bool LinkLostAt(std::int64_t atUs) const;
  // The event as the trace's log has it.
  Trace::TLogEvent Log(const TEvent& event) const;
  // The first event at or after atUs.
  std::size_t EventAt(std::int64_t atUs) const;
};

// Gathers a history from the views of an engine as it runs: over a recording read whole or read
// on as it grows, or live on a port. Only the engine's thread calls it; what it hands out is a
// history of its own that any thread may keep.
class TBuilder {
public:
  TBuilder();
  ~TBuilder();
  TBuilder(const TBuilder&) = delete;
  TBuilder& operator=(const TBuilder&) = delete;

  // Adds the builder's views to engine, before the engine's first session.
  void Observe(Trace::TEngine& engine);
  // A copy of the history so far: what is still open (a state, a link loss) lasts until the
  // last moment seen. Calls still under way are not in it until the engine ends them.
  std::shared_ptr<THistory> Snapshot() const;
  // The history at the end, after the engine's Finish, without a copy; the builder is done.
  std::shared_ptr<THistory> Take();

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// Reads a recording through the trace's engine: its change log and analysis. stop, when set and
// true, ends the reading early with what was read. Throws Recording::ERecordingError with the
// reader's message for a file that is not a recording, is newer or damaged.
std::shared_ptr<THistory> Load(const std::filesystem::path& path,
                               const Trace::TDecodeOptions& options,
                               const std::atomic<bool>* stop = nullptr);

// A recording that its writer may still be adding to, read on from where the last reading ended:
// a refresh costs what was added, not the whole file again. One thread uses it at a time.
class TFollower {
public:
  TFollower(const std::filesystem::path& path, const Trace::TDecodeOptions& options);
  ~TFollower();
  TFollower(const TFollower&) = delete;
  TFollower& operator=(const TFollower&) = delete;

  struct TRead {
    std::shared_ptr<THistory> History; // none when nothing was added since the last reading
    bool Growing = false;              // a writer still holds the file
  };
  // Reads what was added; once the writer has gone, the calls under way end as at the end of a
  // replay and the follower is done (Done()), as it is after a stop. Throws
  // Recording::ERecordingError; EReplaced when the file is another recording now.
  TRead ReadOn(const std::atomic<bool>* stop = nullptr);
  bool Done() const { return FDone; }

  class EReplaced : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
  };

private:
  std::filesystem::path FPath;
  std::unique_ptr<Trace::TEngine> FEngine;
  TBuilder FBuilder;
  Recording::TReadMark FMark;
  bool FDone = false;
};

} // namespace History
