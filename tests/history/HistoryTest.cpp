// The window's models over a small recording written here: they hold what slotwatch-trace's log
// and --calls give for the same file, row for row, and filter, sort and count as asked.
#include "history/History.h"
#include "history/Views.h"

#include "ChildProcess.h"
#include "Fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

using namespace History;
using Analysis::TLineState;

using namespace HistoryFixture;

// A file that cannot be opened reads as an empty string, so it shows up as a failed comparison in
// the caller.
std::string ReadFile(const std::filesystem::path& path)
{
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The recording is written and loaded once for the suite, and the tests share the result through
// static members. They must only read Loaded, or one test would change what the next one sees.
class HistoryTest : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    ::setenv("TZ", "UTC", 1);
    Dir = new TestSupport::TTempDir;
    Recording = Dir->Path() / "line.rec";
    WriteRecording(Recording.string());
    // Needs the finished file: WriteRecording has returned by now, so its writer is destroyed and
    // all is committed.
    Loaded = Load(Recording, Trace::TDecodeOptions{});
  }
  static void TearDownTestSuite()
  {
    Loaded.reset();
    delete Dir;
  }

  // Turns row indexes into timeslots. The fixture has one call on each of the timeslots 1, 2 and
  // 3, so a timeslot names its call without doubt and the expected orders stay readable.
  static std::vector<unsigned> Timeslots(const std::vector<std::size_t>& rows)
  {
    std::vector<unsigned> timeslots;
    for (const std::size_t row : rows)
      timeslots.push_back(Loaded->Calls[row].Record.Timeslot);
    return timeslots;
  }

  static inline TestSupport::TTempDir* Dir = nullptr;
  static inline std::filesystem::path Recording;
  static inline std::shared_ptr<THistory> Loaded;
};

TEST_F(HistoryTest, HoldsTheTracesLogAndCallsRowForRow)
{
  const std::filesystem::path log = Dir->Path() / "log.csv";
  const std::filesystem::path calls = Dir->Path() / "calls.csv";
  // The program's standard output becomes the log and --calls names a second file, so one run
  // gives both texts to compare.
  const std::string command = std::string(SLOTWATCH_TRACE_PROGRAM) + " --replay " +
                              Recording.string() + " --export csv --calls " + calls.string() +
                              " > " + log.string();
  ASSERT_EQ(std::system(command.c_str()), 0);

  // EventsCsv and CallsCsv write the rows they are given, so listing every index in stored order
  // asks for the whole table.
  std::vector<std::size_t> all(Loaded->Events.size());
  for (std::size_t i = 0; i < all.size(); ++i)
    all[i] = i;
  EXPECT_EQ(EventsCsv(*Loaded, all), ReadFile(log));
  std::vector<std::size_t> ended(Loaded->Calls.size());
  for (std::size_t i = 0; i < ended.size(); ++i)
    ended[i] = i;
  EXPECT_EQ(CallsCsv(*Loaded, ended), ReadFile(calls));
  EXPECT_EQ(Loaded->Calls.size(), 3u);
}

