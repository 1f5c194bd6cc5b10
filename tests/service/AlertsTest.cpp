// Alerts: which events raise one, what the program is given, and that it runs beside the
// recording, limited in rate, number and time.
#include "service/Alerts.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Service::TClock;
using TestSupport::TTempDir;
using Trace::TEventKind;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so a script that never wrote shows up as
// a failed comparison and not as an exception.
std::string Read(const fs::path& path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path Script(const fs::path& dir, const std::string& name, const std::string& body)
{
  const fs::path path = dir / name;
  // The unnamed stream closes at the end of this statement, so the text is on file before the mode
  // is set. A script still open for writing could not be executed.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
  return path;
}

struct TRun {
  // The callback holds this, so a TRun has to stay where it was built: a copy's runner would still
  // report into the first one's Reports.
  explicit TRun(const Service::TAlertOptions& options)
      : Runner(options, [this](const std::string& text) { Reports.push_back(text); })
  {}

  // Ticks until nothing runs any more.
  void Settle()
  {
    // Running out of patience is no failure here. The loop just ends, and the caller's own
    // expectations then fail on what is missing.
    const auto deadline = TClock::now() + TestSupport::kPatience;
    while (Runner.Running() > 0 && TClock::now() < deadline) {
      // These ticks carry the real time, even in a test that otherwise hands the runner times of
      // its own making.
      Runner.Tick(TClock::now());
      std::this_thread::sleep_for(10ms);
    }
  }

  // Declared before Runner, so it is built first and destroyed last: whatever the runner reports
  // while it is being destroyed still finds a vector to go into.
  std::vector<std::string> Reports;
  Service::TAlertRunner Runner;
};

Service::TAlert Alert(const std::string& kind)
{
  Service::TAlert alert;
  alert.Kind = kind;
  alert.UnixUs = 1'781'508'722'000'000;
  return alert;
}

TEST(Alerts, TheEventsThatNeedAPersonRaiseOne)
{
  struct TCase {
    TEventKind Kind;
    std::string Detail;
    const char* Alert; // nullptr: none
    // The part of Detail before the colon, as in "acknowledge-timeout: seizure not ..."; empty for
    // the events that are no anomaly.
    const char* Anomaly;
  };
  const TCase cases[] = {
      {TEventKind::LinkLost, "", "link-lost", ""},
      {TEventKind::LinkRegained, "", "link-regained", ""},
      {TEventKind::PortFailed, "the port is gone", "port-failed", ""},
      {TEventKind::AlignmentLost, "", "alignment-lost", ""},
      {TEventKind::AlignmentRegained, "", "alignment-regained", ""},
      {TEventKind::AlarmOn, "", "distant-alarm-on", ""},
      {TEventKind::AlarmOff, "", "distant-alarm-off", ""},
      {TEventKind::Anomaly, "acknowledge-timeout: seizure not acknowledged within 1000 ms",
       "anomaly", "acknowledge-timeout"},
      {TEventKind::Code, "", nullptr, ""},
      {TEventKind::Initial, "", nullptr, ""},
      {TEventKind::State, "seized -> release-guard", nullptr, ""},
      {TEventKind::Call, "incoming answered", nullptr, ""},
  };
  for (const TCase& c : cases) {
    Trace::TLogEvent event;
    event.Kind = c.Kind;
    event.Detail = c.Detail;
    const std::optional<Service::TAlert> alert = Service::AlertFor(event);
    // An ASSERT, because the comparison below builds on it: once it holds, an alert is present
    // only where c.Alert is not nullptr. The kind is cast so that a failure names the row by
    // number.
    ASSERT_EQ(alert.has_value(), c.Alert != nullptr) << static_cast<int>(c.Kind);
    if (alert) {
      EXPECT_EQ(alert->Kind, c.Alert);
      EXPECT_EQ(alert->Anomaly, c.Anomaly);
    }
  }
}

TEST(Alerts, TheProgramGetsTheEventInArgumentsAndEnvironmentWithoutAShell)
{
  const TTempDir dir;
  const fs::path out = dir.Path() / "out";
  Service::TAlertOptions options;
  // Each argument is printed with a bar after it, which shows where one ends and the next begins.
  // The braces send arguments and sorted variables to the file; only the last echo reaches the
  // program's standard output.
  options.Program = Script(dir.Path(), "alert",
                           "{ printf '%s|' \"$@\"; echo; env | grep ^SLOTWATCH_ | sort; } > " +
                               out.string() + "\necho to-stdout\n");
  // If a shell ever evaluated this text, it would create a file named pwned. The backquotes in the
  // detail below do the same for pwned2.
  options.Device = "/tmp/$(touch pwned)";
  TRun run(options);
  Service::TAlert alert = Alert("anomaly");
  alert.Anomaly = "acknowledge-timeout";
  // 0x11 is timeslot 17. It is written in hexadecimal, as 11, and its channel is 16, in the
  // argument and in the variables alike.
  alert.Timeslot = 0x11;
  alert.Direction = "transmit";
  alert.Detail = "acknowledge-timeout: seizure not acknowledged; `touch pwned2`";
  run.Runner.Raise(alert, TClock::now());
  run.Settle();

  const std::string text = Read(out);
  // The detail's leading "acknowledge-timeout: " is gone here, since the anomaly's name already
  // stands before the timeslot. The expected text stops at " at ", so the time that follows is not
  // checked.
  EXPECT_NE(text.find("anomaly|/tmp/$(touch pwned): anomaly acknowledge-timeout ts 11 transmit ch "
                      "16: seizure not acknowledged; `touch pwned2` at "),
            std::string::npos)
      << text;
  // Each entry ends in a line break to pin the whole value: SLOTWATCH_TIMESLOT=110 would not pass
  // for 11.
  for (const char* variable :
       {"SLOTWATCH_EVENT=anomaly\n", "SLOTWATCH_ANOMALY=acknowledge-timeout\n",
        "SLOTWATCH_TIMESLOT=11\n", "SLOTWATCH_CHANNEL=16\n", "SLOTWATCH_DIRECTION=transmit\n",
        "SLOTWATCH_DEVICE=/tmp/$(touch pwned)\n", "SLOTWATCH_SUPPRESSED=0\n",
        "SLOTWATCH_DETAIL=seizure not acknowledged; `touch pwned2`\n"})
    EXPECT_NE(text.find(variable), std::string::npos) << variable << text;
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));
  // Its output goes to the log, before the word that it ended.
  ASSERT_EQ(run.Reports.size(), 2u);
  EXPECT_EQ(run.Reports[0], "alert anomaly acknowledge-timeout says: to-stdout");
  // A position of 0 means that the report begins with this text; what comes after "done" is left
  // open.
  EXPECT_EQ(run.Reports[1].find("alert anomaly acknowledge-timeout: " + options.Program + " done"),
            0u)
      << run.Reports[1];
}

