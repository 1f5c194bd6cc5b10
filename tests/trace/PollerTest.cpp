// The poll cycle, the framing of replies and the confirmation of codes, on synthetic arrivals.
#include "trace/Poller.h"
#include "serial/ComPort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Trace::TClock;

// Writes what reaches it as short words: "block 08 @12000", "lost @1500000"...
class TTape : public Trace::TBlockSink {
public:
  void Session(const Recording::TSessionHeader&) override { Lines.push_back("session"); }
  void Block(const Recording::TBlockEntry& block) override
  {
    char text[64];
    std::snprintf(text, sizeof text, "block %02X %02X%02X @%lld", block.Offset, block.Bytes[0],
                  block.Bytes[7], static_cast<long long>(block.TimeUs));
    Lines.push_back(text);
  }
  void Link(const Recording::TLinkEntry& event) override
  {
    static const char* names[] = {"lost", "regained", "failed"};
    Lines.push_back(std::string(names[static_cast<int>(event.Event)]) + " @" +
                    std::to_string(event.TimeUs));
  }
  void PollCount(const Recording::TPollCountEntry& count) override
  {
    Lines.push_back("count " + std::to_string(count.Blocks));
  }
  std::vector<std::string> Lines;
};

// A unit whose block at offset o is o+1 repeated, so a misframed block shows.
TBlock Reply(std::uint8_t offset)
{
  TBlock block;
  block.fill(static_cast<std::uint8_t>(offset + 1));
  block[7] = static_cast<std::uint8_t>(0xA0 | offset >> 3);
  return block;
}

struct TPollerFixture : ::testing::Test {
  TClock::time_point T0 = TClock::time_point{} + 1h;
  TTape Tape;
  std::vector<std::uint8_t> Requests; // the offsets requested, in order
  bool PortBroken = false;
  Trace::TPoller Poller{Tape,
                        [this](const Protocol::TRequest& request) {
                          if (PortBroken)
                            throw EComPortError("Error writing port COM1");
                          Requests.push_back(request[3]);
                        },
                        T0};

  void Feed(std::vector<std::uint8_t> bytes, std::chrono::microseconds at)
  {
    Poller.Arrival(bytes.data(), bytes.size(), T0 + at);
  }
  // The reply to offset, byte by byte from at on, one byte time apart.
  void ByteWise(const std::vector<std::uint8_t>& bytes, std::chrono::microseconds at)
  {
    for (std::size_t i = 0; i < bytes.size(); ++i)
      Poller.Arrival(&bytes[i], 1, T0 + at + std::chrono::microseconds(1042 * i));
  }
  static std::vector<std::uint8_t> Bytes(const TBlock& block)
  {
    return {block.begin(), block.end()};
  }
};

TEST_F(TPollerFixture, CyclesThroughTheFourBlocksAndStampsEachWithItsLastByte)
{
  Poller.Start(T0);
  Feed(Bytes(Reply(0x00)), 10ms);
  Feed({0x09, 0x09, 0x09}, 20ms); // the reply to 08 in two pieces
  Feed({0x09, 0x09, 0x09, 0x09, 0xA1}, 22ms);
  Feed(Bytes(Reply(0x10)), 30ms);
  Feed(Bytes(Reply(0x18)), 40ms);
  Poller.Finish(T0 + 50ms);
  EXPECT_EQ(Requests, (std::vector<std::uint8_t>{0x00, 0x08, 0x10, 0x18, 0x00}));
  EXPECT_EQ(Tape.Lines,
            (std::vector<std::string>{"block 00 01A0 @10000", "block 08 09A1 @22000",
                                      "block 10 11A2 @30000", "block 18 19A3 @40000", "count 4"}));
}

TEST_F(TPollerFixture, DropsABlockThatAStrayByteShiftedAndTakesTheNextOne)
{
  Poller.Start(T0);
  std::vector<std::uint8_t> shifted = Bytes(Reply(0x00));
  shifted.insert(shifted.begin(), 0x55);
  ByteWise(shifted, 5ms); // the 8th byte counted is the reply's 7th; its 8th comes too early
  const auto next = 5ms + std::chrono::microseconds(1042 * 9) + 5ms;
  ByteWise(Bytes(Reply(0x08)), next);
  Poller.Finish(T0 + 100ms);
  ASSERT_EQ(Tape.Lines.size(), 2u);
  EXPECT_EQ(Tape.Lines[0].substr(0, 13), "block 08 09A1");
}

