// slotwatch-trace decodes the simulated unit's traffic over a real pseudo-terminal: the calls it
// writes (--calls) are the ones the unit says it made (--truth).
#include "IdleLine.h"
#include "PollCycle.h"
#include "UnitProcess.h"
#include "protocol/Protocol.h"
#include "recording/Recording.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

namespace {

using TestSupport::IdleLine;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace UnitTestSupport;

// A change is read within a poll cycle, a slow one on a loaded machine.
constexpr std::int64_t kToleranceMs = TestSupport::kSlowPollCycleMs;

struct TCall {
  std::string Timeslot;
  std::string Direction;
  std::int64_t StartMs = 0;
  std::string Outcome;
  std::optional<std::int64_t> EndMs;
  std::string Anomalies;
};

// 2026-12-15T10:01:23.456+02:00 in milliseconds since 1970.
std::int64_t UnixMs(const std::string& text)
{
  std::tm parts{};
  int ms = 0;
  char sign = '+';
  int hours = 0;
  int minutes = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%d%c%d:%d", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &ms, &sign, &hours,
                  &minutes) != 10)
    throw std::runtime_error("not a time: " + text);
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  const std::int64_t offsetMs = (hours * 60 + minutes) * 60'000LL * (sign == '-' ? -1 : 1);
  return timegm(&parts) * 1000LL + ms - offsetMs;
}

std::vector<TCall> ReadCalls(const fs::path& file)
{
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "call,channel,timeslot,direction,start,acknowledge_ms,answer_ms,"
                  "conversation_ms,cleared_by,outcome,metering_pulses,re_answers,on_hook_ms,end,"
                  "anomalies");
  std::vector<TCall> calls;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, ',');)
      fields.push_back(field);
    fields.resize(15);
    TCall call{fields[2], fields[3], UnixMs(fields[4]), fields[9], std::nullopt, fields[14]};
    if (!fields[13].empty())
      call.EndMs = UnixMs(fields[13]);
    calls.push_back(call);
  }
  return calls;
}

// The recording replayed, its log (CSV) to log and its calls to calls.
void Replay(const fs::path& recording, const fs::path& log, const fs::path& calls)
{
  TestSupport::TChildProcess replay("/bin/sh",
                                    {"-c", "exec \"$0\" \"$@\" >'" + log.string() + "'",
                                     SLOTWATCH_TRACE_PROGRAM, "--replay", recording.string(),
                                     "--format", "csv", "--calls", calls.string()},
                                    recording.parent_path() / "replay.err");
  ASSERT_EQ(replay.Exit(), 0) << replay.Errors();
}