TEST(Alerts, EachKindAlertsOncePerIntervalAndTheLastHeldBackIsSentWhenItEnds)
{
  const TTempDir dir;
  const fs::path out = dir.Path() / "out";
  Service::TAlertOptions options;
  // The script appends, so the file keeps one line for each run: the kind, the detail and the
  // number suppressed.
  options.Program =
      Script(dir.Path(), "alert",
             "echo \"$1 $SLOTWATCH_DETAIL $SLOTWATCH_SUPPRESSED\" >> " + out.string() + "\n");
  options.Interval = 60s;
  TRun run(options);
  // One fixed moment serves all the raises, and later ticks are counted from it, so that a minute
  // passes without the test waiting for it.
  const TClock::time_point start = TClock::now();
  for (const char* detail : {"first", "second", "third"}) {
    Service::TAlert alert = Alert("link-lost");
    alert.Detail = detail;
    // All three carry the same time. The first is sent, the second is held back, and the third
    // takes its place.
    run.Runner.Raise(alert, start);
  }
  // One program at a time, so that their lines come in order.
  run.Settle();
  // Another kind has an interval of its own, so this goes out while link-lost is still held back.
  // Its detail is empty, hence the two spaces in the expected line.
  run.Runner.Raise(Alert("link-regained"), start);
  run.Settle();
  EXPECT_EQ(Read(out), "link-lost first 0\nlink-regained  0\n");
  // This counts the second and the third. The program is later told 1, because the third is then
  // the one being sent and only the second was dropped.
  EXPECT_EQ(run.Runner.Suppressed(), 2u);
  EXPECT_EQ(run.Runner.NextDue(), start + 60s);

  run.Runner.Tick(start + 59s);
  run.Settle();
  EXPECT_EQ(Read(out), "link-lost first 0\nlink-regained  0\n");
  // The interval is over: the last of those held back goes, saying how many came before it.
  run.Runner.Tick(start + 60s);
  run.Settle();
  EXPECT_EQ(Read(out), "link-lost first 0\nlink-regained  0\nlink-lost third 1\n");
  // With nothing held back any more, there is no time to wake up for.
  EXPECT_EQ(run.Runner.NextDue(), std::nullopt);
}

