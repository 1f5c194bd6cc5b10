/*
 * Selects, orders, sums and cuts what a history holds. The two Select functions return indexes
 * into the history's calls or events, and the CSV functions take such lists back, so both must be
 * given the same history. Statistics and Slice work on a time range instead, and lean on the
 * events and the timeline's lists being in time order to find its edges. The history and the model
 * passed in are left unchanged.
 */
#include "history/Views.h"

#include "trace/Output.h"

#include <algorithm>
#include <sstream>
#include <tuple>

namespace History {

using Trace::TEventKind;

// An unset field lets all calls through; the fields that are set must all match.
bool TCallFilter::Passes(const TCall& call) const
{
  const Analysis::TCallRecord& record = call.Record;
  return (!Timeslot || record.Timeslot == *Timeslot) &&
         (!Direction || record.Direction == *Direction) &&
         (!Outcome || record.Outcome == *Outcome) && (!AnomaliesOnly || !record.Anomalies.empty());
}

namespace {

// A measure that a call may lack; lacking sorts first.
std::int64_t Measure(const std::optional<std::int64_t>& value)
{
  // Below zero, so that a missing measure does not tie with a measured 0.
  return value ? *value : -1;
}

// Gives a strict order, as the sorts need: equal keys yield false both ways round. Outcome and
// clearing side compare by their names, so those columns sort alphabetically and not by enum
// value.
bool Less(const TCall& a, const TCall& b, TCallColumn column)
{
  const Analysis::TCallRecord& x = a.Record;
  const Analysis::TCallRecord& y = b.Record;
  // For Number the session's offset leads: call 9 of the first session comes before call 1 of the
  // second.
  switch (column) {
  // Numbered from 1 again in each session; a blocking's record has none and comes first.
  case TCallColumn::Number: return std::tie(a.OffsetUs, x.Id) < std::tie(b.OffsetUs, y.Id);
  case TCallColumn::Channel:
  case TCallColumn::Timeslot: return x.Timeslot < y.Timeslot;
  case TCallColumn::Direction: return x.Direction < y.Direction;
  case TCallColumn::Start: return a.BeginUs() < b.BeginUs();
  case TCallColumn::Acknowledge: return Measure(x.AcknowledgeUs) < Measure(y.AcknowledgeUs);
  case TCallColumn::Answer: return Measure(x.AnswerUs) < Measure(y.AnswerUs);
  case TCallColumn::Conversation: return Measure(x.ConversationUs) < Measure(y.ConversationUs);
  case TCallColumn::ClearedBy:
    return Analysis::ClearedByName(x.ClearedBy) < Analysis::ClearedByName(y.ClearedBy);
  case TCallColumn::Outcome:
    return Analysis::OutcomeName(x.Outcome) < Analysis::OutcomeName(y.Outcome);
  case TCallColumn::MeteringPulses: return x.MeteringPulses < y.MeteringPulses;
  case TCallColumn::ReAnswers: return x.ReAnswers < y.ReAnswers;
  case TCallColumn::OnHook: return x.OnHookUs < y.OnHookUs;
  case TCallColumn::End: return Measure(x.EndUs) < Measure(y.EndUs);
  // The names as the CSV lists them; the times do not enter them.
  case TCallColumn::Anomalies:
    return Analysis::CsvText(x, column, {}) < Analysis::CsvText(y, column, {});
  }
  return false;
}

} // namespace

// The position in kCallTableColumns, counted from 0: Start gives 3, while End, which the table
// does not show, gives -1.
int CallTableColumn(TCallColumn field)
{
  const auto* column = std::find(std::begin(kCallTableColumns), std::end(kCallTableColumns), field);
  return column == std::end(kCallTableColumns)
             ? -1
             : static_cast<int>(column - std::begin(kCallTableColumns));
}

std::vector<std::size_t> SelectCalls(const THistory& history, const TCallFilter& filter,
                                     TCallColumn column, bool descending)
{
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < history.Calls.size(); ++i)
    if (filter.Passes(history.Calls[i]))
      rows.push_back(i);
  // Calls end in another order than they start: by start first, so that ties keep it.
  const auto& calls = history.Calls;
  std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
    return Less(calls[a], calls[b], TCallColumn::Start);
  });
  // The list is already in ascending start order, so that one case needs no second sort.
  if (column != TCallColumn::Start || descending)
    std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
      // Descending swaps the operands instead of reversing the list, so that ties still keep
      // ascending start: two calls on timeslot 5 that start at 10 s and 20 s stay in that order
      // both ways.
      return descending ? Less(calls[b], calls[a], column) : Less(calls[a], calls[b], column);
    });
  return rows;
}

