// The filters of the change log: a window of time (--from, --to) and a set of timeslots
// (--timeslot), applied alike to live output, replay and export.
#pragma once

#include "trace/Sinks.h"

#include <array>
#include <bitset>
#include <optional>
#include <string>
#include <string_view>

namespace Trace {

// A time of day (local, on any day) or a date and time (local).
struct TTimeBound {
  bool TimeOfDay = true;
  std::int64_t Us = 0; // since midnight, or since 1970 UTC
};

// "HH:MM[:SS[.mmm]]", or the same after "YYYY-MM-DD" and "T" or a space, local time; or either
// with the offset from UTC that the log writes ("Z", "+01:00"): the program's own timestamps. A
// time of day in another zone is taken at today's offset. None when malformed.
std::optional<TTimeBound> ParseTimeBound(std::string_view text);
// The same without the offset.
std::optional<TTimeBound> ParseLocalTimeBound(std::string_view text);

// Microseconds since the local midnight of the day that unixUs falls on.
std::int64_t LocalTimeOfDayUs(std::int64_t unixUs);

// Timeslots in hexadecimal as the monitor numbers them, separated by commas, with ranges:
// "05", "01-0F,11", "1a". None when malformed or out of 00-1F.
std::optional<std::bitset<32>> ParseTimeslots(std::string_view text);

struct TFilterSettings {
  std::optional<TTimeBound> From; // the first moment shown
  std::optional<TTimeBound> To;   // the first moment no longer shown
  std::optional<std::bitset<32>> Timeslots;

  bool Empty() const { return !From && !To && !Timeslots; }
};

// Whether the event lies inside the window and concerns the chosen timeslots. Session and link
// events concern every timeslot; frame-0 events belong to timeslot 00 (alignment) and 10
// (alarm). Two times of day with From later than To make a window across midnight.
bool Passes(const TFilterSettings& settings, const TLogEvent& event);

// How much of the time from fromUnixUs to toUnixUs lies inside the window of settings (its
// timeslots aside), in microseconds: all of it without --from and --to.
std::int64_t WindowOverlapUs(const TFilterSettings& settings, std::int64_t fromUnixUs,
                             std::int64_t toUnixUs);

// Passes on the events that Passes keeps. When the window opens after events it left out, the
// codes then in force (and the R2 state of each channel, when the log has them) come first, once,
// as initial lines marked "in force", so that the window reads on its own.
class TFilter : public TLogSink {
public:
  TFilter(const TFilterSettings& settings, TLogSink& next) : FSettings(settings), FNext(next) {}

  bool Passes(const TLogEvent& event) const;
  void Event(const TLogEvent& event) override;
  void Finish() override { FNext.Finish(); }

private:
  void Track(const TLogEvent& event);
  void Opened(const TLogEvent& first);

  TFilterSettings FSettings;
  TLogSink& FNext;
  std::array<std::array<std::optional<std::uint8_t>, 32>, 2> FCodes; // by direction, timeslot
  std::array<std::string, 32> FStates;                               // empty: not known
  bool FShut = false; // events were left out for their time since the last one passed
};

} // namespace Trace
