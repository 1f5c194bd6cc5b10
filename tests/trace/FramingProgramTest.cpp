// The trace against a fake unit on a pseudo-terminal, at the pace of a 9600-baud line, whose codes
// change while the unit or its line misbehaves: noise, replies sent twice, late, in two halves or
// with another block's codes. Every true change shows, nothing else does, nothing is filed under
// another offset, and every discard is counted. Units that cannot be followed at all make nothing
// up and are named for what they do wrong.
#include "ChildProcess.h"
#include "PseudoTerminal.h"
#include "protocol/Protocol.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr std::chrono::nanoseconds kByte{10'000'000'000LL / 9600};

// An idle line with frame 0 healthy: block 00 filed under 08 changes exactly two codes, which
// would pass as a glitch, and tells a false loss of alignment and an alarm. The spare bits of
// timeslot 16 differ between the directions, so that no block of one holds what a block of the
// other does while channel 5 is idle (a change seen once would be taken for a misdirected reply).
TSignalling Truth()
{
  TSignalling state;
  state.Receive.fill(0x9);
  state.Transmit.fill(0x9);
  state.Receive[0] = state.Transmit[0] = 0x0;
  state.Receive[16] = 0xB;
  state.Transmit[16] = 0x9;
  return state;
}

// One step of what the line does, at a time within the script's period.
struct TStep {
  std::chrono::milliseconds At;
  TDirection Direction;
  std::vector<unsigned> Timeslots;
  std::uint8_t Code;
};

// A channel blocked for half the period and free for the other half: no call, one code line
// each time.
std::vector<TStep> Toggle(std::chrono::milliseconds period)
{
  return {{0ms, TDirection::Receive, {5}, 0xD}, {period / 2, TDirection::Receive, {5}, 0x9}};
}

// What a unit and its line do wrong, each on its own or by phases since the start.
struct TFaults {
  bool Halves = false;            // 4 bytes, a pause of 20-100 ms, the other 4
  unsigned LateEvery = 0;         // every Nth reply 1.6 s late
  unsigned MisdirectEvery = 0;    // every Nth reply carries the codes of the block 8 away
  bool OnlyFirstTwo = false;      // blocks 10 and 18 are never answered
  bool NoiseAfterRequest = false; // 1-3 random bytes within 3 ms of each request
  bool FullSpeed = false;         // replies at once, not at the pace of the line
  unsigned DropEvery = 0;         // every Nth request is not answered
  bool Phases = false;            // every 5th reply twice, one 1.6 s late, bursts of noise
};

// The unit and the disturbed line, on its own thread. From 1 s on the codes change after the
// script, again and again, until the test stops them.
class TFakeUnit {
public:
  TFakeUnit(TFaults faults, std::vector<TStep> script, std::chrono::milliseconds period,
            std::chrono::milliseconds firstChange = 1000ms)
      : FFaults(faults), FScript(std::move(script)), FPeriod(period), FFirstChange(firstChange),
        FThread([this] { Run(); })
  {}
  ~TFakeUnit()
  {
    FStop = true;
    FThread.join();
  }

  const std::string& Path() const { return FPty.SlavePath(); }
  void StopChanges() { FChanging = false; }
  // No more misdirected replies: the trace then decides each one sent before it is stopped.
  void StopMisdirecting() { FMisdirecting = false; }
  unsigned Changes() const { return FChanges; }
  unsigned Noise() const { return FNoise; }
  unsigned Doubled() const { return FDoubled; }
  unsigned Late() const { return FLate; }
  unsigned Misdirected() const { return FMisdirected; }
  // Each block offset's contents that the line ever held, as hexadecimal digits.
  std::set<std::string> Held(std::uint8_t offset) const
  {
    std::lock_guard lock(FMutex);
    return FHeld.at(offset);
  }

private:
  void Schedule(TClock::time_point at, const std::vector<std::uint8_t>& bytes, bool paced)
  {
    for (std::size_t i = 0; i < bytes.size(); ++i)
      FOut.emplace(paced ? at + kByte * static_cast<long>(i + 1) : at, bytes[i]);
  }

