#include "time/Time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

constexpr std::int64_t kHourUs = 3'600'000'000LL;
constexpr std::int64_t kDec15Us = 1'797'292'800'000'000LL; // 2026-12-15T00:00Z
constexpr std::int64_t kMar29Us = 1'774'742'400'000'000LL; // 2026-03-29T00:00Z: summer time begins
constexpr std::int64_t kOct25Us = 1'792'886'400'000'000LL; // 2026-10-25T00:00Z: summer time ends

// Central European time with its summer time, spelt out so that no zone database is needed.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

void Zone(const char* tz)
{
  ::setenv("TZ", tz, 1);
  ::tzset();
}

class TimeTest : public ::testing::Test {
protected:
  void SetUp() override { Zone("UTC"); }
  void TearDown() override { Zone("UTC"); }
};

TEST_F(TimeTest, MomentsAreWrittenOnTheLocalCalendarWithTheirOffset)
{
  struct TCase {
    const char* Zone;
    std::int64_t UnixUs;
    const char* Iso;
  };
  const TCase cases[] = {
      {"UTC", kDec15Us, "2026-12-15T00:00:00.000+00:00"},
      {"UTC", kDec15Us - 1, "2026-12-14T23:59:59.999+00:00"},
      // Before 1970 the fraction still counts forward from a whole second.
      {"UTC", -1, "1969-12-31T23:59:59.999+00:00"},
      {"UTC", -86'400'000'000LL - 500'000, "1969-12-30T23:59:59.500+00:00"},
      {kBerlin, kMar29Us + kHourUs - 1'000'000, "2026-03-29T01:59:59.000+01:00"},
      {kBerlin, kMar29Us + kHourUs, "2026-03-29T03:00:00.000+02:00"},
      // The hour that the end of summer time repeats, once in each offset.
      {kBerlin, kOct25Us + 30 * 60'000'000LL, "2026-10-25T02:30:00.000+02:00"},
      {kBerlin, kOct25Us + 90 * 60'000'000LL, "2026-10-25T02:30:00.000+01:00"},
      {"EST5EDT,M3.2.0,M11.1.0", kDec15Us, "2026-12-14T19:00:00.000-05:00"},
      {"IST-5:30", kDec15Us, "2026-12-15T05:30:00.000+05:30"},
  };
  for (const TCase& c : cases) {
    Zone(c.Zone);
    EXPECT_EQ(Time::LocalIso(c.UnixUs), c.Iso) << c.Zone << ' ' << c.UnixUs;
    const std::string iso = c.Iso;
    EXPECT_EQ(Time::LocalDate(c.UnixUs), iso.substr(0, 10));
    EXPECT_EQ(Time::LocalClock(c.UnixUs), iso.substr(11, 12));
  }
}

