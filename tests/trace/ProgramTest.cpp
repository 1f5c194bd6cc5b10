// slotwatch-trace as a user runs it: against the simulated unit on pseudo-terminals, under line
// faults, with recordings, and with command lines and ports that cannot be used.
#include "PollCycle.h"
#include "PseudoTerminal.h"
#include "UnitProcess.h"
#include "protocol/Protocol.h"
#include "recording/Recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using UnitTestSupport::kPatience;
using UnitTestSupport::TTempDir;
using UnitTestSupport::TUnitProcess;
using UnitTestSupport::WaitForPty;

std::vector<std::string> Lines(const fs::path& file)
{
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The trace with its standard output in a file of its own.
class TTrace : public TestSupport::TChildProcess {
public:
  TTrace(const std::vector<std::string>& args, const fs::path& dir, const std::string& name)
      : TChildProcess("/bin/sh", Command(args), dir / (name + ".err"),
                      {"SLOTWATCH_TEST_OUT=" + (dir / (name + ".out")).string()}),
        Out(dir / (name + ".out"))
  {}

  std::vector<std::string> Output() const { return Lines(Out); }

  // Waits until the output satisfies done.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& done) const
  {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done(Output())) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  const fs::path Out;

private:
  static std::vector<std::string> Command(const std::vector<std::string>& args)
  {
    std::vector<std::string> command = {"-c", "exec \"$0\" \"$@\" >\"$SLOTWATCH_TEST_OUT\"",
                                        SLOTWATCH_TRACE_PROGRAM};
    command.insert(command.end(), args.begin(), args.end());
    return command;
  }
};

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

// One line of the CSV log.
struct TRow {
  std::string Event, Direction, Timeslot, Old, New;
  long long Ms = 0; // of the day
};

std::vector<TRow> Rows(const std::vector<std::string>& lines)
{
  std::vector<TRow> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> fields;
    std::stringstream stream(lines[i]);
    for (std::string field; std::getline(stream, field, ',');)
      fields.push_back(field);
    fields.resize(8);
    long long ms = 0;
    // 2026-12-15T09:30:15.250+00:00
    if (fields[0].size() >= 23)
      ms = ((std::stoll(fields[0].substr(11, 2)) * 60 + std::stoll(fields[0].substr(14, 2))) * 60 +
            std::stoll(fields[0].substr(17, 2))) *
               1000 +
           std::stoll(fields[0].substr(20, 3));
    rows.push_back({fields[1], fields[2], fields[3], fields[5], fields[6], ms});
  }
  return rows;
}

std::size_t Count(const std::vector<TRow>& rows, const std::string& event)
{
  return std::count_if(rows.begin(), rows.end(),
                       [&](const TRow& row) { return row.Event == event; });
}

std::string Bits(std::uint8_t code)
{
  std::string bits;
  for (int bit = 3; bit >= 0; --bit)
    bits += (code >> bit & 1) ? '1' : '0';
  return bits;
}

std::string HexDump(const TSignalling& state)
{
  std::string text;
  char digits[3];
  for (std::uint8_t byte : ToDump(state)) {
    std::snprintf(digits, sizeof digits, "%02X", byte);
    text += digits;
  }
  return text;
}

TSignalling Idle()
{
  TSignalling state;
  state.Receive.fill(0x9);
  state.Transmit.fill(0x9);
  for (TCodes* codes : {&state.Receive, &state.Transmit}) {
    (*codes)[0] = 0x0;
    (*codes)[16] = 0xB;
  }
  return state;
}

// Some codes changed, alignment lost in one direction, the distant alarm on in the other.
TSignalling Busy()
{
  TSignalling state = Idle();
  state.Receive[0x05] = 0x1;
  state.Receive[0x1F] = 0xD;
  state.Transmit[0x05] = 0xD;
  state.Transmit[0x11] = 0x5;
  state.Transmit[0x00] = 0x4;
  state.Receive[0x10] = 0xF;
  return state;
}

// Carries bytes between the trace's pseudo-terminal and the unit of the moment, so that the
// trace keeps its port while units come and go.
class TRelay {
public:
  explicit TRelay(int traceSide) : FTraceSide(traceSide), FWake(::eventfd(0, EFD_CLOEXEC))
  {
    FThread = std::thread([this] { Run(); });
  }
  ~TRelay()
  {
    FStop = true;
    Wake();
    FThread.join();
    ::close(FWake);
  }