  void Keep()
  {
    std::lock_guard lock(FMutex);
    for (const std::uint8_t offset : Protocol::kBlockOffsets)
      FHeld[offset].insert(Hex(BlockAt(FTruth, offset)));
  }

  void Answer(std::uint8_t offset, TClock::time_point now, TClock::duration elapsed)
  {
    if ((FFaults.OnlyFirstTwo && offset >= 0x10) ||
        (FFaults.DropEvery != 0 && ++FRequests % FFaults.DropEvery == 0))
      return;
    ++FReplies;
    TClock::time_point start = std::max(now + 4 * kByte, FLineFree);
    if (FFaults.NoiseAfterRequest) {
      std::vector<std::uint8_t> noise(1 + FRandom() % 3);
      for (std::uint8_t& byte : noise)
        byte = static_cast<std::uint8_t>(FRandom());
      const TClock::time_point at = now + std::chrono::microseconds(FRandom() % 3000);
      Schedule(at, noise, true);
      start = std::max(start, at + kByte * static_cast<long>(noise.size()));
      ++FNoise;
    }
    std::uint8_t source = offset;
    if (FFaults.MisdirectEvery != 0 && FMisdirecting && FReplies % FFaults.MisdirectEvery == 0) {
      source ^= 0x08;
      ++FMisdirected;
    }
    const TBlock block = BlockAt(FTruth, source);
    std::vector<std::uint8_t> reply(block.begin(), block.end());
    if (FFaults.Phases && elapsed > 1500ms && elapsed < 3500ms && FReplies % 5 == 0) {
      reply.insert(reply.end(), block.begin(), block.end());
      ++FDoubled;
    }
    if ((FFaults.Phases && elapsed > 3500ms && FLate == 0) ||
        (FFaults.LateEvery != 0 && FReplies % FFaults.LateEvery == 0)) {
      // Held back while the unit goes on answering, as one whose replies queue in an adapter.
      ++FLate;
      Schedule(start + 1600ms, reply, true);
      return;
    }
    if (FFaults.FullSpeed) {
      Schedule(now, reply, false);
      return;
    }
    if (FFaults.Halves) {
      const std::vector<std::uint8_t> first(reply.begin(), reply.begin() + 4);
      Schedule(start, first, true);
      start += 4 * kByte + std::chrono::milliseconds(20 + FRandom() % 81);
      reply.erase(reply.begin(), reply.begin() + 4);
    }
    Schedule(start, reply, true);
    FLineFree = start + kByte * static_cast<long>(reply.size());
  }

  // Applies the script's steps that are due; counts the codes that changed.
  void Change(TClock::time_point now)
  {
    while (FChanging && now >= FNextStep) {
      const TStep& step = FScript[FStep];
      for (const unsigned timeslot : step.Timeslots) {
        std::uint8_t& code = FTruth.Codes(step.Direction)[timeslot];
        FChanges += code != step.Code ? 1 : 0;
        code = step.Code;
      }
      Keep();
      FStep = (FStep + 1) % FScript.size();
      FNextStep = FCycle + (FStep == 0 ? FPeriod : FScript[FStep].At);
      if (FStep == 0)
        FCycle += FPeriod;
    }
  }

