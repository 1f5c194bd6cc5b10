// R2 line-signalling analysis of the speech timeslots: a state machine per channel fed with the
// codes as the poll cycle samples them, which reports each change of state, the anomalies, the
// metering pulses and one record per call to a sink. No Qt: the trace feeds it from its change
// log, live or from a recording, and the tests from the simulator's traffic model.
#pragma once

#include "analysis/Calls.h"
#include "analysis/LineState.h"
#include "analysis/Variant.h"
#include "protocol/Protocol.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace Analysis {

// A change that one poll saw and the next did not cannot be told from noise when each code is
// read once every 50 ms: one and a half cycles tells a change seen once from one seen twice.
constexpr std::int64_t kDefaultPersistUs = 75'000;

struct TSettings {
  // A change that reverts within this time is a glitch, not two changes; 0 keeps every change.
  // Changes are decided (and reported) this much later than they are seen.
  std::int64_t PersistUs = kDefaultPersistUs;
  // How exactly the time of a change is known: the poll cycle. A metering pulse may measure this
  // much longer than the variant's length.
  std::int64_t ResolutionUs = 50'000;
  // The longest time from the reading of one direction of a channel to the next reading of the
  // other: the two come in different blocks, two requests apart, and a host or unit that stalls
  // stretches the cycle. Two changes read within it may have come in either order, so a backward
  // signal that answers a forward one (an acknowledgement that is also the code that blocks, a
  // release) waits this long for the forward signal before it counts as a signal of its own;
  // 0 waits for nothing.
  std::int64_t OrderUs = 400'000;
};

// The code change that caused an event.
struct TCodeChange {
  TDirection Direction = TDirection::Receive;
  std::uint8_t From = 0;
  std::uint8_t To = 0;
};

// Times are microseconds since the start of the session: the time at which the poll saw the
// change, or at which a timer ran out.
struct TStateEvent {
  std::int64_t TimeUs = 0;
  unsigned Timeslot = 0;
  TLineState From = TLineState::Idle;
  TLineState To = TLineState::Idle;
  std::optional<TCodeChange> Cause; // none when a timer ended the state or the link came back
};

struct TAnomalyEvent {
  std::int64_t TimeUs = 0;
  unsigned Timeslot = 0;
  TAnomaly Kind = TAnomaly::UnexpectedSignal;
  std::optional<TCodeChange> Cause;
  std::string Detail; // one line for the log, e.g. "answered without seizure acknowledged"
};

struct TMeteringEvent {
  std::int64_t TimeUs = 0;
  unsigned Timeslot = 0;
  std::int64_t LengthUs = 0;
};

// What the analysis reports; each call comes in the order the analysis decides it. Within a
// channel the events are in time order.
class TSink {
public:
  virtual ~TSink() = default;
  virtual void StateChanged(const TStateEvent&) {}
  virtual void Anomaly(const TAnomalyEvent&) {}
  virtual void Metering(const TMeteringEvent&) {}
  virtual void CallEnded(const TCallRecord&) {}
};

struct TDelayStats {
  unsigned Count = 0;
  std::int64_t SumUs = 0;
  std::int64_t MaxUs = 0;

  void Add(std::int64_t us);
  std::optional<std::int64_t> MeanUs() const;
};

// The figures of the calls of a channel or a line: one definition for the trace's summary, the
// window's statistics, the metrics file and the fleet's view (docs/variants.md states it).
struct TChannelSummary {
  unsigned Calls = 0; // calls ended or cut by the end of the session; blocking not counted
  unsigned Answered = 0;
  unsigned Unanswered = 0;
  unsigned Failed = 0;
  unsigned Refused = 0;    // seizures that a blocking refused
  unsigned InProgress = 0; // still under way at the end of the session
  TDelayStats Acknowledge;
  TDelayStats Answer;
  std::int64_t BlockedUs = 0; // time in state blocked while the line was in view

  // Counts an ended call (not a blocking record) in its outcome and delays.
  void Count(const TCallRecord& call);
  void Add(const TChannelSummary& other);