TEST_F(TimeTest, UtcTextsForTheDatabaseAndFileNames)
{
  EXPECT_EQ(Time::UtcTimestamp(kDec15Us + 8 * kHourUs + 123'456), "2026-12-15 08:00:00.123456+00");
  EXPECT_EQ(Time::UtcTimestamp(-1), "1969-12-31 23:59:59.999999+00");
  EXPECT_EQ(Time::UtcStamp(kDec15Us + 8 * kHourUs + 61'999'999), "20261215T080101Z");
  Zone(kBerlin); // the zone does not enter either
  EXPECT_EQ(Time::UtcStamp(kDec15Us), "20261215T000000Z");
}

TEST_F(TimeTest, ALocalDayIsTwentyThreeOrTwentyFiveHoursWhenTheClockChanges)
{
  Zone(kBerlin);
  struct TCase {
    std::int64_t NoonUs;
    std::int64_t LengthUs;
  };
  for (const TCase& c :
       {TCase{kMar29Us + 11 * kHourUs, 23 * kHourUs}, TCase{kOct25Us + 11 * kHourUs, 25 * kHourUs},
        TCase{kDec15Us + 11 * kHourUs, 24 * kHourUs}}) {
    const std::int64_t midnight = Time::LocalMidnightUs(c.NoonUs);
    EXPECT_EQ(Time::LocalTimeOfDayUs(midnight), 0);
    EXPECT_EQ(Time::NextLocalMidnightUs(c.NoonUs) - midnight, c.LengthUs)
        << Time::LocalIso(c.NoonUs);
    // A midnight belongs to the day it begins.
    EXPECT_EQ(Time::LocalMidnightUs(midnight), midnight);
    EXPECT_EQ(Time::NextLocalMidnightUs(midnight), midnight + c.LengthUs);
  }
  // 12:00 on the short day is 12:00 by the clock, eleven hours after its midnight, not twelve.
  EXPECT_EQ(Time::LocalAtUs(kMar29Us + 11 * kHourUs, 12 * kHourUs) -
                Time::LocalMidnightUs(kMar29Us + 11 * kHourUs),
            11 * kHourUs);
}

struct TBoundCase {
  const char* Text;
  bool Valid;
  bool TimeOfDay = true;
  std::int64_t Us = 0;
};

TEST_F(TimeTest, ReadsTimesOfDayAndDateTimes)
{
  constexpr std::int64_t kMorningUs = kDec15Us + 34'215'250'000LL; // 09:30:15.250
  const TBoundCase cases[] = {
      {"09:30", true, true, 34'200'000'000LL},
      {"09:30:15.250", true, true, 34'215'250'000LL},
      {"00:00", true, true, 0},
      {"2026-12-15T09:30:15.250", true, false, kMorningUs},
      {"2026-12-15 09:30:15.250", true, false, kMorningUs},
      // The log's own timestamps, with their offset from UTC.
      {"2026-12-15T09:30:15.250+00:00", true, false, kMorningUs},
      {"2026-12-15T10:30:15.250+01:00", true, false, kMorningUs},
      {"2026-12-15T04:30:15.250-05:00", true, false, kMorningUs},
      {"2026-12-15T09:30:15.250Z", true, false, kMorningUs},
      {"09:30Z", true, true, 34'200'000'000LL},
      {"11:30+02:00", true, true, 34'200'000'000LL},
      // The last second before 1970 is a moment like any other.
      {"1969-12-31T23:59:59", true, false, -1'000'000},
      {"1969-12-31T23:59:59.999Z", true, false, -1000},
      {"09:30+2:00", false},
      {"09:30+25:00", false},
      {"24:00", false},
      {"9:30", false},
      {"09:30:15.25", false},
      {"09:30x", false},
      {"2026-02-31T10:00", false},
      {"2026-13-01T10:00", false},
      {"", false},
  };
  for (const TBoundCase& c : cases) {
    const std::optional<Time::TTimeBound> bound = Time::ParseTimeBound(c.Text);
    ASSERT_EQ(bound.has_value(), c.Valid) << c.Text;
    if (bound) {
      EXPECT_EQ(bound->TimeOfDay, c.TimeOfDay) << c.Text;
      EXPECT_EQ(bound->Us, c.Us) << c.Text;
    }
  }
  EXPECT_EQ(Time::BoundText(*Time::ParseTimeBound("09:30:15.250")), "09:30:15.250");
  EXPECT_EQ(Time::BoundText(*Time::ParseTimeBound("2026-12-15T09:30Z")),
            "2026-12-15T09:30:00.000+00:00");
}

// One window for every output: a time of day is its first moment at or after the start, --to
// its first moment after --from (or the start), on the calendar.
TEST_F(TimeTest, AWindowIsAnchoredAtTheStartOfTheLine)
{
  struct TCase {
    const char* Zone;
    const char* From;
    const char* To;
    std::int64_t StartUs;
    std::optional<std::int64_t> FromUs;
    std::optional<std::int64_t> ToUs;
  };
  const std::int64_t ten = kDec15Us + 10 * kHourUs;
  const TCase cases[] = {
      // A day-long recording from 10:00 up to 10:01: its first minute, not the next morning too.
      {"UTC", "", "10:01", ten, std::nullopt, ten + 60'000'000},
      {"UTC", "10:00", "", ten, ten, std::nullopt},
      {"UTC", "09:00", "", ten, ten + 23 * kHourUs, std::nullopt},
      {"UTC", "22:00", "06:00", ten, ten + 12 * kHourUs, ten + 20 * kHourUs},
      {"UTC", "2026-12-15T02:00", "04:00", ten, kDec15Us + 2 * kHourUs, kDec15Us + 4 * kHourUs},
      {"UTC", "11:00", "2026-12-16T00:00", ten, ten + kHourUs, kDec15Us + 24 * kHourUs},
      // From noon before the short day to noon on it: 23 hours.
      {kBerlin, "12:00", "12:00", kMar29Us - 13 * kHourUs, kMar29Us - 13 * kHourUs,
       kMar29Us + 10 * kHourUs},
      {kBerlin, "", "12:00", kMar29Us - 12 * kHourUs, std::nullopt, kMar29Us + 10 * kHourUs},
  };
  for (const TCase& c : cases) {
    Zone(c.Zone);
    const auto bound = [](const char* text) {
      return *text ? Time::ParseTimeBound(text) : std::nullopt;
    };
    const Time::TWindow window = Time::Anchor(bound(c.From), bound(c.To), c.StartUs);
    EXPECT_EQ(window.FromUs, c.FromUs) << c.From << " to " << c.To;
    EXPECT_EQ(window.ToUs, c.ToUs) << c.From << " to " << c.To;
  }
}

TEST_F(TimeTest, TheOverlapOfATimeWithAWindow)
{
  const Time::TWindow window{kDec15Us + 2 * kHourUs, kDec15Us + 3 * kHourUs};
  EXPECT_EQ(window.OverlapUs(kDec15Us + kHourUs, kDec15Us + 5 * kHourUs), kHourUs);
  EXPECT_EQ(window.OverlapUs(kDec15Us + 4 * kHourUs, kDec15Us + 5 * kHourUs), 0);
  EXPECT_EQ(Time::TWindow{}.OverlapUs(kDec15Us, kDec15Us + kHourUs), kHourUs);
  EXPECT_TRUE(window.Contains(kDec15Us + 2 * kHourUs));
  EXPECT_FALSE(window.Contains(kDec15Us + 3 * kHourUs));
}

} // namespace
