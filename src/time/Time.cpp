/*
 * Converts between Unix microseconds and calendar fields, text and user-typed time bounds.
 * Rendering splits a moment into whole seconds and a fraction, lets the C library turn the seconds
 * into calendar fields, and appends these digit by digit. Parsing goes the other way: a zone
 * suffix comes off first, the rest is read as local time, and the zone then corrects the result. A
 * bound without a date stays a time of day until Anchor ties it to a real moment. Nothing is kept
 * between calls; local results depend on the process's time zone.
 */
#include "time/Time.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace Time {

// Wall-clock time, which jumps when the system clock is set, so the difference of two readings is
// not a reliable duration.
std::int64_t NowUnixUs()
{
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// Whole seconds (rounded down, so that a moment before 1970 keeps a positive fraction) and the
// microseconds after them.
std::time_t Seconds(std::int64_t unixUs, int& micros)
{
  std::int64_t seconds = unixUs / kSecondUs;
  std::int64_t rest = unixUs % kSecondUs;
  // Division truncates towards zero, so a negative moment needs one second borrowed: -1 gives 0
  // and -1 at first, then second -1 with 999999 microseconds.
  if (rest < 0) {
    rest += kSecondUs;
    --seconds;
  }
  micros = static_cast<int>(rest);
  return static_cast<std::time_t>(seconds);
}

TCivil Civil(const std::tm& tm, int micros, int offsetSeconds)
{
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
          tm.tm_min,         tm.tm_sec,     micros,     offsetSeconds};
}

// value in width decimal digits, zero-padded: a log line is written for every change, and
// printf's parsing of its format would cost more than the rest of the line.
void AppendDigits(std::string& out, unsigned value, int width)
{
  // Ten characters hold the largest 32-bit value, 4294967295. Digits are filled in from the back,
  // since division yields the lowest one first.
  char text[10];
  char* const end = text + sizeof text;
  char* at = end;
  do {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && at != text);
  // Pads only: 7 in width 3 becomes 007, while a value longer than width is written whole.
  while (end - at < width && at != text)
    *--at = '0';
  out.append(at, end);
}

// A separator of 0 leaves the fields unseparated, as the compact stamp needs.
void AppendDate(std::string& out, const TCivil& civil, char separator = '-')
{
  AppendDigits(out, static_cast<unsigned>(civil.Year), 4);
  if (separator)
    out += separator;
  AppendDigits(out, static_cast<unsigned>(civil.Month), 2);
  if (separator)
    out += separator;
  AppendDigits(out, static_cast<unsigned>(civil.Day), 2);
}

void AppendClock(std::string& out, const TCivil& civil, char separator = ':')
{
  AppendDigits(out, static_cast<unsigned>(civil.Hour), 2);
  if (separator)
    out += separator;
  AppendDigits(out, static_cast<unsigned>(civil.Minute), 2);
  if (separator)
    out += separator;
  AppendDigits(out, static_cast<unsigned>(civil.Second), 2);
}

// Reads exactly digits decimal digits from text at pos.
std::optional<int> Digits(std::string_view text, std::size_t& pos, std::size_t digits)
{
  // On any failure pos stays where it was; it moves on only once the whole group has been read.
  if (pos + digits > text.size())
    return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += digits;
  return value;
}

