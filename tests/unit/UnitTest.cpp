/*
 * Drives a simulated unit through requests at chosen times and compares the bytes it sends, and
 * the moments they fall due, with what its settings call for. No test sleeps: time is passed in
 * with each request, and draining jumps from one due time to the next. Most tests use a fixed
 * pattern in which every byte differs, so the source of a reply byte can be told from its value.
 * The cases cover line pacing, queueing, live traffic, injected faults and the log.
 */
#include "unit/Unit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using TBytes = std::vector<std::uint8_t>;

struct TSent {
  std::chrono::nanoseconds At; // since the start
  std::uint8_t Byte;
};

class UnitTest : public testing::Test {
protected:
  // Not zero, so a time counted from the clock's origin instead of from the start shows up as an
  // hour's error.
  const TTime kStart{1h};

  TUnit Make(const TUnitSettings& settings)
  {
    // The callback holds this and writes to Log, so the unit must not outlive the fixture. Each
    // line is copied into a string because a view does not own its text.
    return TUnit(settings, kStart, [this](std::string_view line) { Log.emplace_back(line); });
  }

  static void Request(TUnit& unit, std::uint8_t offset, std::chrono::nanoseconds at)
  {
    // Head bytes EE 03 71, then the offset of the wanted block. The start is written out again
    // below because a static method cannot read kStart.
    const std::uint8_t bytes[] = {0xEE, 0x03, 0x71, offset};
    unit.Receive(bytes, sizeof bytes, TTime{1h} + at);
  }

  // Everything the unit puts on the line, with the times at which it is due.
  std::vector<TSent> Drain(TUnit& unit)
  {
    std::vector<TSent> sent;
    // Each round must take what is due, or NextDue would give the same time again and the loop
    // would not end. It stops once nothing is queued.
    while (const std::optional<TTime> due = unit.NextDue()) {
      for (std::uint8_t byte : unit.TakeDue(*due))
        sent.push_back({*due - kStart, byte});
    }
    return sent;
  }

  static TBytes Bytes(const std::vector<TSent>& sent)
  {
    TBytes bytes;
    for (const TSent& s : sent)
      bytes.push_back(s.Byte);
    return bytes;
  }

  static TBytes Block(std::uint8_t offset)
  {
    const TBlock block = BlockAt(Distinct(), offset);
    return TBytes(block.begin(), block.end());
  }

  // Every byte of every block different, so a misplaced byte shows.
  static TSignalling Distinct()
  {
    TDump dump;
    // The 32 values run from 0x10 to 0x10 + 7 * 31 = 0xE9 without wrapping, which keeps them
    // distinct.
    for (unsigned i = 0; i < dump.size(); ++i)
      dump[i] = static_cast<std::uint8_t>(0x10 + 7 * i);
    return FromDump(dump);
  }

  static TUnitSettings Settings()
  {
    TUnitSettings settings;
    settings.Pattern = Distinct();
    return settings;
  }

  std::vector<std::string> Log;
};

TEST_F(UnitTest, EachByteTakesItsLineTimeAfterTheDelay)
{
  struct TRow {
    TMilliseconds Delay;
    bool PaceRequests;
    std::chrono::nanoseconds FirstByte;
  };
  // A byte is due when it has fully passed over the line, so the first comes one byte time after
  // the delay. With paced requests the four request bytes take their time too, which makes five.
  for (const TRow& row : {TRow{0ms, false, kByteTime}, TRow{25ms, false, 25ms + kByteTime},
                          TRow{0ms, true, 5 * kByteTime}, TRow{3ms, true, 3ms + 5 * kByteTime}}) {
    SCOPED_TRACE(testing::Message() << row.Delay.count() << " ms, paced " << row.PaceRequests);
    TUnitSettings settings = Settings();
    settings.Delay = row.Delay;
    settings.PaceRequests = row.PaceRequests;
    TUnit unit = Make(settings);
    Request(unit, 0x08, 100ms);
    const std::vector<TSent> sent = Drain(unit);
    EXPECT_EQ(Bytes(sent), Block(0x08));
    for (unsigned i = 0; i < sent.size(); ++i)
      EXPECT_EQ(sent[i].At, 100ms + row.FirstByte + i * kByteTime) << "byte " << i;
  }
}