// The group also decides how TEventFilter treats a kind: those under Link count as events of the
// whole line and skip the timeslot and direction tests, while alignment and alarm events, under
// Codes, are tested.
TEventGroup GroupOf(TEventKind kind)
{
  switch (kind) {
  case TEventKind::Initial:
  case TEventKind::Code:
  case TEventKind::AlignmentLost:
  case TEventKind::AlignmentRegained:
  case TEventKind::AlarmOn:
  case TEventKind::AlarmOff: return TEventGroup::Codes;
  case TEventKind::State:
  case TEventKind::Metering: return TEventGroup::States;
  case TEventKind::Anomaly: return TEventGroup::Anomalies;
  case TEventKind::Call: return TEventGroup::Calls;
  case TEventKind::Session:
  case TEventKind::LinkLost:
  case TEventKind::LinkRegained:
  case TEventKind::PortFailed:
  case TEventKind::Discarded:
  case TEventKind::UnitFault: return TEventGroup::Link;
  }
  return TEventGroup::Link;
}

bool TEventFilter::Passes(const TEvent& event) const
{
  const TEventGroup group = GroupOf(event.Kind);
  // The enum's value is the bit's index, so a new group needs a wider bitset in TEventFilter too.
  if (!Groups.test(static_cast<std::size_t>(group)))
    return false;
  // Comes after the group test, so AnomaliesOnly shows nothing when the Anomalies bit is off; it
  // comes before the Link shortcut, so it hides link events as well.
  if (AnomaliesOnly && group != TEventGroup::Anomalies)
    return false;
  // What concerns the whole line passes every channel's and direction's filter.
  if (group == TEventGroup::Link)
    return true;
  return (!Timeslot || event.Timeslot == *Timeslot) &&
         (!Direction || event.Direction == *Direction);
}

std::vector<std::size_t> SelectEvents(const THistory& history, const TEventFilter& filter)
{
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < history.Events.size(); ++i)
    if (filter.Passes(history.Events[i]))
      rows.push_back(i);
  return rows;
}

TRangeStatistics Statistics(const THistory& history, std::int64_t fromUs, std::int64_t toUs)
{
  TRangeStatistics result;
  for (const TCall& call : history.Calls) {
    const Analysis::TCallRecord& record = call.Record;
    // The mask keeps the index within the 32 channels.
    TStatistics& channel = result.Channels[record.Timeslot & 31];
    // A blocking's record has no call number; a seizure that a blocking refused is a call.
    if (record.Outcome == Analysis::TOutcome::Blocked && record.Id == 0) {
      // Blocking still on at the end lasts until the last moment seen.
      const std::int64_t begin = std::max(call.BeginUs(), fromUs);
      // Only the part inside the range counts: a blocking from 5 s to 20 s adds 5 s to a range of
      // 10 s to 15 s. Without an overlap end is not above begin, and nothing is added.
      const std::int64_t end = std::min(call.EndUs().value_or(history.EndUs), toUs);
      if (end > begin)
        channel.BlockedUs += end - begin;
      continue;
    }
    // A call belongs to the range it starts in, however long it lasts. One starting exactly at
    // toUs falls to the next range, so adjoining ranges do not count it twice.
    if (call.BeginUs() < fromUs || call.BeginUs() >= toUs)
      continue;
    channel.Count(record);
  }
  // EventAt skips to the first event in the range, and the break at toUs relies on the events
  // being in time order.
  for (std::size_t i = history.EventAt(fromUs); i < history.Events.size(); ++i) {
    const TEvent& event = history.Events[i];
    if (event.AtUs >= toUs)
      break;
    if (event.Kind == TEventKind::Anomaly)
      ++result.Channels[event.Timeslot & 31].Anomalies;
    else if (event.Kind == TEventKind::LinkLost)
      ++result.Total.LinkLosses;
  }
  for (const TStatistics& channel : result.Channels) {
    TStatistics& total = result.Total;
    // Add comes from the base summary, which does not know the Anomalies field, so that is summed
    // separately. Link losses concern no single channel and were counted into the total directly.
    total.Add(channel);
    total.Anomalies += channel.Anomalies;
  }
  return result;
}