bool Take(std::string_view text, std::size_t& pos, char c)
{
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// "HH:MM[:SS[.mmm]]" from pos to the end, in microseconds since midnight.
std::optional<std::int64_t> ClockTime(std::string_view text, std::size_t pos)
{
  // Each part must have its full width, so 6:30 is refused and 06:30 gives 23,400,000,000.
  const std::optional<int> hours = Digits(text, pos, 2);
  if (!hours || !Take(text, pos, ':'))
    return std::nullopt;
  const std::optional<int> minutes = Digits(text, pos, 2);
  if (!minutes || *hours > 23 || *minutes > 59)
    return std::nullopt;
  int seconds = 0;
  int millis = 0;
  if (Take(text, pos, ':')) {
    const std::optional<int> s = Digits(text, pos, 2);
    if (!s || *s > 59)
      return std::nullopt;
    seconds = *s;
    if (Take(text, pos, '.')) {
      const std::optional<int> ms = Digits(text, pos, 3);
      if (!ms)
        return std::nullopt;
      millis = *ms;
    }
  }
  // Anything left over fails the whole text, including a malformed zone that TakeZone left in
  // place.
  if (pos != text.size())
    return std::nullopt;
  return ((*hours * 60LL + *minutes) * 60 + seconds) * kSecondUs + millis * 1000LL;
}

// The offset from UTC that ends a time as the log writes it: "Z", "+01:00", "-05:00". Takes it off
// text; none when there is none, and a malformed one leaves text as it was (and then fails).
std::optional<std::int64_t> TakeZone(std::string_view& text)
{
  // Z yields an offset of 0, which differs from no value: the caller then converts from UTC
  // instead of keeping local time.
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) {
    text.remove_suffix(1);
    return 0;
  }
  // A numeric zone is exactly six characters, so the sign and the colon are looked for at fixed
  // places from the end.
  if (text.size() < 6 || (text[text.size() - 6] != '+' && text[text.size() - 6] != '-') ||
      text[text.size() - 3] != ':')
    return std::nullopt;
  std::size_t pos = text.size() - 5;
  const std::optional<int> hours = Digits(text, pos, 2);
  ++pos;
  const std::optional<int> minutes = Digits(text, pos, 2);
  if (!hours || !minutes || *hours > 14 || *minutes > 59)
    return std::nullopt;
  const std::int64_t offsetUs = (*hours * 60LL + *minutes) * 60 * kSecondUs;
  // The sign must be read before the suffix is cut off. East is positive, so +01:00 gives
  // 3,600,000,000.
  const bool west = text[text.size() - 6] == '-';
  text.remove_suffix(6);
  return west ? -offsetUs : offsetUs;
}

} // namespace

TCivil Local(std::int64_t unixUs)
{
  int micros = 0;
  const std::time_t seconds = Seconds(unixUs, micros);
  std::tm local{};
  // The _r form fills the caller's struct rather than a buffer shared between threads.
  localtime_r(&seconds, &local);
  return Civil(local, micros, static_cast<int>(local.tm_gmtoff));
}

TCivil Utc(std::int64_t unixUs)
{
  int micros = 0;
  const std::time_t seconds = Seconds(unixUs, micros);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return Civil(utc, micros, 0);
}

std::string LocalIso(std::int64_t unixUs)
{
  const TCivil civil = Local(unixUs);
  std::string text;
  // 29 characters is the full length with a four-digit year: date 10, T 1, clock 8, fraction 4,
  // offset 6.
  text.reserve(29);
  AppendDate(text, civil);
  text += 'T';
  AppendClock(text, civil);
  text += '.';
  // Milliseconds are cut, not rounded: rounding 999,999 microseconds up would need a carry into
  // the seconds.
  AppendDigits(text, static_cast<unsigned>(civil.Micros / 1000), 3);
  const int minutes = civil.OffsetSeconds / 60;
  // Sign and size are written apart, so that hours and minutes both come from a positive number:
  // -12,600 seconds is -210 minutes and gives -03:30.
  const int east = minutes < 0 ? -minutes : minutes;
  text += minutes < 0 ? '-' : '+';
  AppendDigits(text, static_cast<unsigned>(east / 60 % 100), 2);
  text += ':';
  AppendDigits(text, static_cast<unsigned>(east % 60), 2);
  return text;
}

std::string LocalDate(std::int64_t unixUs)
{
  std::string text;
  AppendDate(text, Local(unixUs));
  return text;
}

std::string LocalClock(std::int64_t unixUs)
{
  const TCivil civil = Local(unixUs);
  std::string text;
  text.reserve(12);
  AppendClock(text, civil);
  text += '.';
  AppendDigits(text, static_cast<unsigned>(civil.Micros / 1000), 3);
  return text;
}

// Takes a time of day, not a moment, so no time zone is involved: 45,296,789,000 gives
// 12:34:56.789.
std::string ClockText(std::int64_t ofDayUs)
{
  TCivil civil;
  const std::int64_t seconds = ofDayUs / kSecondUs;
  civil.Hour = static_cast<int>(seconds / 3600);
  civil.Minute = static_cast<int>(seconds / 60 % 60);
  civil.Second = static_cast<int>(seconds % 60);
  std::string text;
  AppendClock(text, civil);
  text += '.';
  AppendDigits(text, static_cast<unsigned>(ofDayUs / 1000 % 1000), 3);
  return text;
}