  void Connect(const fs::path& unitPath)
  {
    const int fd = ::open(unitPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::lock_guard lock(FMutex);
    FNext = fd;
    Wake();
  }

private:
  void Wake()
  {
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(FWake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }

  static void Copy(int from, int to)
  {
    std::uint8_t buffer[256];
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got > 0 && to >= 0)
      (void)!::write(to, buffer, static_cast<std::size_t>(got));
  }

  void Run()
  {
    int unit = -1;
    while (!FStop) {
      pollfd fds[] = {{FTraceSide, POLLIN, 0}, {unit, POLLIN, 0}, {FWake, POLLIN, 0}};
      if (::poll(fds, 3, 1000) <= 0)
        continue;
      if (fds[2].revents != 0) {
        std::uint64_t count;
        (void)!::read(FWake, &count, sizeof count);
        std::lock_guard lock(FMutex);
        if (FNext >= 0) {
          if (unit >= 0)
            ::close(unit);
          unit = std::exchange(FNext, -1);
        }
      }
      if (fds[0].revents & POLLIN)
        Copy(FTraceSide, unit);
      if (fds[1].revents & POLLIN)
        Copy(unit, FTraceSide);
      if (unit >= 0 && (fds[1].revents & (POLLHUP | POLLERR))) {
        ::close(unit);
        unit = -1;
      }
    }
    if (unit >= 0)
      ::close(unit);
  }

  int FTraceSide;
  int FWake;
  std::mutex FMutex;
  int FNext = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

TEST(TraceProgramTest, LogsWhatTheUnitSwitchesBetweenAndNothingElse)
{
  TTempDir dir;
  TestSupport::TPseudoTerminal line;
  TRelay relay(line.Master());
  const TSignalling before = Idle();
  const TSignalling after = Busy();

  auto first = std::make_unique<TUnitProcess>(
      std::vector<std::string>{"--link", (dir.Path() / "unit1").string(), "--hex", HexDump(before)},
      dir.Path() / "unit1.err");
  ASSERT_TRUE(WaitForPty(dir.Path() / "unit1"));
  relay.Connect(dir.Path() / "unit1");
  TTrace trace({"--device", line.SlavePath(), "--format", "csv"}, dir.Path(), "trace");
  ASSERT_TRUE(trace.WaitFor([](const auto& lines) { return Count(Rows(lines), "initial") == 64; }))
      << trace.Errors();

  first->Signal(SIGTERM);
  EXPECT_EQ(first->Exit(), 0);
  TUnitProcess second({"--link", (dir.Path() / "unit2").string(), "--hex", HexDump(after)},
                      dir.Path() / "unit2.err");
  ASSERT_TRUE(WaitForPty(dir.Path() / "unit2"));
  relay.Connect(dir.Path() / "unit2");

  // Every code that differs, once, frame 0 by its meaning.
  std::multiset<std::string> expected;
  for (TDirection direction : {TDirection::Receive, TDirection::Transmit}) {
    const char* name = direction == TDirection::Receive ? "receive" : "transmit";
    for (unsigned timeslot = 0; timeslot < 32; ++timeslot) {
      const std::uint8_t old = before.Codes(direction)[timeslot];
      const std::uint8_t now = after.Codes(direction)[timeslot];
      if (old == now)
        continue;
      const std::string event = timeslot == 0    ? "alignment-lost"
                                : timeslot == 16 ? "alarm-on"
                                                 : "code";
      char slot[3];
      std::snprintf(slot, sizeof slot, "%02X", timeslot);
      expected.insert(event + " " + name + " " + slot + " " + Bits(old) + " " + Bits(now));
    }
  }
  const auto changes = [](const std::vector<std::string>& lines) {
    std::multiset<std::string> seen;
    for (const TRow& row : Rows(lines))
      // A reply cut short when the first unit goes is discarded: counted, no change.
      if (row.Event != "initial" && row.Event != "session" && !row.Event.starts_with("link") &&
          row.Event != "state" && row.Event != "anomaly" && row.Event != "call" &&
          row.Event != "discarded")
        seen.insert(row.Event + " " + row.Direction + " " + row.Timeslot + " " + row.Old + " " +
                    row.New);
    return seen;
  };
  EXPECT_TRUE(
      trace.WaitFor([&](const auto& lines) { return changes(lines).size() >= expected.size(); }));
  std::this_thread::sleep_for(300ms); // nothing more may come
  trace.Signal(SIGTERM);
  EXPECT_EQ(trace.Exit(), 0);
  EXPECT_EQ(changes(trace.Output()), expected);

  const std::vector<TRow> rows = Rows(trace.Output());
  EXPECT_EQ(rows.front().Event, "session");
  EXPECT_EQ(Count(rows, "initial"), 64u);
  // The switch is silent for 1.5 s unless the second unit answers the request that follows a
  // reply the first one cut short.
  EXPECT_LE(Count(rows, "link-lost"), 1u);
  EXPECT_EQ(Count(rows, "link-regained"), Count(rows, "link-lost"));
  EXPECT_EQ(trace.Output().front(), "time,event,direction,timeslot,channel,old,new,detail");
}

struct TFaultCase {
  const char* Name;
  std::vector<std::string> UnitArgs;
  bool LinkLost; // whether the fault must show as the unit falling silent
};

// The codes of receive timeslot 05 that the line goes through, one step every kStep from the
// start of the unit, each a change of one code, each other than all before it: the code that the
// trace's initial codes show says how many steps came before, and every later one must show once.
constexpr std::uint8_t kSteps[] = {0x1, 0x9, 0xD};
constexpr auto kStep = 2s; // longer than a silence of the unit and the wait for its next reply

// Busy() with timeslot 05 stepping, played by the unit from its start on and then held.
fs::path SteppingLine(const fs::path& dir)
{
  const fs::path path = dir / "stepping.rec";
  Recording::TWriter writer(path, Recording::TOpenMode::Create,
                            {"test", 1'797'328'800'000'000, "/dev/ttyS0", {}});
  TSignalling state = Busy();
  for (std::size_t step = 0; step < std::size(kSteps); ++step) {
    state.Receive[0x05] = kSteps[step];
    const std::int64_t us = std::chrono::microseconds(kStep).count() * step;
    for (const std::uint8_t offset : Protocol::kBlockOffsets)
      if (step == 0 || offset == 0x00)
        writer.AddBlock({us, offset, BlockAt(state, offset)});
  }
  writer.Close();
  return path;
}

// The line changes while its unit misbehaves: each change shows once, and nothing else does.
TEST(TraceProgramTest, LineFaultsHideNoChangeAndMakeNone)
{
  const std::vector<TFaultCase> cases = {
      {"split", {"--split", "3"}, false},
      {"stray", {"--stray-every", "3"}, false},
      {"garbage", {"--garbage-every", "5"}, false},
      // A request not answered is asked again: neither a dropped reply nor a unit silent for
      // 0.1 s is a loss of the link, which takes 1.5 s without a byte.
      {"drop", {"--drop-every", "7"}, false},
      {"silence", {"--silence-every", "1.2", "--silence-for", "0.1"}, false},
  };
  TTempDir dir;
  const fs::path line = SteppingLine(dir.Path());
  std::vector<std::unique_ptr<TUnitProcess>> units;
  std::vector<std::unique_ptr<TTrace>> traces;
  for (const TFaultCase& c : cases) {
    const fs::path link = dir.Path() / c.Name;
    std::vector<std::string> args = {"--link", link.string(), "--replay", line.string()};
    args.insert(args.end(), c.UnitArgs.begin(), c.UnitArgs.end());
    units.push_back(
        std::make_unique<TUnitProcess>(args, dir.Path() / (std::string(c.Name) + ".unit")));
    ASSERT_TRUE(WaitForPty(link));
    traces.push_back(std::make_unique<TTrace>(
        std::vector<std::string>{"--device", link.string(), "--format", "csv"}, dir.Path(),
        c.Name));
  }
  const auto code05 = [](const std::vector<TRow>& rows, const std::string& event) {
    std::vector<std::string> codes;
    for (const TRow& row : rows)
      if (row.Event == event && row.Direction == "receive" && row.Timeslot == "05")
        codes.push_back(event == "code" ? row.Old + ">" + row.New : row.New);
    return codes;
  };
  // The steps after the one that the initial codes show; none when they are not shown yet.
  const auto due = [&](const std::vector<TRow>& rows) {
    std::vector<std::string> changes;
    const std::vector<std::string> initial = code05(rows, "initial");
    const auto* first =
        initial.empty() ? std::end(kSteps)
                        : std::find_if(std::begin(kSteps), std::end(kSteps),
                                       [&](std::uint8_t code) { return Bits(code) == initial[0]; });
    for (const auto* step = first; step != std::end(kSteps) && step + 1 != std::end(kSteps); ++step)
      changes.push_back(Bits(*step) + ">" + Bits(*(step + 1)));
    return changes;
  };
  // A loaded machine stretches the cycles: wait until each trace has shown every step, and the
  // silences of its unit where it has them, rather than for a fixed time.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const bool linkLost = cases[i].LinkLost;
    EXPECT_TRUE(traces[i]->WaitFor([&, linkLost](const std::vector<std::string>& lines) {
      const std::vector<TRow> rows = Rows(lines);
      return Count(rows, "initial") == 64 && code05(rows, "code").size() >= due(rows).size() &&
             !code05(rows, "code").empty() &&
             (!linkLost || (Count(rows, "link-lost") > 0 && Count(rows, "link-regained") > 0));
    })) << cases[i].Name;
  }
  std::this_thread::sleep_for(300ms); // room for a false line that would follow
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    traces[i]->Signal(SIGINT);
    EXPECT_EQ(traces[i]->Exit(), 0) << traces[i]->Errors();
    const std::vector<TRow> rows = Rows(traces[i]->Output());
    std::string log; // shown with a failure: the changes
    for (const std::string& text : traces[i]->Output())
      if (text.find(",code,") != std::string::npos || text.find(",alignment-") != std::string::npos)
        log += text + "\n";
    SCOPED_TRACE(log);
    EXPECT_EQ(Count(rows, "initial"), 64u);
    // The trace started before the first step; the steps that came before its initial codes
    // (a unit that drops replies may take that long) are not changes.
    EXPECT_FALSE(due(rows).empty());
    EXPECT_EQ(code05(rows, "code"), due(rows));
    EXPECT_EQ(Count(rows, "code"), due(rows).size());
    // Frame 0 is wrong from the start in both directions; told once each, never again.
    EXPECT_EQ(Count(rows, "alignment-lost"), 1u);
    EXPECT_EQ(Count(rows, "alarm-on"), 1u);
    EXPECT_EQ(Count(rows, "alignment-regained") + Count(rows, "alarm-off"), 0u);
    if (cases[i].LinkLost) {
      EXPECT_GE(Count(rows, "link-lost"), 1u);
      EXPECT_GE(Count(rows, "link-regained"), 1u);
    }
  }
}

TEST(TraceProgramTest, AUnitThatAnswersWithTheWrongLengthIsToldSoAndNotCalledSilent)
{
  TTempDir dir;
  const fs::path link = dir.Path() / "unit";
  TUnitProcess unit({"--link", link.string(), "--stray-every", "1"}, dir.Path() / "unit.err");
  ASSERT_TRUE(WaitForPty(link));
  TTrace trace({"--device", link.string(), "--format", "csv"}, dir.Path(), "trace");
  ASSERT_TRUE(trace.WaitFor([](const auto& lines) { return Count(Rows(lines), "discarded") > 0; }));
  std::this_thread::sleep_for(2s);
  trace.Signal(SIGINT);
  EXPECT_EQ(trace.Exit(), 0) << trace.Errors();
  const std::vector<std::string> lines = trace.Output();
  const auto told = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find(",discarded,") != std::string::npos;
  });
  ASSERT_NE(told, lines.end());
  EXPECT_NE(told->find("of the wrong length (9 bytes, not 8)"), std::string::npos) << *told;
  EXPECT_EQ(Count(Rows(lines), "link-lost"), 0u);
  EXPECT_EQ(Count(Rows(lines), "initial"), 0u);
  EXPECT_NE(trace.Errors().find("replies discarded"), std::string::npos) << trace.Errors();
}

