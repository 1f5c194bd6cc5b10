// The calls table numbers each call and dates it: a day-long recording holds every time of day
// twice, a recording appended to numbers its calls from 1 again.
#include "window/Tables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

constexpr std::int64_t kHourUs = 3'600'000'000LL;
constexpr std::int64_t kStartUnixUs = 1'797'328'800'000'000LL; // 2026-12-15 10:00 UTC

History::TCall Call(unsigned id, std::int64_t sessionOffsetUs, std::int64_t startUs)
{
  History::TCall call;
  call.Record.Id = id;
  call.Record.Timeslot = 1;
  call.Record.StartUs = startUs;
  call.SessionStartUnixUs = kStartUnixUs + sessionOffsetUs;
  call.OffsetUs = sessionOffsetUs;
  return call;
}

TEST(CallsTableTest, GivesEachCallItsNumberAndDate)
{
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  auto history = std::make_shared<History::THistory>();
  history->FirstStartUnixUs = kStartUnixUs;
  // Two calls a day apart at 10:00, then a second session whose first call is #1 again; a
  // blocking's record, which has no number.
  history->Calls = {Call(2, 0, 24 * kHourUs), Call(1, 0, 1'000'000), Call(0, 0, 2 * kHourUs),
                    Call(1, 25 * kHourUs, 0)};
  TCallsModel model;
  model.SetHistory(history);
  model.sort(History::CallTableColumn(History::TCallColumn::Number), Qt::AscendingOrder);
  const auto column = [&](History::TCallColumn which) {
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
      texts << model.data(model.index(row, History::CallTableColumn(which)), Qt::DisplayRole)
                   .toString();
    return texts;
  };
  EXPECT_EQ(column(History::TCallColumn::Number), (QStringList{"", "1", "2", "1"}));
  EXPECT_EQ(column(History::TCallColumn::Start),
            (QStringList{"2026-12-15 12:00:00.000", "2026-12-15 10:00:01.000",
                         "2026-12-16 10:00:00.000", "2026-12-16 11:00:00.000"}));
}

} // namespace
