// The poll cycle, the framing of replies and the confirmation of codes, on synthetic arrivals.
#include "trace/Poller.h"
#include "serial/ComPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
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
    At(block.TimeUs);
    char text[64];
    std::snprintf(text, sizeof text, "block %02X %02X%02X @%lld", block.Offset, block.Bytes[0],
                  block.Bytes[7], static_cast<long long>(block.TimeUs));
    Lines.push_back(text);
  }
  void Link(const Recording::TLinkEntry& event) override
  {
    At(event.TimeUs);
    static const char* names[] = {"lost", "regained", "failed", "fault"};
    Lines.push_back(std::string(names[static_cast<int>(event.Event)]) +
                    (event.Event == Recording::TLinkEvent::UnitFault ? " " + event.Detail : "") +
                    " @" + std::to_string(event.TimeUs));
  }
  void PollCount(const Recording::TPollCountEntry& count) override
  {
    At(count.TimeUs);
    Lines.push_back("count " + std::to_string(count.Blocks));
  }
  void Discards(const Recording::TDiscardEntry& discards) override
  {
    At(discards.TimeUs);
    Lines.push_back("discards " + std::to_string(discards.OutOfStep) + " " +
                    std::to_string(discards.WrongLength) + " of " +
                    std::to_string(discards.ReplyBytes) + " @" + std::to_string(discards.TimeUs));
  }
  std::vector<std::string> Lines;
  // Every entry came no earlier than the one before it: what is logged stays in time order.
  bool InOrder = true;

private:
  void At(std::int64_t timeUs)
  {
    InOrder = InOrder && timeUs >= FLastUs;
    FLastUs = std::max(FLastUs, timeUs);
  }
  std::int64_t FLastUs = 0;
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

// A reply's last byte comes 12 byte times (12.5 ms) after its request at the earliest; the answer
// to the first request is taken once the line has been quiet for kQuiet after it.
constexpr auto kTurn = 13ms;
constexpr auto kFirst = kTurn + Trace::kQuiet;

TEST_F(TPollerFixture, CyclesThroughTheFourBlocksAndStampsEachWithItsLastByte)
{
  Poller.Start(T0);
  Feed(Bytes(Reply(0x00)), kTurn);
  Poller.Tick(T0 + kFirst); // the request for 08 goes out now
  const auto at08 = kFirst;
  // The reply to 08 in two pieces, with a pause too short to hide the end of a longer answer.
  Feed({0x09, 0x09, 0x09}, at08 + 11ms);
  Feed({0x09, 0x09, 0x09, 0x09, 0xA1}, at08 + kTurn);
  Feed(Bytes(Reply(0x10)), at08 + 2 * kTurn);
  Feed(Bytes(Reply(0x18)), at08 + 3 * kTurn);
  Poller.Finish(T0 + 200ms);
  EXPECT_EQ(Requests, (std::vector<std::uint8_t>{0x00, 0x08, 0x10, 0x18, 0x00}));
  EXPECT_EQ(Tape.Lines,
            (std::vector<std::string>{"block 00 01A0 @13000", "block 08 09A1 @76000",
                                      "block 10 11A2 @89000", "block 18 19A3 @102000", "count 4"}));
}

TEST_F(TPollerFixture, AStrayByteThatShiftsAReplyDropsItAndTheBlockBeforeAndTheCycleGoesOn)
{
  Poller.Start(T0);
  Feed(Bytes(Reply(0x00)), kTurn);
  Poller.Tick(T0 + kFirst);
  std::vector<std::uint8_t> shifted = Bytes(Reply(0x08));
  shifted.insert(shifted.begin(), 0x55);
  // The 8th byte counted is the reply's 7th, in time; its 8th comes too early for the next.
  ByteWise(shifted, kFirst + 5200us);
  EXPECT_EQ(Requests, (std::vector<std::uint8_t>{0x00, 0x08, 0x10}));
  const auto sent10 = kFirst + 5200us + std::chrono::microseconds(1042 * 7);
  Feed(Bytes(Reply(0x10)), sent10 + kTurn);
  Feed(Bytes(Reply(0x18)), sent10 + 2 * kTurn);
  Feed(Bytes(Reply(0x00)), sent10 + 3 * kTurn);
  EXPECT_EQ(Requests, (std::vector<std::uint8_t>{0x00, 0x08, 0x10, 0x18, 0x00, 0x08}));
  EXPECT_EQ(Tape.Lines,
            (std::vector<std::string>{"discards 2 0 of 0 @76536", "block 10 11A2 @88494"}));
}

