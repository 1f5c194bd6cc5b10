// From blocks to the change log: initial codes, changes, frame 0 and link events.
#include "trace/ChangeLog.h"
#include "trace/Output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The events in short words: "initial receive 05 1001", "code transmit 1A 1001>0001"...
class TLines : public Trace::TLogSink {
public:
  void Event(const Trace::TLogEvent& event) override
  {
    std::string line(Trace::EventName(event.Kind));
    if (event.HasTimeslot()) {
      char text[48];
      std::snprintf(text, sizeof text, " %s %02X ",
                    std::string(Trace::DirectionName(event.Direction)).c_str(), event.Timeslot);
      line += text;
      if (event.Old)
        line += std::to_string(*event.Old) + ">";
      line += std::to_string(event.New);
    } else if (!event.Detail.empty()) {
      line += " " + event.Detail;
    }
    Lines.push_back(line + " @" + std::to_string(event.TimeUs));
  }
  std::vector<std::string> Lines;
};

TSignalling Idle()
{
  TSignalling state;
  state.Receive.fill(9);
  state.Transmit.fill(9);
  for (TCodes* codes : {&state.Receive, &state.Transmit}) {
    (*codes)[0] = 0x0;
    (*codes)[16] = 0xB;
  }
  return state;
}

struct TChangeLogFixture : ::testing::Test {
  TLines Log;
  Trace::TChangeLog ChangeLog{Log};

  void Start()
  {
    ChangeLog.Session({"0.1.0", 1'000'000, "/dev/ttyS0", 1u});
    for (std::uint8_t offset : Protocol::kBlockOffsets)
      ChangeLog.Block({offset, offset, BlockAt(Idle(), offset)});
    Log.Lines.clear();
  }
  void Show(const TSignalling& state, std::int64_t timeUs)
  {
    for (std::uint8_t offset : Protocol::kBlockOffsets)
      ChangeLog.Block({timeUs + offset, offset, BlockAt(state, offset)});
  }
};

// The initial codes come once the four blocks are known, dated then, in timeslot order as the
// monitor shows them, not in the order the blocks came (00-07, 10-17, 08-0F, ...).
TEST_F(TChangeLogFixture, TheInitialCodesComeInTimeslotOrderOnceEveryBlockIsKnown)
{
  ChangeLog.Session({"0.1.0", 1'000'000, "/dev/ttyS0", 1u});
  for (std::uint8_t offset : Protocol::kBlockOffsets)
    ChangeLog.Block({500 + offset, offset, BlockAt(Idle(), offset)});
  ASSERT_EQ(Log.Lines.size(), 65u);
  EXPECT_EQ(Log.Lines[0], "session /dev/ttyS0 (COM1) @0");
  EXPECT_EQ(Log.Lines[1], "initial receive 00 0 @524");
  EXPECT_EQ(Log.Lines[2], "initial transmit 00 0 @524");
  EXPECT_EQ(Log.Lines[17], "initial receive 08 9 @524");
  EXPECT_EQ(Log.Lines[33], "initial receive 10 11 @524");
  EXPECT_EQ(Log.Lines[64], "initial transmit 1F 9 @524");
  ChangeLog.Block({600, 0x10, BlockAt(Idle(), 0x10)});
  EXPECT_EQ(Log.Lines.size(), 65u);
}

// A change, or the unit falling silent, before every block is known lets out the codes known so
// far first, so that nothing is lost and every line stays in time order; the rest follow.
TEST_F(TChangeLogFixture, WhatHappensBeforeEveryBlockIsKnownComesAfterTheCodesKnownSoFar)
{
  TSignalling seized = Idle();
  seized.Receive[5] = 0x1;
  ChangeLog.Session({"0.1.0", 1'000'000, "/dev/ttyS0", 1u});
  ChangeLog.Block({100, 0x00, BlockAt(Idle(), 0x00)});
  ChangeLog.Block({200, 0x10, BlockAt(Idle(), 0x10)});
  ChangeLog.Block({300, 0x00, BlockAt(seized, 0x00)});
  ChangeLog.Link({400, Recording::TLinkEvent::Lost, {}});
  ChangeLog.Block({500, 0x08, BlockAt(Idle(), 0x08)});
  // A poll count soon after changes nothing; one a second after the first block lets them out.
  ChangeLog.PollCount({600, 40});
  EXPECT_EQ(Log.Lines.size(), 1u + 32 + 1 + 1);
  ChangeLog.PollCount({1'000'500, 40});
  ChangeLog.Finish();
  ASSERT_EQ(Log.Lines.size(), 1u + 32 + 1 + 1 + 16);
  EXPECT_EQ(Log.Lines[1], "initial receive 00 0 @300");
  EXPECT_EQ(Log.Lines[2], "initial transmit 00 0 @300");
  EXPECT_EQ(Log.Lines[32], "initial transmit 17 9 @300");
  EXPECT_EQ(Log.Lines[33], "code receive 05 9>1 @300");
  EXPECT_EQ(Log.Lines[34], "link-lost @400");
  EXPECT_EQ(Log.Lines[35], "initial receive 08 9 @1000500");
}

