/*
 * Reads a set of timeslots from text, tests log events against that set and a time window, and
 * passes the matching ones to the next sink. The first event fixes the window, which then holds
 * for the life of the filter. Events left out still go through Track, which remembers the codes
 * and states, so that Opened can retell them when the window opens.
 */
#include "trace/Filter.h"

#include <charconv>
#include <utility>

namespace Trace {

namespace {

// At most two digits, so "001" is refused. from_chars takes no sign, space or "0x" here, and
// stopping short of the end, as on "1g", is refused too.
std::optional<unsigned> HexTimeslot(std::string_view text)
{
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.empty() || text.size() > 2 || error != std::errc() || end != text.data() + text.size() ||
      value > 31)
    return std::nullopt;
  return value;
}

} // namespace

std::optional<std::bitset<32>> ParseTimeslots(std::string_view text)
{
  std::bitset<32> timeslots;
  while (true) {
    // Without a comma, item is all that is left and the loop ends after it. An empty item is
    // malformed, so empty text and a trailing comma both give none.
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

Time::TWindow Anchor(const TFilterSettings& settings, std::int64_t startUnixUs)
{
  return Time::Anchor(settings.From, settings.To, startUnixUs);
}

bool Passes(const TFilterSettings& settings, const Time::TWindow& window, const TLogEvent& event)
{
  // The mask keeps the index below 32: test() throws beyond the set's size.
  if (settings.Timeslots && event.HasTimeslot() && !settings.Timeslots->test(event.Timeslot & 31))
    return false;
  return window.Contains(event.UnixUs);
}

void TFilter::Event(const TLogEvent& event)
{
  if (!FWindow)
    FWindow = Anchor(FSettings, event.UnixUs - event.TimeUs);
  if (!Passes(FSettings, *FWindow, event)) {
    Track(event);
    // Only a miss in time shuts the filter; an event dropped for its timeslot alone leaves FShut
    // as it was.
    FShut = FShut || !FWindow->Contains(event.UnixUs);
    return;
  }
  // What was in force just before the first event of the window.
  if (std::exchange(FShut, false) && event.Kind != TEventKind::Session)
    Opened(event);
  // Tracked after Opened, which must still see the codes from before this event.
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
  // In "idle -> seized; more" the arrow is at 5 and the semicolon at 14, so 6 characters from 8
  // give "seized". Without a semicolon the length is huge and substr stops at the end.
  const std::string state =
      event.Detail.substr(arrow + 3, event.Detail.find(';', arrow) - arrow - 3);
  FStates[timeslot] = state == "unknown" ? std::string() : state;
}

void TFilter::Opened(const TLogEvent& first)
{
  for (unsigned timeslot = 0; timeslot < 32; ++timeslot) {
    // These lines go straight to FNext, past Passes, so the timeslots are tested here.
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