  void Run()
  {
    Keep();
    const TClock::time_point begin = TClock::now();
    FCycle = FNextStep = begin + FFirstChange;
    TClock::time_point nextNoise = begin + 1500ms;
    std::vector<std::uint8_t> request;
    while (!FStop) {
      const TClock::time_point now = TClock::now();
      const TClock::duration elapsed = now - begin;
      Change(now);
      if (FFaults.Phases && elapsed > 6000ms && now >= nextNoise) {
        std::vector<std::uint8_t> burst(1 + FRandom() % 600);
        for (std::uint8_t& byte : burst)
          byte = static_cast<std::uint8_t>(FRandom());
        Schedule(now, burst, false);
        ++FNoise;
        nextNoise = now + std::chrono::milliseconds(100 + FRandom() % 300);
      }
      std::vector<std::uint8_t> due;
      while (!FOut.empty() && FOut.begin()->first <= now) {
        due.push_back(FOut.begin()->second);
        FOut.erase(FOut.begin());
      }
      if (!due.empty() && ::write(FPty.Master(), due.data(), due.size()) < 0)
        return;
      const TClock::time_point next = FOut.empty() ? now + 5ms : FOut.begin()->first;
      pollfd fd{FPty.Master(), POLLIN, 0};
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
      if (::poll(&fd, 1, static_cast<int>(std::clamp<long>(wait.count(), 0, 5))) > 0) {
        const std::vector<std::uint8_t> got = FPty.ReadQueued();
        request.insert(request.end(), got.begin(), got.end());
        // Requests are EE 03 71 xx; anything else is skipped byte by byte.
        while (request.size() >= 4) {
          if (!std::equal(Protocol::kRequestHead.begin(), Protocol::kRequestHead.end(),
                          request.begin())) {
            request.erase(request.begin());
            continue;
          }
          if (Protocol::IsBlockOffset(request[3]))
            Answer(request[3], TClock::now(), TClock::now() - begin);
          request.erase(request.begin(), request.begin() + 4);
        }
      }
    }
  }

  static std::string Hex(const TBlock& block)
  {
    char hex[17];
    for (std::size_t i = 0; i < block.size(); ++i)
      std::snprintf(hex + 2 * i, 3, "%02X", block[i]);
    return hex;
  }

  const TFaults FFaults;
  const std::vector<TStep> FScript;
  const std::chrono::milliseconds FPeriod;
  const std::chrono::milliseconds FFirstChange; // the codes stand still until then
  TestSupport::TPseudoTerminal FPty;
  TSignalling FTruth = Truth();
  std::mt19937 FRandom{3};
  std::multimap<TClock::time_point, std::uint8_t> FOut;
  TClock::time_point FLineFree{};
  TClock::time_point FCycle{}, FNextStep{};
  std::size_t FStep = 0;
  unsigned FRequests = 0, FReplies = 0;
  mutable std::mutex FMutex;
  std::map<std::uint8_t, std::set<std::string>> FHeld;
  std::atomic<bool> FChanging{true};
  std::atomic<unsigned> FChanges{0}, FNoise{0}, FDoubled{0}, FLate{0}, FMisdirected{0};
  std::atomic<bool> FMisdirecting{true};
  std::atomic<bool> FStop{false};
  std::thread FThread; // last: runs once the rest exists
};

std::vector<std::string> Lines(const fs::path& file)
{
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::size_t CountEvent(const std::vector<std::string>& lines, const std::string& event)
{
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find("," + event + ",") != std::string::npos;
  });
}