TEST(Alerts, AProgramOverItsTimeIsStoppedAndTheNumberRunningIsBounded)
{
  const TTempDir dir;
  Service::TAlertOptions options;
  // A script whose own child outlives a plain kill of the script.
  options.Program = Script(dir.Path(), "slow", "sleep 30 & wait\n");
  options.TimeLimit = 1s;
  options.Interval = 0s;
  // Three alerts are raised against room for two. The third is refused outright, not queued, and
  // would never be sent later.
  options.MaxRunning = 2;
  TRun run(options);
  const TClock::time_point start = TClock::now();
  for (const char* kind : {"link-lost", "alignment-lost", "distant-alarm-on"})
    run.Runner.Raise(Alert(kind), start);
  // Raising never waits for the program.
  EXPECT_LT(TClock::now() - start, 500ms);
  // Nothing has ticked yet, so the two programs that were started still count.
  EXPECT_EQ(run.Runner.Running(), 2u);
  run.Settle();
  // Well below the script's 30 seconds, so the programs must have been ended by their limit of one
  // second.
  EXPECT_LT(TClock::now() - start, 5s);

  // The refusal comes first because it is reported when the alert is raised; the other two follow
  // once their programs have been stopped.
  std::vector<std::string> expected = {
      "alert distant-alarm-on not sent: 2 alert programs still running",
      "alert link-lost: " + options.Program + " stopped at its time limit after ",
      "alert alignment-lost: " + options.Program + " stopped at its time limit after "};
  ASSERT_EQ(run.Reports.size(), 3u);
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(run.Reports[i].find(expected[i]), 0u) << run.Reports[i];
  // Two programs stopped at the limit and the one alert that was refused.
  EXPECT_EQ(run.Runner.Failed(), 3u);
}

TEST(Alerts, AProgramThatFailsOrCannotRunIsSaidSo)
{
  const TTempDir dir;
  Service::TAlertOptions options;
  options.Program = Script(dir.Path(), "failing", "exit 3\n");
  {
    TRun run(options);
    run.Runner.Raise(Alert("link-lost"), TClock::now());
    run.Settle();
    ASSERT_EQ(run.Reports.size(), 1u);
    EXPECT_EQ(run.Reports[0].find("alert link-lost: " + options.Program + " failed with status 3"),
              0u)
        << run.Reports[0];
  }
  std::string failure;
  // A name with a slash is taken as a path and one without is looked up on PATH. Either way an
  // empty result means failure, with the reason in the second argument.
  EXPECT_EQ(Service::FindProgram((dir.Path() / "missing").string(), failure), "");
  EXPECT_EQ(failure, "'" + (dir.Path() / "missing").string() + "' is not an executable file");
  // Only that something is found is checked, as sh lies in different folders on different systems.
  EXPECT_EQ(Service::FindProgram("sh", failure).empty(), false);
  EXPECT_EQ(Service::FindProgram("no-such-program-here", failure), "");
  EXPECT_EQ(failure, "'no-such-program-here' is not found on PATH");
}