TEST_F(UnitTest, RepliesWaitForTheLineAndFullSpeedSendsAtOnce)
{
  TUnit paced = Make(Settings());
  Request(paced, 0x10, 0ms);
  Request(paced, 0x18, 1ms);
  const std::vector<TSent> queued = Drain(paced);
  ASSERT_EQ(queued.size(), 16u);
  // The second request arrives while the first reply still occupies the line, so its first byte is
  // the ninth in a row and not due at 1 ms plus a byte time.
  EXPECT_EQ(queued[8].At, 9 * kByteTime);
  EXPECT_EQ(queued[8].Byte, Block(0x18)[0]);

  TUnitSettings settings = Settings();
  // Full speed overrides request pacing and drops all byte times; only the delay remains: 10 ms +
  // 2 ms = 12 ms.
  settings.FullSpeed = true;
  settings.PaceRequests = true;
  settings.Delay = 2ms;
  TUnit fast = Make(settings);
  Request(fast, 0x00, 10ms);
  for (const TSent& s : Drain(fast))
    EXPECT_EQ(s.At, 12ms);
}

TEST_F(UnitTest, WholeRepliesComeAtTheirLastBytesTimeAndSplitOnesPieceByPiece)
{
  TUnitSettings settings = Settings();
  settings.WholeReplies = true;
  TUnit whole = Make(settings);
  Request(whole, 0x10, 0ms);
  const std::vector<TSent> reply = Drain(whole);
  ASSERT_EQ(reply.size(), 8u);
  for (const TSent& s : reply)
    EXPECT_EQ(s.At, 8 * kByteTime);

  // WholeReplies is still set, so each piece comes at the time of its own last byte: five bytes at
  // 5 byte times, the other three at 8 byte times plus the gap.
  settings.Faults.SplitSize = 5;
  settings.Faults.SplitGap = 10ms;
  TUnit split = Make(settings);
  Request(split, 0x10, 0ms);
  const std::vector<TSent> pieces = Drain(split);
  ASSERT_EQ(pieces.size(), 8u);
  EXPECT_EQ(pieces[0].At, 5 * kByteTime);
  EXPECT_EQ(pieces[4].At, 5 * kByteTime);
  EXPECT_EQ(pieces[7].At, 8 * kByteTime + 10ms);
}

TEST_F(UnitTest, AFloodOfRequestsIsAnsweredOnlyAsFarAsTheLineCanCarry)
{
  TUnit unit = Make(Settings());
  for (int i = 0; i < 1000; ++i)
    Request(unit, 0x00, 0ms);
  const std::vector<TSent> sent = Drain(unit);
  // The requests ask for 8000 bytes, but only 128 replies of 8 bytes are queued; the rest are
  // logged as busy and not counted as answered.
  EXPECT_EQ(sent.size(), 1024u);
  EXPECT_TRUE(Log.back().ends_with("line busy, not answered"));
  EXPECT_EQ(unit.Answered(), 1024u / 8);

  // Once the queue has drained, new requests are answered again.
  Request(unit, 0x08, sent.back().At);
  EXPECT_EQ(Bytes(Drain(unit)), Block(0x08));
}

TEST_F(UnitTest, TrafficAnswersFromTheCallsOfThatMoment)
{
  TUnitSettings settings;
  settings.Traffic = true;
  settings.Seed = 11;
  settings.FullSpeed = true;
  TUnit unit = Make(settings);
  // The same seed and start must give the same calls as inside the unit, so this second generator
  // predicts each reply.
  TTraffic expected(11, kStart);
  for (auto at = 0s; at < 120s; at += 3s) {
    Request(unit, 0x10, at);
    const TBlock block = BlockAt(expected.At(kStart + at), 0x10);
    EXPECT_EQ(Bytes(Drain(unit)), TBytes(block.begin(), block.end())) << at.count() << " s";
  }
}

