/*
 * Feeds timed line codes to the analyser and checks what it reports: states, anomalies, metering
 * pulses, call records and channel summaries. Most cases are rows of a table. One parameterised
 * test plays a row's steps into the analyser in time order, a recording sink turns the callbacks
 * into short comparable values, and the lists are compared whole once the analysis is finished.
 * Separate tests cover feeding by memory block, the summary's counts and delays, and the text
 * written for a call as CSV and as a log line.
 */
#include "analysis/Analyser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <vector>

namespace Analysis {
// GoogleTest finds a printer by argument-dependent lookup, so this has to stand in the enum's own
// namespace. Moved to the unnamed namespace below, it would no longer be found, and a failed
// comparison of state lists would show raw values instead of names.
void PrintTo(TLineState state, std::ostream* out)
{
  *out << StateName(state);
}
// In this namespace for the same reason as the printer above; it also serves the elements of a
// std::vector<TAnomaly> when GoogleTest prints the whole list.
void PrintTo(TAnomaly anomaly, std::ostream* out)
{
  *out << AnomalyName(anomaly);
}
} // namespace Analysis

namespace {

using namespace Analysis;
using enum TLineState;
using enum TAnomaly;

// Everything the analysis reports about timeslot 1, as short strings that a table can hold.
class TRecorder : public TSink {
public:
  // States keeps just the state entered, so a row's list reads as the path through the line's
  // states. The state left is kept once, for the first event, because that is the one predecessor
  // the list itself can't show.
  void StateChanged(const TStateEvent& event) override
  {
    // Must be tested before the push below: once States holds an entry, the first From can no
    // longer be told from later ones.
    if (States.empty())
      FirstFrom = event.From;
    States.push_back(event.To);
    Dated(event.TimeUs);
  }
  // Records the anomaly as an event of the channel, apart from the anomalies that a call record
  // carries. The two can differ: a refused seizure gives one SeizedWhileBlocked event but marks
  // both the call and the blocking, and a backward signal without a seizure gives an event and no
  // record.
  void Anomaly(const TAnomalyEvent& event) override
  {
    Anomalies.push_back(event.Kind);
    Dated(event.TimeUs);
  }
  void Metering(const TMeteringEvent& event) override
  {
    // Whole milliseconds, the fraction dropped, so that a row can write a pulse from 1000 to 1150
    // ms as 150.
    Pulses.push_back(event.LengthUs / 1000);
    Dated(event.TimeUs);
  }
  // Flattens a record into one line, so that a row states its expectation as readable text and a
  // mismatch shows both lines in full. The fixed part comes first; re-answers, pulses and
  // anomalies follow when there are some. A change to the wording here has to be made in the
  // expected strings of all the rows as well.
  void CallEnded(const TCallRecord& call) override
  {
    // An absent time becomes "-" and not 0, because 0 is a real result: an acknowledgement read
    // before its seizure gives "ack 0", while a call that was not acknowledged gives "ack -".
    const auto ms = [](const std::optional<std::int64_t>& us) {
      return us ? std::to_string(*us / 1000) : std::string("-");
    };
    std::ostringstream text;
    // Id 0 stands for a record without a number. The rows expect this of blockings, whose text
    // starts with the direction, as in "outgoing blocked at 100".
    if (call.Id)
      text << '#' << call.Id << ' ';
    // The start and the end are times on the test's clock; ack, answer and talk are durations. For
    // a seizure at 100 ms, acknowledged at 200, answered at 2000 and cleared at 10000, the text is
    // "at 100 ack 100 answer 1800 talk 8000 ... end 10000": the answer is counted from the
    // acknowledgement, not from the seizure.
    text << DirectionName(call.Direction) << ' ' << OutcomeName(call.Outcome) << " at "
         << call.StartUs / 1000 << " ack " << ms(call.AcknowledgeUs) << " answer "
         << ms(call.AnswerUs) << " talk " << ms(call.ConversationUs) << " by "
         << (call.ClearedBy == TClearedBy::None ? "-" : ClearedByName(call.ClearedBy)) << " end "
         << ms(call.EndUs);
    // The time on hook means something only together with a re-answer, so both are left out when
    // there was none, which keeps the text of an ordinary call short.
    if (call.ReAnswers)
      text << " reanswered " << call.ReAnswers << " on hook " << call.OnHookUs / 1000;
    if (call.MeteringPulses)
      text << " pulses " << call.MeteringPulses;
    // In the order in which the record holds them, so the rows fix that order too, for example
    // "unexpected-signal acknowledge-timeout".
    for (TAnomaly anomaly : call.Anomalies)
      text << ' ' << AnomalyName(anomaly);
    // Records are not passed to Dated, since they come when they end and may start long before the
    // last event. With a seizure at 2000 ms refused by a blocking from 1000 ms, the call arrives
    // first and the earlier blocking after it.
    Calls.push_back(text.str());
  }

  // A sink writes what it is given as it comes: within a channel, time must not go back.
  void Dated(std::int64_t timeUs)
  {
    // Equal times are allowed, because several events may share a moment, as when two records are
    // cut by the same loss of the link. A step back is noted as text and not asserted here, so the
    // test goes on and shows all of them at its end, for example "100 after 200".
    if (timeUs < LastUs)
      OutOfOrder.push_back(std::to_string(timeUs / 1000) + " after " +
                           std::to_string(LastUs / 1000));
    // Keeps the latest time seen and not the last one given. After 200 and 100, an event at 150 is
    // still reported as out of order.
    LastUs = std::max(LastUs, timeUs);
  }

