/*
 * Converts a call between its struct form and single SQLite values, one field at a time. Columns
 * filters the call record's table once, and its fields are what Get and Set switch on. Get widens
 * numbers to 64 bits and turns an empty optional into NULL; Set goes the other way, checking type
 * and range through Integer and Text before it narrows anything. A false from Set can leave the
 * field cleared or zeroed, so the entry is not to be used after it.
 */
#include "recording/CallColumns.h"

#include <limits>
#include <optional>

namespace Recording::CallColumns {

namespace {

using F = Analysis::TCallField;

// Held as a signed 64-bit number so that the range checks compare like with like and a negative
// column value stays below 0.
constexpr std::int64_t kUnsignedMax = std::numeric_limits<unsigned>::max();

TValue Optional(const std::optional<std::int64_t>& value)
{
  if (!value)
    return std::monostate{};
  return *value;
}

TValue Optional(const std::optional<unsigned>& value)
{
  if (!value)
    return std::monostate{};
  return std::int64_t{*value};
}

// An integer column: within [low, high]; NULL only when it may be.
bool Integer(const Sqlite::TStatement& row, int column, std::int64_t low, std::int64_t high,
             bool nullable, std::optional<std::int64_t>& value)
{
  // Emptied first, so NULL and a refused value both leave nothing of an earlier call behind.
  value.reset();
  if (row.IsNull(column))
    return nullable;
  // The type is tested before the range, so a text or a real is refused rather than converted by
  // SQLite.
  if (!row.IsInteger(column) || row.Integer(column) < low || row.Integer(column) > high)
    return false;
  value = row.Integer(column);
  return true;
}

// On a refusal value keeps what it held.
bool Text(const Sqlite::TStatement& row, int column, std::string& value)
{
  if (!row.IsText(column))
    return false;
  value = row.Text(column);
  return true;
}

} // namespace

const std::vector<TColumn>& Columns()
{
  static const std::vector<TColumn> columns = [] {
    std::vector<TColumn> kept;
    for (const Analysis::TCallRecordColumn& column : Analysis::kCallRecordColumns)
      if (!column.Recording.empty())
        kept.push_back({column.Field, column.Recording});
    return kept;
  }();
  return columns;
}

TValue Get(const TCallEntry& call, Analysis::TCallField field)
{
  switch (field) {
  case F::Number: return Optional(call.Number);
  case F::Channel: return std::monostate{};
  case F::Timeslot: return std::int64_t{call.Timeslot};
  case F::Direction: return call.Direction;
  case F::Start: return call.StartUs;
  case F::Acknowledge: return Optional(call.AcknowledgeUs);
  case F::Answer: return Optional(call.AnswerUs);
  case F::Conversation: return Optional(call.ConversationUs);
  case F::ClearedBy: return call.ClearedBy;
  case F::Outcome: return call.Outcome;
  case F::MeteringPulses: return std::int64_t{call.MeteringPulses};
  case F::ReAnswers: return Optional(call.ReAnswers);
  case F::OnHook: return Optional(call.OnHookUs);
  case F::End: return Optional(call.EndUs);
  case F::Anomalies: return call.Anomalies;
  }
  return std::monostate{};
}

bool Set(TCallEntry& call, Analysis::TCallField field, const Sqlite::TStatement& row, int column)
{
  // The range -kAny to kAny leaves out just the lowest 64-bit number, so a time can be negated
  // without overflow.
  constexpr std::int64_t kAny = std::numeric_limits<std::int64_t>::max();
  std::optional<std::int64_t> value;
  bool valid = true;
  switch (field) {
  case F::Number:
    valid = Integer(row, column, 0, kUnsignedMax, true, value);
    // An accepted NULL assigns nothing here, whereas Integer empties the times it is handed
    // directly; start from a fresh entry.
    if (value)
      call.Number = static_cast<unsigned>(*value);
    return valid;
  case F::Channel: return true;
  case F::Timeslot:
    // For example, 31 is stored, while 32 or NULL gives false and leaves timeslot 0.
    valid = Integer(row, column, 0, 31, false, value);
    call.Timeslot = static_cast<unsigned>(value.value_or(0));
    return valid;
  case F::Direction: return Text(row, column, call.Direction);
  case F::Start:
    valid = Integer(row, column, -kAny, kAny, false, value);
    call.StartUs = value.value_or(0);
    return valid;
  case F::Acknowledge: return Integer(row, column, -kAny, kAny, true, call.AcknowledgeUs);
  case F::Answer: return Integer(row, column, -kAny, kAny, true, call.AnswerUs);
  case F::Conversation: return Integer(row, column, -kAny, kAny, true, call.ConversationUs);
  case F::ClearedBy: return Text(row, column, call.ClearedBy);
  case F::Outcome: return Text(row, column, call.Outcome);
  case F::MeteringPulses:
    valid = Integer(row, column, 0, kUnsignedMax, false, value);
    call.MeteringPulses = static_cast<unsigned>(value.value_or(0));
    return valid;
  case F::ReAnswers:
    valid = Integer(row, column, 0, kUnsignedMax, true, value);
    if (value)
      call.ReAnswers = static_cast<unsigned>(*value);
    return valid;
  case F::OnHook: return Integer(row, column, -kAny, kAny, true, call.OnHookUs);
  case F::End: return Integer(row, column, -kAny, kAny, true, call.EndUs);
  case F::Anomalies: return Text(row, column, call.Anomalies);
  }
  // Reached only by a value outside the cases above.
  return false;
}

} // namespace Recording::CallColumns
