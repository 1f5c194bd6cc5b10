// The simulator's traffic over a few hours, sampled as the poll cycle samples the unit (block k of
// each 50 ms cycle at k * 12.5 ms), must decode into the calls that the simulator made.
#include "analysis/Analyser.h"
#include "unit/Traffic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

using namespace Analysis;
using namespace std::chrono_literals;

// The loop steps by a quarter of this, 12'500 us, and the comparisons allow one whole cycle of
// lag, since a change of code can wait up to that long for the next sample of its block.
constexpr std::int64_t kCycleUs = 50'000;

class TCollector : public TSink {
public:
  void Anomaly(const TAnomalyEvent& event) override { Anomalies.push_back(event); }
  void CallEnded(const TCallRecord& call) override { Calls.push_back(call); }

  std::vector<TAnomalyEvent> Anomalies;
  std::vector<TCallRecord> Calls;
};

// Variant is "itu" for the built-in table, else the stem of a .toml file in the variants folder. A
// GlitchEvery of 0 ms means that the run must show no glitch at all.
struct TRun {
  const char* Name;
  const char* Variant;
  std::chrono::hours Length;
  std::chrono::milliseconds GlitchEvery;
  int PersistMs; // -1: the default
};

void PrintTo(const TRun& run, std::ostream* out)
{
  *out << run.Name;
}

// Two absent times agree, while a time present on one side alone is a mismatch. Otherwise they may
// differ by one cycle either way: 100'000 against 150'000 us passes, 150'001 does not.
bool Near(const std::optional<std::int64_t>& measured, const std::optional<std::int64_t>& truth)
{
  if (!measured || !truth)
    return measured.has_value() == truth.has_value();
  return std::llabs(*measured - *truth) <= kCycleUs;
}

std::string Show(const TCallRecord& call)
{
  return "timeslot " + std::to_string(call.Timeslot) + " " +
         std::string(DirectionName(call.Direction)) + " " + std::string(OutcomeName(call.Outcome)) +
         " at " + std::to_string(call.StartUs / 1000) + " ms";
}

class Truth : public testing::TestWithParam<TRun> {};