// Too long, it is judged once the line is quiet; too short, no sooner than the latest time that
// its end could still come in time (a unit may pause within a reply).
TEST_F(TPollerFixture, AnAnswerOfTheWrongLengthIsNamedAndAskedAgainWithoutASilence)
{
  Poller.Start(T0);
  std::vector<std::uint8_t> nine = Bytes(Reply(0x00));
  nine.insert(nine.begin(), 0x55);
  Feed(nine, 14ms);
  Poller.Tick(T0 + 14ms + Trace::kQuiet);
  EXPECT_EQ(Requests, (std::vector<std::uint8_t>{0x00, 0x00}));
  std::vector<std::uint8_t> seven = Bytes(Reply(0x00));
  seven.pop_back();
  const auto asked = 14ms + Trace::kQuiet;
  Feed(seven, asked + kTurn);
  Poller.Tick(T0 + asked + kTurn + Trace::kQuiet);
  EXPECT_EQ(Requests.size(), 2u);
  // Judged, it is asked again only once its rest, held up, can no longer come.
  Poller.Tick(T0 + asked + Trace::kReplyLatest);
  EXPECT_EQ(Requests.size(), 2u);
  Poller.Tick(T0 + asked + kTurn + Trace::kRestLatest);
  EXPECT_EQ(Requests.size(), 3u);
  Poller.Finish(T0 + 700ms);
  // The first tells at once; the rest come with the count.
  EXPECT_EQ(Tape.Lines,
            (std::vector<std::string>{"discards 0 1 of 9 @64000", "discards 0 1 of 7 @700000"}));
  EXPECT_EQ(Poller.WrongLength(), 2u);
  EXPECT_EQ(Poller.LastWrongLength(), 7u);
}

TEST_F(TPollerFixture, AReplyTooSoonOrTooLateForItsRequestIsOutOfStep)
{
  using std::chrono::microseconds;
  for (const microseconds at :
       {microseconds(Trace::kReplyEarliest - 1us), microseconds(Trace::kReplyLatest + 1ms)}) {
    TTape tape;
    Trace::TPoller poller(
        tape, [](const Protocol::TRequest&) {}, T0);
    poller.Start(T0);
    const std::vector<std::uint8_t> bytes = Bytes(Reply(0x00));
    poller.Arrival(bytes.data(), bytes.size(), T0 + at);
    poller.Tick(T0 + at + Trace::kQuiet);
    EXPECT_EQ(poller.OutOfStep(), 1u) << at.count();
    poller.Finish(T0 + at + Trace::kQuiet);
    EXPECT_FALSE(std::ranges::any_of(tape.Lines, [](auto& l) { return l.starts_with("block"); }));
  }
}

TEST_F(TPollerFixture, SilenceIsLostOnceAndTheFirstByteAfterItRegainsTheLink)
{
  Poller.Start(T0);
  Poller.Tick(T0 + 1500ms);
  Poller.Tick(T0 + 3000ms);
  Feed(Bytes(Reply(0x00)), 3000ms + kTurn);
  Poller.Tick(T0 + 3000ms + kTurn + Trace::kQuiet);
  EXPECT_EQ(Requests, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x08}));
  EXPECT_EQ(Tape.Lines, (std::vector<std::string>{"lost @1500000", "regained @3013000"}));
  // A unit that answers promptly is asked again if the request for 08 meets no byte.
  EXPECT_EQ(Poller.NextDue(), T0 + 3000ms + kFirst + Trace::kNoAnswer);
}

