// The R2 line-signalling analysis in the trace (--decode r2): fed by the change log, it writes the
// change of state that a code change causes on that change's own line (its detail), and each
// other change of state, anomaly, metering pulse and ended call as a line of its own; it writes
// the call records (--calls) and keeps the per-channel table of the summary. It sees only the
// log's events and clock, never the polled blocks, so a replay decodes as the live session did.
// The lines go on in time order: each waits until the analysis can no longer decide anything
// before it (a change held for --persist, a clear-back that may be a metering pulse, a backward
// signal that waits for the other direction's next reading).
#pragma once

#include "analysis/Analyser.h"
#include "trace/Filter.h"
#include "trace/Sinks.h"

#include <array>
#include <bitset>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Trace {

struct TDecodeOptions {
  bool R2 = true; // --decode r2, the default; --decode none keeps the raw codes only
  Analysis::TVariant Variant = Analysis::ItuVariant();
  std::int64_t PersistUs = Analysis::kDefaultPersistUs;
  std::filesystem::path Calls; // empty: no call records written
  // The calls file keeps to the log's window and timeslots: a call by its seizure.
  TFilterSettings CallsFilter;
  // The parts of a recorded session's own decoding that its replay takes in place of Variant
  // and PersistUs: those that the user did not choose. A session that kept none is decoded
  // with these.
  struct TFollow {
    bool Variant = false;
    bool Persist = false;
  } FollowRecorded;
};

// The decoding that a session decoded with options keeps in its recording; none when it is not
// decoded.
std::optional<Recording::TDecoding> RecordedDecoding(const TDecodeOptions& options);

// Creates or replaces the calls file of options and writes its header row; none without one.
// Throws EOutputError when it cannot be written.
std::unique_ptr<std::ofstream> OpenCalls(const TDecodeOptions& options);

// The poll cycle: each block is read once in it, so a change is known to within it.
constexpr std::int64_t kPollCycleUs = 50'000;

// A call record in the recording's words.
Recording::TCallEntry CallEntry(const Analysis::TCallRecord& call);

class TDecoder : public TLogSink, private Analysis::TSink {
public:
  // calls: where the call records go (from OpenCalls), or none.
  TDecoder(const TDecodeOptions& options, std::unique_ptr<std::ofstream> calls, TLogSink& next);

  void Event(const TLogEvent& event) override;
  void Clock(std::int64_t timeUs) override;
  void Finish() override;

  // The session that starts next comes from the recording file: it is decoded with the decoding
  // it kept as far as FollowRecorded says. Throws Recording::ERecordingError (Damaged) when that
  // decoding cannot be read.
  void NextSession(const Recording::TSessionEntry& session, const std::filesystem::path& file);

  // observer gets every state change, anomaly, metering pulse and call record too, as the
  // analysis decides them (the timeline picture).
  void Observe(Analysis::TSink& observer) { FObserver = &observer; }

  // Called with each call record as it ends, when set (the recording keeps them).
  std::function<void(const Analysis::TCallRecord&)> OnCall;

  // The per-channel table of the summary, one line a channel that saw calls or blocking, over
  // every session: the calls seized inside the window of CallsFilter and the time blocked inside
  // it, only the timeslots given when some are; a line that says so when none did.
  std::string SummaryTable(const std::optional<std::bitset<32>>& timeslots = {}) const;

private:
  void StateChanged(const Analysis::TStateEvent& event) override;
  void Anomaly(const Analysis::TAnomalyEvent& event) override;
  void Metering(const Analysis::TMeteringEvent& event) override;
  void CallEnded(const Analysis::TCallRecord& call) override;

  void Put(TLogEvent event);
  void Flush();
  void Flush(std::int64_t untilUs);
  void EndSession();
  void CountBlocked(unsigned timeslot, std::int64_t untilUs);
  TLogEvent Make(TEventKind kind, std::int64_t timeUs, unsigned timeslot,
                 const std::optional<Analysis::TCodeChange>& cause, std::string detail) const;
  void WriteCalls(const std::string& text);

  TDecodeOptions FOptions;
  TLogSink& FNext;
  std::unique_ptr<Analysis::TAnalyser> FAnalyser;
  // The next session's decoding where it differs from FOptions.
  std::optional<Analysis::TVariant> FSessionVariant;
  std::int64_t FSessionPersistUs = 0;
  std::int64_t FStartUnixUs = 0;
  std::optional<Time::TWindow> FWindow; // of CallsFilter, from the first session's start
  std::int64_t FLastUs = 0;
  // Until then the poller may read the directions of a channel far apart (see Event).
  std::int64_t FDisturbedUntilUs = 0;
  TSignalling FCodes;
  std::unique_ptr<std::ofstream> FCalls;
  // The lines not yet written, in time order (of equal times, in the order they came).
  std::deque<TLogEvent> FPending;
  std::array<Analysis::TChannelSummary, 32> FTotals;
  std::array<std::optional<std::int64_t>, 32> FBlockedSinceUs; // by timeslot, while blocked
  Analysis::TSink* FObserver = nullptr;
};

} // namespace Trace