namespace {

// The items of a time-ordered list that may show in [fromUs, toUs): from the last one that starts
// before fromUs (it may last into the range) to the last one that starts before toUs.
template <typename T, typename Begin>
std::vector<T> Visible(const std::vector<T>& items, std::int64_t fromUs, std::int64_t toUs,
                       Begin begin)
{
  // Both searches need items sorted by their begin. For begins of 0, 10, 20 and 30 and a range of
  // 15 to 30, the first search finds 20, the step back takes in 10, and the second stops before
  // 30, leaving 10 and 20. A single step back is enough as long as an item ends before the next
  // one begins.
  auto first = std::partition_point(items.begin(), items.end(),
                                    [&](const T& item) { return begin(item) < fromUs; });
  if (first != items.begin())
    --first;
  const auto last =
      std::partition_point(first, items.end(), [&](const T& item) { return begin(item) < toUs; });
  return std::vector<T>(first, last);
}

} // namespace

// Times stay on the whole history's axis and are not shifted to fromUs. All rows are kept, even
// those with nothing in the range, so the part has the same rows as the whole.
Timeline::TModel Slice(const Timeline::TModel& whole, std::int64_t fromUs, std::int64_t toUs)
{
  Timeline::TModel part;
  part.StartUnixUs = whole.StartUnixUs;
  part.FromUs = fromUs;
  part.ToUs = toUs;
  part.Rows.reserve(whole.Rows.size());
  for (const Timeline::TRow& row : whole.Rows) {
    Timeline::TRow& cut = part.Rows.emplace_back();
    cut.Timeslot = row.Timeslot;
    cut.States = Visible(row.States, fromUs, toUs,
                         [](const Timeline::TStateSpan& span) { return span.BeginUs; });
    cut.Calls =
        Visible(row.Calls, fromUs, toUs, [](const Timeline::TCall& call) { return call.BeginUs; });
    cut.Anomalies = Visible(row.Anomalies, fromUs, toUs,
                            [](const Timeline::TAnomaly& anomaly) { return anomaly.TimeUs; });
    for (std::size_t d = 0; d < 2; ++d) {
      const auto& changes = row.Codes[d];
      const auto first = std::partition_point(
          changes.begin(), changes.end(),
          [&](const Timeline::TCodeChange& change) { return change.TimeUs < fromUs; });
      // The code in force on entering the range is that of the last change before fromUs, or the
      // row's own initial code if there is none. With changes to 9 at 10 s and to 1 at 20 s, a
      // range from 15 s starts with 9 and lists the change at 20 s. A change exactly at fromUs is
      // listed, not folded in.
      cut.InitialCodes[d] = first == changes.begin() ? row.InitialCodes[d] : std::prev(first)->Code;
      const auto last =
          std::partition_point(first, changes.end(), [&](const Timeline::TCodeChange& change) {
            // Unlike in Visible, a change exactly at toUs is kept.
            return change.TimeUs <= toUs;
          });
      cut.Codes[d].assign(first, last);
    }
  }
  // Losses are copied uncut, including those that merely touch an edge of the range, whereas a gap
  // that merely touches one is dropped below.
  for (const Timeline::TInterval& loss : whole.LinkLosses)
    if (loss.EndUs >= fromUs && loss.BeginUs <= toUs)
      part.LinkLosses.push_back(loss);
  // A gap cut by the range is what the range shows of it.
  for (const Timeline::TInterval& gap : whole.Gaps)
    if (gap.EndUs > fromUs && gap.BeginUs < toUs)
      part.Gaps.push_back({std::max(gap.BeginUs, fromUs), std::min(gap.EndUs, toUs)});
  return part;
}

std::string CallsCsv(const THistory& history, const std::vector<std::size_t>& calls)
{
  std::ostringstream out;
  Analysis::WriteCallsHeader(out);
  for (const std::size_t i : calls) {
    // An index outside the history makes at() throw std::out_of_range. The record's times count
    // from its own session, so that session's start goes along with it.
    const TCall& call = history.Calls.at(i);
    Analysis::WriteCall(out, call.Record, {call.SessionStartUnixUs});
  }
  return out.str();
}

std::string EventsCsv(const THistory& history, const std::vector<std::size_t>& events)
{
  const Trace::TFormatRow& row = Trace::FormatRow(Trace::TFormat::Csv);
  std::string out(row.Header);
  out += '\n';
  std::string line;
  for (const std::size_t i : events) {
    line.clear();
    // Events are stored in a compact form, so Log first restores the full log event that the
    // formatter takes.
    row.Line(history.Log(history.Events.at(i)), line);
    out += line;
    out += '\n';
  }
  return out;
}

} // namespace History
