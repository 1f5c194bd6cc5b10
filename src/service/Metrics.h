// Metrics for Prometheus in the textfile collector's habit: the recorder rewrites one *.prom file
// every few seconds (written beside it, then renamed over it, so that the node exporter never
// reads half a file) and listens on no socket. Every series carries the device as a label, so
// that the files of several lines can lie in one folder.
#pragma once

#include "analysis/Analyser.h"
#include "trace/Sinks.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace Service {

// What only the poll loop knows, read when the file is written.
struct TLiveFigures {
  bool LinkUp = false;
  std::uint64_t BlocksPolled = 0;
  std::optional<std::uint64_t> BlocksDiscarded; // none where the poller does not count them
};

class TMetrics : public Trace::TLogSink, public Analysis::TSink {
public:
  using TReport = std::function<void(const std::string&)>;

  TMetrics(const std::filesystem::path& file, const std::string& device, TReport report);

  // The change log, before any filter: code changes, frame 0, the link.
  void Event(const Trace::TLogEvent& event) override;
  // The R2 analysis: states, anomalies, calls.
  void StateChanged(const Analysis::TStateEvent& event) override;
  void Anomaly(const Analysis::TAnomalyEvent& event) override;
  void CallEnded(const Analysis::TCallRecord& call) override;

  // The file's text for the figures at now.
  std::string Text(const TLiveFigures& live, std::chrono::steady_clock::time_point now);
  // Rewrites the file. A failure is reported once, and again once writing works again.
  void Write(const TLiveFigures& live, std::chrono::steady_clock::time_point now);
  // Removes the file at the end of the recording: a file left behind would tell of a line
  // that nobody watches any more.
  void Remove();

private:
  std::filesystem::path FFile;
  std::string FDevice;
  TReport FReport;
  bool FFailing = false;

  std::optional<std::chrono::steady_clock::time_point> FLastSample;
  std::uint64_t FLastBlocks = 0;
  double FCyclesPerSecond = 0;

  std::uint64_t FLinkLosses = 0;
  std::array<std::uint64_t, 2> FChanges{}; // by direction
  std::optional<std::int64_t> FLastChangeUnixUs;
  bool FAlignmentLost = false;
  bool FDistantAlarm = false;
  std::array<std::optional<std::uint8_t>, 64> FCodes{}; // direction * 32 + timeslot
  std::array<std::optional<Analysis::TLineState>, 32> FStates{};
  std::map<std::pair<std::string, std::string>, std::uint64_t> FCalls; // direction, outcome
  Analysis::TChannelSummary FFigures;                                  // of the numbered calls
  std::map<std::string, std::uint64_t> FAnomalies;
};

} // namespace Service
