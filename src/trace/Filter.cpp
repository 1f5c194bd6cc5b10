#include "trace/Filter.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <utility>
#include <vector>

namespace Trace {

namespace {

// Reads exactly digits decimal digits from text at pos.
std::optional<int> Digits(std::string_view text, std::size_t& pos, std::size_t digits)
{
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
  if (pos != text.size())
    return std::nullopt;
  return ((*hours * 60LL + *minutes) * 60 + seconds) * 1'000'000 + millis * 1000LL;
}

std::optional<unsigned> HexTimeslot(std::string_view text)
{
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.empty() || text.size() > 2 || error != std::errc() || end != text.data() + text.size() ||
      value > 31)
    return std::nullopt;
  return value;
}

// The offset from UTC that ends a time as the log writes it: "Z", "+01:00", "-05:00". Takes it off
// text; none when there is none, and a malformed one leaves text as it was (and then fails).
std::optional<std::int64_t> TakeZone(std::string_view& text)
{
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) {
    text.remove_suffix(1);
    return 0;
  }
  if (text.size() < 6 || (text[text.size() - 6] != '+' && text[text.size() - 6] != '-') ||
      text[text.size() - 3] != ':')
    return std::nullopt;
  std::size_t pos = text.size() - 5;
  const std::optional<int> hours = Digits(text, pos, 2);
  ++pos;
  const std::optional<int> minutes = Digits(text, pos, 2);
  if (!hours || !minutes || *hours > 14 || *minutes > 59)
    return std::nullopt;
  const std::int64_t offsetUs = (*hours * 60LL + *minutes) * 60'000'000;
  const bool west = text[text.size() - 6] == '-';
  text.remove_suffix(6);
  return west ? -offsetUs : offsetUs;
}

std::int64_t LocalOffsetNowUs()
{
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_gmtoff * 1'000'000LL;
}

} // namespace

std::int64_t LocalTimeOfDayUs(std::int64_t unixUs)
{
  std::int64_t seconds = unixUs / 1'000'000;
  std::int64_t micros = unixUs % 1'000'000;
  if (micros < 0) {
    micros += 1'000'000;
    --seconds;
  }
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&time, &local);
  return ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 1'000'000 + micros;
}

std::optional<TTimeBound> ParseTimeBound(std::string_view text)
{
  const std::optional<std::int64_t> zoneUs = TakeZone(text);
  std::optional<TTimeBound> bound = ParseLocalTimeBound(text);
  if (!bound || !zoneUs)
    return bound;
  if (!bound->TimeOfDay) {
    // Read as local time: the local offset of that moment comes off again, the zone's instead.
    std::tm local{};
    const auto seconds = static_cast<std::time_t>(bound->Us / 1'000'000);
    localtime_r(&seconds, &local);
    bound->Us += local.tm_gmtoff * 1'000'000LL - *zoneUs;
    return bound;
  }
  // A time of day in another zone is the local time of day that it is today.
  constexpr std::int64_t kDayUs = 86'400'000'000;
  bound->Us = ((bound->Us - *zoneUs + LocalOffsetNowUs()) % kDayUs + kDayUs) % kDayUs;
  return bound;
}

std::optional<TTimeBound> ParseLocalTimeBound(std::string_view text)
{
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
    const std::int64_t wholeSeconds = *clock / 1'000'000;
    local.tm_hour = static_cast<int>(wholeSeconds / 3600);
    local.tm_min = static_cast<int>(wholeSeconds / 60 % 60);
    local.tm_sec = static_cast<int>(wholeSeconds % 60);
    const std::time_t time = std::mktime(&local);
    // mktime normalises 31 February into March: such a date is not one.
    if (time == static_cast<std::time_t>(-1) || local.tm_mday != *day)
      return std::nullopt;
    return TTimeBound{false, time * 1'000'000LL + *clock % 1'000'000};
  }
  const std::optional<std::int64_t> clock = ClockTime(text, 0);
  if (!clock)
    return std::nullopt;
  return TTimeBound{true, *clock};
}

std::optional<std::bitset<32>> ParseTimeslots(std::string_view text)
{
  std::bitset<32> timeslots;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t dash = item.find('-');
    const std::optional<unsigned> first = HexTimeslot(item.substr(0, dash));
    const std::optional<unsigned> last =
        dash == std::string_view::npos ? first : HexTimeslot(item.substr(dash + 1));
    if (!first || !last || *last < *first)
      return std::nullopt;
    for (unsigned timeslot = *first; timeslot <= *last; ++timeslot)
      timeslots.set(timeslot);
    if (comma == std::string_view::npos)
      return timeslots;
    text.remove_prefix(comma + 1);
  }
}

bool TFilter::Passes(const TLogEvent& event) const
{
  return Trace::Passes(FSettings, event);
}

bool Passes(const TFilterSettings& settings, const TLogEvent& event)
{
  if (settings.Timeslots && event.HasTimeslot() && !settings.Timeslots->test(event.Timeslot & 31))
    return false;

  const bool fromByDay = settings.From && settings.From->TimeOfDay;
  const bool toByDay = settings.To && settings.To->TimeOfDay;
  const std::int64_t ofDay = fromByDay || toByDay ? LocalTimeOfDayUs(event.UnixUs) : 0;
  const auto after = [&](const TTimeBound& bound) {
    return (bound.TimeOfDay ? ofDay : event.UnixUs) >= bound.Us;
  };
  const auto before = [&](const TTimeBound& bound) {
    return (bound.TimeOfDay ? ofDay : event.UnixUs) < bound.Us;
  };
  if (fromByDay && toByDay && settings.From->Us > settings.To->Us)
    return after(*settings.From) || before(*settings.To);
  return (!settings.From || after(*settings.From)) && (!settings.To || before(*settings.To));
}