std::vector<std::vector<std::string>> Query(const fs::path& file, const char* sql)
{
  sqlite3* db = nullptr;
  std::vector<std::vector<std::string>> rows;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << file;
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sql;
  while (statement && sqlite3_step(statement) == SQLITE_ROW) {
    rows.emplace_back();
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const unsigned char* text = sqlite3_column_text(statement, i);
      rows.back().push_back(text ? reinterpret_cast<const char*>(text) : "");
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// The log that the trace makes of a recording.
std::vector<std::string> Faults(const std::vector<std::string>& lines)
{
  std::vector<std::string> faults;
  for (const std::string& line : lines)
    if (line.find(",unit-fault,") != std::string::npos)
      faults.push_back(line);
  return faults;
}

std::vector<std::string> Replayed(const fs::path& dir, const fs::path& recording)
{
  const fs::path out = dir / "replay.csv";
  TestSupport::TChildProcess replay("/bin/sh",
                                    {"-c", "exec \"$0\" \"$@\" >\"$SLOTWATCH_TEST_OUT\"",
                                     SLOTWATCH_TRACE_PROGRAM, "--replay", recording.string(),
                                     "--format", "csv"},
                                    dir / "replay.err", {"SLOTWATCH_TEST_OUT=" + out.string()});
  EXPECT_EQ(replay.Exit(), 0) << replay.Errors();
  return Lines(out);
}

// What the unit does wrong is told in the log once, and again only as it changes (the blocks
// not answered are named as each is found); the replay of the recording tells it alike.
void ExpectFaultTold(const std::vector<std::string>& lines, const fs::path& dir,
                     const fs::path& recording, const char* says)
{
  const std::vector<std::string> faults = Faults(lines);
  ASSERT_FALSE(faults.empty());
  EXPECT_LE(faults.size(), 2u) << faults.back();
  EXPECT_NE(faults.back().find(says), std::string::npos) << faults.back();
  EXPECT_EQ(Faults(Replayed(dir, recording)), faults);
}

std::string TraceErrors(const fs::path& file)
{
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TCase {
  const char* Name;
  TFaults Faults;
  // Each state lasts half of it: longer than a silence of the unit where the line has them.
  std::chrono::milliseconds Period = 1000ms;
  std::chrono::milliseconds Changing = 4500ms; // how long the codes keep changing
  bool Discards = true;                        // whether the faults cost replies
  unsigned Initial = 64;                       // codes known: blocks never answered show none
  bool Calls = true;          // a call needs both directions: none while one is never answered
  const char* Says = nullptr; // in the summary: what the unit does wrong, though followed
  // When the codes start changing: a unit followed at a lower rate takes longer for the codes
  // at the start, and a change before them is no change.
  std::chrono::milliseconds FirstChange = 1000ms;
};

void PrintTo(const TCase& test, std::ostream* out)
{
  *out << test.Name;
}

class TraceFramingTest : public ::testing::TestWithParam<TCase> {};

// The codes change while the line is disturbed: every change shows, once, at its timeslot, and
// nothing else does; the recording holds only blocks that the line held; the discards are
// counted in the log, the summary and the recording alike.
TEST_P(TraceFramingTest, ReportsEveryTrueChangeAndNothingElse)
{
  const TCase& test = GetParam();
  TestSupport::TTempDir dir;
  const std::vector<TStep> script = Toggle(test.Period);
  TFakeUnit unit(test.Faults, script, test.Period, test.FirstChange);
  const fs::path recording = dir.Path() / "line.slotwatch";
  const fs::path out = dir.Path() / "trace.csv";
  TestSupport::TChildProcess trace(
      "/bin/sh",
      {"-c", "exec \"$0\" \"$@\" >\"$SLOTWATCH_TEST_OUT\"", SLOTWATCH_TRACE_PROGRAM, "--device",
       unit.Path(), "--format", "csv", "--record", recording.string()},
      dir.Path() / "trace.err", {"SLOTWATCH_TEST_OUT=" + out.string()});
  std::this_thread::sleep_for(test.FirstChange + test.Changing);
  unit.StopChanges();
  // The last change shows within a few cycles, after a late reply's silence at worst.
  const TClock::time_point deadline = TClock::now() + TestSupport::kPatience;
  while (CountEvent(Lines(out), "code") < unit.Changes() && TClock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  unit.StopMisdirecting();
  std::this_thread::sleep_for(300ms); // room for a false line that would follow
  trace.Signal(SIGINT);
  ASSERT_EQ(trace.Exit(), 0) << trace.Errors();

  const std::vector<std::string> lines = Lines(out);
  std::string log; // shown with a failure: the lines after the initial codes
  for (const std::string& line : lines)
    if (line.find(",initial,") == std::string::npos)
      log += line + "\n";
  SCOPED_TRACE(log);
  EXPECT_EQ(CountEvent(lines, "initial"), test.Initial);
  EXPECT_GE(unit.Changes(), 4u);
  EXPECT_EQ(CountEvent(lines, "code"), unit.Changes());
  for (const std::string& line : lines)
    if (line.find(",code,") != std::string::npos) {
      bool scripted = false;
      for (const TStep& step : script)
        for (const unsigned timeslot : step.Timeslots) {
          char field[24];
          std::snprintf(field, sizeof field, ",%s,%02X,",
                        step.Direction == TDirection::Receive ? "receive" : "transmit", timeslot);
          scripted |= line.find(field) != std::string::npos;
        }
      EXPECT_TRUE(scripted) << line;
    }
  for (const char* event :
       {"alignment-lost", "alignment-regained", "alarm-on", "alarm-off", "metering"})
    EXPECT_EQ(CountEvent(lines, event), 0u) << event;
  // A reply held back past 1.5 s is a true loss of the link: the blocking or call that it cuts
  // is told so. Nothing else is an anomaly of this line.
  const bool linkLost = CountEvent(lines, "link-lost") != 0;
  for (const std::string& line : lines) {
    if (line.find(",anomaly,") != std::string::npos) {
      EXPECT_TRUE(linkLost && line.find(",link-lost: ") != std::string::npos) << line;
    }
  }
  // One at each release, and one still under way when the channel was left blocked; a blocking
  // that began during a silence of the unit has no known start and makes none.
  const std::size_t calls = (unit.Changes() + 1) / 2;
  if (!test.Calls) {
    EXPECT_EQ(CountEvent(lines, "call"), 0u);
  } else if (CountEvent(lines, "link-lost") == 0) {
    EXPECT_EQ(CountEvent(lines, "call"), calls);
  } else {
    EXPECT_LE(CountEvent(lines, "call"), calls);
  }
  for (const std::string& line : lines)
    if (line.find(",call,") != std::string::npos) {
      EXPECT_NE(line.find(",transmit,05,"), std::string::npos) << line;
    }
  const std::string errors = TraceErrors(dir.Path() / "trace.err");
  if (test.Says) {
    EXPECT_NE(errors.find(test.Says), std::string::npos) << errors;
    ExpectFaultTold(lines, dir.Path(), recording, test.Says);
  } else {
    EXPECT_EQ(CountEvent(lines, "unit-fault"), 0u);
  }
  if (test.Discards) {
    EXPECT_GE(CountEvent(lines, "discarded"), 1u);
    // "1 reply discarded" on a machine so loaded that only one late reply came in the time.
    EXPECT_TRUE(errors.find(" replies discarded") != std::string::npos ||
                errors.find(" 1 reply discarded") != std::string::npos)
        << errors;
  }

  // The recording holds the unit's blocks only, and counts what was discarded.
  for (const auto& block : Query(recording, "SELECT block_offset, hex(bytes) FROM blocks")) {
    const std::set<std::string> held = unit.Held(static_cast<std::uint8_t>(std::stoi(block[0])));
    EXPECT_TRUE(held.contains(block[1])) << "block " << block[0] << " " << block[1];
  }
  if (test.Discards) {
    const auto discards =
        Query(recording, "SELECT sum(out_of_step) + sum(wrong_length) FROM discards");
    ASSERT_EQ(discards.size(), 1u);
    EXPECT_GE(std::stoll("0" + discards[0][0]), std::max<long long>(1, unit.Misdirected()));
  }
  // What the summary says was polled is what the recording says.
  const auto polled = Query(recording, "SELECT blocks_polled FROM session_info");
  ASSERT_EQ(polled.size(), 1u);
  EXPECT_NE(errors.find(", " + polled[0][0] + " blocks"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TraceFramingTest,
    ::testing::Values(TCase{"NoiseDoubledAndLateReplies", {.Phases = true}, 4000ms, 8000ms},
                      // A reply from a unit that pauses up to 100 ms within it is known to have
                      // ended only after as long a quiet: a block takes up to 220 ms, a cycle of
                      // the four up to 900, so each state lasts a second.
                      TCase{"RepliesInTwoHalves", {.Halves = true}, 2000ms, 4500ms, false},
                      TCase{"OneReplyInAHundredLate", {.LateEvery = 100}, 4000ms, 8000ms},
                      TCase{"EveryFiftiethReplyMisdirected", {.MisdirectEvery = 50}},
                      // Asked again, the blocks that are answered are followed, at a lower rate.
                      TCase{"AnswersOnlyBlocks00And08",
                            {.OnlyFirstTwo = true},
                            2000ms,
                            4000ms,
                            false,
                            32,
                            false,
                            "does not answer blocks 10, 18"},
                      TCase{"DropsEverySecondRequest",
                            {.DropEvery = 2},
                            2000ms,
                            4000ms,
                            false,
                            64,
                            true,
                            nullptr,
                            4000ms},
                      // Noise bytes too soon for any reply, then the reply: each asked alone.
                      TCase{"NoiseOnEachRequest",
                            {.NoiseAfterRequest = true},
                            2000ms,
                            4000ms,
                            true,
                            64,
                            true,
                            // Said as noise before every reply, or, when the host reads the
                            // noise and the reply at once, as bytes too soon or noise.
                            "noise",
                            2000ms}),
    [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

struct TBlindCase {
  const char* Name;
  TFaults Faults;
  const char* Says; // in the summary: what the unit does wrong
};

void PrintTo(const TBlindCase& test, std::ostream* out)
{
  *out << test.Name;
}

class TraceBlindTest : public ::testing::TestWithParam<TBlindCase> {};

// A unit that the trace cannot follow: no change, alarm or call is made up, the link is not
// taken for up, nothing reaches the recording but what the unit sent, and the summary says
// what the unit does wrong.
TEST_P(TraceBlindTest, SaysWhatTheUnitDoesWrongAndMakesNothingUp)
{
  const TBlindCase& test = GetParam();
  TestSupport::TTempDir dir;
  TFakeUnit unit(test.Faults, Toggle(1000ms), 1000ms);
  const fs::path recording = dir.Path() / "line.slotwatch";
  const fs::path out = dir.Path() / "trace.csv";
  TestSupport::TChildProcess trace(
      "/bin/sh",
      {"-c", "exec \"$0\" \"$@\" >\"$SLOTWATCH_TEST_OUT\"", SLOTWATCH_TRACE_PROGRAM, "--device",
       unit.Path(), "--format", "csv", "--record", recording.string()},
      dir.Path() / "trace.err", {"SLOTWATCH_TEST_OUT=" + out.string()});
  // Long enough for the fault to be found and to last kFaultLasts.
  std::this_thread::sleep_for(5500ms);
  trace.Signal(SIGINT);
  ASSERT_EQ(trace.Exit(), 0) << trace.Errors();

  const std::vector<std::string> lines = Lines(out);
  for (const char* event : {"code", "alignment-lost", "alignment-regained", "alarm-on", "alarm-off",
                            "anomaly", "call", "metering"})
    EXPECT_EQ(CountEvent(lines, event), 0u) << event;
  for (const auto& block : Query(recording, "SELECT block_offset, hex(bytes) FROM blocks")) {
    const std::set<std::string> held = unit.Held(static_cast<std::uint8_t>(std::stoi(block[0])));
    EXPECT_TRUE(held.contains(block[1])) << "block " << block[0] << " " << block[1];
  }
  EXPECT_NE(trace.Errors().find(test.Says), std::string::npos) << trace.Errors();
  ExpectFaultTold(lines, dir.Path(), recording, test.Says);
}

INSTANTIATE_TEST_SUITE_P(Units, TraceBlindTest,
                         ::testing::Values(TBlindCase{"AnswersAtFullSpeed",
                                                      {.FullSpeed = true},
                                                      "sooner after each request"}),
                         [](const ::testing::TestParamInfo<TBlindCase>& info) {
                           return std::string(info.param.Name);
                         });

} // namespace
