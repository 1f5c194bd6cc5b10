// What the window's tables show of a history: the calls and the events that pass the filters, in
// the order asked for, and the statistics of a range. Plain lists of indexes into the history,
// so that the tables stay thin and these are tested without a window.
#pragma once

#include "history/History.h"

#include <bitset>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace History {

struct TCallFilter {
  std::optional<unsigned> Timeslot;
  std::optional<Analysis::TCallDirection> Direction;
  std::optional<Analysis::TOutcome> Outcome;
  bool AnomaliesOnly = false;

  bool Passes(const TCall& call) const;
};

// The calls table's columns, in its order: fields of the call record, the number first as the
// log, the picture and the CSV give it; the channel's column shows the timeslot too.
using TCallColumn = Analysis::TCallField;
inline constexpr TCallColumn kCallTableColumns[] = {
    TCallColumn::Number,       TCallColumn::Channel,     TCallColumn::Direction,
    TCallColumn::Start,        TCallColumn::Acknowledge, TCallColumn::Answer,
    TCallColumn::Conversation, TCallColumn::ClearedBy,   TCallColumn::Outcome,
    TCallColumn::Anomalies,
};
constexpr int kCallColumns = static_cast<int>(std::size(kCallTableColumns));

// The calls table's column that shows field; -1: none does.
int CallTableColumn(TCallColumn field);

// The calls that pass, sorted by column (stably, so equal keys keep the order of their start);
// a call without the measure sorts before every call with it.
std::vector<std::size_t> SelectCalls(const THistory& history, const TCallFilter& filter,
                                     TCallColumn column = TCallColumn::Start,
                                     bool descending = false);

// The kinds of the change log's lines, as the events list groups them.
enum class TEventGroup { Codes, States, Anomalies, Calls, Link };
TEventGroup GroupOf(Trace::TEventKind kind);

struct TEventFilter {
  std::optional<unsigned> Timeslot; // also passes the events of the whole line (session, link)
  std::optional<TDirection> Direction;
  std::bitset<5> Groups = 0b11111; // by TEventGroup
  bool AnomaliesOnly = false;

  bool Passes(const TEvent& event) const;
};

// The events that pass, in the log's order.
std::vector<std::size_t> SelectEvents(const THistory& history, const TEventFilter& filter);

// The calls' figures as the trace's summary defines them, and what the log shows in the range.
struct TStatistics : Analysis::TChannelSummary {
  unsigned Anomalies = 0;
  unsigned LinkLosses = 0;
};

// Per timeslot (index) and in total, over [fromUs, toUs): the calls that started in it, the time
// blocked within it, the anomalies and link losses logged in it.
struct TRangeStatistics {
  std::array<TStatistics, 32> Channels;
  TStatistics Total;
};
TRangeStatistics Statistics(const THistory& history, std::int64_t fromUs, std::int64_t toUs);

// The part of the whole history's timeline model that [fromUs, toUs) shows, for drawing a view
// of it: only what the range touches is copied, and the codes in force at its start.
Timeline::TModel Slice(const Timeline::TModel& whole, std::int64_t fromUs, std::int64_t toUs);

// The trace's CSV of the calls and of the change log, for what the lists hold.
std::string CallsCsv(const THistory& history, const std::vector<std::size_t>& calls);
std::string EventsCsv(const THistory& history, const std::vector<std::size_t>& events);

} // namespace History