// What each of six requests in a row gets, under one set of faults.
enum TOutcome { kReply, kNothing, kGarbage, kStray };

struct TFaultCase {
  const char* Name;
  TFaults Faults;
  std::vector<TOutcome> Outcomes;
};

// Zero turns a fault off; n hits every nth reply.
TFaults Faults(unsigned drop, unsigned garbage, unsigned stray)
{
  TFaults faults;
  faults.DropEvery = drop;
  faults.GarbageEvery = garbage;
  faults.StrayEvery = stray;
  return faults;
}

TEST_F(UnitTest, FaultsCountReplies)
{
  // One count serves all three faults and goes on through dropped replies. With drop 2 and garbage
  // 3, request 3 is garbage, while request 6 matches both and is dropped.
  const TFaultCase cases[] = {
      {"none", Faults(0, 0, 0), {kReply, kReply, kReply, kReply, kReply, kReply}},
      {"drop every 3rd", Faults(3, 0, 0), {kReply, kReply, kNothing, kReply, kReply, kNothing}},
      {"drop all", Faults(1, 0, 0), {kNothing, kNothing, kNothing, kNothing, kNothing, kNothing}},
      {"garbage every 2nd",
       Faults(0, 2, 0),
       {kReply, kGarbage, kReply, kGarbage, kReply, kGarbage}},
      {"stray every 4th", Faults(0, 0, 4), {kReply, kReply, kReply, kStray, kReply, kReply}},
      {"drop wins over garbage",
       Faults(2, 3, 0),
       {kReply, kNothing, kGarbage, kNothing, kReply, kNothing}},
      {"garbage wins over stray",
       Faults(0, 2, 3),
       {kReply, kGarbage, kStray, kGarbage, kReply, kGarbage}},
  };
  for (const TFaultCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TUnitSettings settings = Settings();
    settings.Faults = c.Faults;
    settings.Seed = 5;
    TUnit unit = Make(settings);
    std::uint64_t answered = 0;
    for (unsigned i = 0; i < c.Outcomes.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "request " << i + 1);
      // Draining after each request ties the bytes to that request alone.
      Request(unit, 0x08, i * 1s);
      const TBytes bytes = Bytes(Drain(unit));
      switch (c.Outcomes[i]) {
      case kReply: EXPECT_EQ(bytes, Block(0x08)); break;
      case kNothing: EXPECT_TRUE(bytes.empty()); break;
      case kGarbage:
        // Garbage has no fixed content to compare with, so only its length and its difference from
        // the block are checked.
        EXPECT_GE(bytes.size(), 1u);
        EXPECT_LE(bytes.size(), 24u);
        EXPECT_NE(bytes, Block(0x08));
        break;
      case kStray:
        // The stray byte precedes the block. The size is asserted because begin() + 1 below needs
        // at least one byte.
        ASSERT_EQ(bytes.size(), 9u);
        EXPECT_EQ(TBytes(bytes.begin() + 1, bytes.end()), Block(0x08));
        break;
      }
      answered += c.Outcomes[i] == kReply || c.Outcomes[i] == kStray ? 1 : 0;
    }
    // What a benchmark counts as polled: the requests that got their block.
    EXPECT_EQ(unit.Answered(), answered);
  }
}