// Whether the process lives: a zombie that nobody has reaped yet counts as gone.
bool Alive(pid_t pid)
{
  // The line reads like "123 (sleep) S 1 ...". The name in parentheses may hold a ')' itself, so
  // the last one counts, and the state letter stands two places after it. Without such a process
  // the file does not open, the text stays empty and the answer is false.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

pid_t PidIn(const fs::path& file)
{
  // The script writes it as its first deed; the program may not have got there yet.
  const auto deadline = TClock::now() + TestSupport::kPatience;
  while (TClock::now() < deadline) {
    std::ifstream in(file);
    pid_t pid = 0;
    // A file that is absent or still empty yields no number, and the loop tries again.
    if (in >> pid)
      return pid;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "no pid in " << file;
  return 0;
}

TEST(Alerts, WhatAProgramLeavesRunningEndsAtItsTimeLimitAndAtTheEnd)
{
  const TTempDir dir;
  Service::TAlertOptions options;
  options.Interval = 0s;
  const fs::path pidFile = dir.Path() / "child";
  // The program ends at once; what it started in the background goes on.
  options.Program = Script(dir.Path(), "forks", "sleep 30 &\necho $! > " + pidFile.string() + "\n");
  {
    SCOPED_TRACE("at the time limit");
    options.TimeLimit = 1s;
    TRun run(options);
    const TClock::time_point start = TClock::now();
    run.Runner.Raise(Alert("link-lost"), start);
    const pid_t child = PidIn(pidFile);
    // This lasts beyond the end of the script itself: the runner counts as running until what the
    // script left behind is stopped as well, hence two reports.
    run.Settle();
    EXPECT_LT(TClock::now() - start, 5s);
    EXPECT_FALSE(Alive(child));
    ASSERT_EQ(run.Reports.size(), 2u);
    EXPECT_EQ(run.Reports[0].find("alert link-lost: " + options.Program + " done"), 0u)
        << run.Reports[0];
    EXPECT_EQ(run.Reports[1], "alert link-lost: what " + options.Program +
                                  " left running is stopped at its time limit");
    // Otherwise PidIn would find the old number in the second part and return it before the new
    // script has written its own.
    fs::remove(pidFile);
  }
  {
    SCOPED_TRACE("at the end of the trace");
    // Far out of reach, so that in this part only the destruction of the runner can end the child.
    options.TimeLimit = 60s;
    pid_t child = 0;
    {
      TRun run(options);
      run.Runner.Raise(Alert("link-lost"), TClock::now());
      child = PidIn(pidFile);
      // Without this, the check after the block would also pass for a child that had ended by
      // itself.
      ASSERT_TRUE(Alive(child));
    }
    EXPECT_FALSE(Alive(child));
  }
}

TEST(Alerts, AProgramsOutputIsCutToItsFirstLinesAndTheRestCounted)
{
  const TTempDir dir;
  Service::TAlertOptions options;
  // 10000 lines, one of them too long for the log, and a last one without its line break.
  options.Program =
      Script(dir.Path(), "babbles", "printf '%0400d\\n' 7\nseq 2 10000\nprintf 'no end' >&2\n");
  TRun run(options);
  run.Runner.Raise(Alert("link-lost"), TClock::now());
  run.Settle();
  // Ten lines of output, the count of those left out, and the word that the program ended.
  ASSERT_EQ(run.Reports.size(), 12u);
  // The script pads 7 to 400 digits, that is 399 zeros and the 7. The cut after 300 characters
  // leaves zeros alone.
  EXPECT_EQ(run.Reports[0], "alert link-lost says: " + std::string(300, '0') + "...");
  for (unsigned line = 2; line <= 10; ++line)
    EXPECT_EQ(run.Reports[line - 1], "alert link-lost says: " + std::to_string(line));
  // 9990 lines of seq and the last one.
  EXPECT_EQ(run.Reports[10], "alert link-lost: 9991 more lines of output left out");
  EXPECT_EQ(run.Reports[11].find("alert link-lost: " + options.Program + " done"), 0u)
      << run.Reports[11];
}

} // namespace
