#include "unit/Traffic.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

namespace {

using namespace std::chrono_literals;

// A timeslot as a pair of line signals: forward (from the side that seized) and backward.
using TPair = std::pair<std::uint8_t, std::uint8_t>;

const TPair kIdle{R2::kIdle, R2::kIdle};
const TPair kSeized{R2::kSeized, R2::kIdle};
const TPair kAcknowledged{R2::kSeized, R2::kAcknowledged}; // also clear-back
const TPair kAnswered{R2::kSeized, R2::kAnswered};
const TPair kClearedAfterAnswer{R2::kIdle, R2::kAnswered};
const TPair kClearedUnanswered{R2::kIdle, R2::kAcknowledged}; // also blocked

// Q.421 as the scenario follows it: a seizure that is never acknowledged fails, and a channel
// may be blocked (backward 1 1 with forward idle).
const std::map<TPair, std::set<TPair>> kNext = {
    {kIdle, {kSeized, kClearedUnanswered}},
    {kSeized, {kAcknowledged, kIdle}},
    {kAcknowledged, {kAnswered, kClearedUnanswered}},
    {kAnswered, {kAcknowledged, kClearedAfterAnswer}},
    {kClearedAfterAnswer, {kIdle}},
    {kClearedUnanswered, {kIdle}},
};

struct TTimeslot {
  bool FarEndSeized = false;
  TPair Pair = kIdle;
};

TPair AsSeen(const TSignalling& state, unsigned timeslot, bool farEndSeized)
{
  const std::uint8_t receive = state.Receive[timeslot];
  const std::uint8_t transmit = state.Transmit[timeslot];
  return farEndSeized ? TPair{receive, transmit} : TPair{transmit, receive};
}

// Every change of every code over two simulated hours, including the calls under way at start.
TEST(Traffic, CallsFollowR2LineSignallingInBothDirections)
{
  const TTime start{};
  TTraffic traffic(7, start);
  std::array<TTimeslot, 32> timeslots;
  std::set<TPair> seen;
  std::set<bool> seizingSides;

  TSignalling state = traffic.At(start);
  for (unsigned ts = 1; ts < 32; ++ts) {
    if (ts == 16)
      continue;
    const bool farEnd = state.Receive[ts] == R2::kSeized;
    timeslots[ts] = {farEnd, AsSeen(state, ts, farEnd)};
    ASSERT_TRUE(timeslots[ts].Pair == kIdle || timeslots[ts].Pair == kAnswered) << ts;
  }

  while (traffic.NextChange() < start + 2h) {
    state = traffic.At(traffic.NextChange());
    for (unsigned ts = 0; ts < 32; ++ts) {
      SCOPED_TRACE(testing::Message() << "timeslot " << ts);
      EXPECT_EQ(state.Receive[ts] & 0b0011, ts == 0 ? 0 : ts == 16 ? 0b11 : 0b01);
      EXPECT_EQ(state.Transmit[ts] & 0b0011, state.Receive[ts] & 0b0011);
      if (ts == 0 || ts == 16) {
        EXPECT_EQ(state.Receive[ts], ts == 0 ? kMultiframeAlignment : kSpareAndAlarmBits);
        EXPECT_EQ(state.Transmit[ts], state.Receive[ts]);
        continue;
      }
      TTimeslot& slot = timeslots[ts];
      if (slot.Pair == kIdle) {
        // The forward side is the one that seizes, or the one that a blocking side faces.
        const TPair receiveForward = AsSeen(state, ts, true);
        slot.FarEndSeized = receiveForward == kSeized || receiveForward == kClearedUnanswered;
      }
      const TPair pair = AsSeen(state, ts, slot.FarEndSeized);
      if (pair == slot.Pair)
        continue;
      ASSERT_TRUE(kNext.at(slot.Pair).contains(pair))
          << "from " << int(slot.Pair.first) << "/" << int(slot.Pair.second) << " to "
          << int(pair.first) << "/" << int(pair.second);
      if (pair == kSeized)
        seizingSides.insert(slot.FarEndSeized);
      slot.Pair = pair;
      seen.insert(pair);
    }
  }
  EXPECT_EQ(seen.size(), kNext.size());
  EXPECT_EQ(seizingSides.size(), 2u);
}

TEST(Traffic, StateDependsOnTimeAndSeedOnly)
{
  const TTime start{};
  TTraffic often(3, start);
  TTraffic seldom(3, start);
  TTraffic other(4, start);
  bool differs = false;
  for (auto t = 0ms; t < 10min; t += 10ms) {
    const TSignalling& state = often.At(start + t);
    if (t % 7s == 0ms) {
      ASSERT_EQ(seldom.At(start + t), state) << t.count() << " ms";
      differs = differs || other.At(start + t) != state;
    }
  }
  EXPECT_TRUE(differs);
}

} // namespace
