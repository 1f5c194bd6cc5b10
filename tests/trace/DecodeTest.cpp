// The R2 analysis inside the trace, fed by the change log as a live session feeds it (every poll
// moves its clock) and as a replay does (only the changed blocks and the poll counts).
#include "trace/Decode.h"
#include "trace/ChangeLog.h"
#include "trace/Output.h"
#include "unit/Traffic.h"

#include "IdleLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using TestSupport::IdleLine;

using namespace Trace;

constexpr std::int64_t kSlotUs = kPollCycleUs / 4; // one block of the four in a cycle

class TEvents : public TLogSink {
public:
  void Event(const TLogEvent& event) override { Events.push_back(event); }

  // "anomaly 01 @3000: acknowledge-timeout: ..." for the lines of the analysis and the link.
  std::vector<std::string> Decoded() const
  {
    std::vector<std::string> lines;
    for (const TLogEvent& event : Events) {
      if (event.Kind == TEventKind::Initial ||
          (event.Kind == TEventKind::Code && event.Detail.empty()))
        continue;
      char head[64];
      std::snprintf(head, sizeof head,
                    "%s %02X @%lld: ", std::string(EventName(event.Kind)).c_str(), event.Timeslot,
                    static_cast<long long>(event.TimeUs / 1000));
      lines.push_back(head + event.Detail);
    }
    return lines;
  }
  std::vector<TLogEvent> Events;
};

// A session polled from 0 to endMs, one block each kSlotUs, with the line that at(time) gives.
// Live, every block moves the clock; a replay has the changed blocks and a poll count at the end.
// Silent from silentMs (the last reply) until the link is back at backMs.
struct TSession {
  std::function<TSignalling(std::int64_t us)> At;
  std::int64_t EndMs = 5000;
  std::int64_t SilentMs = -1;
  std::int64_t BackMs = -1;
};

struct TRun {
  TEvents Log;
  std::vector<Analysis::TCallRecord> Calls;
  // The decoded lines written before the session ended, by the time of each poll.
  std::vector<std::pair<std::int64_t, std::size_t>> Written;
};

constexpr std::int64_t kStartUnixUs = 1'781'510'400'000'000;

void Trace(const TSession& session, bool live, TRun& run, const TFilterSettings& window = {},
           std::string* summary = nullptr)
{
  TDecodeOptions options;
  options.CallsFilter = window;
  TDecoder decoder(options, nullptr, run.Log);
  decoder.OnCall = [&run](const Analysis::TCallRecord& call) { run.Calls.push_back(call); };
  TChangeLog changeLog(decoder);
  changeLog.Session({"0.1.0", kStartUnixUs, "/dev/ttyS0", 1u});
  std::array<std::optional<TBlock>, 4> last;
  bool silent = false;
  for (std::int64_t us = 0, k = 0; us <= session.EndMs * 1000; us += kSlotUs, ++k) {
    if (session.SilentMs >= 0 && us > session.SilentMs * 1000 && us < session.BackMs * 1000) {
      if (!silent && us >= session.SilentMs * 1000 + 1'500'000) {
        changeLog.Link({us, Recording::TLinkEvent::Lost, {}});
        silent = true;
      }
      continue;
    }
    if (silent) {
      changeLog.Link({us, Recording::TLinkEvent::Regained, {}});
      silent = false;
    }
    const std::uint8_t offset = Protocol::kBlockOffsets[k % 4];
    const TBlock bytes = BlockAt(session.At(us), offset);
    if (bytes != last[k % 4])
      changeLog.Block({us, offset, bytes});
    last[k % 4] = bytes;
    if (live)
      changeLog.Polled(us);
    run.Written.emplace_back(us, run.Log.Events.size());
  }
  if (!live)
    changeLog.PollCount({session.EndMs * 1000, 400});
  decoder.Finish();
  if (summary)
    *summary = decoder.SummaryTable();
}

std::vector<std::string> Both(const TSession& session)
{
  TRun live;
  TRun replay;
  Trace(session, true, live);
  Trace(session, false, replay);
  EXPECT_EQ(live.Log.Decoded(), replay.Log.Decoded()) << "live and replay decode alike";
  return live.Log.Decoded();
}

std::size_t Find(const std::vector<std::string>& lines, const std::string& start)
{
  return static_cast<std::size_t>(
      std::find_if(lines.begin(), lines.end(),
                   [&](const std::string& line) { return line.starts_with(start); }) -
      lines.begin());
}

// A seizure on a quiet line gets its time-out within a cycle of its deadline live, and at the
// same time from a recording that only runs on.
TEST(DecoderTest, TimersRunOnAQuietLine)
{
  TSession session;
  session.At = [](std::int64_t us) {
    TSignalling line = IdleLine();
    if (us >= 2'000'000)
      line.Receive[5] = 0x1;
    return line;
  };
  const std::vector<std::string> lines = Both(session);
  EXPECT_LT(Find(lines, "anomaly 05 @3000: acknowledge-timeout"), lines.size());
  const std::size_t call = Find(lines, "call 05 @5000: #1 incoming, seized ");
  ASSERT_LT(call, lines.size());
  EXPECT_NE(lines[call].find(", in-progress, still under way, acknowledge-timeout"),
            std::string::npos)
      << lines[call];

  TRun live;
  Trace(session, true, live);
  const auto written = std::find_if(live.Written.begin(), live.Written.end(),
                                    [](const auto& poll) { return poll.first >= 3'050'000; });
  ASSERT_NE(written, live.Written.end());
  const bool timedOut =
      std::any_of(live.Log.Events.begin(), live.Log.Events.begin() + written->second,
                  [](const TLogEvent& event) { return event.Kind == TEventKind::Anomaly; });
  EXPECT_TRUE(timedOut) << "the time-out waited for something else to happen";
}