TEST(TraceProgramTest, ARecordingReplaysToTheSameLogAndSurvivesAKill)
{
  TTempDir dir;
  const fs::path link = dir.Path() / "unit";
  TUnitProcess unit({"--link", link.string(), "--traffic", "--seed", "11"},
                    dir.Path() / "unit.err");
  ASSERT_TRUE(WaitForPty(link));
  const fs::path recording = dir.Path() / "line.slotwatch";
  {
    TTrace live({"--device", link.string(), "--record", recording.string(), "--format", "csv"},
                dir.Path(), "live");
    std::this_thread::sleep_for(3s);
    live.Signal(SIGTERM);
    ASSERT_EQ(live.Exit(), 0) << live.Errors();
    EXPECT_NE(live.Errors().find("recorded to " + recording.string()), std::string::npos);
    // The size of the file as the trace left it, its log folded back in.
    EXPECT_FALSE(fs::exists(recording.string() + "-wal"));
    char shown[32];
    std::snprintf(shown, sizeof shown, "(%.1f KiB)", fs::file_size(recording) / 1024.0);
    EXPECT_NE(live.Errors().find(shown), std::string::npos) << live.Errors();

    TTrace replay({"--replay", recording.string(), "--format", "csv"}, dir.Path(), "replay");
    ASSERT_EQ(replay.Exit(), 0) << replay.Errors();
    EXPECT_GT(live.Output().size(), 65u);
    ExpectSameLines(replay.Output(), live.Output());
    // Standard error is no terminal: no status line, only the summary and the R2 analysis's
    // table of channels.
    const std::vector<std::string> errors = Lines(dir.Path() / "live.err");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].rfind("slotwatch-trace: ", 0), 0u) << live.Errors();
    EXPECT_EQ(live.Errors().find_first_of("\r\033"), std::string::npos) << live.Errors();

    TTrace one({"--replay", recording.string(), "--export", "jsonl", "--timeslot", "05"},
               dir.Path(), "one");
    ASSERT_EQ(one.Exit(), 0);
    EXPECT_TRUE(one.Errors().empty()) << one.Errors();
    const std::vector<std::string> lines = one.Output();
    ASSERT_GE(lines.size(), 3u); // the session and timeslot 05's two initial codes at least
    // A loaded machine may hold the simulated unit up in a reply: its discard has no timeslot.
    for (const std::string& line : lines)
      EXPECT_TRUE(line.find("\"timeslot\":\"05\"") != std::string::npos ||
                  line.find("\"event\":\"session\"") != std::string::npos ||
                  line.find("\"event\":\"discarded\"") != std::string::npos)
          << line;

    // Refused without --append or --force, and left as it was.
    const auto size = fs::file_size(recording);
    TTrace again({"--device", link.string(), "--record", recording.string()}, dir.Path(), "again");
    EXPECT_EQ(again.Exit(), 2);
    EXPECT_EQ(fs::file_size(recording), size);

    // Played back by the unit and traced again: the same changes, each within a poll cycle of
    // its time in the recording, once the two timelines are laid on each other. Calls still
    // under way are logged at each session's own end.
    const fs::path played = dir.Path() / "played";
    TUnitProcess player({"--link", played.string(), "--replay", recording.string()},
                        dir.Path() / "player.err");
    ASSERT_TRUE(WaitForPty(played));
    TTrace retrace({"--device", played.string(), "--format", "csv"}, dir.Path(), "retrace");
    const auto changes = [](const std::vector<std::string>& lines) {
      std::map<std::string, std::vector<long long>> times;
      for (const TRow& row : Rows(lines))
        if (row.Event != "initial" && row.Event != "session" && row.Event != "call" &&
            !row.Event.starts_with("link") && row.Event != "discarded")
          times[row.Event + " " + row.Direction + " " + row.Timeslot + " " + row.Old + " " +
                row.New]
              .push_back(row.Ms);
      return times;
    };
    const auto count = [](const std::map<std::string, std::vector<long long>>& times) {
      std::size_t all = 0;
      for (const auto& [change, at] : times)
        all += at.size();
      return all;
    };
    const auto recorded = changes(live.Output());
    ASSERT_FALSE(recorded.empty());
    // Until the re-trace has seen as many changes as were recorded, however long a loaded
    // machine takes to start it and to play the recording through.
    const bool seen = retrace.WaitFor([&](const std::vector<std::string>& lines) {
      return count(changes(lines)) >= count(recorded);
    });
    retrace.Signal(SIGTERM);
    ASSERT_EQ(retrace.Exit(), 0) << retrace.Errors();
    const auto traced = changes(retrace.Output());
    ASSERT_TRUE(seen) << "the re-trace saw " << count(traced) << " of " << count(recorded)
                      << " changes";
    std::vector<long long> shifts;
    for (const auto& [change, times] : recorded) {
      ASSERT_TRUE(traced.contains(change)) << change;
      ASSERT_EQ(traced.at(change).size(), times.size()) << change;
      for (std::size_t i = 0; i < times.size(); ++i)
        shifts.push_back(traced.at(change)[i] - times[i]);
    }
    EXPECT_EQ(traced.size(), recorded.size());
    std::sort(shifts.begin(), shifts.end());
    const long long median = shifts[shifts.size() / 2];
    for (long long shift : shifts)
      EXPECT_NEAR(shift, median, TestSupport::kSlowPollCycleMs)
          << "a change moved by more than a poll cycle";
  }

  const fs::path killed = dir.Path() / "killed.slotwatch";
  TTrace victim({"--device", link.string(), "--record", killed.string()}, dir.Path(), "victim");
  ASSERT_TRUE(victim.WaitFor([](const auto& lines) { return lines.size() > 65; }));
  std::this_thread::sleep_for(1500ms); // a commit at least
  victim.Signal(SIGKILL);
  victim.Exit();
  TTrace replay({"--replay", killed.string(), "--export", "csv"}, dir.Path(), "afterkill");
  ASSERT_EQ(replay.Exit(), 0) << replay.Errors();
  EXPECT_EQ(Count(Rows(replay.Output()), "initial"), 64u);
}