TEST_F(HistoryTest, KnowsTheCodesStatesAndLinkAtAnyMoment)
{
  // 5050 ms lies between timeslot 3's seizure at 5000 ms and its acknowledgement at 5100 ms, so
  // the code and the state below must both still be the seized ones.
  EXPECT_EQ(Loaded->CodeAt(TDirection::Receive, 3, 5050 * kMs), kSeized);
  EXPECT_EQ(Loaded->CodeAt(TDirection::Transmit, 1, 5050 * kMs), kAnswered);
  // Timeslot 16 keeps the 0xB that IdleLine puts there; the script never changes it.
  EXPECT_EQ(Loaded->CodeAt(TDirection::Receive, 16, 5050 * kMs), 0xB);
  EXPECT_EQ(Loaded->CodeAt(TDirection::Receive, 3, 9 * kS), kIdle);
  // Before the first poll at 0 nothing is known, which is told apart from an idle code.
  EXPECT_EQ(Loaded->CodeAt(TDirection::Receive, 3, -1), std::nullopt);
  EXPECT_EQ(Loaded->FirstKnownUs(), 0);
  EXPECT_EQ(Loaded->LastChange(TDirection::Receive, 3, 5050 * kMs), 5000 * kMs);
  // The code first seen at 0 is no change: timeslot 3 changes for the first time at 5 s, so at 4 s
  // there is none to report.
  EXPECT_EQ(Loaded->LastChange(TDirection::Receive, 3, 4 * kS), std::nullopt);
  EXPECT_EQ(Loaded->StateAt(1, 5 * kS), TLineState::Answered);
  EXPECT_EQ(Loaded->StateAt(3, 5050 * kMs), TLineState::Seized);
  EXPECT_EQ(Loaded->StateAt(2, 500 * kMs), TLineState::Idle);
  // At the last moment, where a followed line's cursor stands.
  EXPECT_EQ(Loaded->StateAt(2, Loaded->EndUs), TLineState::Idle);
  // EndUs itself still belongs to the recording; one microsecond later there is no state.
  EXPECT_EQ(Loaded->StateAt(2, Loaded->EndUs + 1), std::nullopt);
  // The loss runs from 9000 to 9500 ms: 9200 falls inside it, 9600 after it.
  EXPECT_TRUE(Loaded->LinkLostAt(9200 * kMs));
  EXPECT_FALSE(Loaded->LinkLostAt(9600 * kMs));
  EXPECT_EQ(Loaded->EndUs, 10 * kS);
}

