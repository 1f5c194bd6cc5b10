// The columns of a recording's calls table, as the call record's table of columns names them:
// what the writer inserts and the reader selects, each field of a call to and from its column.
#pragma once

#include "analysis/Calls.h"
#include "recording/Recording.h"
#include "recording/Sqlite.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Recording::CallColumns {

// The fields of the call record that a recording keeps, with their columns, in the record's
// order; a field without a column (the channel, which the timeslot gives) is not kept.
struct TColumn {
  Analysis::TCallField Field;
  std::string_view Name;
};
const std::vector<TColumn>& Columns();

// A field's value as its column holds it: NULL (not known), a number or a text.
using TValue = std::variant<std::monostate, std::int64_t, std::string>;
TValue Get(const TCallEntry& call, Analysis::TCallField field);

// Sets the field of call from column of row; false when the column holds no value that the field
// takes (no writer wrote it).
bool Set(TCallEntry& call, Analysis::TCallField field, const Sqlite::TStatement& row, int column);

} // namespace Recording::CallColumns