TEST_P(Truth, AnalysisFindsTheCallsTheSimulatorMade)
{
  const TRun& run = GetParam();
  const TVariant variant =
      std::string(run.Variant) == "itu"
          ? ItuVariant()
          : LoadVariant(SLOTWATCH_VARIANTS_DIR "/" + std::string(run.Variant) + ".toml");
  const TTime start{};
  std::vector<TCallRecord> truth;
  TTraffic traffic(11, start, {variant, run.GlitchEvery, [&](const TCallRecord& call) {
                                 truth.push_back(call);
                               }});
  TCollector decoded;
  TSettings settings;
  // 0 is a real setting here, so just the negative value keeps the default. 60 ms becomes 60'000
  // us.
  if (run.PersistMs >= 0)
    settings.PersistUs = run.PersistMs * 1000LL;
  TAnalyser analyser(variant, settings, decoded);

  const std::int64_t endUs = std::chrono::microseconds(run.Length).count();
  // Time and block number advance together, so blocks arrive in time order: k = 5 gives us =
  // 62'500 and offset index 1, the second block of the second cycle.
  for (std::int64_t us = 0, k = 0; us < endUs; us += kCycleUs / 4, ++k) {
    const std::uint8_t offset = Protocol::kBlockOffsets[k % 4];
    analyser.Block(us, offset, BlockAt(traffic.At(start + std::chrono::microseconds(us)), offset));
  }
  // Finish must come before decoded.Calls is read, as it tells the analyser where the observation
  // ends.
  analyser.Finish(endUs);

  // Calls that ended well before the end; the others are cut differently by the two sides.
  const auto ended = [&](const TCallRecord& call) {
    // A call without an end is dropped too. In a run of one hour, the end must lie before
    // 3'540'000'000 us, a minute short of the end.
    return call.EndUs && *call.EndUs < endUs - 60'000'000;
  };
  std::erase_if(truth, [&](const TCallRecord& call) { return !ended(call); });
  std::vector<TCallRecord> calls = decoded.Calls;
  std::erase_if(calls, [&](const TCallRecord& call) { return !ended(call); });
  // With few or no calls the loop below would pass without proving anything.
  ASSERT_GT(truth.size(), 100u);
  // The loop below looks up the made calls among the decoded ones, so a decoded call that nobody
  // made shows up in this count alone.
  EXPECT_EQ(calls.size(), truth.size());

  std::map<TOutcome, unsigned> outcomes;
  for (const TCallRecord& made : truth) {
    SCOPED_TRACE(Show(made));
    // The window is one-sided: sampling can see a seizure late but not before it happened. A call
    // made at 100'000 us matches a decoded start from 100'000 to 150'000 us on the same timeslot.
    const auto found = std::find_if(calls.begin(), calls.end(), [&](const TCallRecord& call) {
      return call.Timeslot == made.Timeslot && call.StartUs >= made.StartUs &&
             call.StartUs - made.StartUs <= kCycleUs;
    });
    // This must be fatal, because the next line dereferences the iterator.
    ASSERT_NE(found, calls.end());
    const TCallRecord& call = *found;
    EXPECT_EQ(call.Direction, made.Direction);
    EXPECT_EQ(call.Outcome, made.Outcome);
    EXPECT_EQ(call.ClearedBy, made.ClearedBy);
    EXPECT_EQ(call.MeteringPulses, made.MeteringPulses);
    EXPECT_TRUE(Near(call.AcknowledgeUs, made.AcknowledgeUs));
    EXPECT_TRUE(Near(call.AnswerUs, made.AnswerUs));
    EXPECT_TRUE(Near(call.ConversationUs, made.ConversationUs));
    EXPECT_TRUE(Near(call.EndUs, made.EndUs));
    std::vector<TAnomaly> anomalies = call.Anomalies;
    // Glitches are judged over the whole run at the end. What remains must equal the made list in
    // order as well as in content.
    std::erase(anomalies, TAnomaly::Glitch);
    EXPECT_EQ(anomalies, made.Anomalies);
    ++outcomes[made.Outcome];
  }
  // The simulated traffic has every kind of call its variant allows.
  EXPECT_GT(outcomes[TOutcome::Answered], 0u);
  EXPECT_GT(outcomes[TOutcome::Unanswered], 0u);
  // Comparing two truth values checks both directions: a variant without an acknowledge code must
  // yield no failed call, and one with it must yield at least one.
  EXPECT_EQ(outcomes[TOutcome::Failed] > 0, variant.Acknowledged.has_value());
  EXPECT_EQ(outcomes[TOutcome::Blocked] > 0, variant.Blocked.has_value());
  EXPECT_EQ(std::any_of(truth.begin(), truth.end(),
                        [](const TCallRecord& call) { return call.MeteringPulses > 0; }),
            variant.MeteringPulse.has_value());

  // Nothing but the failures that the simulator made on purpose, and the glitches.
  unsigned glitches = 0;
  // These events are not cut at the last minute as the calls are, so the whole run is checked.
  for (const TAnomalyEvent& anomaly : decoded.Anomalies) {
    glitches += anomaly.Kind == TAnomaly::Glitch;
    EXPECT_TRUE(anomaly.Kind == TAnomaly::Glitch || anomaly.Kind == TAnomaly::AcknowledgeTimeout)
        << "timeslot " << anomaly.Timeslot << " at " << anomaly.TimeUs / 1000
        << " ms: " << AnomalyName(anomaly.Kind) << ", " << anomaly.Detail;
  }
  EXPECT_EQ(glitches > 0, run.GlitchEvery > 0ms);
}

INSTANTIATE_TEST_SUITE_P(Table, Truth,
                         testing::Values(TRun{"ItuWithGlitches", "itu", 3h, 2000ms, 60},
                                         TRun{"ItuWithGlitchesByDefault", "itu", 1h, 2000ms, -1},
                                         TRun{"ItuByDefault", "itu", 1h, 0ms, -1},
                                         TRun{"SeizeAck00", "seize-ack-00", 1h, 0ms, 0},
                                         TRun{"BitAOnly", "bit-a-only", 1h, 0ms, 0}),
                         [](const testing::TestParamInfo<TRun>& info) {
                           // GoogleTest takes letters, digits and underscores in these names and
                           // wants them unique, so the variant's name with its hyphens would not
                           // do.
                           return std::string(info.param.Name);
                         });

} // namespace