TEST(DecoderTest, TheReleaseGuardEndsAfterTheLastCall)
{
  TSession session;
  session.At = [](std::int64_t us) {
    TSignalling line = IdleLine();
    if (us >= 1'000'000 && us < 1'500'000)
      line.Transmit[2] = 0x1;
    if (us >= 1'100'000 && us < 1'600'000)
      line.Receive[2] = 0xD;
    return line;
  };
  const std::vector<std::string> lines = Both(session);
  EXPECT_LT(Find(lines, "state 02 @1700: release-guard -> idle"), lines.size());
}

// What is known of a call ends at the last reply before a silence; after it the channel is
// taken up from its codes and goes through its states.
TEST(DecoderTest, ALinkLossEndsTheCallAtTheLastReply)
{
  TSession session;
  session.EndMs = 12000;
  session.SilentMs = 4000;
  session.BackMs = 8500;
  session.At = [](std::int64_t us) {
    TSignalling line = IdleLine();
    if (us >= 100'000 && us < 10'000'000)
      line.Transmit[3] = 0x1;
    if (us >= 200'000 && us < 10'100'000)
      line.Receive[3] = 0xD;
    if (us >= 2'000'000 && us < 10'100'000)
      line.Receive[3] = 0x5;
    return line;
  };
  TRun live;
  Trace(session, true, live);
  ASSERT_EQ(live.Calls.size(), 1u);
  EXPECT_EQ(live.Calls[0].EndUs, 4'000'000);
  EXPECT_EQ(live.Calls[0].ConversationUs, 2'000'000);
  const std::vector<std::string> lines = Both(session);
  const std::size_t unknown = Find(lines, "state 03 @4000: answered -> unknown");
  EXPECT_LT(unknown, Find(lines, "link-lost 00 @5500"));
  EXPECT_LT(Find(lines, "state 03 @8650: unknown -> answered"), lines.size());
  EXPECT_LT(Find(lines, "code 03 @10025: answered -> clear-forward"), lines.size());
  EXPECT_LT(Find(lines, "code 03 @10100: clear-forward -> release-guard"), lines.size());
}

// Calls are numbered in the order they were seized, live (the clock moves every poll) and in a
// replay (it moves only at the recording's entries) alike, whatever their timeslots.
TEST(DecoderTest, CallsAreNumberedInTheOrderTheyWereSeized)
{
  TSession session;
  session.EndMs = 3000;
  session.At = [](std::int64_t us) {
    TSignalling line = IdleLine();
    if (us >= 1'000'000 && us < 1'500'000)
      line.Receive[0x19] = 0x1;
    if (us >= 1'050'000 && us < 1'550'000)
      line.Receive[0x0B] = 0x1;
    return line;
  };
  const std::vector<std::string> lines = Both(session);
  const auto number = [&](const char* timeslot) {
    const std::size_t at = Find(lines, std::string("call ") + timeslot);
    return at < lines.size() ? lines[at].substr(lines[at].find('#'), 2) : std::string("none");
  };
  EXPECT_EQ(number("19"), "#1");
  EXPECT_EQ(number("0B"), "#2");
}

// The summary's table of a window counts the calls seized inside it and the time blocked
// inside it, not those of the whole session.
TEST(DecoderTest, TheSummaryCoversTheWindowOnly)
{
  TSession session;
  session.EndMs = 6000;
  session.At = [](std::int64_t us) {
    TSignalling line = IdleLine();
    if (us >= 1'000'000 && us < 4'000'000)
      line.Receive[6] = 0xD; // blocked from the far end
    for (const std::int64_t seizedUs : {500'000, 2'500'000})
      if (us >= seizedUs && us < seizedUs + 400'000) {
        line.Receive[2] = 0x1;
        if (us >= seizedUs + 100'000)
          line.Transmit[2] = 0xD;
      }
    return line;
  };
  TFilterSettings window;
  window.From = Time::TTimeBound{false, kStartUnixUs + 2'000'000};
  window.To = Time::TTimeBound{false, kStartUnixUs + 3'000'000};
  struct TCase {
    const char* Name;
    TFilterSettings Window;
    const char* Channel2;
    const char* Channel6;
  };
  const TCase cases[] = {
      {"whole session", {}, "      2  02      2", "      6  06      0"},
      {"window", window, "      2  02      1", "      6  06      0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRun run;
    std::string table;
    Trace(session, false, run, c.Window, &table);
    EXPECT_NE(table.find(c.Channel2), std::string::npos) << table;
    const std::size_t blocked = table.find(c.Channel6);
    ASSERT_NE(blocked, std::string::npos) << table;
    const std::string row = table.substr(blocked, table.find('\n', blocked) - blocked);
    EXPECT_TRUE(row.ends_with(c.Window.From ? " 1.0" : " 3.0")) << row;
  }
}

// Every line in time order, whatever the timers, the held changes and the metering pulses do.
TEST(DecoderTest, TheLogIsInTimeOrder)
{
  TTraffic traffic(5, TTime{}, {Analysis::ItuVariant(), std::chrono::milliseconds(2000), {}});
  TSession session;
  session.EndMs = 120'000;
  session.At = [&traffic](std::int64_t us) {
    return traffic.At(TTime{} + std::chrono::microseconds(us));
  };
  TRun live;
  Trace(session, true, live);
  ASSERT_GT(live.Calls.size(), 20u);
  for (std::size_t i = 1; i < live.Log.Events.size(); ++i)
    ASSERT_LE(live.Log.Events[i - 1].TimeUs, live.Log.Events[i].TimeUs)
        << "line " << i << ": " << live.Log.Events[i].Detail;
}

} // namespace