TEST_F(TPollerFixture, BytesBeyondEightInOneArrivalStopTheCycleUntilTheWatchdog)
{
  Poller.Start(T0);
  std::vector<std::uint8_t> nine = Bytes(Reply(0x00));
  nine.insert(nine.begin(), 0x55);
  Feed(nine, 10ms);
  Poller.Tick(T0 + 10ms + 1499ms);
  EXPECT_EQ(Requests, (std::vector<std::uint8_t>{0x00}));
  Poller.Tick(T0 + 10ms + 1500ms);
  EXPECT_EQ(Requests, (std::vector<std::uint8_t>{0x00, 0x00}));
  EXPECT_EQ(Tape.Lines, (std::vector<std::string>{"lost @1510000"}));
}

TEST_F(TPollerFixture, SilenceIsLostOnceAndTheFirstByteAfterItRegainsTheLink)
{
  Poller.Start(T0);
  Poller.Tick(T0 + 1500ms);
  Poller.Tick(T0 + 3000ms);
  Feed(Bytes(Reply(0x00)), 3010ms);
  EXPECT_EQ(Requests, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x08}));
  EXPECT_EQ(Tape.Lines, (std::vector<std::string>{"lost @1500000", "regained @3010000"}));
  EXPECT_EQ(Poller.NextDue(), T0 + 3010ms + 1500ms);
}

TEST_F(TPollerFixture, AWriteThatFailsInTheWatchdogIsThePortsFailureNotASilence)
{
  Poller.Start(T0);
  PortBroken = true;
  EXPECT_THROW(Poller.Tick(T0 + 1500ms), EComPortError);
  Poller.PortFailed("gone", T0 + 1500ms);
  EXPECT_EQ(Tape.Lines, (std::vector<std::string>{"failed @1500000"}));
}

TEST_F(TPollerFixture, CountsThePolledBlocksOnceAMinute)
{
  Poller.Start(T0);
  Feed(Bytes(Reply(0x00)), 10ms);
  Feed(Bytes(Reply(0x08)), 20ms);
  Feed(Bytes(Reply(0x10)), 59'990ms);
  Poller.Tick(T0 + 60s);
  EXPECT_EQ(Tape.Lines.back(), "count 3");
}

// Readings of one offset in a row, and what the confirmer passes on.
struct TConfirmCase {
  const char* Name;
  std::vector<TBlock> Readings; // offset 00, 10 ms apart
  bool SilenceBeforeLast;
  std::vector<std::string> Expected;
};

TBlock Codes(std::uint8_t first, std::uint8_t rest = 0x99)
{
  TBlock block;
  block.fill(rest);
  block[0] = first;
  return block;
}

class TConfirmerTest : public ::testing::TestWithParam<TConfirmCase> {};

TEST_P(TConfirmerTest, PassesOnlyWhatTwoReadingsInARowShow)
{
  const TConfirmCase& c = GetParam();
  TTape tape;
  Trace::TConfirmer confirmer(tape);
  for (std::size_t i = 0; i < c.Readings.size(); ++i) {
    if (c.SilenceBeforeLast && i + 1 == c.Readings.size())
      confirmer.Link({static_cast<std::int64_t>(i) * 10000 - 1, Recording::TLinkEvent::Lost, {}});
    confirmer.Block({static_cast<std::int64_t>(i) * 10000, 0x00, c.Readings[i]});
  }
  std::vector<std::string> blocks;
  for (const std::string& line : tape.Lines)
    if (line.starts_with("block"))
      blocks.push_back(line);
  EXPECT_EQ(blocks, c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, TConfirmerTest,
    ::testing::Values(TConfirmCase{"OneReadingIsNotEnough", {Codes(0x09)}, false, {}},
                      TConfirmCase{"TwoEqualReadingsStartAtTheFirst",
                                   {Codes(0x09), Codes(0x09)},
                                   false,
                                   {"block 00 0999 @0"}},
                      TConfirmCase{"AChangeCountsFromItsFirstReading",
                                   {Codes(0x09), Codes(0x09), Codes(0x01), Codes(0x01)},
                                   false,
                                   {"block 00 0999 @0", "block 00 0199 @20000"}},
                      TConfirmCase{
                          "ALoneGarbageBlockChangesNothing",
                          {Codes(0x09), Codes(0x09), Codes(0x5A, 0x3C), Codes(0x09), Codes(0x09)},
                          false,
                          {"block 00 0999 @0"}},
                      TConfirmCase{"NibblesAgreeingAcrossTwoDifferentBlocksCount",
                                   {Codes(0x09), Codes(0x09), Codes(0x01), Codes(0x11)},
                                   false,
                                   {"block 00 0999 @0", "block 00 0199 @20000"}},
                      TConfirmCase{"AChangeAcrossASilenceDatesFromTheReadingAfterIt",
                                   {Codes(0x09), Codes(0x09), Codes(0x01), Codes(0x01)},
                                   true,
                                   {"block 00 0999 @0", "block 00 0199 @30000"}}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
