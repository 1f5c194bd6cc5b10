// Playing a recording of the line back: the codes that a trace recorded, served again on the
// recording's own timeline.
#pragma once

#include "protocol/Protocol.h"
#include "recording/Recording.h"
#include "unit/Clock.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

// A recording laid out on one timeline in microseconds from the start of its first session; the
// sessions follow one another without the gaps between them.
struct TRecordedLine {
  struct TChange {
    std::int64_t AtUs = 0;
    std::uint8_t Offset = 0;
    TBlock Bytes{};
  };
  // When the unit did not answer: [FromUs, ToUs).
  struct TSilence {
    std::int64_t FromUs = 0;
    std::int64_t ToUs = 0;
  };

  // The codes before the first change: each block as first recorded.
  TSignalling Initial;
  std::vector<TChange> Changes; // in time order
  std::vector<TSilence> Silences;
  std::int64_t DurationUs = 0;
  unsigned Sessions = 0;
};

// Lays the entries of a recording out as TReader hands them over: session by session, each
// session's TSessionEntry first.
class TRecordedLineBuilder {
public:
  void Add(const Recording::TEntry& entry);
  TRecordedLine Finish();

private:
  void EndSession();

  TRecordedLine FLine;
  std::int64_t FSessionStartUs = 0; // on the timeline
  std::int64_t FSessionEndUs = 0;
  std::int64_t FLastAnswerUs = 0; // the unit was heard then
  std::optional<std::int64_t> FSilentSince;
  std::array<bool, 4> FSeen{};
};

// Reads the whole recording at path. Throws Recording::ERecordingError, and ERecordingError
// (Damaged) for a recording that holds no reply blocks at all.
TRecordedLine LoadRecording(const std::filesystem::path& path);

// The recorded line as the unit plays it from start on, speed times as fast as it was recorded.
// Without loop the last state is held after the end; with it the recording starts again.
class TPlayback {
public:
  TPlayback(std::shared_ptr<const TRecordedLine> line, double speed, bool loop, TTime start);

  // The codes at now; times are expected not to go back.
  const TSignalling& At(TTime now);
  // Whether the recorded unit was silent at now.
  bool Silent(TTime now) const;
  // Whether At has gone past the end of a recording that is not looped.
  bool Ended() const { return FEnded; }

private:
  // The place on the recording's timeline, and which pass through it, at now.
  struct TPlace {
    std::uint64_t Pass = 0;
    std::int64_t AtUs = 0;
  };
  TPlace PlaceAt(TTime now) const;

  std::shared_ptr<const TRecordedLine> FLine;
  double FSpeed;
  bool FLoop;
  TTime FStart;
  TSignalling FState;
  std::size_t FNext = 0; // the next change to apply
  std::uint64_t FPass = 0;
  std::int64_t FAtUs = 0;
  bool FEnded = false;
};
