// The two streams of the trace. Blocks and link events come from the live poller or from a
// recording and go to a TBlockSink; the change log turns them into typed log events for a
// TLogSink (an output format, a filter, the counters, an analysis). Replay therefore runs the
// same code as a live session from the first sink on.
#pragma once

#include "analysis/Analyser.h"
#include "protocol/Protocol.h"
#include "recording/Recording.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Trace {

// Blocks, link events and poll counts of one or more sessions, each session announced first.
class TBlockSink {
public:
  virtual ~TBlockSink() = default;
  virtual void Session(const Recording::TSessionHeader& header) = 0;
  virtual void Block(const Recording::TBlockEntry& block) = 0;
  virtual void Link(const Recording::TLinkEntry& event) = 0;
  virtual void PollCount(const Recording::TPollCountEntry&) {}
  virtual void Discards(const Recording::TDiscardEntry&) {}
  // A block was read at timeUs, changed or not: the line is known as it stands up to then.
  // Live, each poll; a recording keeps only the changed blocks, and gives none.
  virtual void Polled(std::int64_t /*timeUs*/) {}
};

// Hands everything to several sinks in turn.
class TBlockTee : public TBlockSink {
public:
  void Add(TBlockSink& sink) { FSinks.push_back(&sink); }

  void Session(const Recording::TSessionHeader& header) override;
  void Block(const Recording::TBlockEntry& block) override;
  void Link(const Recording::TLinkEntry& event) override;
  void PollCount(const Recording::TPollCountEntry& count) override;
  void Discards(const Recording::TDiscardEntry& discards) override;
  void Polled(std::int64_t timeUs) override;

private:
  std::vector<TBlockSink*> FSinks;
};

enum class TEventKind : std::uint8_t {
  Session,           // a session starts: Detail is the source
  Initial,           // the first code of a timeslot in a session; Old is empty
  Code,              // a code changed; Detail: the change of state it caused, if any
  AlignmentLost,     // timeslot 0 of frame 0 is no longer 0000
  AlignmentRegained, // it is 0000 again
  AlarmOn,           // bit y of frame 0's x y x x (timeslot 16) set: distant multiframe alarm
  AlarmOff,
  LinkLost,     // the unit fell silent
  LinkRegained, // the unit answers again
  PortFailed,   // the port failed; Detail says how
  Discarded,    // replies not taken since the last such line; Detail counts them
  UnitFault,    // what the unit does wrong changed: Detail says it, empty once it is over
  // From the R2 analysis (--decode r2), after the code change that caused them: Old and New
  // are that change's codes; without one (a timer ran out) Old is empty and New the current code.
  State,    // a channel changed state other than on a code's line: "seized -> release-guard"
  Anomaly,  // Detail "glitch: receive 0001 for 50 ms, back to 1001"
  Metering, // a metering pulse: Detail its length
  Call,     // a call or blocking ended: Detail sums up its record
};

struct TLogEvent {
  TEventKind Kind = TEventKind::Code;
  std::int64_t TimeUs = 0; // since the start of the session, monotonic
  std::int64_t UnixUs = 0; // the same moment on the wall clock, UTC
  TDirection Direction = TDirection::Receive;
  unsigned Timeslot = 0;           // 0-31; for frame-0 events 0 (alignment) or 16 (alarm)
  std::optional<std::uint8_t> Old; // codes a b c d; none for Initial and link events
  std::uint8_t New = 0;
  std::string Detail;

  // Whether the event concerns one timeslot of one direction.
  bool HasTimeslot() const;
};

class TLogSink {
public:
  virtual ~TLogSink() = default;
  virtual void Event(const TLogEvent& event) = 0;
  // The line is known as it stands up to timeUs (a poll, or a recording's entry): what waits
  // for time to pass, the analysis's timers, may run up to it.
  virtual void Clock(std::int64_t /*timeUs*/) {}
  // The end of the log; writes what is still held.
  virtual void Finish() {}
};

class TLogTee : public TLogSink {
public:
  void Add(TLogSink& sink) { FSinks.push_back(&sink); }
  void Event(const TLogEvent& event) override;
  void Clock(std::int64_t timeUs) override;
  void Finish() override;

private:
  std::vector<TLogSink*> FSinks;
};

// Sees a replay whole: its blocks and link events, its log before the filter, and the R2
// analysis's events as they are decided. The timeline picture is drawn from them.
class TReplayObserver : public TBlockSink, public TLogSink, public Analysis::TSink {};

} // namespace Trace