// The number before " blocks" in a summary: "…, 381 blocks, …" or "…, 381 blocks polled, …".
long long BlocksIn(const std::string& summary)
{
  const std::size_t at = summary.find(" blocks");
  const std::size_t start = summary.rfind(' ', at - 1);
  if (at == std::string::npos || start == std::string::npos)
    return -1;
  return std::stoll(summary.substr(start + 1, at - start - 1));
}

TEST(TraceProgramTest, APortThatFailsWhileRunningEndsTheSessionLikeANormalEnd)
{
  TTempDir dir;
  const fs::path link = dir.Path() / "unit";
  auto unit = std::make_unique<TUnitProcess>(std::vector<std::string>{"--link", link.string()},
                                             dir.Path() / "unit.err");
  ASSERT_TRUE(WaitForPty(link));
  const fs::path recording = dir.Path() / "line.slotwatch";
  TTrace trace({"--device", link.string(), "--record", recording.string()}, dir.Path(), "trace");
  ASSERT_TRUE(trace.WaitFor([](const auto& lines) { return lines.size() > 64; }));
  unit->Signal(SIGKILL);
  unit.reset();
  EXPECT_EQ(trace.Exit(), 1);
  EXPECT_NE(trace.Errors().find("the port " + link.string()), std::string::npos) << trace.Errors();
  EXPECT_NE(trace.Output().back().find("port failed"), std::string::npos);
  // Every block polled is in the recording's count, as after Ctrl-C.
  TTrace replay({"--replay", recording.string()}, dir.Path(), "replay");
  ASSERT_EQ(replay.Exit(), 0) << replay.Errors();
  EXPECT_GT(BlocksIn(trace.Errors()), 0) << trace.Errors();
  EXPECT_EQ(BlocksIn(replay.Errors()), BlocksIn(trace.Errors())) << replay.Errors();
}