// A block that comes late (a loaded unit, replies discarded) keeps the others' initial codes back
// a second, then they go out dated at that second: live, where a poll every 50 ms comes first,
// and in a replay, where the late block itself is the next entry, alike.
TEST(ChangeLogTest, CodesKeptBackBecauseABlockIsLateGoOutAtTheSameTimeLiveAndInAReplay)
{
  const auto logOf = [](bool live) {
    TLines log;
    Trace::TChangeLog changeLog{log};
    changeLog.Session({"0.1.0", 1'000'000, "/dev/ttyS0", 1u});
    changeLog.Block({100, 0x00, BlockAt(Idle(), 0x00)});
    changeLog.Block({150, 0x10, BlockAt(Idle(), 0x10)});
    changeLog.Block({200, 0x08, BlockAt(Idle(), 0x08)});
    for (std::int64_t us = 50'000; live && us < 1'300'000; us += 50'000)
      changeLog.Polled(us);
    changeLog.Block({1'300'000, 0x18, BlockAt(Idle(), 0x18)});
    changeLog.Finish();
    return log.Lines;
  };
  const std::vector<std::string> live = logOf(true);
  ASSERT_EQ(live.size(), 65u);
  EXPECT_EQ(live[1], "initial receive 00 0 @1000100");
  EXPECT_EQ(live[64], "initial transmit 1F 9 @1300000");
  EXPECT_EQ(logOf(false), live);
}

TEST_F(TChangeLogFixture, AFrameZeroThatIsWrongFromTheStartIsToldAtOnce)
{
  TSignalling state = Idle();
  state.Receive[0] = 0x2;
  state.Receive[16] = 0xF;
  ChangeLog.Session({"0.1.0", 0, "/dev/ttyS0", {}});
  for (std::uint8_t offset : Protocol::kBlockOffsets)
    ChangeLog.Block({7, offset, BlockAt(state, offset)});
  std::vector<std::string> frameZero;
  for (const std::string& line : Log.Lines)
    if (line.starts_with("alignment") || line.starts_with("alarm"))
      frameZero.push_back(line);
  EXPECT_EQ(frameZero, (std::vector<std::string>{"alignment-lost receive 00 2 @7",
                                                 "alarm-on receive 10 15 @7"}));
}

TEST_F(TChangeLogFixture, ChangesAreLoggedOnceEachAndASilenceChangesNothing)
{
  Start();
  TSignalling seized = Idle();
  seized.Receive[5] = 0x1;
  seized.Transmit[0x1A] = 0xD;
  Show(seized, 1000);
  ChangeLog.Link({2000, Recording::TLinkEvent::Lost, {}});
  ChangeLog.Link({3000, Recording::TLinkEvent::Regained, {}});
  Show(seized, 3100);
  EXPECT_EQ(Log.Lines,
            (std::vector<std::string>{"code receive 05 9>1 @1000", "code transmit 1A 9>13 @1024",
                                      "link-lost @2000", "link-regained @3000"}));
}

struct TFrameZeroCase {
  const char* Name;
  unsigned Timeslot;
  std::uint8_t Code;
  const char* Expected; // nothing for a change that means nothing
};

class TFrameZeroTest : public TChangeLogFixture,
                       public ::testing::WithParamInterface<TFrameZeroCase> {};

TEST_P(TFrameZeroTest, FrameZeroIsToldByWhatItMeans)
{
  const TFrameZeroCase& c = GetParam();
  Start();
  TSignalling state = Idle();
  state.Transmit[c.Timeslot] = c.Code;
  Show(state, 1000);
  Show(Idle(), 2000);
  std::vector<std::string> expected;
  if (*c.Expected != '\0') {
    expected.push_back(c.Expected);
    // and back
    std::string back = c.Expected;
    if (back.starts_with("alignment-lost"))
      back = "alignment-regained transmit 00 " + std::to_string(c.Code) + ">0 @2016";
    else
      back = "alarm-off transmit 10 " + std::to_string(c.Code) + ">11 @2016";
    expected.push_back(back);
  }
  EXPECT_EQ(Log.Lines, expected);
}

INSTANTIATE_TEST_SUITE_P(Codes, TFrameZeroTest,
                         ::testing::Values(TFrameZeroCase{"AlignmentLost", 0, 0x8,
                                                          "alignment-lost transmit 00 0>8 @1016"},
                                           TFrameZeroCase{"AlarmOn", 16, 0xF,
                                                          "alarm-on transmit 10 11>15 @1016"},
                                           TFrameZeroCase{"SpareBitsAlone", 16, 0x9, ""}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TChangeLogFixture, ANewSessionStartsWithItsOwnInitialCodes)
{
  Start();
  ChangeLog.Session({"0.1.0", 5'000'000, "/dev/ttyUSB0", {}});
  ChangeLog.Block({100, 0x08, BlockAt(Idle(), 0x08)});
  ChangeLog.Finish();
  ASSERT_EQ(Log.Lines.size(), 17u);
  // Named by its number in the recording, as the user counts them.
  EXPECT_EQ(Log.Lines[0], "session /dev/ttyUSB0, session 2 @0");
  EXPECT_EQ(Log.Lines[1], "initial receive 08 9 @100");
}

} // namespace
