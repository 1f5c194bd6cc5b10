// Every conversion of a moment (microseconds since 1970 UTC) to text and back, and the clock
// times of a local day, which daylight saving makes 23 or 25 hours long on two days a year.
// Local time is the process's time zone (TZ).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Time {

inline constexpr std::int64_t kSecondUs = 1'000'000;
inline constexpr std::int64_t kDayUs = 86'400 * kSecondUs;

// The wall clock now, in microseconds since the epoch.
std::int64_t NowUnixUs();

// A moment on the calendar: local with its offset from UTC, or UTC with offset 0.
struct TCivil {
  int Year = 1970;
  int Month = 1; // 1-12
  int Day = 1;   // 1-31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Micros = 0;
  int OffsetSeconds = 0; // east of UTC
};

TCivil Local(std::int64_t unixUs);
TCivil Utc(std::int64_t unixUs);

// 2026-12-15T10:01:23.456+02:00: local, to the millisecond, with the offset (the log's form).
std::string LocalIso(std::int64_t unixUs);
// 2026-12-15, the local date.
std::string LocalDate(std::int64_t unixUs);
// 10:01:23.456, the local time of day.
std::string LocalClock(std::int64_t unixUs);
// 10:01:23.456 from microseconds since midnight.
std::string ClockText(std::int64_t ofDayUs);
// 2026-12-15 08:01:23.456789+00: UTC to the microsecond, as PostgreSQL's timestamptz reads it.
std::string UtcTimestamp(std::int64_t unixUs);
// 20261215T080123Z: UTC to the second, for file names.
std::string UtcStamp(std::int64_t unixUs);

// Seconds east of UTC in force at that moment.
int LocalOffsetSeconds(std::int64_t unixUs);
// Microseconds since the local midnight of the day that unixUs falls on.
std::int64_t LocalTimeOfDayUs(std::int64_t unixUs);
// The moment of the local clock time ofDayUs on the day that dayUnixUs falls on; a clock time
// that daylight saving skips is taken as the moment it would have been.
std::int64_t LocalAtUs(std::int64_t dayUnixUs, std::int64_t ofDayUs);
// The local midnight that begins the day of unixUs, and the one that ends it.
std::int64_t LocalMidnightUs(std::int64_t unixUs);
std::int64_t NextLocalMidnightUs(std::int64_t unixUs);
// The first moment at or after notBeforeUnixUs at which the local clock shows ofDayUs.
std::int64_t FirstAtOrAfterUs(std::int64_t ofDayUs, std::int64_t notBeforeUnixUs);

// What --from and --to take: a time of day (local, its day given by the first moment it can
// mean) or a date and time.
struct TTimeBound {
  bool TimeOfDay = true;
  std::int64_t Us = 0; // since midnight, or since 1970 UTC
};

// "HH:MM[:SS[.mmm]]", or the same after "YYYY-MM-DD" and "T" or a space, local time; or either
// with the offset from UTC that the log writes ("Z", "+01:00"): the programs' own timestamps. A
// time of day in another zone is taken at today's offset. None when malformed.
std::optional<TTimeBound> ParseTimeBound(std::string_view text);
// The same without the offset.
std::optional<TTimeBound> ParseLocalTimeBound(std::string_view text);
// A bound as the log writes times: 10:00:00.000, or the date and time with the offset.
std::string BoundText(const TTimeBound& bound);

// The one meaning of a window given by --from and --to, in moments: a time of day in from is its
// first moment at or after startUnixUs (the start of the first session), in to its first moment
// after from (or the start), so that 22:00 to 06:00 runs across midnight and 12:00 to 12:00 is
// a day.
struct TWindow {
  std::optional<std::int64_t> FromUs; // the first moment inside
  std::optional<std::int64_t> ToUs;   // the first moment no longer inside

  bool Contains(std::int64_t unixUs) const;
  // How much of the time from fromUnixUs to toUnixUs lies inside.
  std::int64_t OverlapUs(std::int64_t fromUnixUs, std::int64_t toUnixUs) const;
};
TWindow Anchor(const std::optional<TTimeBound>& from, const std::optional<TTimeBound>& to,
               std::int64_t startUnixUs);

} // namespace Time