std::int64_t NowMs()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(TraceDecodeTest, CallsOverAPseudoTerminalAreTheOnesTheUnitMade)
{
  TTempDir dir;
  const fs::path link = dir.Path() / "unit";
  const fs::path truthFile = dir.Path() / "truth.csv";
  const fs::path callsFile = dir.Path() / "calls.csv";
  TUnitProcess unit(
      {"--link", link.string(), "--traffic", "--seed", "3", "--truth", truthFile.string()},
      dir.Path() / "unit.err");
  ASSERT_TRUE(WaitForPty(link));

  const std::int64_t traceStart = NowMs();
  const fs::path recording = dir.Path() / "line.slotwatch";
  TestSupport::TChildProcess trace("/bin/sh",
                                   {"-c", "exec \"$0\" \"$@\" >/dev/null", SLOTWATCH_TRACE_PROGRAM,
                                    "--device", link.string(), "--calls", callsFile.string(),
                                    "--record", recording.string()},
                                   dir.Path() / "trace.err");
  std::this_thread::sleep_for(12s);
  trace.Signal(SIGTERM);
  ASSERT_EQ(trace.Exit(), 0) << trace.Errors();
  const std::int64_t traceEnd = NowMs();
  unit.Signal(SIGTERM);
  ASSERT_EQ(unit.Exit(), 0) << unit.Errors();

  // The calls that began while the trace followed the line, with a second's margin at both ends:
  // from the moment it knew every block (a loaded machine, or the sanitizers, may take seconds to
  // start it), as the recording tells.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(recording.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* known = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db,
                         "SELECT (SELECT start_unix_us FROM sessions) / 1000 + max(first) / 1000"
                         " FROM (SELECT min(time_us) AS first FROM blocks GROUP BY block_offset"
                         " HAVING count(*) > 0)",
                         -1, &known, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_step(known), SQLITE_ROW);
  const std::int64_t followedMs =
      std::max<std::int64_t>(traceStart, sqlite3_column_int64(known, 0));
  sqlite3_finalize(known);
  const auto watched = [&](const TCall& call) {
    return call.StartMs > followedMs + 1000 && call.StartMs < traceEnd - 1000;
  };
  const std::vector<TCall> truth = ReadCalls(truthFile);
  const std::vector<TCall> calls = ReadCalls(callsFile);
  unsigned compared = 0;
  for (const TCall& made : truth) {
    if (!watched(made))
      continue;
    SCOPED_TRACE("timeslot " + made.Timeslot + " at " + std::to_string(made.StartMs));
    const auto found = std::find_if(calls.begin(), calls.end(), [&](const TCall& call) {
      return call.Timeslot == made.Timeslot && call.StartMs >= made.StartMs - 5 &&
             call.StartMs - made.StartMs <= kToleranceMs;
    });
    ASSERT_NE(found, calls.end());
    EXPECT_EQ(found->Direction, made.Direction);
    if (made.EndMs && found->EndMs && *made.EndMs < traceEnd - 1000) {
      EXPECT_EQ(found->Outcome, made.Outcome);
      EXPECT_LE(std::llabs(*found->EndMs - *made.EndMs), kToleranceMs);
    }
    ++compared;
  }
  EXPECT_GE(compared, 5u);
  // The recording keeps the same calls.
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM calls", -1, &count, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(static_cast<std::size_t>(sqlite3_column_int64(count, 0)), calls.size());
  sqlite3_finalize(count);
  sqlite3_close(db);

  // A replay of one timeslot keeps to it in every output: the log, the calls file, the summary's
  // counts and its table of channels.
  const fs::path oneLog = dir.Path() / "one.csv";
  const fs::path oneCalls = dir.Path() / "one-calls.csv";
  TestSupport::TChildProcess replay(
      "/bin/sh",
      {"-c", "exec \"$0\" \"$@\" >'" + oneLog.string() + "'", SLOTWATCH_TRACE_PROGRAM, "--replay",
       recording.string(), "--timeslot", "05", "--format", "csv", "--calls", oneCalls.string()},
      dir.Path() / "replay.err");
  ASSERT_EQ(replay.Exit(), 0) << replay.Errors();
  for (const TCall& call : ReadCalls(oneCalls))
    EXPECT_EQ(call.Timeslot, "05");
  std::array<unsigned, 2> logged{};
  std::ifstream log(oneLog);
  for (std::string line; std::getline(log, line);) {
    logged[0] += line.find(",code,receive,") != std::string::npos;
    logged[1] += line.find(",code,transmit,") != std::string::npos;
  }
  EXPECT_NE(replay.Errors().find("changes: " + std::to_string(logged[0]) + " receive, " +
                                 std::to_string(logged[1]) + " transmit"),
            std::string::npos)
      << replay.Errors();
  std::istringstream summary(replay.Errors());
  for (std::string line; std::getline(summary, line);) {
    std::istringstream row(line);
    unsigned channel = 0;
    std::string timeslot;
    if (row >> channel >> timeslot) {
      EXPECT_EQ(timeslot, "05") << line;
    }
  }

  // Nothing invented: every call the trace saw begin is one the unit made.
  for (const TCall& call : calls) {
    if (!watched(call))
      continue;
    EXPECT_TRUE(std::any_of(truth.begin(), truth.end(),
                            [&](const TCall& made) {
                              return call.Timeslot == made.Timeslot &&
                                     std::llabs(call.StartMs - made.StartMs) <= kToleranceMs;
                            }))
        << "timeslot " << call.Timeslot << " at " << call.StartMs;
  }
}