TEST_F(HistoryTest, FiltersAndSortsTheCalls)
{
  using Analysis::TCallDirection;
  using Analysis::TOutcome;
  // The filter's fields are, in order, the channel, the direction, the outcome and whether only
  // calls with anomalies pass. An empty field lets everything through.
  struct TCase {
    const char* Name;
    TCallFilter Filter;
    TCallColumn Column;
    bool Descending;
    std::vector<unsigned> Timeslots;
  };
  // The acknowledgement took 200 ms on timeslot 1 and 100 ms on timeslot 3 and never came on
  // timeslot 2, hence 2, 3, 1. Only timeslot 1 has a conversation; 2 and 3 tie and stay in the
  // order of their start even when the sort descends.
  const TCase cases[] = {
      {"all by start", {}, TCallColumn::Start, false, {1, 2, 3}},
      {"all by start, latest first", {}, TCallColumn::Start, true, {3, 2, 1}},
      {"one channel", {2, {}, {}, false}, TCallColumn::Start, false, {2}},
      {"outgoing", {{}, TCallDirection::Outgoing, {}, false}, TCallColumn::Start, false, {2}},
      {"incoming", {{}, TCallDirection::Incoming, {}, false}, TCallColumn::Start, false, {1, 3}},
      {"answered", {{}, {}, TOutcome::Answered, false}, TCallColumn::Start, false, {1}},
      {"with anomalies", {{}, {}, {}, true}, TCallColumn::Start, false, {2}},
      {"nothing passes", {3, TCallDirection::Outgoing, {}, false}, TCallColumn::Start, false, {}},
      // A call without the measure sorts first; ties keep the order of their start.
      {"by acknowledgement", {}, TCallColumn::Acknowledge, false, {2, 3, 1}},
      {"by conversation, longest first", {}, TCallColumn::Conversation, true, {1, 2, 3}},
      {"by outcome", {}, TCallColumn::Outcome, false, {1, 2, 3}},
      {"by channel, highest first", {}, TCallColumn::Channel, true, {3, 2, 1}},
      {"by number, highest first", {}, TCallColumn::Number, true, {3, 2, 1}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Timeslots(SelectCalls(*Loaded, c.Filter, c.Column, c.Descending)), c.Timeslots)
        << c.Name;
}

TEST_F(HistoryTest, FiltersTheEvents)
{
  using Trace::TEventKind;
  // A group's enum value is its bit position in the filter's set, so 0b11111 in the first case
  // lets all five groups through and leaves the choice to the anomaly flag.
  const auto bit = [](TEventGroup group) { return std::bitset<5>(1u << static_cast<int>(group)); };
  struct TCase {
    const char* Name;
    TEventFilter Filter;
    std::vector<TEventKind> Kinds;
  };
  // Timeslot 3's transmit side gives three rows: the code first seen at 0, the acknowledgement at
  // 5.1 s and the return to idle at 6.2 s. Its receive changes at 5 s and 6 s must not appear.
  const TCase cases[] = {
      {"anomalies only", {{}, {}, 0b11111, true}, {TEventKind::Anomaly}},
      {"calls",
       {{}, {}, bit(TEventGroup::Calls), false},
       {TEventKind::Call, TEventKind::Call, TEventKind::Call}},
      {"the line's own",
       {{}, {}, bit(TEventGroup::Link), false},
       {TEventKind::Session, TEventKind::LinkLost, TEventKind::LinkRegained}},
      {"one channel's changes of code, transmit",
       {3, TDirection::Transmit, bit(TEventGroup::Codes), false},
       {TEventKind::Initial, TEventKind::Code, TEventKind::Code}},
  };
  for (const TCase& c : cases) {
    std::vector<TEventKind> kinds;
    for (const std::size_t row : SelectEvents(*Loaded, c.Filter))
      kinds.push_back(Loaded->Events[row].Kind);
    EXPECT_EQ(kinds, c.Kinds) << c.Name;
  }
}

TEST_F(HistoryTest, CountsTheRangeInView)
{
  const TRangeStatistics whole = Statistics(*Loaded, 0, 10 * kS);
  EXPECT_EQ(whole.Total.Calls, 3u);
  EXPECT_EQ(whole.Total.Answered, 1u);
  EXPECT_EQ(whole.Total.Unanswered, 1u);
  EXPECT_EQ(whole.Total.Failed, 1u);
  // Asserted before the value is read, as the ratio is optional and has no value for a range
  // without calls.
  ASSERT_TRUE(whole.Total.Asr());
  EXPECT_DOUBLE_EQ(*whole.Total.Asr(), 1.0 / 3);
  // Timeslot 1 was acknowledged after 200 ms and timeslot 3 after 100 ms. Timeslot 2 never was, so
  // it adds nothing to the count and does not enter as a zero.
  EXPECT_EQ(whole.Total.Acknowledge.Count, 2u);
  EXPECT_EQ(whole.Total.Acknowledge.MaxUs, 200 * kMs);
  EXPECT_EQ(whole.Total.Anomalies, 1u);
  EXPECT_EQ(whole.Channels[2].Anomalies, 1u);
  EXPECT_EQ(whole.Total.LinkLosses, 1u);
  // Measured from the acknowledgement and not from the seizure: 3000 - 1200 = 1800 ms.
  EXPECT_EQ(whole.Channels[1].Answer.MaxUs, 1800 * kMs);

  // The calls that started in the range, whatever their end.
  const TRangeStatistics early = Statistics(*Loaded, 0, 4500 * kMs);
  // Timeslots 1 and 2 were seized at 1 s and 2 s. The first call counts although it is released at
  // 8.3 s, far beyond the range.
  EXPECT_EQ(early.Total.Calls, 2u);
  EXPECT_EQ(early.Total.LinkLosses, 0u);
  // Timeslot 1's call is cleared and released within this range, but no call starts in it, so the
  // count is zero and the ratio has no value.
  const TRangeStatistics none = Statistics(*Loaded, 6500 * kMs, 8500 * kMs);
  EXPECT_EQ(none.Total.Calls, 0u);
  EXPECT_FALSE(none.Total.Asr());
}

// A call under way when its session ended is recorded when the next session starts: it stays on
// its own session's time, in the calls and in the timeline, as the trace writes it.
TEST(HistoryLoad, KeepsACallOpenAtTheEndOfASessionOnThatSession)
{
  ::setenv("TZ", "UTC", 1);
  TestSupport::TTempDir dir;
  const std::filesystem::path path = dir.Path() / "two.rec";
  // Declared outside the lambda so that both sessions write from the same line, and what is set
  // between them shows in the second one.
  TSignalling line;
  line.Receive.fill(kIdle);
  line.Transmit.fill(kIdle);
  // The writer lives only as long as one call, so the first session is closed before the second
  // opens the file to append.
  const auto session = [&](std::int64_t startUnixUs, Recording::TOpenMode mode, bool seize) {
    Recording::TSessionHeader header;
    header.ProgramVersion = "test";
    header.StartUnixUs = startUnixUs;
    header.Device = "test";
    // The two sessions carry different values here, so the check on RecordedPersistUs below can
    // tell which session it was taken from.
    header.Decoding = Recording::TDecoding{"itu", seize ? 300'000 : 150'000};
    Recording::TWriter writer(path, mode, header);
    const auto poll = [&](std::int64_t timeUs) {
      for (const std::uint8_t offset : Protocol::kBlockOffsets)
        writer.AddBlock({timeUs, offset, BlockAt(line, offset)});
    };
    poll(0);
    if (seize) {
      line.Receive[5] = kSeized;
      poll(1 * kS);
      writer.AddPollCount({2 * kS, 160});
    }
    writer.Commit();
  };
  session(kStartUnixUs, Recording::TOpenMode::Create, true);
  // The line goes idle between the sessions: no poll of the first one shows the release, so the
  // call has a beginning but no end.
  line.Receive[5] = kIdle;
  session(kStartUnixUs + 60 * kS, Recording::TOpenMode::Append, false);

  const auto history = Load(path, Trace::TDecodeOptions{});
  ASSERT_EQ(history->Calls.size(), 1u);
  const TCall& call = history->Calls.front();
  // 1 s counts from the start of the first session. Had the call moved to the session that
  // follows, it would begin at 60 s or later.
  EXPECT_EQ(call.BeginUs(), 1 * kS);
  EXPECT_EQ(call.EndUs(), std::nullopt);
  EXPECT_EQ(history->SessionOffsets, (std::vector<std::int64_t>{0, 60 * kS}));
  // What the window offers to change: the last session's own.
  EXPECT_EQ(history->RecordedPersistUs, 150'000);
  const auto row = std::find_if(history->Timeline.Rows.begin(), history->Timeline.Rows.end(),
                                [](const Timeline::TRow& r) { return r.Timeslot == 5; });
  ASSERT_NE(row, history->Timeline.Rows.end());
  ASSERT_EQ(row->Calls.size(), 1u);
  EXPECT_EQ(row->Calls.front().BeginUs, 1 * kS);

  const std::filesystem::path calls = dir.Path() / "calls.csv";
  const std::string command = std::string(SLOTWATCH_TRACE_PROGRAM) + " --replay " + path.string() +
                              " --export csv --calls " + calls.string() + " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(CallsCsv(*history, {0}), ReadFile(calls));
}

TEST(HistoryLoad, RefusesWhatIsNotARecordingWithTheReadersMessage)
{
  TestSupport::TTempDir dir;
  const std::filesystem::path path = dir.Path() / "notes.rec";
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // Load opens it.
  std::ofstream(path) << "not a recording\n";
  try {
    Load(path, Trace::TDecodeOptions{});
    FAIL() << "loaded";
  } catch (const Recording::ERecordingError& error) {
    EXPECT_EQ(error.Fault, Recording::TFault::NotARecording);
    EXPECT_NE(std::string(error.what()).find("notes.rec"), std::string::npos);
  }
}

// A recording followed while it is written: each reading adds what was committed since, and the
// end holds what a reading of the whole file holds.
TEST(HistoryFollow, ReadsOnToWhatTheWholeFileHolds)
{
  ::setenv("TZ", "UTC", 1);
  TestSupport::TTempDir dir;
  const std::filesystem::path path = dir.Path() / "growing.rec";
  // Optional because the file must exist before it can be followed: the follower is made inside
  // the callback, yet it has to outlive it to read the rest afterwards.
  std::optional<TFollower> follower;
  std::shared_ptr<THistory> midway;
  WriteRecording(path.string(), [&] {
    follower.emplace(path, Trace::TDecodeOptions{});
    const TFollower::TRead first = follower->ReadOn();
    ASSERT_TRUE(first.History);
    EXPECT_TRUE(first.Growing);
    midway = first.History;
    // Nothing committed since: nothing to show again.
    const TFollower::TRead again = follower->ReadOn();
    EXPECT_FALSE(again.History);
    EXPECT_TRUE(again.Growing);
  });
  // A failed ASSERT inside the lambda only leaves the lambda, so the test has to check here that
  // the callback got as far as storing its history.
  ASSERT_TRUE(midway);
  // The callback runs after the commit and before the change at 5 s, so the last moment read is
  // the poll at 4 s.
  EXPECT_EQ(midway->EndUs, 4000 * kMs);
  // Timeslot 01's call answered; none decided as ended yet (the clearing at 4 s waits for the
  // line beyond it, as a glitch could still revert it).
  EXPECT_EQ(midway->StateAt(1, 3500 * kMs), TLineState::Answered);
  EXPECT_TRUE(midway->Calls.empty());

  const TFollower::TRead last = follower->ReadOn();
  ASSERT_TRUE(last.History);
  // WriteRecording has returned and its writer is gone, so this reading reaches the end for good.
  EXPECT_FALSE(last.Growing);
  EXPECT_TRUE(follower->Done());
  const auto whole = Load(path, Trace::TDecodeOptions{});
  std::vector<std::size_t> events(whole->Events.size()), calls(whole->Calls.size());
  for (std::size_t i = 0; i < events.size(); ++i)
    events[i] = i;
  for (std::size_t i = 0; i < calls.size(); ++i)
    calls[i] = i;
  // The index lists are built from the whole file's history. Equal sizes are asserted first, since
  // the same indexes are then used on the followed one.
  ASSERT_EQ(last.History->Events.size(), events.size());
  ASSERT_EQ(last.History->Calls.size(), calls.size());
  EXPECT_EQ(EventsCsv(*last.History, events), EventsCsv(*whole, events));
  EXPECT_EQ(CallsCsv(*last.History, calls), CallsCsv(*whole, calls));
  EXPECT_EQ(last.History->Timeline.Rows.size(), whole->Timeline.Rows.size());
  EXPECT_EQ(last.History->LinkLosses.size(), 1u);
}

// A file replaced by another recording while it was followed is not read on as if it had grown.
TEST(HistoryFollow, SaysWhenTheFileIsAnotherRecordingNow)
{
  TestSupport::TTempDir dir;
  const std::filesystem::path path = dir.Path() / "replaced.rec";
  std::optional<TFollower> follower;
  WriteRecording(path.string(), [&] {
    follower.emplace(path, Trace::TDecodeOptions{});
    // One reading of the first recording gives the follower a position in it, which the new file
    // must not be read on from.
    follower->ReadOn();
  });
  std::filesystem::remove(path);
  {
    Recording::TSessionHeader header;
    header.ProgramVersion = "test";
    // The start, an hour later, is what sets this header apart from the fixture's; version and
    // device are the same.
    header.StartUnixUs = kStartUnixUs + 3600 * kS;
    header.Device = "test";
    Recording::TWriter other(path, Recording::TOpenMode::Create, header);
    other.Commit();
    EXPECT_THROW(follower->ReadOn(), TFollower::EReplaced);
  }
}

} // namespace