TEST(TraceProgramTest, ALogWhoseReaderGoesAwayEndsTheSessionLikeANormalEnd)
{
  TTempDir dir;
  const fs::path link = dir.Path() / "unit";
  TUnitProcess unit({"--link", link.string(), "--traffic"}, dir.Path() / "unit.err");
  ASSERT_TRUE(WaitForPty(link));
  const fs::path recording = dir.Path() / "line.slotwatch";
  // The reader takes the initial codes and some changes, then closes the pipe.
  TestSupport::TChildProcess trace("/bin/sh",
                                   {"-c", "\"$0\" \"$@\" | head -n 90 >/dev/null",
                                    SLOTWATCH_TRACE_PROGRAM, "--device", link.string(), "--record",
                                    recording.string()},
                                   dir.Path() / "trace.err");
  EXPECT_EQ(trace.Exit(), 0) << trace.Errors();
  TTrace replay({"--replay", recording.string()}, dir.Path(), "replay");
  ASSERT_EQ(replay.Exit(), 0) << replay.Errors();
  EXPECT_GT(BlocksIn(trace.Errors()), 0) << trace.Errors();
  EXPECT_EQ(BlocksIn(replay.Errors()), BlocksIn(trace.Errors())) << replay.Errors();
}

// With --wait-for-port a port missing at the start is waited for, told as the port failed, and
// the session goes on once the unit is there; --stop-after ends it by itself, in order.
TEST(TraceProgramTest, AMissingPortIsWaitedForAndTheSessionEndsByItself)
{
  TTempDir dir;
  const fs::path link = dir.Path() / "lines" / "unit";
  const fs::path recording = dir.Path() / "line.rec";
  TTrace trace({"--device", link.string(), "--wait-for-port", "--record", recording.string(),
                "--stop-after", "6s", "--format", "csv"},
               dir.Path(), "trace");
  ASSERT_TRUE(trace.WaitFor([](const auto& lines) {
    return lines.size() > 1 && lines.back().find("port-failed") != std::string::npos;
  }));
  EXPECT_NE(trace.Errors().find("no such device; waiting for it"), std::string::npos)
      << trace.Errors();
  const auto started = std::chrono::steady_clock::now();
  fs::create_directory(dir.Path() / "lines");
  TUnitProcess unit({"--link", link.string()}, dir.Path() / "unit.err");
  ASSERT_TRUE(trace.WaitFor([](const auto& lines) {
    return Count(Rows(lines), "initial") == 64 && Count(Rows(lines), "link-regained") == 1;
  }));
  // Woken by the link's creation, not by the 30 s retry.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(trace.Exit(), 0) << trace.Errors();
  TTrace replay({"--replay", recording.string(), "--export", "csv"}, dir.Path(), "replay");
  ASSERT_EQ(replay.Exit(), 0) << replay.Errors();
  EXPECT_EQ(Count(Rows(replay.Output()), "port-failed"), 1u);
  EXPECT_EQ(Count(Rows(replay.Output()), "link-regained"), 1u);
  EXPECT_EQ(Count(Rows(replay.Output()), "initial"), 64u);
}