  // The seizures whose outcome is known, in any direction: answered, unanswered, failed or
  // refused by a blocking. A call still in progress has no outcome yet and is left out.
  unsigned Seizures() const { return Answered + Unanswered + Failed + Refused; }
  // Answer-seizure ratio: answered of those seizures; none without one (0 would read as a line
  // where nothing is answered).
  std::optional<double> Asr() const;
  // The ratio in percent to a tenth, rounded half up: "58.3"; "–" without one.
  std::string AsrPercent() const;
};

// Time blocked in seconds to a tenth, rounded half up from the microseconds: "2937.4" for
// 2937.35 s.
std::string BlockedSeconds(std::int64_t us);

class TAnalyser {
public:
  TAnalyser(const TVariant& variant, const TSettings& settings, TSink& sink);

  // A code as sampled; unchanged codes may be given or left out. Once both directions of a
  // channel have a code, the analysis takes up the line from the state they show (from unknown):
  // a call already under way then gets states but no record. Timeslots 0 and 16 are not
  // channels and are ignored.
  void Code(std::int64_t timeUs, TDirection direction, unsigned timeslot, std::uint8_t code);
  // A reply block: the 16 codes it carries. The block's time is a poll: timers run up to it.
  void Block(std::int64_t timeUs, std::uint8_t offset, const TBlock& bytes);
  // The line was seen as it stands up to nowUs: the timers and the changes held for --persist
  // that are due by then are decided. Live each poll gives one; a recording its entries.
  void Advance(std::int64_t nowUs);
  // The unit fell silent; lastSeenUs: its last reply. Nothing is known of the line from then:
  // calls and blocking under way end there with the anomaly link-lost, each channel's state
  // is unknown, and once the link is back each channel is taken up from the codes it shows a
  // few polls later (kTakeUpAfterUs), when the readings after the silence are confirmed.
  void LinkLost(std::int64_t lastSeenUs);
  void LinkRegained(std::int64_t timeUs);
  static constexpr std::int64_t kTakeUpAfterUs = 150'000;
  // The end of the session: what is under way is recorded as it stands, without an end; a
  // call's outcome is then in-progress.
  void Finish(std::int64_t endUs);
  // Every event before this time is decided: none earlier is still to come. A change held for
  // --persist, a clear-back that may yet be a metering pulse, or a backward signal that may yet
  // answer a forward one read after it holds it at its own time.
  std::int64_t DecidedUntil();
  // How long a backward signal read from now on waits for the forward one (TSettings::OrderUs):
  // the two directions are read further apart while the poller is held up.
  void SetOrder(std::int64_t orderUs) { FSettings.OrderUs = orderUs; }
  // The time of the change, timer, link loss or end that the analysis is deciding: a sink may
  // ask it while it is called, to date what it writes.
  std::int64_t At() const { return FAtUs; }
  // The latest time that Advance was given.
  std::int64_t Now() const { return FNowUs; }

  TLineState State(unsigned timeslot) const;
  const TChannelSummary& Summary(unsigned timeslot) const;
  const TVariant& Variant() const { return FVariant; }
  const TSettings& Settings() const { return FSettings; }

private:
  struct TTentative {
    std::int64_t TimeUs = 0;
    TCodeChange Change;
    bool Final = false;
    bool Glitch = false; // the change reverted at EndUs
    std::int64_t EndUs = 0;
  };

  struct TChannel {
    unsigned Timeslot = 0;
    std::array<bool, 2> Known{};
    std::array<std::uint8_t, 2> Raw{};  // last code sampled
    std::array<std::uint8_t, 2> Code{}; // last code decided
    std::deque<TTentative> Queue;       // changes held for --persist
    bool Synced = false;
    bool Silent = false; // the link is lost, or not yet taken up again
    TLineState State = TLineState::Unknown;
    std::int64_t StateSinceUs = 0;
    TDirection Forward = TDirection::Receive;
    std::optional<TCallRecord> Call;
    std::optional<TCallRecord> Refused; // a seizure against the blocking under way
    bool Dual = false;                  // the call is a dual seizure
    std::int64_t SeizedAtUs = 0;
    std::optional<std::int64_t> AcknowledgedAtUs;
    std::optional<std::int64_t> AnsweredAtUs;
    std::int64_t ClearBackAtUs = 0;
    std::optional<std::int64_t> FirstClearAtUs; // the first clear-back, while answered
    std::optional<std::int64_t> DeadlineUs;
    std::optional<TTentative> Pulse; // a clear-back that may yet be a metering pulse
    // A backward signal that may answer a forward one read after it (OrderUs): on an idle
    // channel the code that blocks and also acknowledges, which a seizure makes an
    // acknowledgement; during a call the backward idle, which a clear-forward makes a release.
    std::optional<TTentative> Held;
  };