std::string UtcTimestamp(std::int64_t unixUs)
{
  const TCivil civil = Utc(unixUs);
  std::string text;
  AppendDate(text, civil);
  text += ' ';
  AppendClock(text, civil);
  text += '.';
  AppendDigits(text, static_cast<unsigned>(civil.Micros), 6);
  text += "+00";
  return text;
}

// Fixed-width fields from year down to second make the stamps sort as text in time order for
// four-digit years. Two moments within the same second get the same stamp.
std::string UtcStamp(std::int64_t unixUs)
{
  const TCivil civil = Utc(unixUs);
  std::string text;
  AppendDate(text, civil, 0);
  text += 'T';
  AppendClock(text, civil, 0);
  text += 'Z';
  return text;
}

// The offset in force at that moment, not today's, so summer and winter moments can differ.
int LocalOffsetSeconds(std::int64_t unixUs)
{
  return Local(unixUs).OffsetSeconds;
}

// What the clock shows, not the time elapsed since midnight: after a change from 02:00 to 03:00, a
// reading of 03:00 still counts as three hours.
std::int64_t LocalTimeOfDayUs(std::int64_t unixUs)
{
  const TCivil civil = Local(unixUs);
  return ((civil.Hour * 60LL + civil.Minute) * 60 + civil.Second) * kSecondUs + civil.Micros;
}