TEST(TraceProgramTest, TheSessionEndsByItselfOnceItsNumberOfCallsHasEnded)
{
  TTempDir dir;
  const fs::path link = dir.Path() / "unit";
  TUnitProcess unit({"--link", link.string(), "--traffic", "--seed", "3"}, dir.Path() / "unit.err");
  ASSERT_TRUE(WaitForPty(link));
  TTrace trace({"--device", link.string(), "--stop-after-calls", "1", "--calls",
                (dir.Path() / "calls.csv").string()},
               dir.Path(), "trace");
  EXPECT_EQ(trace.Exit(), 0) << trace.Errors();
  // The header, the call and whatever ended in the same poll; then those cut by the end.
  const std::vector<std::string> calls = Lines(dir.Path() / "calls.csv");
  ASSERT_GE(calls.size(), 2u);
  std::size_t ended = 0;
  for (std::size_t i = 1; i < calls.size(); ++i) {
    std::vector<std::string> fields;
    std::stringstream row(calls[i]);
    for (std::string field; std::getline(row, field, ',');)
      fields.push_back(field);
    // Columns 8 and 10: the outcome and the end, empty for a call still under way.
    if (fields.size() > 10 && fields[8] != "blocked" && !fields[10].empty())
      ++ended;
  }
  EXPECT_GE(ended, 1u);
}