namespace {

// The moment at the local clock time ofDayUs of the day of dayUs; a day of daylight saving's
// change is 23 or 25 hours long, so the clock time is asked of the calendar.
std::int64_t LocalAtUs(std::int64_t dayUs, std::int64_t ofDayUs)
{
  const auto seconds = static_cast<std::time_t>(dayUs / 1'000'000);
  std::tm day{};
  localtime_r(&seconds, &day);
  day.tm_hour = static_cast<int>(ofDayUs / 3'600'000'000);
  day.tm_min = static_cast<int>(ofDayUs / 60'000'000 % 60);
  day.tm_sec = static_cast<int>(ofDayUs / 1'000'000 % 60);
  day.tm_isdst = -1;
  return std::mktime(&day) * 1'000'000LL + ofDayUs % 1'000'000;
}

std::int64_t LocalMidnightUs(std::int64_t unixUs)
{
  return LocalAtUs(unixUs, 0);
}

} // namespace

std::int64_t WindowOverlapUs(const TFilterSettings& settings, std::int64_t fromUnixUs,
                             std::int64_t toUnixUs)
{
  constexpr std::int64_t kDayUs = 86'400'000'000;
  std::int64_t low = fromUnixUs;
  std::int64_t high = toUnixUs;
  if (settings.From && !settings.From->TimeOfDay)
    low = std::max(low, settings.From->Us);
  if (settings.To && !settings.To->TimeOfDay)
    high = std::min(high, settings.To->Us);
  if (low >= high)
    return 0;
  const std::optional<std::int64_t> dayFrom =
      settings.From && settings.From->TimeOfDay ? std::optional(settings.From->Us) : std::nullopt;
  const std::optional<std::int64_t> dayTo =
      settings.To && settings.To->TimeOfDay ? std::optional(settings.To->Us) : std::nullopt;
  if (!dayFrom && !dayTo)
    return high - low;
  // The window's part of each local day in turn: one piece, or two across midnight.
  std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
  if (dayFrom && dayTo && *dayFrom > *dayTo)
    pieces = {{0, *dayTo}, {*dayFrom, kDayUs}};
  else
    pieces = {{dayFrom.value_or(0), dayTo.value_or(kDayUs)}};
  std::int64_t overlap = 0;
  for (std::int64_t midnight = LocalMidnightUs(low); midnight < high;) {
    const std::int64_t next = LocalMidnightUs(midnight + kDayUs + 3'600'000'000);
    for (const auto& [start, end] : pieces) {
      const std::int64_t pieceStart = LocalAtUs(midnight, start);
      const std::int64_t pieceEnd = end == kDayUs ? next : LocalAtUs(midnight, end);
      overlap += std::max<std::int64_t>(0, std::min(pieceEnd, high) - std::max(pieceStart, low));
    }
    midnight = next;
  }
  return overlap;
}

void TFilter::Event(const TLogEvent& event)
{
  if (!Passes(event)) {
    Track(event);
    TFilterSettings window = FSettings;
    window.Timeslots.reset();
    FShut = FShut || !Trace::Passes(window, event);
    return;
  }
  // What was in force just before the first event of the window.
  if (std::exchange(FShut, false) && event.Kind != TEventKind::Session)
    Opened(event);
  Track(event);
  FNext.Event(event);
}

// The codes of every timeslot, and the state that the analysis's lines give each channel.
void TFilter::Track(const TLogEvent& event)
{
  if (!FSettings.From && !FSettings.To)
    return; // no window to open
  if (event.Kind == TEventKind::Session) {
    FCodes = {};
    FStates = {};
    return;
  }
  if (!event.HasTimeslot())
    return;
  const unsigned timeslot = event.Timeslot & 31;
  if (event.Kind == TEventKind::Initial || event.Kind == TEventKind::Code)
    FCodes[static_cast<std::size_t>(event.Direction)][timeslot] = event.New;
  if (event.Kind != TEventKind::Initial && event.Kind != TEventKind::Code &&
      event.Kind != TEventKind::State)
    return;
  // "idle -> seized", maybe more changes after "; ": the last one is the state now.
  const std::size_t arrow = event.Detail.rfind("-> ");
  if (arrow == std::string::npos)
    return;
  const std::string state =
      event.Detail.substr(arrow + 3, event.Detail.find(';', arrow) - arrow - 3);
  FStates[timeslot] = state == "unknown" ? std::string() : state;
}

void TFilter::Opened(const TLogEvent& first)
{
  for (unsigned timeslot = 0; timeslot < 32; ++timeslot) {
    if (FSettings.Timeslots && !FSettings.Timeslots->test(timeslot))
      continue;
    for (const TDirection direction : {TDirection::Receive, TDirection::Transmit}) {
      const std::optional<std::uint8_t>& code =
          FCodes[static_cast<std::size_t>(direction)][timeslot];
      if (!code)
        continue;
      TLogEvent event;
      event.Kind = TEventKind::Initial;
      event.TimeUs = first.TimeUs;
      event.UnixUs = first.UnixUs;
      event.Direction = direction;
      event.Timeslot = timeslot;
      event.New = *code;
      event.Detail = "in force";
      if (direction == TDirection::Transmit && !FStates[timeslot].empty())
        event.Detail += "; state " + FStates[timeslot];
      FNext.Event(event);
    }
  }
}

} // namespace Trace