// The clock time is asked of the calendar, not added to midnight: the day may be 23 or 25 hours.
std::int64_t LocalAtUs(std::int64_t dayUnixUs, std::int64_t ofDayUs)
{
  int micros = 0;
  const std::time_t seconds = Seconds(dayUnixUs, micros);
  std::tm day{};
  localtime_r(&seconds, &day);
  day.tm_hour = static_cast<int>(ofDayUs / 3'600'000'000);
  day.tm_min = static_cast<int>(ofDayUs / 60'000'000 % 60);
  day.tm_sec = static_cast<int>(ofDayUs / kSecondUs % 60);
  // Lets mktime work out whether summer time holds at the new clock time. The flag left by
  // localtime_r belongs to dayUnixUs and could put the result an hour off on a day of change.
  day.tm_isdst = -1;
  // The tm has no field below a second, so the fraction is added afterwards.
  return std::mktime(&day) * kSecondUs + ofDayUs % kSecondUs;
}

std::int64_t LocalMidnightUs(std::int64_t unixUs)
{
  return LocalAtUs(unixUs, 0);
}

std::int64_t NextLocalMidnightUs(std::int64_t unixUs)
{
  int micros = 0;
  const std::time_t seconds = Seconds(unixUs, micros);
  std::tm day{};
  localtime_r(&seconds, &day);
  // mktime carries the day that runs over into the next month or year.
  ++day.tm_mday;
  day.tm_hour = day.tm_min = day.tm_sec = 0;
  day.tm_isdst = -1;
  return std::mktime(&day) * kSecondUs;
}

// For 06:00, a limit of 05:00 gives the same day and 07:00 the next; a limit of exactly 06:00 is
// itself the answer.
std::int64_t FirstAtOrAfterUs(std::int64_t ofDayUs, std::int64_t notBeforeUnixUs)
{
  const std::int64_t sameDay = LocalAtUs(notBeforeUnixUs, ofDayUs);
  if (sameDay >= notBeforeUnixUs)
    return sameDay;
  return LocalAtUs(NextLocalMidnightUs(notBeforeUnixUs), ofDayUs);
}

std::optional<TTimeBound> ParseTimeBound(std::string_view text)
{
  // Must come before the parse, which accepts nothing after the clock time.
  const std::optional<std::int64_t> zoneUs = TakeZone(text);
  std::optional<TTimeBound> bound = ParseLocalTimeBound(text);
  if (!bound || !zoneUs)
    return bound;
  // With a local offset of -5 hours, 12:00+01:00 is first read as 17:00 UTC; adding -5 and taking
  // off 1 gives 11:00 UTC.
  if (!bound->TimeOfDay) {
    // Read as local time: the local offset of that moment comes off again, the zone's instead.
    bound->Us += LocalOffsetSeconds(bound->Us) * kSecondUs - *zoneUs;
    return bound;
  }
  // A time of day in another zone is the local time of day that it is today.
  const std::int64_t nowOffsetUs = LocalOffsetSeconds(std::time(nullptr) * kSecondUs) * kSecondUs;
  // The remainder keeps the sign, hence the added day and second remainder: 01:00+03:00 at local
  // offset 0 is -2 hours, which becomes 22:00.
  bound->Us = ((bound->Us - *zoneUs + nowOffsetUs) % kDayUs + kDayUs) % kDayUs;
  return bound;
}

std::optional<TTimeBound> ParseLocalTimeBound(std::string_view text)
{
  // The character at index 10 tells the forms apart: in the longest bare clock time, HH:MM:SS.mmm,
  // it is a digit. A date without a time falls through and fails.
  if (text.size() > 10 && (text[10] == 'T' || text[10] == ' ')) {
    std::size_t pos = 0;
    const std::optional<int> year = Digits(text, pos, 4);
    if (!year || !Take(text, pos, '-'))
      return std::nullopt;
    const std::optional<int> month = Digits(text, pos, 2);
    if (!month || !Take(text, pos, '-'))
      return std::nullopt;
    const std::optional<int> day = Digits(text, pos, 2);
    if (!day || *month < 1 || *month > 12 || *day < 1 || *day > 31)
      return std::nullopt;
    const std::optional<std::int64_t> clock = ClockTime(text, pos + 1);
    if (!clock)
      return std::nullopt;
    std::tm local{};
    local.tm_year = *year - 1900;
    local.tm_mon = *month - 1;
    local.tm_mday = *day;
    local.tm_isdst = -1;
    const std::int64_t wholeSeconds = *clock / kSecondUs;
    local.tm_hour = static_cast<int>(wholeSeconds / 3600);
    local.tm_min = static_cast<int>(wholeSeconds / 60 % 60);
    local.tm_sec = static_cast<int>(wholeSeconds % 60);
    // -1 is also the last second of 1969, so the date that comes back tells a failure apart;
    // mktime normalises 31 February into March: such a date is not one.
    const std::time_t time = std::mktime(&local);
    // mktime has rewritten local in place, so a changed day or month shows that the date did not
    // exist.
    if (local.tm_mday != *day || local.tm_mon != *month - 1)
      return std::nullopt;
    return TTimeBound{false, time * kSecondUs + *clock % kSecondUs};
  }
  const std::optional<std::int64_t> clock = ClockTime(text, 0);
  if (!clock)
    return std::nullopt;
  return TTimeBound{true, *clock};
}

std::string BoundText(const TTimeBound& bound)
{
  return bound.TimeOfDay ? ClockText(bound.Us) : LocalIso(bound.Us);
}

// The start belongs to the window and the end does not, so a moment where two windows meet counts
// in only one. A missing bound leaves that side open.
bool TWindow::Contains(std::int64_t unixUs) const
{
  return (!FromUs || unixUs >= *FromUs) && (!ToUs || unixUs < *ToUs);
}

std::int64_t TWindow::OverlapUs(std::int64_t fromUnixUs, std::int64_t toUnixUs) const
{
  const std::int64_t low = FromUs ? std::max(fromUnixUs, *FromUs) : fromUnixUs;
  const std::int64_t high = ToUs ? std::min(toUnixUs, *ToUs) : toUnixUs;
  // Spans that do not meet give a negative difference, which counts as 0.
  return std::max<std::int64_t>(0, high - low);
}

// Times of day resolve forwards: from at or after the start, to strictly after from. The added
// microsecond makes 06:00 to 06:00 run to the next day instead of being empty, and 22:00 to 06:00
// crosses midnight. Dated bounds are taken as they are, even when to lies before from.
TWindow Anchor(const std::optional<TTimeBound>& from, const std::optional<TTimeBound>& to,
               std::int64_t startUnixUs)
{
  TWindow window;
  if (from)
    window.FromUs = from->TimeOfDay ? FirstAtOrAfterUs(from->Us, startUnixUs) : from->Us;
  if (to)
    window.ToUs =
        to->TimeOfDay ? FirstAtOrAfterUs(to->Us, window.FromUs.value_or(startUnixUs) + 1) : to->Us;
  return window;
}

} // namespace Time