// Each ends at once with exit status 1 and a line that says what is wrong with the port.
TEST(TraceProgramTest, APortThatCannotBeTakenIsNamedWithItsFault)
{
  TTempDir dir;
  TestSupport::TPseudoTerminal held;
  ASSERT_EQ(::flock(held.Slave(), LOCK_EX | LOCK_NB), 0);
  std::ofstream(dir.Path() / "file") << "not a port\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(dir.Path() / "missing").string(), "no such device"},
      {"/dev/null", "is not a serial device"},
      {(dir.Path() / "file").string(), "is not a serial device"},
      {held.SlavePath(), "is in use by another program"},
  };
  for (const auto& [device, fault] : cases) {
    TTrace trace({"--device", device}, dir.Path(), "trace");
    EXPECT_EQ(trace.Exit(), 1) << device;
    const std::vector<std::string> errors = Lines(dir.Path() / "trace.err");
    ASSERT_EQ(errors.size(), 1u) << trace.Errors();
    EXPECT_EQ(errors[0],
              "slotwatch-trace: " + device + (fault.starts_with("no") ? ": " : " ") + fault);
  }
  // Nor does it leave a new, empty recording behind.
  const fs::path recording = dir.Path() / "none.slotwatch";
  TTrace trace({"--device", (dir.Path() / "missing").string(), "--record", recording.string()},
               dir.Path(), "trace");
  EXPECT_EQ(trace.Exit(), 1);
  EXPECT_FALSE(fs::exists(recording));
}