TEST_F(TPollerFixture, BlocksTakenJustAfterARestartAreDroppedWhenTheUnitFallsSilent)
{
  // The answer to the restart's request may be a late answer to the request before it.
  Poller.Start(T0);
  Poller.Tick(T0 + 1500ms);
  Feed(Bytes(Reply(0x08)), 1600ms);
  Poller.Tick(T0 + 1600ms + Trace::kQuiet);
  Poller.Tick(T0 + 3120ms);
  EXPECT_EQ(Tape.Lines, (std::vector<std::string>{"lost @1500000", "regained @1600000",
                                                  "discards 1 0 of 0 @3120000", "lost @3120000"}));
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
  Feed(Bytes(Reply(0x00)), kTurn);
  Poller.Tick(T0 + kFirst);
  Feed(Bytes(Reply(0x08)), kFirst + kTurn);
  Feed(Bytes(Reply(0x10)), kFirst + 2 * kTurn);
  Poller.Tick(T0 + 60s);
  // The last two waited for the replies after them; the unit fell silent, so they go on, before
  // the count, which is later than they are and counts them.
  EXPECT_EQ(Tape.Lines,
            (std::vector<std::string>{"block 00 01A0 @13000", "block 08 09A1 @76000",
                                      "block 10 11A2 @89000", "count 3", "lost @60000000"}));
}

// A unit on a 9600-baud line in simulated time, and what disturbs it. A request reaches the unit
// four byte times after it is written; the unit answers after Delay, one byte time a byte on a
// line that carries one byte at a time, the bytes handed over one by one or, as a UART with a
// FIFO or a USB adapter does, the whole reply (or the whole piece) at its last byte's time.
struct TLineCase {
  const char* Name;
  unsigned ReplySize = 8;       // a stray byte ahead of a reply of 8 makes 9
  unsigned DoubleEvery = 0;     // every Nth reply is sent twice
  unsigned LateEvery = 0;       // every Nth reply comes 1600 ms late, after the watchdog
  unsigned NoiseBursts = 0;     // bursts of 1 to 600 bytes at random times, per minute
  bool Whole = false;           // replies and bursts handed over whole
  std::size_t MinBlocks = 4000; // of about 4600 a minute on a clean line
  unsigned WrongLength = 0;     // the length that the discards must name, if any
  unsigned Piece = 0;           // answers sent in pieces of this many bytes, kPieceGap apart
  unsigned GarbageEvery = 0;    // every Nth answer is 1 to 24 random bytes instead of the block
  unsigned StretchEvery = 0;    // every Nth answer's pieces come kStretchedGap apart
};

// Between the pieces of an answer, as an adapter that hands bytes over in small packets; longer
// than a reply may take, when the unit's host is held up between them.
constexpr std::chrono::milliseconds kPieceGap{10};
constexpr std::chrono::milliseconds kStretchedGap{230};

void PrintTo(const TLineCase& c, std::ostream* out)
{
  *out << c.Name;
}