std::vector<std::string> FileLines(const fs::path& file)
{
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Waits until the lines of file satisfy done, at most kPatience.
bool WaitForLines(const fs::path& file,
                  const std::function<bool(const std::vector<std::string>&)>& done)
{
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done(FileLines(file))) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The time of the first line of the CSV log whose event is this one.
std::optional<std::int64_t> EventMs(const std::vector<std::string>& log, const std::string& event)
{
  for (const std::string& line : log)
    if (line.find("," + event + ",") != std::string::npos)
      return UnixMs(line.substr(0, line.find(',')));
  return std::nullopt;
}

std::size_t CountIn(const std::vector<std::string>& lines, const std::string& part)
{
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(part) != std::string::npos;
  });
}

// Two logs line for line; a difference is shown as the first lines that differ, whole.
void ExpectSameLines(const std::vector<std::string>& replayed, const std::vector<std::string>& live)
{
  const std::size_t common = std::min(replayed.size(), live.size());
  const auto first = std::mismatch(replayed.begin(), replayed.begin() + common, live.begin());
  const std::size_t at = first.first - replayed.begin();
  if (at == common && replayed.size() == live.size())
    return;
  ADD_FAILURE() << "the logs differ from line " << at << " (replay " << replayed.size()
                << " lines, live " << live.size()
                << ")\nreplay: " << (at < replayed.size() ? replayed[at] : "(ended)")
                << "\nlive:   " << (at < live.size() ? live[at] : "(ended)");
}

// The adapter pulled out under legal traffic and plugged back a few seconds later (the unit
// killed, its pseudo-terminal gone, then started again on the same path): the port's loss is
// the link's, so the calls under way end where the port went away, as link-lost, and after it
// the channels are taken up from their codes. No call spans the outage, no unexpected signal
// comes of it, and the recording replays to the same log and calls.
TEST(TraceDecodeTest, APulledPortEndsTheCallsUnderWayAsLinkLost)
{
  TTempDir dir;
  const fs::path link = dir.Path() / "unit";
  const std::vector<std::string> unitArgs = {"--link", link.string(), "--traffic", "--seed", "7"};
  auto unit = std::make_unique<TUnitProcess>(unitArgs, dir.Path() / "unit.err");
  ASSERT_TRUE(WaitForPty(link));
  const fs::path log = dir.Path() / "live.csv";
  const fs::path calls = dir.Path() / "calls.csv";
  const fs::path recording = dir.Path() / "line.slotwatch";
  TestSupport::TChildProcess trace("/bin/sh",
                                   {"-c", "exec \"$0\" \"$@\" >'" + log.string() + "'",
                                    SLOTWATCH_TRACE_PROGRAM, "--device", link.string(),
                                    "--wait-for-port", "--record", recording.string(), "--format",
                                    "csv", "--calls", calls.string()},
                                   dir.Path() / "trace.err");
  // Traffic under way: a call has ended.
  ASSERT_TRUE(WaitForLines(calls, [](const auto& lines) { return lines.size() > 1; }));
  unit->Signal(SIGKILL);
  unit.reset();
  // The device goes with the adapter; the link left behind may lead to a pseudo-terminal that
  // another program now holds, which the unit would not take over.
  fs::remove(link);
  ASSERT_TRUE(WaitForLines(dir.Path() / "trace.err", [](const auto& lines) {
    return !lines.empty() && lines.back().find("; waiting for it") != std::string::npos;
  }));
  std::this_thread::sleep_for(2s); // the adapter stays out a while
  unit = std::make_unique<TUnitProcess>(unitArgs, dir.Path() / "unit2.err");
  ASSERT_TRUE(WaitForLines(
      log, [](const auto& lines) { return EventMs(lines, "link-regained").has_value(); }));
  const std::int64_t regainedMs = *EventMs(FileLines(log), "link-regained");
  // A call seized after the unit came back has ended too.
  ASSERT_TRUE(WaitForLines(calls, [&](const auto&) {
    const std::vector<TCall> ended = ReadCalls(calls);
    return std::any_of(ended.begin(), ended.end(),
                       [&](const TCall& call) { return call.StartMs > regainedMs; });
  }));
  trace.Signal(SIGTERM);
  ASSERT_EQ(trace.Exit(), 0) << trace.Errors();

  const std::vector<std::string> live = FileLines(log);
  ASSERT_TRUE(EventMs(live, "port-failed"));
  const std::int64_t failedMs = *EventMs(live, "port-failed");
  unsigned cut = 0;
  for (const TCall& call : ReadCalls(calls)) {
    SCOPED_TRACE("timeslot " + call.Timeslot + " at " + std::to_string(call.StartMs));
    if (call.StartMs <= failedMs) {
      ASSERT_TRUE(call.EndMs);
      EXPECT_LE(*call.EndMs, failedMs);
    }
    if (call.Anomalies.find("link-lost") != std::string::npos) {
      EXPECT_EQ(call.EndMs, failedMs);
      ++cut;
    }
  }
  EXPECT_GE(cut, 1u);
  // The unit's traffic is legal: nothing that the outage did shows as a signal out of place.
  EXPECT_EQ(CountIn(live, ",unexpected-signal: "), 0u);
  EXPECT_EQ(CountIn(live, ",seized-while-blocked: "), 0u);
  EXPECT_EQ(CountIn(live, ",link-lost: "), cut);

  // Replayed, the recording decides the same.
  const fs::path replayLog = dir.Path() / "replay.csv";
  const fs::path replayCalls = dir.Path() / "replay-calls.csv";
  ASSERT_NO_FATAL_FAILURE(Replay(recording, replayLog, replayCalls));
  ExpectSameLines(FileLines(replayLog), live);
  ExpectSameLines(FileLines(replayCalls), FileLines(calls));
}