  struct TOrder {
    std::array<unsigned, 32> Timeslots;
    std::size_t Count = 0;
    const unsigned* begin() const { return Timeslots.data(); }
    const unsigned* end() const { return Timeslots.data() + Count; }
  };
  TOrder ByFirstDue(std::uint32_t mask) const;
  void Take(TChannel& channel, const TTentative& change, std::int64_t nowUs);
  void Drain(TChannel& channel, std::int64_t nowUs, bool all);
  void FireTimers(TChannel& channel, std::int64_t boundUs);
  void SetDeadline(TChannel& channel, std::int64_t deadlineUs);
  void Apply(TChannel& channel, std::int64_t timeUs, const TCodeChange& change);
  void Decode(TChannel& channel, std::int64_t timeUs, const TCodeChange& change);
  void Glitch(TChannel& channel, const TTentative& glitch);
  void TakeUp(TChannel& channel, std::int64_t timeUs);
  bool Infer(TChannel& channel, std::int64_t timeUs);
  void SetState(TChannel& channel, TLineState state, std::int64_t timeUs,
                const std::optional<TCodeChange>& cause);
  void Flag(TChannel& channel, TAnomaly kind, std::int64_t timeUs,
            const std::optional<TCodeChange>& cause, const std::string& detail);
  void Unexpected(TChannel& channel, std::int64_t timeUs, const TCodeChange& change);
  void StartCall(TChannel& channel, std::int64_t timeUs, TDirection forward,
                 const TCodeChange& cause);
  void Hold(TChannel& channel, std::int64_t timeUs, const TCodeChange& change);
  void ReleaseOrUnexpected(TChannel& channel, std::int64_t timeUs, const TCodeChange& change);
  void SeizedBeforeItsAcknowledgement(TChannel& channel, const TCodeChange& seizure);
  void ClearedBeforeItsRelease(TChannel& channel);
  void HeldIsItsOwn(TChannel& channel);
  void StartBlocking(TChannel& channel, std::int64_t timeUs, const TCodeChange& change);
  void ClearForward(TChannel& channel, std::int64_t timeUs, const TCodeChange& change);
  void PulseIsClearBack(TChannel& channel);
  void EndRecord(TChannel& channel, std::optional<std::int64_t> cutUs);
  void EndRefused(TChannel& channel, std::int64_t timeUs, bool cut);
  TCallRecord NewRecord(const TChannel& channel, std::int64_t timeUs, TDirection forward,
                        bool call);
  bool Is(std::uint8_t code, std::uint8_t signal) const { return FVariant.Same(code, signal); }
  bool Is(std::uint8_t code, const std::optional<std::uint8_t>& signal) const
  {
    return signal && FVariant.Same(code, *signal);
  }
  std::string Describe(const TChannel& channel, const TCodeChange& change) const;

  TVariant FVariant;
  TSettings FSettings;
  TSink& FSink;
  std::array<TChannel, 32> FChannels;
  std::array<TChannelSummary, 32> FSummaries;
  // No timer runs out and no held change is decided before this time.
  std::int64_t FNextDueUs = 0;
  std::int64_t FNowUs = 0; // the latest time that Advance was given
  std::int64_t FAtUs = 0;
  std::optional<std::int64_t> FTakeUpAtUs; // after the link came back
  // Bit per timeslot: the channels that held a change or a pulse, and those that set a timer.
  std::uint32_t FHolding = 0;
  std::uint32_t FTimed = 0;
  unsigned FLastCallId = 0;
};

} // namespace Analysis