class TLineTest : public ::testing::TestWithParam<TLineCase> {
protected:
  using TTime = std::chrono::nanoseconds; // since T0
  static constexpr TTime kByte{10'000'000'000LL / 9600};

  // scheduled: the port is read when the poller asks, as the engine does; else every arrival
  // is read as it comes.
  // Returns how many times the port was read with bytes in it.
  std::size_t Run(TTime length, bool scheduled)
  {
    std::size_t reads = 0;
    const TLineCase& c = GetParam();
    std::mt19937 random(7);
    Trace::TPoller poller(
        Tape, [&](const Protocol::TRequest& request) { Answer(c, request[3], random); }, T0);
    for (unsigned i = 0; i < c.NoiseBursts * length / std::chrono::minutes(1); ++i) {
      TTime at = std::chrono::milliseconds(random() % (length / 1ms));
      const unsigned count = 1 + random() % 600;
      for (unsigned k = 0; k < count; ++k)
        Arrivals.emplace(c.Whole ? at + count* kByte : at += kByte,
                         static_cast<std::uint8_t>(random()));
    }
    const auto since = [this](TClock::time_point time) {
      return std::chrono::duration_cast<TTime>(time - T0);
    };
    poller.Start(T0);
    while (true) {
      const bool watching = !scheduled || poller.ReadAt() == TClock::time_point::min();
      TTime now = since(poller.NextDue());
      if (!watching)
        now = std::min(now, since(poller.ReadAt()));
      else if (!Arrivals.empty())
        now = std::min(now, Arrivals.begin()->first);
      if (now >= length)
        break;
      Now = now;
      const TClock::time_point at = T0 + std::chrono::duration_cast<TClock::duration>(now);
      if (!watching || (!Arrivals.empty() && Arrivals.begin()->first <= now)) {
        // What the line has brought by the time the trace reads it, in one piece.
        std::vector<std::uint8_t> bytes;
        while (!Arrivals.empty() && Arrivals.begin()->first <= now) {
          bytes.push_back(Arrivals.begin()->second);
          Arrivals.erase(Arrivals.begin());
        }
        if (!bytes.empty()) {
          poller.Arrival(bytes.data(), bytes.size(), at);
          ++reads;
        }
        poller.Read(at);
      }
      if (at >= poller.NextDue())
        poller.Tick(at);
    }
    poller.Finish(T0 + length);
    return reads;
  }

  void Check(const TLineCase& c, bool scheduled);

  void Answer(const TLineCase& c, std::uint8_t offset, std::mt19937& random)
  {
    ++Replies;
    TTime start = Now + 4 * kByte;
    if (c.LateEvery != 0 && Replies % c.LateEvery == 0)
      start += 1600ms;
    const unsigned copies = c.DoubleEvery != 0 && Replies % c.DoubleEvery == 0 ? 2 : 1;
    std::vector<std::uint8_t> reply;
    const bool garbage = c.GarbageEvery != 0 && Replies % c.GarbageEvery == 0;
    if (garbage)
      reply.resize(1 + random() % 24);
    for (std::uint8_t& byte : reply)
      byte = static_cast<std::uint8_t>(random());
    for (unsigned copy = 0; copy < copies && !garbage; ++copy) {
      for (unsigned k = 8; k < c.ReplySize; ++k)
        reply.push_back(static_cast<std::uint8_t>(random()));
      const TBlock block = Reply(offset);
      reply.insert(reply.end(), block.begin(), block.end());
      if (c.ReplySize < 8)
        reply.resize(reply.size() - (8 - c.ReplySize));
    }
    start = std::max(start, LineFree);
    const std::size_t piece = c.Piece != 0 ? c.Piece : reply.size();
    const TTime gap =
        c.StretchEvery != 0 && Replies % c.StretchEvery == 0 ? kStretchedGap : kPieceGap;
    for (std::size_t k = 0; k < reply.size(); ++k) {
      const std::size_t end = c.Whole ? std::min(reply.size(), (k / piece + 1) * piece) : k + 1;
      Arrivals.emplace(ByteTime(start, end, gap), reply[k]);
    }
    LineFree = ByteTime(start, reply.size(), gap);
  }
  // When the nth byte of an answer begun at start is in, with the pauses between its pieces.
  TTime ByteTime(TTime start, std::size_t n, TTime gap) const
  {
    const TLineCase& c = GetParam();
    const long pauses = c.Piece != 0 && n != 0 ? static_cast<long>((n - 1) / c.Piece) : 0;
    return start + static_cast<long>(n) * kByte + pauses * gap;
  }

  TClock::time_point T0 = TClock::time_point{} + 1h;
  TTape Tape;
  std::multimap<TTime, std::uint8_t> Arrivals;
  TTime Now{0};
  TTime LineFree{0};
  unsigned Replies = 0;
};

TEST_P(TLineTest, NoBlockGoesOnUnderAnotherOffsetAndEveryDiscardIsCounted)
{
  const TLineCase& c = GetParam();
  for (const bool scheduled : {false, true}) {
    SCOPED_TRACE(scheduled ? "read when the poller asks" : "read as bytes come");
    Tape = TTape{};
    Arrivals.clear();
    Now = LineFree = TTime{0};
    Replies = 0;
    Check(c, scheduled);
  }
}

void TLineTest::Check(const TLineCase& c, bool scheduled)
{
  const std::size_t reads = Run(60s, scheduled);
  std::size_t blocks = 0;
  std::size_t losses = 0;
  std::uint64_t discarded = 0;
  for (const std::string& line : Tape.Lines) {
    if (line.starts_with("lost"))
      ++losses;
    if (line.starts_with("discards")) {
      unsigned long outOfStep = 0, wrongLength = 0, bytes = 0;
      std::sscanf(line.c_str(), "discards %lu %lu of %lu", &outOfStep, &wrongLength, &bytes);
      discarded += outOfStep + wrongLength;
      if (wrongLength != 0 && c.WrongLength != 0) {
        EXPECT_EQ(bytes, c.WrongLength) << line;
      }
    }
    if (!line.starts_with("block"))
      continue;
    ++blocks;
    const unsigned offset = std::stoul(line.substr(6, 2), nullptr, 16);
    const TBlock expected = Reply(static_cast<std::uint8_t>(offset));
    char bytes[8];
    std::snprintf(bytes, sizeof bytes, "%02X%02X", expected[0], expected[7]);
    ASSERT_EQ(line.substr(9, 4), bytes) << line;
  }
  EXPECT_GE(blocks, c.MinBlocks);
  EXPECT_TRUE(Tape.InOrder);
  const bool clean = c.ReplySize == 8 && c.DoubleEvery == 0 && c.LateEvery == 0 &&
                     c.NoiseBursts == 0 && c.GarbageEvery == 0 && c.StretchEvery == 0;
  EXPECT_EQ(discarded == 0, clean) << discarded << " discarded";
  // Read when the poller asks, a clean reply takes one read, or two when it comes byte by byte.
  if (clean && scheduled) {
    EXPECT_LE(reads, (c.Whole ? 1 : 2) * blocks + 10);
  }
  // A unit that answers, however wrongly, is not silent.
  if (c.LateEvery != 1) {
    EXPECT_LE(losses, c.LateEvery == 0 ? 0u : 60'000u / 13 / c.LateEvery + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TLineTest,
    ::testing::Values(TLineCase{"Clean"}, TLineCase{"CleanWhole", 8, 0, 0, 0, true},
                      TLineCase{"NoiseBursts", 8, 0, 0, 240, false, 500},
                      TLineCase{"NoiseBurstsWhole", 8, 0, 0, 240, true, 500},
                      TLineCase{"ADoubledReply", 8, 200, 0, 0, false, 3500},
                      TLineCase{"EveryReplyDoubled", 8, 1, 0, 0, false, 0, 16},
                      TLineCase{"ALateReply", 8, 0, 150, 0, false, 2000},
                      TLineCase{"ALateReplyWhole", 8, 0, 150, 0, true, 2000},
                      TLineCase{"EveryReplyLate", 8, 0, 1, 0, false, 0},
                      TLineCase{"RepliesOfNineBytes", 9, 0, 0, 0, false, 0, 9},
                      TLineCase{"RepliesOfSevenBytes", 7, 0, 0, 0, false, 0, 7},
                      // A longer answer whose end comes a pause after the 8th byte, once the next
                      // request is out: taken for the start of the next reply, it shifts every
                      // reply after it by the same pause. Of about 1200 blocks a minute: a reply
                      // takes 33 ms, the quiet that shows its end 16 ms.
                      TLineCase{.Name = "GarbageInPiecesOfThree",
                                .MinBlocks = 1000,
                                .Piece = 3,
                                .GarbageEvery = 89},
                      TLineCase{.Name = "GarbageInPiecesOfFourWhole",
                                .Whole = true,
                                .MinBlocks = 1000,
                                .Piece = 4,
                                .GarbageEvery = 89},
                      // Halves of a reply further apart than a reply may take: the first half is
                      // an answer too short, the second must not begin the next one. Always so,
                      // nothing can be followed; now and then, the rest is.
                      TLineCase{.Name = "HalvesFarApart",
                                .MinBlocks = 0,
                                .WrongLength = 4,
                                .Piece = 4,
                                .StretchEvery = 1},
                      TLineCase{.Name = "HalvesFarApartNowAndThen",
                                .MinBlocks = 1000,
                                .WrongLength = 4,
                                .Piece = 4,
                                .StretchEvery = 40}),
    [](const auto& info) { return std::string(info.param.Name); });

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
    ::testing::Values(
        TConfirmCase{"OneReadingIsNotEnoughAtFirst", {Codes(0x09)}, false, {}},
        TConfirmCase{"TwoEqualReadingsStartAtTheFirst",
                     {Codes(0x09), Codes(0x09)},
                     false,
                     {"block 00 0999 @0"}},
        TConfirmCase{"AGlitchOfOneCodeShowsAndGoes",
                     {Codes(0x09), Codes(0x09), Codes(0x01), Codes(0x09)},
                     false,
                     {"block 00 0999 @0", "block 00 0199 @20000", "block 00 0999 @30000"}},
        TConfirmCase{"ALoneGarbageBlockChangesNothing",
                     {Codes(0x09), Codes(0x09), Codes(0x5A, 0x3C), Codes(0x09), Codes(0x09)},
                     false,
                     {"block 00 0999 @0"}},
        TConfirmCase{"ManyCodesAtOnceCountFromTheFirstOfTwoReadings",
                     {Codes(0x09), Codes(0x09), Codes(0x11, 0x11), Codes(0x11, 0x11)},
                     false,
                     {"block 00 0999 @0", "block 00 1111 @20000"}},
        TConfirmCase{"OfManyChangedCodesOnlyThoseReadTwiceCount",
                     {Codes(0x09), Codes(0x09), Codes(0x11, 0x11), Codes(0x19, 0x44)},
                     false,
                     {"block 00 0999 @0", "block 00 1999 @20000"}},
        // On a block of equal bytes, a stray byte ahead of the reply that the framing missed
        // changes the first byte only: a change of two codes that would pass at once.
        TConfirmCase{"AnIdleBlockShiftedByAStrayByteChangesNothing",
                     {Codes(0x99), Codes(0x99), Codes(0x42), Codes(0x99)},
                     false,
                     {"block 00 9999 @0"}},
        TConfirmCase{"AChangeInTheFirstByteOfAnIdleBlockCountsFromItsFirstReading",
                     {Codes(0x99), Codes(0x99), Codes(0x19), Codes(0x19)},
                     false,
                     {"block 00 9999 @0", "block 00 1999 @20000"}},
        TConfirmCase{"AChangeAcrossASilenceDatesFromTheReadingAfterIt",
                     {Codes(0x09), Codes(0x09), Codes(0x11, 0x11), Codes(0x11, 0x11)},
                     true,
                     {"block 00 0999 @0", "block 00 1111 @30000"}}),
    [](const auto& info) { return std::string(info.param.Name); });

std::vector<std::string> BlocksAndDiscards(const TTape& tape)
{
  std::vector<std::string> lines;
  for (const std::string& line : tape.Lines)
    if (line.starts_with("block") || line.starts_with("discards"))
      lines.push_back(line);
  return lines;
}

// A change of many codes waits for its offset's next reading while another offset's change of one
// code comes: the first goes on dated from its own reading and the second waits behind it, so
// every sink gets the blocks in time order and each change at the time it was first read (an
// acknowledgement passed before the seizure it answers makes the call a wrong one).
TEST(TConfirmerOrderTest, AChangeReadTwiceKeepsItsTimeAndTheBlocksAfterItWait)
{
  TTape tape;
  Trace::TConfirmer confirmer(tape);
  for (std::uint8_t offset : {std::uint8_t{0x00}, std::uint8_t{0x08}})
    for (std::int64_t us : {0, 1000})
      confirmer.Block({us + offset, offset, Codes(0x09)});
  confirmer.Block({20000, 0x00, Codes(0x11, 0x11)});
  confirmer.Block({25000, 0x08, Codes(0x01)});
  EXPECT_EQ(BlocksAndDiscards(tape),
            (std::vector<std::string>{"block 00 0999 @0", "block 08 0999 @8"}));
  confirmer.Block({30000, 0x00, Codes(0x11, 0x11)});
  EXPECT_EQ(BlocksAndDiscards(tape),
            (std::vector<std::string>{"block 00 0999 @0", "block 08 0999 @8",
                                      "block 00 1111 @20000", "block 08 0199 @25000"}));
}

// Offsets 00 and 08 hold different blocks; 08 is read with 00's codes (a request's offset garbled
// to 00): a change of two codes, which would pass at once as a glitch.
TEST(TConfirmerOrderTest, AReadingWithAnotherOffsetsCodesGoesOnOnlyWhenReadAgain)
{
  TTape tape;
  Trace::TConfirmer confirmer(tape);
  const TBlock at00 = Codes(0x0B);
  const TBlock at08 = Codes(0x99);
  std::int64_t us = 0;
  const auto read = [&](std::uint8_t offset, const TBlock& bytes) {
    confirmer.Block({us, offset, bytes});
    us += 10000;
  };
  for (int i = 0; i < 2; ++i) {
    read(0x00, at00);
    read(0x08, at08);
  }
  read(0x00, at00);
  read(0x08, at00); // misdirected, @50000
  read(0x00, at00);
  read(0x08, at08);
  read(0x00, at00);
  read(0x08, at00); // the line changed: 08 now holds what 00 holds, @90000
  read(0x00, at00);
  read(0x08, at00);
  confirmer.Finish();
  EXPECT_EQ(BlocksAndDiscards(tape),
            (std::vector<std::string>{"block 00 0B99 @0", "block 08 9999 @10000",
                                      "discards 1 0 of 0 @70000", "block 08 0B99 @90000"}));
  EXPECT_EQ(confirmer.Unplaced(), 1u);
}

} // namespace

// The link shows as up only while readings are confirmed: not for a first reading alone, and no
// longer once the unit fell silent, until a reading after the silence matches what is known.
TEST(TConfirmerLinkTest, FollowsOnlyWhileReadingsAreConfirmed)
{
  TTape tape;
  Trace::TConfirmer confirmer(tape);
  const TBlock idle = Codes(0x0B);
  confirmer.Block({0, 0x00, idle});
  EXPECT_FALSE(confirmer.Following());
  confirmer.Block({10000, 0x00, idle});
  EXPECT_TRUE(confirmer.Following());
  confirmer.Link({20000, Recording::TLinkEvent::UnitFault, "the unit does not answer block 08"});
  EXPECT_TRUE(confirmer.Following());
  confirmer.Link({1520000, Recording::TLinkEvent::Lost, {}});
  EXPECT_FALSE(confirmer.Following());
  confirmer.Link({1530000, Recording::TLinkEvent::Regained, {}});
  EXPECT_FALSE(confirmer.Following());
  confirmer.Block({1540000, 0x00, idle});
  EXPECT_TRUE(confirmer.Following());
}
