// The one pipeline of every program that watches a line: a source (the live poller on a serial
// port, or a recording) -> the confirmer (live only) -> the recording, the counters and the
// change log -> the R2 analysis -> the views. The trace, the window and the recorder service add
// views and hooks to it; none builds a second one.
//
// Live, driven by any poll loop (the trace's own, a Qt event loop through a QSocketNotifier on
// Descriptor() and a timer to NextDue(), or a worker thread; the views are called on whichever
// thread calls Service):
//
//   TEngine engine(decodeOptions, OpenCalls(decodeOptions));
//   engine.ObserveLog(myView);                      // views before the session starts
//   engine.SetWriter(&writer);                      // optional; may be swapped later
//   engine.Start(header, std::make_unique<TPollPort>(path, "COM1", Protocol::kBaudRate), now);
//   for (;;) {
//     poll({engine.Descriptor(), engine.Events()}, until engine.NextDue());
//     engine.Service(revents, now);                 // throws EComPortError when the port fails:
//   }                                               //   engine.PortFailed(message, now)
//   engine.FinishLive(now);                         // the last blocks and the final poll count
//   engine.Finish();                                // the calls still under way, held log lines
//
// Events() and NextDue() change with every Service: the port is not read byte by byte while a
// reply cannot be complete yet, so re-arm the notifier (read and write) and the timer after each
// call.
//
// A port that is lost may be given back later in the same session (AttachPort); a recording may
// be swapped for a new file mid-session (SetWriter), which then opens alone: it gets the codes in
// force. From a recording: engine.Replay(reader, keepGoing), then engine.Finish().
#pragma once

#include "serial/PollPort.h"
#include "trace/ChangeLog.h"
#include "trace/Decode.h"
#include "trace/Poller.h"
#include "trace/Sinks.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace Trace {

// What the status line and the summary count.
class TEngineCounters : public TBlockSink, public TLogSink {
public:
  void Session(const Recording::TSessionHeader&) override { ++Sessions; }
  void Block(const Recording::TBlockEntry& block) override;
  void Link(const Recording::TLinkEntry& event) override;
  void PollCount(const Recording::TPollCountEntry& count) override;
  void Discards(const Recording::TDiscardEntry& discards) override;
  void Event(const TLogEvent& event) override;

  std::uint64_t TotalChanges() const { return Changes[0] + Changes[1]; }

  std::uint64_t Sessions = 0;
  std::uint64_t Kept = 0;   // blocks that reached the recording's side of the pipeline
  std::uint64_t Polled = 0; // from the poll counts
  std::int64_t LastUs = 0;  // the latest time seen in the session
  std::array<std::uint64_t, 2> Changes{}; // by direction: codes, alignment and alarm
  std::uint64_t LinkLosses = 0;
  std::uint64_t Discarded = 0; // replies, from the counts of discards
};

class TEngine {
public:
  // calls: the calls file (OpenCalls), or none.
  TEngine(const TDecodeOptions& decode, std::unique_ptr<std::ofstream> calls);
  ~TEngine();

  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

  // Views, added before the first session, each called in the order added; not owned.
  // Blocks as confirmed, link events and poll counts (what a recording holds):
  void ObserveBlocks(TBlockSink& sink);
  // The change log before the analysis (codes, alignment, alarm, link events):
  void ObserveChanges(TLogSink& sink);
  // The log with the analysis's lines, as the trace writes it before its filter:
  void ObserveLog(TLogSink& sink);
  // The analysis's state changes, anomalies, metering pulses and call records as decided:
  void ObserveAnalysis(Analysis::TSink& sink);

  // Where the blocks, link events, poll counts and calls go from now on; none when null. A new
  // writer mid-session gets the codes in force at once, so that its file opens alone; times
  // go to it counted from sessionStartUs (the engine's time at which its session began).
  void SetWriter(Recording::TWriter* writer, std::int64_t sessionStartUs = 0);
  Recording::TWriter* Writer() const { return FWriter; }

  // Live. Start announces the session and writes the first request; the times of the session
  // count from now. The engine owns the port.
  void Start(const Recording::TSessionHeader& header, std::unique_ptr<TPollPort> port,
             TClock::time_point now);
  // The port's descriptor and what to wait for on it; -1 while there is no port.
  int Descriptor() const;
  short Events() const;
  // When Service must run even though the port says nothing.
  TClock::time_point NextDue() const;
  // Reads what has arrived, sends what is pending, runs the watchdog and the commit of the
  // recording when due. Throws EComPortError (the port failed), Recording::ERecordingError,
  // EOutputError (a view's output failed).
  void Service(short revents, TClock::time_point now);
  // The port failed or went away: the event goes out with detail and the port is closed.
  void PortFailed(const std::string& detail, TClock::time_point now);
  // A port again after PortFailed, in the same session: the cycle of requests starts over.
  void AttachPort(std::unique_ptr<TPollPort> port, TClock::time_point now);
  // The count of blocks polled so far goes to the recording now: before SetWriter swaps it.
  void CountPolls(TClock::time_point now);
  // The blocks still held back and the last counts go out; the port is closed. Whatever ended
  // the session, a port that failed included, it ends with this.
  void FinishLive(TClock::time_point now);
  // After the log failed (its reader went away, its disk is full): from now on the blocks go to
  // the recording, the counters and the block views only.
  void StopLog() { FLogStopped = true; }
  const TPoller& Poller() const { return *FPoller; }
  const TConfirmer& Confirmer() const { return FConfirmer; }

  // From a recording: every entry in order until keepGoing says no. Throws
  // Recording::ERecordingError, EOutputError.
  void Replay(Recording::TReader& reader, const std::function<bool()>& keepGoing);
  // The length of the sessions replayed so far, each up to the latest time read in it.
  std::int64_t ReplayedUs() const { return FReplayedUs + FCounters.LastUs; }

  // The end of the log: the calls still under way, the lines still held.
  void Finish();

  const TEngineCounters& Counters() const { return FCounters; }
  const TDecoder& Decoder() const { return FDecoder; }

private:
  class TRecorder;
  class TAnalysisTee;
  class TLogGate;

  TEngineCounters FCounters;
  TLogTee FLog;
  std::unique_ptr<TAnalysisTee> FAnalysis;
  TDecoder FDecoder;
  TLogTee FChanges;
  TChangeLog FChangeLog;
  std::unique_ptr<TLogGate> FLogGate;
  bool FLogStopped = false;
  std::unique_ptr<TRecorder> FRecorder;
  TBlockTee FBlocks;
  std::vector<TBlockSink*> FBlockViews;
  bool FWired = false;
  Recording::TWriter* FWriter = nullptr;

  TConfirmer FConfirmer;
  std::unique_ptr<TPoller> FPoller;
  std::unique_ptr<TPollPort> FPort;
  TClock::time_point FNextCommit;
  std::int64_t FReplayedUs = 0;

  void Wire();
};

} // namespace Trace