TEST(TraceDecodeTest, DecodeOptionsThatCannotBeUsedEndWithOneLineAndStatus2)
{
  TTempDir dir;
  const fs::path variant = dir.Path() / "net.toml";
  std::ofstream(variant) << "[signals]\nidle = \"1001\"\nseized = 17\n";
  struct TCase {
    std::vector<std::string> Args;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {{"--variant", variant.string()},
       variant.string() + ":3: key 'signals.seized': code out of range"},
      {{"--variant", (dir.Path() / "missing.toml").string()}, "cannot read the variant file"},
      {{"--decode", "q931"}, "--decode"},
      {{"--decode", "none", "--calls", "c.csv"}, "need --decode r2"},
      {{"--persist", "-5"}, "--persist"},
      {{"--calls", (dir.Path() / "no" / "calls.csv").string()}, "cannot write"},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/null", SLOTWATCH_TRACE_PROGRAM,
                                     "--device", "/dev/null"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    TestSupport::TChildProcess trace("/bin/sh", args, dir.Path() / "trace.err");
    EXPECT_EQ(trace.Exit(), 2) << c.Message;
    const std::string errors = trace.Errors();
    EXPECT_NE(errors.find("slotwatch-trace: "), std::string::npos) << errors;
    EXPECT_NE(errors.find(c.Message), std::string::npos) << errors;
  }
}