TEST(TraceProgramTest, BadCommandLinesEndWithOneLineAndStatus2)
{
  TTempDir dir;
  std::ofstream(dir.Path() / "text") << "not a recording\n";
  const std::string text = (dir.Path() / "text").string();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--device", "/dev/null", "--replay", text},
      {"--port", "3"},
      {"--device", "/dev/null", "--format", "xml"},
      {"--device", "/dev/null", "--export", "csv"},
      {"--replay", text, "--export", "text"},
      {"--replay", text, "--export", "csv", "--format", "csv"},
      {"--device", "/dev/null", "--append"},
      {"--device", "/dev/null", "--record", "x", "--append", "--force"},
      {"--replay", text, "--record", "x"},
      {"--device", "/dev/null", "--from", "25:00"},
      {"--device", "/dev/null", "--to", "2026-13-01T00:00"},
      {"--device", "/dev/null", "--from", "2026-12-15T10:00", "--to", "2026-12-15T09:00"},
      {"--device", "/dev/null", "--timeslot", "20"},
      {"--device", "/dev/null", "--speed", "2"},
      {"--replay", text},
      {"--replay", (dir.Path() / "missing").string()},
      {"--device", "/dev/null", "--rotate", "daily"},
      {"--device", "/dev/null", "--record", "x", "--rotate", "weekly"},
      {"--device", "/dev/null", "--record", "x", "--rotate-size", "0"},
      {"--device", "/dev/null", "--record", "x", "--keep", "3"},
      {"--device", "/dev/null", "--record", "x", "--rotate", "1h", "--append"},
      {"--device", "/dev/null", "--stop-after", "0s"},
      {"--device", "/dev/null", "--decode", "none", "--stop-after-calls", "3"},
      {"--device", "/dev/null", "--alert", (dir.Path() / "missing").string()},
      {"--device", "/dev/null", "--alert", text},
      {"--device", "/dev/null", "--alert-interval", "5s"},
      {"--replay", text, "--wait-for-port"},
      {"--replay", text, "--metrics-file", "m.prom"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string line;
    for (const std::string& arg : args)
      line += arg + " ";
    SCOPED_TRACE(line);
    TTrace trace(args, dir.Path(), "trace");
    EXPECT_EQ(trace.Exit(), 2);
    const std::vector<std::string> errors = Lines(dir.Path() / "trace.err");
    ASSERT_FALSE(errors.empty());
    EXPECT_TRUE(errors[0].starts_with("slotwatch-trace: ")) << errors[0];
    EXPECT_LE(errors.size(), 2u) << trace.Errors(); // and at most a hint to try --help
    EXPECT_TRUE(trace.Output().empty());
    if (args.size() == 2 && args[0] == "--replay") {
      EXPECT_NE(errors[0].find(args[1]), std::string::npos) << errors[0];
    }
  }
}

// The version, and a help that ends with the exit statuses, as the unit's does.
TEST(TraceProgramTest, TellsItsVersionAndItsExitStatuses)
{
  TTempDir dir;
  TTrace version({"--version"}, dir.Path(), "version");
  EXPECT_EQ(version.Exit(), 0);
  ASSERT_EQ(version.Output().size(), 1u);
  EXPECT_TRUE(version.Output()[0].starts_with("slotwatch-trace ")) << version.Output()[0];
  TTrace help({"--help"}, dir.Path(), "help");
  EXPECT_EQ(help.Exit(), 0);
  const std::vector<std::string> lines = help.Output();
  const auto exitStatus = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("Exit status: 0 ");
  });
  EXPECT_NE(exitStatus, lines.end());
}

} // namespace
