// What the trace's full-screen board shows of a line, gathered from the engine's views: each
// timeslot's receive and transmit codes, each speech channel's R2 state, since when, and the
// call under way; frame 0's alarms and the link; the calls and their answer-seizure ratio since
// the start; the last anomalies. No terminal library: the program draws it.
#pragma once

#include "analysis/Analyser.h"
#include "trace/Sinks.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace Trace {

class TEngine;

struct TBoardChannel {
  std::optional<std::uint8_t> Receive; // codes a b c d; none before the first
  std::optional<std::uint8_t> Transmit;
  Analysis::TLineState State = Analysis::TLineState::Unknown;
  std::int64_t StateSinceUs = 0; // session time
  // The call under way: seized from this end (outgoing) or the other (incoming).
  std::optional<Analysis::TCallDirection> Call;
  std::int64_t CallSinceUs = 0;
};

struct TBoardAnomaly {
  std::int64_t UnixUs = 0;
  unsigned Timeslot = 0;
  std::string Text; // the log's detail: "glitch: receive 0001 for 50 ms, back to 1001"
};

enum class TBoardLink : std::uint8_t {
  Unknown, // nothing read yet
  Up,
  Lost,       // the unit fell silent
  PortFailed, // the port failed or went away
};

class TBoard : public TLogSink, public Analysis::TSink {
public:
  // How many anomalies are kept for the view.
  static constexpr std::size_t kAnomaliesKept = 50;

  // Adds the board's views to engine, before its first session.
  void Observe(TEngine& engine);

  // The log: codes, frame 0, the link, anomalies; Clock is the line's time now.
  void Event(const TLogEvent& event) override;
  void Clock(std::int64_t timeUs) override;
  // The analysis: states and calls.
  void StateChanged(const Analysis::TStateEvent& event) override;
  void CallEnded(const Analysis::TCallRecord& call) override;

  const std::array<TBoardChannel, 32>& Channels() const { return FChannels; }
  TBoardLink Link() const { return FLink; }
  bool AlignmentLost() const { return FAlignmentLost; }
  bool DistantAlarm() const { return FDistantAlarm; }
  // The session's time now, and the wall-clock time of its start.
  std::int64_t NowUs() const { return FNowUs; }
  std::int64_t SessionStartUnixUs() const { return FStartUnixUs; }
  unsigned Sessions() const { return FSessions; }

  // Calls ended since the start, blocking left out, and of them those answered and failed.
  std::uint64_t Calls() const { return FCalls; }
  std::uint64_t Answered() const { return FAnswered; }
  std::uint64_t Failed() const { return FFailed; }
  std::uint64_t AnomalyCount() const { return FAnomalyCount; }
  // Answered against all calls, in percent; none before the first call.
  std::optional<double> Asr() const;
  // The newest first.
  const std::deque<TBoardAnomaly>& Anomalies() const { return FAnomalies; }
  // Every change of what is shown counts up; a view redraws only when it moved.
  std::uint64_t Changes() const { return FChanges; }

private:
  std::array<TBoardChannel, 32> FChannels{};
  TBoardLink FLink = TBoardLink::Unknown;
  bool FAlignmentLost = false;
  bool FDistantAlarm = false;
  std::int64_t FNowUs = 0;
  std::int64_t FStartUnixUs = 0;
  unsigned FSessions = 0;
  std::uint64_t FCalls = 0;
  std::uint64_t FAnswered = 0;
  std::uint64_t FFailed = 0;
  std::uint64_t FAnomalyCount = 0;
  std::deque<TBoardAnomaly> FAnomalies;
  std::uint64_t FChanges = 0;
};

// "01" .. "1F", as the monitor numbers timeslots; the speech channel of a timeslot (1-30), 0 for
// timeslots 0 and 16.
std::string TimeslotName(unsigned timeslot);
unsigned ChannelOf(unsigned timeslot);
// "1:02:03" or "2:03" for a duration.
std::string ShortDuration(std::int64_t us);

} // namespace Trace