  // Empty until the first state change, so a sequence without one can be told from a sequence that
  // starts at some state.
  std::optional<TLineState> FirstFrom;
  std::int64_t LastUs = 0;
  std::vector<std::string> OutOfOrder;
  std::vector<TLineState> States;
  std::vector<TAnomaly> Anomalies;
  std::vector<std::int64_t> Pulses;
  std::vector<std::string> Calls;
};

// R: a code received, T: transmitted, L: the link lost, its time the last reply before the
// silence; G: regained.
struct TStep {
  // Milliseconds from the start of the sequence, not from the step before. Steps may share a time
  // and are then played in the order listed, as the two seizures at 1000 ms in DualSeizure.
  int Ms;
  char What;
  // Left empty for L and G, which carry no code. R and T need one: the conversion to a number
  // throws on an empty string.
  const char* Bits = "";
};

// Outside the range of real settings, because 0 is one of them: it keeps every change, however
// short, and must not be taken for "not set".
constexpr int kDefault = -1; // the default persistence

// One row of the tables below, filled by position, so the order of the fields is part of every
// row. The last two have defaults and may be left off; a row that needs the blocked time but has
// no pulses writes {} for the pulses to reach it.
struct TSequence {
  const char* Name;
  const char* Variant;
  // With 60, a code that lasts from 100 to 150 ms is dropped as a glitch; with 0 the same change
  // makes a seizure and a failed call.
  int PersistMs;
  const char* Receive; // the codes at 0 ms, where the analysis takes up the line
  const char* Transmit;
  std::vector<TStep> Steps;
  std::vector<TLineState> States;
  std::vector<TAnomaly> Anomalies;
  std::vector<std::string> Calls;
  std::vector<std::int64_t> Pulses = {};
  int BlockedMs = 0; // the summary's time blocked
};

// Without this, GoogleTest would describe the parameter by the bytes of the struct, which tell
// nothing and can differ from run to run.
void PrintTo(const TSequence& sequence, std::ostream* out)
{
  *out << sequence.Name;
}

// Reads the text as a binary number with bit a as the highest: "1001" gives 9 and "1101" gives 13.
// These are the same values that the tests further down write as 0x9 and 0xD.
std::uint8_t Bits(const char* bits)
{
  return static_cast<std::uint8_t>(std::stoi(bits, nullptr, 2));
}

// "itu" is the variant built into the program; other names are read from the variant files, so the
// national rows test those files along with the analyser. SLOTWATCH_VARIANTS_DIR has to be defined
// as a string literal by the build, since it is joined to the "/" beside it at compile time.
TVariant VariantNamed(const std::string& name)
{
  return name == "itu" ? ItuVariant() : LoadVariant(SLOTWATCH_VARIANTS_DIR "/" + name + ".toml");
}

// Holds nothing itself: each run of the test makes its own recorder and analyser, so no state
// passes from one row to the next.
class Sequences : public testing::TestWithParam<TSequence> {};

// Plays one row. The codes at time 0 set the line up, each step then moves the clock and gives its
// event, and the finish closes what is still open. The checks come after that, because records
// still in progress are handed over at the finish.
TEST_P(Sequences, GiveStatesAnomaliesAndCalls)
{
  const TSequence& sequence = GetParam();
  TRecorder recorder;
  TSettings settings;
  // The setting is touched only when the row gives a value, so rows with kDefault run on the
  // program's own default and notice if it changes.
  if (sequence.PersistMs != kDefault)
    settings.PersistUs = sequence.PersistMs * 1000LL;
  // The analyser reports to the recorder while it works, so the recorder is declared first and
  // outlives it.
  TAnalyser analyser(VariantNamed(sequence.Variant), settings, recorder);
  // Both directions are given before any step, because a state is told from the pair of codes.
  // That is why a row can start in the middle of a call: S received with A sent is taken up as
  // Answered, and no call record is expected for it.
  analyser.Code(0, TDirection::Receive, 1, Bits(sequence.Receive));
  analyser.Code(0, TDirection::Transmit, 1, Bits(sequence.Transmit));
  int last = 0;
  for (const TStep& step : sequence.Steps) {
    const std::int64_t us = step.Ms * 1000LL;
    // The clock is moved before the step's event is given, so what falls due in between is
    // reported first. In NotAcknowledgedInTime the seizure at 100 ms runs out of time before the
    // clearing at 3000, and the call carries the timeout.
    analyser.Advance(us);
    if (step.What == 'L')
      analyser.LinkLost(us);
    else if (step.What == 'G')
      analyser.LinkRegained(us);
    else
      analyser.Code(us, step.What == 'R' ? TDirection::Receive : TDirection::Transmit, 1,
                    Bits(step.Bits));
    last = step.Ms;
  }
  // Five more seconds after the last step let the waiting times run out. The release guard then
  // ends in Idle without a further code, and in SeizedDuringReleaseGuard the second seizure, made
  // in the last step at 650 ms, still gets its acknowledge-timeout.
  analyser.Finish((last + 5000) * 1000LL);

  // The first state is where the analysis took the channel up: from unknown.
  EXPECT_EQ(recorder.FirstFrom.value_or(Unknown), Unknown);
  // Whole lists are compared, so an extra event fails as much as a missing one. The checks are
  // EXPECT and not ASSERT: the states, anomalies and calls of a failing row are then all shown
  // together, which is usually what explains it.
  EXPECT_EQ(recorder.States, sequence.States);
  EXPECT_EQ(recorder.Anomalies, sequence.Anomalies);
  EXPECT_EQ(recorder.Calls, sequence.Calls);
  EXPECT_EQ(recorder.Pulses, sequence.Pulses);
  // Compared with an empty list, not just tested for being empty, so that a failure prints the
  // times concerned.
  EXPECT_EQ(recorder.OutOfOrder, std::vector<std::string>{});
  // Checked for every row, so a row that leaves BlockedMs at its default also asserts that no
  // blocked time was counted.
  EXPECT_EQ(analyser.Summary(1).BlockedUs / 1000, sequence.BlockedMs);
}

// Forward and backward Q.421 codes with c d = 0 1.
constexpr const char* I = "1001"; // idle, clear-forward, release guard
// Sent forward this is a seizure, and the direction of the step decides the call's: received makes
// it incoming, transmitted outgoing. In the seize-ack-00 rows the same code sent backward is the
// acknowledgement.
constexpr const char* S = "0001"; // seized
// One code with three meanings, told apart by what went before. In AnsweredAgainAfterClearBack the
// K at 1200 ms follows a seizure and acknowledges it, while the K at 4000 follows an answer and is
// the clear-back; on an idle line K blocks.
constexpr const char* K = "1101"; // acknowledged, clear-back, blocked
// Differs from K in bit a alone, so an answer and a clear-back are each a change of one bit. In
// the bit-a-only rows the same code sent forward is a seizure.
constexpr const char* A = "0101"; // answered

// The rows for the built-in variant. The lambda at the end makes Name part of the test's name, so
// names must be unique and hold only letters and digits. To follow a row, take
// OutgoingCalledClearsFirst: S at 100, K at 300, A at 1000 and K again at 5000 give ack 200,
// answer 700 and talk 4000, cleared by the called end; the call itself ends with the clear-forward
// at 5500.
INSTANTIATE_TEST_SUITE_P(
    Itu, Sequences,
    testing::Values(
        TSequence{
            "IncomingAnsweredCallingClears",
            "itu",
            0,
            I,
            I,
            {{100, 'R', S}, {200, 'T', K}, {2000, 'T', A}, {10000, 'R', I}, {10200, 'T', I}},
            {Idle, Seized, Acknowledged, Answered, ClearForward, ReleaseGuard, Idle},
            {},
            {"#1 incoming answered at 100 ack 100 answer 1800 talk 8000 by calling end 10000"}},
        TSequence{
            "OutgoingCalledClearsFirst",
            "itu",
            0,
            I,
            I,
            {{100, 'T', S},
             {300, 'R', K},
             {1000, 'R', A},
             {5000, 'R', K},
             {5500, 'T', I},
             {5600, 'R', I}},
            {Idle, Seized, Acknowledged, Answered, ClearBack, ClearForward, ReleaseGuard, Idle},
            {},
            {"#1 outgoing answered at 100 ack 200 answer 700 talk 4000 by called end 5500"}},
        // The conversation and who cleared are those of the first clear; the re-answer is
        // counted with its time on hook.
        TSequence{"AnsweredAgainAfterClearBack",
                  "itu",
                  kDefault,
                  I,
                  I,
                  {{1000, 'R', S},
                   {1200, 'T', K},
                   {2000, 'T', A},
                   {4000, 'T', K},
                   {6000, 'T', A},
                   {9000, 'R', I},
                   {9100, 'T', I}},
                  {Idle, Seized, Acknowledged, Answered, ClearBack, Answered, ClearForward,
                   ReleaseGuard, Idle},
                  {},
                  {"#1 incoming answered at 1000 ack 200 answer 800 talk 2000 by called end 9000 "
                   "reanswered 1 on hook 2000"}},
        TSequence{"Unanswered",
                  "itu",
                  0,
                  I,
                  I,
                  {{100, 'R', S}, {200, 'T', K}, {6000, 'R', I}, {6100, 'T', I}},
                  {Idle, Seized, Acknowledged, ClearForward, ReleaseGuard, Idle},
                  {},
                  {"#1 incoming unanswered at 100 ack 100 answer - talk - by calling end 6000"}},
        TSequence{"NotAcknowledgedInTime",
                  "itu",
                  0,
                  I,
                  I,
                  {{100, 'T', S}, {3000, 'T', I}},
                  {Idle, Seized, ReleaseGuard, Idle},
                  {AcknowledgeTimeout},
                  {"#1 outgoing failed at 100 ack - answer - talk - by calling end 3000 "
                   "acknowledge-timeout"}},
        TSequence{"BlockedByTheFarEnd",
                  "itu",
                  0,
                  I,
                  I,
                  {{100, 'R', K}, {9100, 'R', I}},
                  {Idle, Blocked, Idle},
                  {},
                  {"outgoing blocked at 100 ack - answer - talk - by - end 9100"},
                  {},
                  9000},
        // Q.421 acknowledges a seizure with the code that blocks. Blocks 0x08 and 0x18 carry
        // timeslot 9 in the receive and the transmit direction, read in that order two requests
        // apart: a seizure and its acknowledgement between two readings show the acknowledgement
        // first. Read within the settings' OrderUs (400 ms, two replies at their latest) of it,
        // the seizure makes a call that starts at the acknowledgement's reading, which was the
        // first to imply it, acknowledged after nothing that the readings can measure; a blocking
        // alone is dated at its own reading, and a seizure read later is refused by it. A
        // release read before its clear-forward ends the call likewise.
        TSequence{"AcknowledgementReadBeforeAnOutgoingSeizure",
                  "itu",
                  kDefault,
                  I,
                  I,
                  {{1000, 'R', K}, {1025, 'T', S}, {2000, 'R', A}, {5000, 'T', I}, {5100, 'R', I}},
                  {Idle, Seized, Acknowledged, Answered, ClearForward, ReleaseGuard, Idle},
                  {},
                  {"#1 outgoing answered at 1000 ack 0 answer 1000 talk 3000 by calling end 5000"}},
        TSequence{"AcknowledgementReadBeforeAnIncomingSeizureAtTheLatest",
                  "itu",
                  0,
                  I,
                  I,
                  {{1000, 'T', K}, {1400, 'R', S}, {4000, 'R', I}, {4100, 'T', I}},
                  {Idle, Seized, Acknowledged, ClearForward, ReleaseGuard, Idle},
                  {},
                  {"#1 incoming unanswered at 1000 ack 0 answer - talk - by calling end 4000"}},
        TSequence{"SeizureReadTooLateForAnAcknowledgement",
                  "itu",
                  kDefault,
                  I,
                  I,
                  {{1000, 'R', K}, {1401, 'T', S}, {2000, 'T', I}, {3000, 'R', I}},
                  {Idle, Blocked, Idle},
                  {SeizedWhileBlocked},
                  {"#1 outgoing blocked at 1401 ack - answer - talk - by calling end 2000 "
                   "seized-while-blocked",
                   "outgoing blocked at 1000 ack - answer - talk - by - end 3000 "
                   "seized-while-blocked"},
                  {},
                  2000},
        TSequence{"ReleaseReadBeforeTheClearForward",
                  "itu",
                  kDefault,
                  I,
                  I,
                  {{100, 'T', S}, {200, 'R', K}, {1000, 'R', A}, {5000, 'R', I}, {5025, 'T', I}},
                  {Idle, Seized, Acknowledged, Answered, ReleaseGuard, Idle},
                  {},
                  {"#1 outgoing answered at 100 ack 100 answer 800 talk 4000 by calling end 5000"}},
        TSequence{"BackwardIdleWithoutAClearForward",
                  "itu",
                  kDefault,
                  I,
                  I,
                  {{100, 'T', S}, {200, 'R', K}, {1000, 'R', A}, {5000, 'R', I}, {6000, 'T', I}},
                  {Idle, Seized, Acknowledged, Answered, ReleaseGuard, Idle},
                  {UnexpectedSignal},
                  {"#1 outgoing answered at 100 ack 100 answer 800 talk 5000 by calling end 6000 "
                   "unexpected-signal"}},
        // Lifted before the other direction came round: still a blocking, from its own reading.
        TSequence{"BlockingShorterThanACycle",
                  "itu",
                  0,
                  I,
                  I,
                  {{1000, 'T', K}, {1030, 'T', I}},
                  {Idle, Blocked, Idle},
                  {},
                  {"incoming blocked at 1000 ack - answer - talk - by - end 1030"},
                  {},
                  30},
        TSequence{"BlockingUntilTheLinkIsLost",
                  "itu",
                  kDefault,
                  I,
                  I,
                  {{1000, 'R', K}, {1020, 'L'}},
                  {Idle, Blocked, Unknown},
                  {LinkLost},
                  {"outgoing blocked at 1000 ack - answer - talk - by - end 1020 link-lost"},
                  {},
                  20},
        // A seizure against a blocked channel is refused: the blocking runs on to its end.
        TSequence{"SeizureRefusedByBlocking",
                  "itu",
                  kDefault,
                  I,
                  I,
                  {{1000, 'R', K}, {2000, 'T', S}, {2500, 'T', I}, {4000, 'R', I}},
                  {Idle, Blocked, Idle},
                  {SeizedWhileBlocked},
                  {"#1 outgoing blocked at 2000 ack - answer - talk - by calling end 2500 "
                   "seized-while-blocked",
                   "outgoing blocked at 1000 ack - answer - talk - by - end 4000 "
                   "seized-while-blocked"},
                  {},
                  3000},
        // Both records that the loss cuts end there, each with its own anomaly.
        TSequence{"LinkLostUnderARefusedSeizure",
                  "itu",
                  kDefault,
                  I,
                  I,
                  {{1000, 'R', K}, {2000, 'T', S}, {3000, 'L'}},
                  {Idle, Blocked, Unknown},
                  {SeizedWhileBlocked, LinkLost, LinkLost},
                  {"#1 outgoing blocked at 2000 ack - answer - talk - by - end 3000 "
                   "seized-while-blocked link-lost",
                   "outgoing blocked at 1000 ack - answer - talk - by - end 3000 "
                   "seized-while-blocked link-lost"},
                  {},
                  2000},
        // Unblocked under a seizure: the far end sees it from then on.
        TSequence{"UnblockedUnderASeizure",
                  "itu",
                  kDefault,
                  I,
                  I,
                  {{1000, 'R', K},
                   {2000, 'T', S},
                   {3000, 'R', I},
                   {3200, 'R', K},
                   {4000, 'R', A},
                   {6000, 'T', I},
                   {6100, 'R', I}},
                  {Idle, Blocked, Seized, Acknowledged, Answered, ClearForward, ReleaseGuard, Idle},
                  {SeizedWhileBlocked},
                  {"outgoing blocked at 1000 ack - answer - talk - by - end 3000 "
                   "seized-while-blocked",
                   "#1 outgoing answered at 2000 ack 200 answer 800 talk 2000 by calling end 6000 "
                   "seized-while-blocked"},
                  {},
                  2000},
        TSequence{"AnswerWithoutAcknowledge",
                  "itu",
                  0,
                  I,
                  I,
                  {{100, 'R', S}, {300, 'T', A}, {900, 'R', I}, {1000, 'T', I}},
                  {Idle, Seized, Answered, ClearForward, ReleaseGuard, Idle},
                  {UnexpectedSignal},
                  {"#1 incoming answered at 100 ack - answer 200 talk 600 by calling end 900 "
                   "unexpected-signal"}},
        TSequence{"BackwardSignalWithoutSeizure",
                  "itu",
                  0,
                  I,
                  I,
                  {{100, 'T', A}, {500, 'T', I}},
                  {Idle},
                  {UnexpectedSignal},
                  {}},
        TSequence{"SpareBitsWrong",
                  "itu",
                  0,
                  I,
                  I,
                  {{100, 'R', "1000"}, {200, 'R', I}},
                  {Idle},
                  {SpareBits},
                  {}},
        // The seizing code's own fault belongs to the call it starts.
        TSequence{
            "SpareBitsWrongOnTheSeizingCode",
            "itu",
            kDefault,
            I,
            I,
            {{100, 'R', "0011"}, {200, 'T', K}, {1000, 'T', A}, {3000, 'R', I}, {3100, 'T', I}},
            {Idle, Seized, Acknowledged, Answered, ClearForward, ReleaseGuard, Idle},
            {SpareBits},
            {"#1 incoming answered at 100 ack 100 answer 800 talk 2000 by calling end 3000 "
             "spare-bits"}},
        TSequence{"SeizedDuringReleaseGuard",
                  "itu",
                  0,
                  I,
                  I,
                  {{100, 'R', S}, {200, 'T', K}, {500, 'R', I}, {600, 'T', I}, {650, 'R', S}},
                  {Idle, Seized, Acknowledged, ClearForward, ReleaseGuard, Seized},
                  {UnexpectedSignal, AcknowledgeTimeout},
                  {"#1 incoming unanswered at 100 ack 100 answer - talk - by calling end 500",
                   "#2 incoming in-progress at 650 ack - answer - talk - by - end - "
                   "unexpected-signal acknowledge-timeout"}},
        // Kept with --persist 0: a change seen by one poll only is still a change.
        TSequence{"ShortChangeKeptWithoutPersistence",
                  "itu",
                  0,
                  I,
                  I,
                  {{100, 'R', S}, {150, 'R', I}},
                  {Idle, Seized, ReleaseGuard, Idle},
                  {},
                  {"#1 incoming failed at 100 ack - answer - talk - by calling end 150"}},
        // By default a change that one poll saw and the next did not is a glitch: no call, no
        // blocking.
        TSequence{"OnePollSeizureIsAGlitch",
                  "itu",
                  kDefault,
                  I,
                  I,
                  {{1000, 'R', S}, {1020, 'R', I}},
                  {Idle},
                  {Glitch},
                  {}},
        TSequence{"OnePollBlockingIsAGlitch",
                  "itu",
                  kDefault,
                  I,
                  I,
                  {{1000, 'R', K}, {1051, 'R', I}},
                  {Idle},
                  {Glitch},
                  {}},
        TSequence{"TwoPollSeizureIsKept",
                  "itu",
                  kDefault,
                  I,
                  I,
                  {{1000, 'R', S}, {1100, 'R', I}},
                  {Idle, Seized, ReleaseGuard, Idle},
                  {},
                  {"#1 incoming failed at 1000 ack - answer - talk - by calling end 1100"}},
        TSequence{"GlitchWithinPersist",
                  "itu",
                  60,
                  I,
                  I,
                  {{100, 'R', S}, {150, 'R', I}, {2000, 'R', S}, {2100, 'T', K}},
                  {Idle, Seized, Acknowledged},
                  {Glitch},
                  {"#1 incoming in-progress at 2000 ack 100 answer - talk - by - end -"}},
        TSequence{"GlitchDuringCall",
                  "itu",
                  60,
                  I,
                  I,
                  {{100, 'R', S},
                   {200, 'T', K},
                   {1000, 'T', "0101"},
                   {1050, 'T', K},
                   {2000, 'R', I},
                   {2100, 'T', I}},
                  {Idle, Seized, Acknowledged, ClearForward, ReleaseGuard, Idle},
                  {Glitch},
                  {"#1 incoming unanswered at 100 ack 100 answer - talk - by calling end 2000 "
                   "glitch"}},
        // What is known ends at the last reply; after the silence the channel is taken up from
        // its codes and goes through its states to idle.
        TSequence{"LinkLostEndsTheCallAtTheLastReply",
                  "itu",
                  kDefault,
                  I,
                  I,
                  {{100, 'T', S},
                   {200, 'R', K},
                   {2000, 'R', A},
                   {4000, 'L'},
                   {7000, 'G'},
                   {10000, 'T', I},
                   {10100, 'R', I}},
                  {Idle, Seized, Acknowledged, Answered, Unknown, Answered, ClearForward,
                   ReleaseGuard, Idle},
                  {LinkLost},
                  {"#1 outgoing answered at 100 ack 100 answer 1800 talk 2000 by - end 4000 "
                   "link-lost"}},
        TSequence{"CodesChangedDuringTheSilence",
                  "itu",
                  kDefault,
                  I,
                  I,
                  {{100, 'R', S},
                   {200, 'T', K},
                   {300, 'T', A},
                   {1000, 'L'},
                   {3000, 'G'},
                   {3000, 'R', I},
                   {3040, 'T', I},
                   {5000, 'R', S},
                   {5100, 'T', K},
                   {6000, 'R', I},
                   {6100, 'T', I}},
                  {Idle, Seized, Acknowledged, Answered, Unknown, Idle, Seized, Acknowledged,
                   ClearForward, ReleaseGuard, Idle},
                  {LinkLost},
                  {"#1 incoming answered at 100 ack 100 answer 100 talk 700 by - end 1000 "
                   "link-lost",
                   "#2 incoming unanswered at 5000 ack 100 answer - talk - by calling end 6000"}},
        // The time blocked leaves out the silence, and counts each part once: from the block at
        // 1000 ms to the silence at 3000, then from the take-up after the link is back (6000 ms
        // and the analyser's kTakeUpAfterUs, when the readings after a silence are confirmed)
        // to the clearing at 9000.
        TSequence{
            "BlockedAcrossTheSilence",
            "itu",
            kDefault,
            I,
            I,
            {{1000, 'R', K}, {3000, 'L'}, {6000, 'G'}, {9000, 'R', I}},
            {Idle, Blocked, Unknown, Blocked, Idle},
            {LinkLost},
            {"outgoing blocked at 1000 ack - answer - talk - by - end 3000 link-lost"},
            {},
            (3000 - 1000) +
                (9000 - (6000 + static_cast<int>(Analysis::TAnalyser::kTakeUpAfterUs / 1000)))},
        // Both ends seize before either acknowledges: neither is the calling end.
        TSequence{"DualSeizure",
                  "itu",
                  kDefault,
                  I,
                  I,
                  {{1000, 'R', S}, {1000, 'T', S}, {1300, 'R', I}, {1300, 'T', I}},
                  {Idle, Seized, Idle},
                  {DualSeizure},
                  {"#1 both failed at 1000 ack - answer - talk - by - end 1300 dual-seizure"}},
        TSequence{"CallUnderWayAtStartHasNoRecord",
                  "itu",
                  0,
                  S,
                  A,
                  {{500, 'R', I}, {600, 'T', I}},
                  {Answered, ClearForward, ReleaseGuard, Idle},
                  {},
                  {}},
        TSequence{"CodesOfNoStateStayUnknown",
                  "itu",
                  kDefault,
                  S,
                  S,
                  {{500, 'R', I}, {600, 'T', I}},
                  {Seized, ReleaseGuard, Idle},
                  {},
                  {}},
        TSequence{"CallUnderWayAtTheEnd",
                  "itu",
                  0,
                  I,
                  I,
                  {{100, 'R', S}, {200, 'T', K}, {300, 'T', A}},
                  {Idle, Seized, Acknowledged, Answered},
                  {},
                  {"#1 incoming in-progress at 100 ack 100 answer 100 talk - by - end -"}}),
    [](const testing::TestParamInfo<TSequence>& info) { return std::string(info.param.Name); });

// Rows for the variants read from files, under a prefix of their own because prefixes must differ
// within a suite. In the metering row K lasts from 1000 to 1150 ms, a pulse of 150, and then from
// 3000 to 3400, a clear-back: talk runs from 300 to 3000, which is 2700, with 400 on hook. In
// BitAOnly a call without an acknowledgement is normal and brings no anomaly; the answer is
// counted from the seizure, 3000 - 100 = 2900.
INSTANTIATE_TEST_SUITE_P(
    NationalVariants, Sequences,
    testing::Values(
        TSequence{"AcknowledgedWith00",
                  "seize-ack-00",
                  0,
                  I,
                  I,
                  {{100, 'R', S}, {200, 'T', S}, {500, 'T', A}, {900, 'R', I}, {1000, 'T', I}},
                  {Idle, Seized, Acknowledged, Answered, ClearForward, ReleaseGuard, Idle},
                  {},
                  {"#1 incoming answered at 100 ack 100 answer 300 talk 400 by calling end 900"}},
        // Blocking and acknowledgement differ: the blocking is one at once.
        TSequence{
            "SeizureJustAfterABlocking",
            "seize-ack-00",
            0,
            I,
            I,
            {{100, 'R', K}, {120, 'T', S}, {500, 'T', I}, {900, 'R', I}},
            {Idle, Blocked, Idle},
            {SeizedWhileBlocked},
            {"#1 outgoing blocked at 120 ack - answer - talk - by calling end 500 "
             "seized-while-blocked",
             "outgoing blocked at 100 ack - answer - talk - by - end 900 seized-while-blocked"},
            {},
            800},
        TSequence{"MeteringPulseToldFromClearBack",
                  "seize-ack-00",
                  0,
                  I,
                  I,
                  {{100, 'T', S},
                   {200, 'R', S},
                   {300, 'R', A},
                   {1000, 'R', K},
                   {1150, 'R', A},
                   {3000, 'R', K},
                   {3400, 'R', A},
                   {4000, 'T', I},
                   {4100, 'R', I}},
                  {Idle, Seized, Acknowledged, Answered, ClearBack, Answered, ClearForward,
                   ReleaseGuard, Idle},
                  {},
                  {"#1 outgoing answered at 100 ack 100 answer 100 talk 2700 by called end 4000 "
                   "reanswered 1 on hook 400 pulses 1"},
                  {150}},
        TSequence{"BitAOnly",
                  "bit-a-only",
                  0,
                  "1101",
                  "1101",
                  {{100, 'R', "0101"},
                   {3000, 'T', "0001"}, // bit b changes, which this network ignores
                   {3100, 'T', "0101"},
                   {4000, 'T', "1101"},
                   {4500, 'R', "1101"}},
                  {Idle, Seized, Answered, ClearBack, ReleaseGuard, Idle},
                  {},
                  {"#1 incoming answered at 100 ack - answer 2900 talk 1000 by called end 4500"}},
        TSequence{"BitAOnlyUnanswered",
                  "bit-a-only",
                  0,
                  "1101",
                  "1101",
                  {{100, 'T', "0101"}, {5000, 'T', "1101"}},
                  {Idle, Seized, ReleaseGuard, Idle},
                  {},
                  {"#1 outgoing unanswered at 100 ack - answer - talk - by calling end 5000"}}),
    [](const testing::TestParamInfo<TSequence>& info) { return std::string(info.param.Name); });

// Gives the analyser whole blocks, as they are read from the device, and not single codes.
// Timeslot 17 is seized and released again while its neighbours stay idle.
TEST(Analyser, BlocksFeedTheirSixteenCodes)
{
  TRecorder recorder;
  TAnalyser analyser(ItuVariant(), {0, 50'000}, recorder);
  TSignalling line;
  line.Receive.fill(0x9);
  line.Transmit.fill(0x9);
  // All the blocks are given once at time 0, so that both directions of a timeslot are known
  // before one of them changes; a state needs the pair.
  for (std::uint8_t offset : Protocol::kBlockOffsets)
    analyser.Block(0, offset, BlockAt(line, offset));
  // Only the receive code of timeslot 17 becomes 0001, a seizure, and only the block that holds it
  // is given again. Timeslot 1 is the neighbour to watch, because signalling in timeslot 16
  // carries the codes of timeslots 1 and 17 in the same frame: mixing up the two halves would show
  // there.
  line.Receive[17] = 0x1;
  analyser.Block(50'000, 0x00, BlockAt(line, 0x00));
  EXPECT_EQ(analyser.State(17), Seized);
  EXPECT_EQ(analyser.State(1), Idle);
  line.Receive[17] = 0x9;
  analyser.Block(100'000, 0x00, BlockAt(line, 0x00));
  analyser.Finish(200'000);
  // The seizure was cleared 50 ms later without an acknowledgement, so it counts as a call and as
  // a failed one.
  EXPECT_EQ(analyser.Summary(17).Calls, 1u);
  EXPECT_EQ(analyser.Summary(17).Failed, 1u);
}

// Runs two answered calls and a blocking through timeslot 5 with the default settings. The delays
// of the two calls differ, so that a mean, a maximum and a last value can't be mistaken for one
// another.
TEST(Analyser, SummaryCountsCallsDelaysAndTimeBlocked)
{
  TRecorder recorder;
  TAnalyser analyser(ItuVariant(), {}, recorder);
  // Moves the clock first and then gives the code, in the same order as the table's test.
  const auto code = [&](int ms, TDirection direction, std::uint8_t value) {
    analyser.Advance(ms * 1000LL);
    analyser.Code(ms * 1000LL, direction, 5, value);
  };
  code(0, TDirection::Receive, 0x9);
  code(0, TDirection::Transmit, 0x9);
  // The first call is acknowledged at 1100 ms and answered at 2000, a delay of 900; the second at
  // 10300 and 11000, a delay of 700. Each is cleared a second after its answer and is idle on both
  // sides 100 ms later, well before the next start.
  for (int start : {1000, 10000}) { // two answered calls, acknowledged after 100 and 300 ms
    code(start, TDirection::Receive, 0x1);
    code(start + (start == 1000 ? 100 : 300), TDirection::Transmit, 0xD);
    code(start + 1000, TDirection::Transmit, 0x5);
    code(start + 2000, TDirection::Receive, 0x9);
    code(start + 2100, TDirection::Transmit, 0x9);
  }
  // 0xD on an idle line, with no seizure near it, is a blocking. It must add to the time blocked
  // and leave the count of calls at 2.
  code(20000, TDirection::Transmit, 0xD); // blocked for 5 s
  code(25000, TDirection::Transmit, 0x9);
  analyser.Finish(30'000'000);
  const TChannelSummary& summary = analyser.Summary(5);
  EXPECT_EQ(summary.Calls, 2u);
  EXPECT_EQ(summary.Answered, 2u);
  // The mean of 100 and 300 ms is 200 and the maximum 300. The longest answer delay below is 900
  // ms, from the first call, so a maximum that merely kept the latest value would show 700.
  EXPECT_EQ(summary.Acknowledge.MeanUs(), 200'000);
  EXPECT_EQ(summary.Acknowledge.MaxUs, 300'000);
  EXPECT_EQ(summary.Answer.MaxUs, 900'000);
  EXPECT_EQ(summary.BlockedUs, 5'000'000);
}

// Numbers only in the numeric columns, the timeslot in hexadecimal, local times with their
// offset, and no number for a blocking.
TEST(Calls, CsvKeepsNumbersInNumericColumns)
{
  ::setenv("TZ", "UTC-2", 1);
  ::tzset();
  // The values are chosen so that each column is recognisable in the output, and the record is
  // written twice: once ended and once still in progress.
  TCallRecord call;
  call.Id = 7;
  // Timeslot 26 is written as channel 25 and as 1A. Timeslot 16 carries the signalling, so channel
  // numbers lag by one above it, while below it the two agree: the blocking's timeslot 3 is
  // channel 3.
  call.Timeslot = 26;
  call.Direction = TCallDirection::Outgoing;
  call.StartUs = 1'500'000;
  call.AcknowledgeUs = 25'000;
  call.AnswerUs = 2'000'000;
  call.ConversationUs = 61'000'000;
  call.ClearedBy = TClearedBy::Called;
  call.Outcome = TOutcome::Answered;
  call.MeteringPulses = 2;
  call.ReAnswers = 1;
  // Carries 400 microseconds beyond the two seconds, to show that the column holds whole
  // milliseconds: 2000.
  call.OnHookUs = 2'000'400;
  call.EndUs = 70'000'000;
  call.Flag(TAnomaly::Glitch);
  call.Flag(TAnomaly::SpareBits);
  // Flagged a second time on purpose: the outputs below expect "glitch" once, in the place of its
  // first flagging.
  call.Flag(TAnomaly::Glitch);
  // Sets no number, direction or end. The row expected for it therefore starts with an empty
  // column, shows "incoming" from the record's default, and leaves the times it lacks empty
  // instead of writing 0.
  TCallRecord blocking;
  blocking.Timeslot = 3;
  blocking.Outcome = TOutcome::Blocked;
  blocking.StartUs = 1'000;
  std::ostringstream out;
  // The log's call line says the same columns in words, delays to the 50 ms poll cycle.
  std::vector<std::string> logged;
  WriteCallsHeader(out);
  // The braces hold the moment of the record's time 0, in microseconds since 1970: 2026-06-15
  // 08:00 UTC. A POSIX zone of "UTC-2" lies two hours east, so it reads 10:00 with +02:00; StartUs
  // adds 1.5 s and EndUs 70 s, giving 10:00:01.500 and 10:01:10.000.
  WriteCall(out, call, {1'781'510'400'000'000});
  // The last argument is the poll cycle. The acknowledgement's 25 ms are less than one cycle, so
  // the log says "<50 ms", whereas the CSV keeps the measured 25.
  logged.push_back(LogLine(call, {1'781'510'400'000'000}, 50'000));
  // The same call without its end: the CSV leaves the end column empty and the log line gains
  // "still under way". The ended form has been written by now, so changing the record does not
  // affect it.
  call.EndUs.reset();
  call.Outcome = TOutcome::InProgress;
  WriteCall(out, call, {1'781'510'400'000'000});
  logged.push_back(LogLine(call, {1'781'510'400'000'000}, 50'000));
  WriteCall(out, blocking, {1'781'510'400'000'000});
  logged.push_back(LogLine(blocking, {1'781'510'400'000'000}, 50'000));
  ::unsetenv("TZ");
  ::tzset();
  // Anomalies are joined with semicolons inside their column, since a comma would start a new one.
  // The blocking keeps 0 in the counting columns and leaves its delays empty.
  EXPECT_EQ(out.str(),
            "call,channel,timeslot,direction,start,acknowledge_ms,answer_ms,conversation_ms,"
            "cleared_by,outcome,metering_pulses,re_answers,on_hook_ms,end,anomalies\n"
            "7,25,1A,outgoing,2026-06-15T10:00:01.500+02:00,25,2000,61000,called,answered,2,1,"
            "2000,2026-06-15T10:01:10.000+02:00,glitch;spare-bits\n"
            "7,25,1A,outgoing,2026-06-15T10:00:01.500+02:00,25,2000,61000,called,in-progress,2,1,"
            "2000,,glitch;spare-bits\n"
            ",3,03,incoming,2026-06-15T10:00:00.001+02:00,,,,,blocked,0,0,0,,\n");
  // Here "still under way" depends on the missing end, not on the outcome, so the blocking shows
  // it as well. Anomalies come last on the line, and the blocking, having no number, starts
  // without "#".
  EXPECT_EQ(logged,
            (std::vector<std::string>{
                "#7 outgoing, seized 10:00:01.500, acknowledged after <50 ms, answered after 2000 "
                "ms, conversation 61000 ms, called end cleared first, answered, 2 metering "
                "pulses, answered again 1 time, after 2000 ms on hook, glitch, spare-bits",
                "#7 outgoing, seized 10:00:01.500, acknowledged after <50 ms, answered after 2000 "
                "ms, conversation 61000 ms, called end cleared first, in-progress, 2 metering "
                "pulses, answered again 1 time, after 2000 ms on hook, still under way, glitch, "
                "spare-bits",
                "incoming, seized 10:00:00.001, blocked, still under way"}));
}

// The header names the call record's columns, each field once, in the table's order; the
// simulator's truth writes the same header.
TEST(Calls, CsvHeaderFollowsTheCallRecord)
{
  // The expected header is built from the table of columns, so a column that is added or moved
  // there needs no change in this test, while the literal header in the test above does.
  std::ostringstream out;
  WriteCallsHeader(out);
  std::string expected;
  std::set<TCallField> fields;
  for (const TCallRecordColumn& column : kCallRecordColumns) {
    // The comma goes before every name but the first, which leaves none at the end of the line.
    expected += (expected.empty() ? "" : ",") + std::string(column.Csv);
    // insert reports false in second when the field was already there, so a field with two columns
    // fails here and is named by its CSV title.
    EXPECT_TRUE(fields.insert(column.Field).second) << column.Csv;
  }
  EXPECT_EQ(out.str(), expected + "\n");
  // With no field repeated, as many fields as the enum has values means that each has its column.
  // The count relies on Anomalies being the last value and on the values running from 0 without
  // gaps: a field added before it without a column fails here, but one added after it would need
  // this line changed.
  EXPECT_EQ(fields.size(), static_cast<std::size_t>(TCallField::Anomalies) + 1);
}

} // namespace
