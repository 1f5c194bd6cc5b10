// The filters of the change log: a window of time (--from, --to) and a set of timeslots
// (--timeslot), applied alike to live output, replay and export.
#pragma once

#include "time/Time.h"
#include "trace/Sinks.h"

#include <array>
#include <bitset>
#include <optional>
#include <string>
#include <string_view>

namespace Trace {

// Timeslots in hexadecimal as the monitor numbers them, separated by commas, with ranges:
// "05", "01-0F,11", "1a". None when malformed or out of 00-1F.
std::optional<std::bitset<32>> ParseTimeslots(std::string_view text);

struct TFilterSettings {
  std::optional<Time::TTimeBound> From; // the first moment shown
  std::optional<Time::TTimeBound> To;   // the first moment no longer shown
  std::optional<std::bitset<32>> Timeslots;

  bool Empty() const { return !From && !To && !Timeslots; }
};

// The window of --from and --to on a line whose first session began at startUnixUs: every
// output of one run (log, summary, calls, picture) keeps to this one window.
Time::TWindow Anchor(const TFilterSettings& settings, std::int64_t startUnixUs);

// Whether the event lies inside the window and concerns the chosen timeslots. Session and link
// events concern every timeslot; frame-0 events belong to timeslot 00 (alignment) and 10
// (alarm).
bool Passes(const TFilterSettings& settings, const Time::TWindow& window, const TLogEvent& event);

// Passes on the events that Passes keeps, its window anchored at the first event's session. When
// the window opens after events it left out, the codes then in force (and the R2 state of each
// channel, when the log has them) come first, once, as initial lines marked "in force", so that the
// window reads on its own.
class TFilter : public TLogSink {
public:
  TFilter(const TFilterSettings& settings, TLogSink& next) : FSettings(settings), FNext(next) {}

  void Event(const TLogEvent& event) override;
  void Finish() override { FNext.Finish(); }

private:
  void Track(const TLogEvent& event);
  void Opened(const TLogEvent& first);

  TFilterSettings FSettings;
  std::optional<Time::TWindow> FWindow; // once the first event has come
  TLogSink& FNext;
  std::array<std::array<std::optional<std::uint8_t>, 32>, 2> FCodes; // by direction, timeslot
  std::array<std::string, 32> FStates;                               // empty: not known
  bool FShut = false; // events were left out for their time since the last one passed
};

} // namespace Trace