TEST_F(UnitTest, SplitSendsPiecesWithGapsBetween)
{
  struct TRow {
    unsigned Size;
    bool Stray;
    std::vector<unsigned> Pieces;
  };
  // A size of 8 or more leaves the reply whole. The stray byte counts towards the pieces: 9 bytes
  // in fours give 4, 4 and 1.
  for (const TRow& row : {TRow{3, false, {3, 3, 2}}, TRow{1, false, {1, 1, 1, 1, 1, 1, 1, 1}},
                          TRow{8, false, {8}}, TRow{20, false, {8}}, TRow{4, true, {4, 4, 1}}}) {
    SCOPED_TRACE(testing::Message()
                 << "pieces of " << row.Size << (row.Stray ? " with stray" : ""));
    TUnitSettings settings = Settings();
    settings.Faults.SplitSize = row.Size;
    settings.Faults.SplitGap = 7ms;
    settings.Faults.StrayEvery = row.Stray ? 1 : 0;
    TUnit unit = Make(settings);
    Request(unit, 0x00, 0ms);
    const std::vector<TSent> sent = Drain(unit);

    std::vector<unsigned> pieces;
    for (unsigned i = 0; i < sent.size(); ++i) {
      // The first byte has no predecessor and opens the first piece; later, a step of the gap plus
      // one byte time opens another.
      const auto step = i == 0 ? kByteTime : sent[i].At - sent[i - 1].At;
      if (i == 0 || step == 7ms + kByteTime)
        pieces.push_back(0);
      else
        EXPECT_EQ(step, kByteTime) << "byte " << i;
      ++pieces.back();
    }
    EXPECT_EQ(pieces, row.Pieces);
    const TBytes bytes = Bytes(sent);
    // Counting from the end skips a stray byte if there is one.
    EXPECT_EQ(TBytes(bytes.end() - 8, bytes.end()), Block(0x00));
  }
}

TEST_F(UnitTest, SilenceComesBackEveryPeriodAndIgnoredRequestsAreNoReplies)
{
  TUnitSettings settings = Settings();
  settings.Faults.SilenceEvery = 1000ms;
  settings.Faults.SilenceFor = 300ms;
  settings.Faults.DropEvery = 2;
  TUnit unit = Make(settings);
  struct TRow {
    TMilliseconds At;
    const char* Outcome;
  };
  // Silence covers 1000 to 1299 ms, 2000 to 2299 ms and so on; the first period starts with the
  // unit answering. Silent requests do not advance the drop count: 999, 1300, 1301 and 2999 ms are
  // replies 1 to 4, so 1300 and 2999 are dropped.
  for (const TRow& row :
       {TRow{999ms, "answered"}, TRow{1000ms, "silent"}, TRow{1299ms, "silent"},
        TRow{1300ms, "dropped"}, TRow{1301ms, "answered"}, TRow{2100ms, "silent"},
        TRow{2999ms, "dropped"}, TRow{3000ms, "silent"}, TRow{3500ms, "answered"}}) {
    SCOPED_TRACE(testing::Message() << row.At.count() << " ms");
    Request(unit, 0x00, row.At);
    const bool answered = std::string(row.Outcome) == "answered";
    EXPECT_EQ(Drain(unit).empty(), !answered);
    if (!answered) {
      EXPECT_TRUE(Log.back().ends_with(row.Outcome)) << Log.back();
    }
  }
}

TEST_F(UnitTest, LogsRequestsFaultsAndNoise)
{
  TUnitSettings settings = Settings();
  settings.Faults.DropEvery = 2;
  settings.Faults.SilenceEvery = 10s;
  settings.Faults.SilenceFor = 1s;
  TUnit unit = Make(settings);
  // Noise and request arrive in one call, and the noise is logged first. The reply starts at dump
  // byte 24: 0x10 + 7 * 24 = 0xB8.
  const std::uint8_t noisy[] = {0x42, 0xEE, 0x03, 0x71, 0x18};
  unit.Receive(noisy, sizeof noisy, kStart);
  Request(unit, 0x00, 1s);
  Request(unit, 0x08, 10s);
  // Nothing has been drained, so the lines are written when a request is received, not when its
  // reply is sent.
  ASSERT_EQ(Log.size(), 4u);
  EXPECT_EQ(Log[0], "noise 42");
  EXPECT_EQ(Log[1], "request EE 03 71 18: B8 BF C6 CD D4 DB E2 E9");
  EXPECT_EQ(Log[2], "request EE 03 71 00: reply 2 dropped");
  EXPECT_EQ(Log[3], "request EE 03 71 08: silent");
}

} // namespace