// The unit is read block by block, 0x00, 0x08, 0x10, 0x18, a reply every 12.5 ms: timeslot 9's
// receive code comes in block 0x08, its transmit code in 0x18 25 ms later. A seizure acknowledged
// between two readings of its block therefore shows its acknowledgement first: here an outgoing
// call on timeslot 9 and an incoming one on timeslot 10, recorded as the unit answered, each
// block kept when it changed. Both are answered calls: no blocking, no anomaly.
TEST(TraceDecodeTest, ASeizureReadAfterItsAcknowledgementIsACall)
{
  struct TSignal {
    int AtMs;
    TDirection Direction;
    unsigned Timeslot;
    std::uint8_t Code;
  };
  using enum TDirection;
  const std::vector<TSignal> signals = {
      {1001, Transmit, 9, 0x1},  // after block 0x18 at 1000 ms
      {1020, Receive, 9, 0xD},   // before block 0x08 at 1025 ms
      {2000, Receive, 9, 0x5},   // answered
      {5000, Transmit, 9, 0x9},  // clear-forward
      {5030, Receive, 9, 0x9},   // release
      {3030, Receive, 10, 0x1},  // after block 0x08 at 3025 ms
      {3045, Transmit, 10, 0xD}, // before block 0x18 at 3050 ms
      {4000, Transmit, 10, 0x5}, // answered
      {6000, Receive, 10, 0x9},  // clear-forward
      {6030, Transmit, 10, 0x9}, // release
  };
  TTempDir dir;
  const fs::path recording = dir.Path() / "line.slotwatch";
  {
    Recording::TWriter writer(recording, Recording::TOpenMode::Create,
                              {"test", 1'797'328'800'000'000, "/dev/ttyS0", 1});
    TSignalling line = IdleLine();
    std::map<std::uint8_t, TBlock> last;
    std::int64_t timeUs = 0;
    for (int cycle = 0; cycle < 150; ++cycle)
      for (const std::uint8_t offset : Protocol::kBlockOffsets) {
        timeUs += 12'500;
        for (const TSignal& signal : signals)
          if (signal.AtMs * 1000LL <= timeUs && signal.AtMs * 1000LL > timeUs - 12'500)
            line.Codes(signal.Direction)[signal.Timeslot] = signal.Code;
        const TBlock block = BlockAt(line, offset);
        if (last[offset] != block || !last.contains(offset))
          writer.AddBlock({timeUs, offset, block});
        last[offset] = block;
      }
    writer.AddPollCount({timeUs, 600});
  }
  const fs::path log = dir.Path() / "log.csv";
  const fs::path calls = dir.Path() / "calls.csv";
  ASSERT_NO_FATAL_FAILURE(Replay(recording, log, calls));

  const std::vector<TCall> decoded = ReadCalls(calls);
  ASSERT_EQ(decoded.size(), 2u);
  const std::int64_t startMs = 1'797'328'800'000;
  // Each starts at the reading of its acknowledgement, the first to imply the seizure.
  const struct {
    std::string Timeslot;
    std::string Direction;
    std::int64_t StartMs;
    std::int64_t EndMs;
  } expected[] = {{"09", "outgoing", 1025, 5000}, {"0A", "incoming", 3050, 6025}};
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    SCOPED_TRACE("timeslot " + expected[i].Timeslot);
    EXPECT_EQ(decoded[i].Timeslot, expected[i].Timeslot);
    EXPECT_EQ(decoded[i].Direction, expected[i].Direction);
    EXPECT_EQ(decoded[i].StartMs - startMs, expected[i].StartMs);
    EXPECT_EQ(decoded[i].Outcome, "answered");
    EXPECT_EQ(decoded[i].EndMs.value_or(0) - startMs, expected[i].EndMs);
    EXPECT_EQ(decoded[i].Anomalies, "");
  }
  const std::vector<std::string> lines = FileLines(log);
  EXPECT_EQ(CountIn(lines, "blocked"), 0u);
  EXPECT_EQ(CountIn(lines, "idle -> seized; seized -> seizure-acknowledged"), 2u);
  EXPECT_EQ(CountIn(lines, "acknowledged after <50 ms"), 2u);
}

// The backward 1 1 on an idle channel read 900 ms before a seizure in the other direction. In
// step, the two directions are read at most 400 ms apart: it blocked first, and the seizure is one
// against the blocking. For a minute after replies were discarded the poller may have read them
// that far apart: the seizure came first and 1 1 acknowledged it.
TEST(TraceDecodeTest, HowLongABackwardSignalWaitsFollowsThePollersCycle)
{
  for (const bool disturbed : {false, true}) {
    SCOPED_TRACE(disturbed ? "after replies were discarded" : "in step");
    TTempDir dir;
    const fs::path recording = dir.Path() / "line.slotwatch";
    {
      Recording::TWriter writer(recording, Recording::TOpenMode::Create,
                                {"test", 1'797'328'800'000'000, "/dev/ttyS0", 1});
      TSignalling line = IdleLine();
      const auto read = [&](std::int64_t us, std::uint8_t offset) {
        writer.AddBlock({us, offset, BlockAt(line, offset)});
      };
      std::int64_t us = 0;
      for (const std::uint8_t offset : Protocol::kBlockOffsets)
        read(us += 12'500, offset);
      if (disturbed)
        writer.AddDiscards({100'000, 1, 0, 0});
      // Timeslot 0A: transmit in block 18, receive in block 08.
      line.Transmit[10] = 0xD;
      read(1'000'000, 0x18);
      line.Receive[10] = 0x1;
      read(1'900'000, 0x08);
      line.Transmit[10] = 0x5;
      read(3'000'000, 0x18);
      line.Receive[10] = 0x9;
      read(5'000'000, 0x08);
      line.Transmit[10] = 0x9;
      read(5'050'000, 0x18);
      writer.AddPollCount({6'000'000, 480});
    }
    const fs::path log = dir.Path() / "log.csv";
    const fs::path calls = dir.Path() / "calls.csv";
    ASSERT_NO_FATAL_FAILURE(Replay(recording, log, calls));
    const std::vector<std::string> lines = FileLines(log);
    const std::vector<TCall> decoded = ReadCalls(calls);
    if (!disturbed) {
      EXPECT_EQ(CountIn(lines, ",seized-while-blocked: "), 1u);
      continue;
    }
    EXPECT_EQ(CountIn(lines, "seized-while-blocked"), 0u);
    EXPECT_EQ(CountIn(lines, "unexpected-signal"), 0u);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].Direction, "incoming");
    EXPECT_EQ(decoded[0].StartMs - 1'797'328'800'000, 1000);
    EXPECT_EQ(decoded[0].Outcome, "answered");
    EXPECT_EQ(decoded[0].Anomalies, "");
  }
}

// A recording damaged far into it: the replay refuses it before it writes a line or a calls file.
TEST(TraceDecodeTest, ARecordingDamagedLateWritesNothing)
{
  TTempDir dir;
  const fs::path recording = dir.Path() / "line.rec";
  {
    Recording::TWriter writer(recording, Recording::TOpenMode::Create,
                              {"test", 1'797'328'800'000'000, "/dev/ttyS0", 1});
    // Channel 1 seized, acknowledged, answered and cleared, over and over.
    const std::uint8_t forward[] = {0x9, 0x1, 0x1, 0x1, 0x9};
    const std::uint8_t backward[] = {0x9, 0x9, 0xD, 0x5, 0x9};
    std::int64_t timeUs = 0;
    for (int call = 0; call < 40; ++call)
      for (int step = 0; step < 5; ++step, timeUs += 200'000) {
        writer.AddBlock({timeUs,
                         0x00,
                         {0x0B, static_cast<std::uint8_t>(forward[step] << 4 | 0x9), 0x99, 0x99,
                          0x99, 0x99, 0x99, 0x99}});
        writer.AddBlock({timeUs + 25'000,
                         0x10,
                         {0x0B, static_cast<std::uint8_t>(backward[step] << 4 | 0x9), 0x99, 0x99,
                          0x99, 0x99, 0x99, 0x99}});
      }
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(::sqlite3_open(recording.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(::sqlite3_exec(db,
                           "UPDATE blocks SET block_offset = 4 WHERE id = (SELECT max(id) - 5 "
                           "FROM blocks)",
                           nullptr, nullptr, nullptr),
            SQLITE_OK);
  ::sqlite3_close(db);

  const fs::path calls = dir.Path() / "calls.csv";
  TestSupport::TChildProcess trace(
      "/bin/sh",
      {"-c", "exec \"$0\" \"$@\" >\"$SLOTWATCH_TEST_OUT\"", SLOTWATCH_TRACE_PROGRAM, "--replay",
       recording.string(), "--export", "csv", "--calls", calls.string()},
      dir.Path() / "trace.err", {"SLOTWATCH_TEST_OUT=" + (dir.Path() / "out.csv").string()});
  EXPECT_EQ(trace.Exit(), 2);
  EXPECT_NE(trace.Errors().find("is damaged (entry "), std::string::npos) << trace.Errors();
  EXPECT_EQ(fs::file_size(dir.Path() / "out.csv"), 0u);
  EXPECT_FALSE(fs::exists(calls));
}

// A replay decodes each session with the variant and persistence it was recorded with, so that
// it says what the live trace said; an option given on the command line takes the place of the
// recorded one. The variant's file is not needed: the recording keeps its text.
TEST(TraceDecodeTest, AReplayDecodesAsTheSessionWasRecorded)
{
  TTempDir dir;
  // An acknowledgement timer of 50 ms, and 150 ms of persistence.
  const Recording::TDecoding strict{
      "name = \"strict\"\n[signals]\nidle = \"1001\"\nseized = \"0001\"\n"
      "acknowledged = \"1101\"\nanswered = \"0101\"\nclear_back = \"1101\"\n"
      "blocked = \"1101\"\n[times]\nacknowledge_timeout_ms = 50\n",
      150'000};
  // Channel 1 seized for 100 ms (a glitch within 150 ms, a seizure beyond 75), channel 2 for
  // 500 ms without an acknowledgement (late for 50 ms, not for Q.421's 1 s).
  const auto record = [&](const fs::path& file, const Recording::TDecoding& decoding) {
    Recording::TWriter writer(file, Recording::TOpenMode::Create,
                              {"test", 1'797'328'800'000'000, "/dev/ttyS0", 1, decoding});
    const std::pair<std::int64_t, std::array<std::uint8_t, 2>> receive[] = {
        {0, {0x9, 0x9}},         {1'000'000, {0x1, 0x9}}, {1'100'000, {0x9, 0x9}},
        {2'000'000, {0x9, 0x1}}, {2'500'000, {0x9, 0x9}}, {4'000'000, {0x9, 0x9}}};
    for (const auto& [timeUs, codes] : receive) {
      writer.AddBlock(
          {timeUs,
           0x00,
           {0x0B, static_cast<std::uint8_t>(codes[0] << 4 | 0x9),
            static_cast<std::uint8_t>(codes[1] << 4 | 0x9), 0x99, 0x99, 0x99, 0x99, 0x99}});
      writer.AddBlock({timeUs + 25'000, 0x10, {0x0B, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99}});
    }
  };
  const fs::path recording = dir.Path() / "line.rec";
  record(recording, strict);
  const fs::path damaged = dir.Path() / "damaged.rec";
  record(damaged, {"[signals]\nidle = 17\n", 150'000});

  struct TCase {
    std::vector<std::string> Args;
    bool Glitch;
    bool LateAcknowledgement;
  };
  const TCase cases[] = {
      {{}, true, true},
      {{"--persist", "75"}, false, true},
      {{"--variant", "itu"}, true, false},
      {{"--variant", "itu", "--persist", "75"}, false, false},
  };
  for (const TCase& test : cases) {
    std::string args;
    for (const std::string& arg : test.Args)
      args += " " + arg;
    SCOPED_TRACE("--replay" + args);
    std::vector<std::string> command = {
        "-c", "exec \"$0\" \"$@\" >'" + (dir.Path() / "log.txt").string() + "'",
        SLOTWATCH_TRACE_PROGRAM, "--replay", recording.string()};
    command.insert(command.end(), test.Args.begin(), test.Args.end());
    TestSupport::TChildProcess trace("/bin/sh", command, dir.Path() / "trace.err");
    ASSERT_EQ(trace.Exit(), 0) << trace.Errors();
    const std::vector<std::string> log = FileLines(dir.Path() / "log.txt");
    EXPECT_EQ(CountIn(log, "glitch: ") > 0, test.Glitch);
    EXPECT_EQ(CountIn(log, "acknowledge-timeout: ") > 0, test.LateAcknowledgement);
  }

  // A recorded variant that cannot be read is said, and nothing is decoded from it.
  TestSupport::TChildProcess trace("/bin/sh",
                                   {"-c", "exec \"$0\" \"$@\" >/dev/null", SLOTWATCH_TRACE_PROGRAM,
                                    "--replay", damaged.string()},
                                   dir.Path() / "damaged.err");
  EXPECT_EQ(trace.Exit(), 2);
  EXPECT_NE(trace.Errors().find(damaged.string() + ", the variant kept with session 1"),
            std::string::npos)
      << trace.Errors();
  EXPECT_NE(trace.Errors().find("(the recording is damaged)"), std::string::npos) << trace.Errors();
}

} // namespace
