#include "service/Alerts.h"

#include "protocol/Protocol.h"
#include "time/Time.h"
#include "trace/Output.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Service {

namespace {

using namespace std::chrono_literals;

// After SIGTERM, an overrunning program has this long before SIGKILL.
constexpr auto kKillGrace = 2s;
// Of each run's output, this many lines of at most this many bytes go to the log; the rest is
// counted. A program that babbles must not fill the journal.
constexpr unsigned kOutputLines = 10;
constexpr std::size_t kOutputLineBytes = 300;
// Read at most this much of one program's output per tick, so that one that writes without end
// cannot hold up the recording; the pipe holds it back meanwhile.
constexpr std::size_t kOutputPerTick = 256 * 1024;

// Whether a live process is left in the group. After the program itself is reaped the group's
// number cannot be given to a new process while one of its members lives. A member that has
// ended but that nobody reaped yet (an orphan, where the first process is slow to reap) counts
// as gone.
bool GroupAlive(pid_t group)
{
  if (::kill(-group, 0) != 0 && errno == ESRCH)
    return false;
  std::error_code error;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // pid (comm) state ppid pgrp ...; the name may hold anything, the last ')' ends it.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream fields(text.substr(close + 1));
    char state = 0;
    pid_t parent = 0, pgrp = 0;
    if (fields >> state >> parent >> pgrp && pgrp == group && state != 'Z' && state != 'X')
      return true;
  }
  // Without /proc to tell, a group that signals reach is alive.
  return error ? true : false;
}

std::string Seconds(TClock::duration duration)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(duration).count());
  return text;
}

std::string Hex2(unsigned value)
{
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

bool Executable(const std::string& path)
{
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::optional<TAlert> AlertFor(const Trace::TLogEvent& event)
{
  using Trace::TEventKind;
  TAlert alert;
  switch (event.Kind) {
  case TEventKind::LinkLost: alert.Kind = "link-lost"; break;
  case TEventKind::LinkRegained: alert.Kind = "link-regained"; break;
  case TEventKind::PortFailed: alert.Kind = "port-failed"; break;
  case TEventKind::AlignmentLost: alert.Kind = "alignment-lost"; break;
  case TEventKind::AlignmentRegained: alert.Kind = "alignment-regained"; break;
  case TEventKind::AlarmOn: alert.Kind = "distant-alarm-on"; break;
  case TEventKind::AlarmOff: alert.Kind = "distant-alarm-off"; break;
  case TEventKind::Anomaly: {
    alert.Kind = "anomaly";
    // The detail starts with the anomaly's name: "acknowledge-timeout: seizure not ...".
    const std::size_t colon = event.Detail.find(':');
    alert.Anomaly = event.Detail.substr(0, colon);
    break;
  }
  default: return std::nullopt;
  }
  alert.UnixUs = event.UnixUs;
  if (event.HasTimeslot()) {
    alert.Timeslot = event.Timeslot;
    alert.Direction = Trace::DirectionName(event.Direction);
  }
  alert.Detail = event.Detail;
  return alert;
}

TAlert DiskFullAlert(const std::string& detail)
{
  TAlert alert;
  alert.Kind = "disk-full";
  alert.UnixUs = Time::NowUnixUs();
  alert.Detail = detail;
  return alert;
}

std::string FindProgram(const std::string& program, std::string& failure)
{
  if (program.find('/') != std::string::npos) {
    if (Executable(program))
      return program;
    failure = "'" + program + "' is not an executable file";
    return {};
  }
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder = folders.substr(start, end - start);
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (Executable(candidate))
      return candidate;
    start = end + 1;
  }
  failure = "'" + program + "' is not found on PATH";
  return {};
}

TAlertRunner::TAlertRunner(const TAlertOptions& options, TReport report)
    : FOptions(options), FReport(std::move(report))
{
  std::string failure;
  FPath = FindProgram(options.Program, failure);
  if (FPath.empty())
    FPath = options.Program; // the failure shows when it is run
}

TAlertRunner::~TAlertRunner()
{
  if (FRunning.empty())
    return;
  // At the end of the session the programs get a second to finish, then their groups SIGTERM.
  const TClock::time_point now = TClock::now();
  for (TRunning& running : FRunning)
    running.Deadline = std::min(running.Deadline, now + 1s);
  const TClock::time_point giveUp = now + 1s + kKillGrace + 1s;
  while (!FRunning.empty() && TClock::now() < giveUp) {
    Reap(TClock::now());
    if (!FRunning.empty())
      std::this_thread::sleep_for(20ms);
  }
  // What would not die even of SIGKILL (a process stuck in the kernel) is left to the service
  // manager; its output is not waited for.
  for (TRunning& running : FRunning)
    if (running.Output >= 0)
      ::close(running.Output);
}

void TAlertRunner::Event(const Trace::TLogEvent& event)
{
  if (const std::optional<TAlert> alert = AlertFor(event))
    Raise(*alert, TClock::now());
}

void TAlertRunner::Raise(const TAlert& alert, TClock::time_point now)
{
  TKindState& state = FKinds[alert.Kind + "/" + alert.Anomaly];
  if (now < state.Next) {
    state.Held = alert;
    ++state.HeldCount;
    ++FSuppressed;
    return;
  }
  const unsigned suppressed = state.HeldCount;
  state.Held.reset();
  state.HeldCount = 0;
  state.Next = now + FOptions.Interval;
  Start(alert, suppressed, now);
}

void TAlertRunner::Start(const TAlert& alert, unsigned suppressed, TClock::time_point now)
{
  const std::string what = alert.Anomaly.empty() ? alert.Kind : alert.Kind + " " + alert.Anomaly;
  if (FRunning.size() >= FOptions.MaxRunning) {
    ++FFailed;
    FReport("alert " + what + " not sent: " + std::to_string(FRunning.size()) +
            " alert programs still running");
    return;
  }

  // One line that says it all, for a notification's body or the journal.
  std::string summary = FOptions.Device + ": " + what;
  if (alert.Timeslot) {
    summary += " ts " + Hex2(*alert.Timeslot) + " " + alert.Direction;
    if (const std::optional<unsigned> channel = ::ChannelOfTimeslot(*alert.Timeslot))
      summary += " ch " + std::to_string(*channel);
  }
  const std::string detail =
      alert.Anomaly.empty()
          ? alert.Detail
          : alert.Detail.substr(std::min(alert.Detail.size(), alert.Anomaly.size() + 2));
  if (!detail.empty())
    summary += ": " + detail;
  summary += " at " + Trace::IsoTime(alert.UnixUs);

  std::vector<std::string> variables = {
      "SLOTWATCH_EVENT=" + alert.Kind, "SLOTWATCH_TIME=" + Trace::IsoTime(alert.UnixUs),
      "SLOTWATCH_DEVICE=" + FOptions.Device, "SLOTWATCH_DETAIL=" + detail,
      "SLOTWATCH_SUPPRESSED=" + std::to_string(suppressed)};
  if (!alert.Anomaly.empty())
    variables.push_back("SLOTWATCH_ANOMALY=" + alert.Anomaly);
  if (alert.Timeslot) {
    variables.push_back("SLOTWATCH_TIMESLOT=" + Hex2(*alert.Timeslot));
    variables.push_back("SLOTWATCH_DIRECTION=" + alert.Direction);
    if (const std::optional<unsigned> channel = ::ChannelOfTimeslot(*alert.Timeslot))
      variables.push_back("SLOTWATCH_CHANNEL=" + std::to_string(*channel));
  }
  std::vector<char*> envp;
  for (char** variable = environ; *variable; ++variable)
    if (std::strncmp(*variable, "SLOTWATCH_", 10) != 0)
      envp.push_back(*variable);
  for (std::string& variable : variables)
    envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string kind = alert.Kind;
  std::vector<char*> argv = {FPath.data(), kind.data(), summary.data(), nullptr};

  // The program starts with the signals as a fresh process has them (the trace blocks its stop
  // signals and ignores SIGPIPE), in a process group of its own so that its time limit reaches
  // what it starts, reading nothing and writing into a pipe that the trace reads, never into the
  // log.
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ++FFailed;
    FReport("alert " + what + ": cannot run " + FPath + ": " + std::strerror(errno));
    return;
  }
  ::fcntl(output[0], F_SETFL, O_NONBLOCK);
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_init(&actions);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  pid_t pid = 0;
  const int error =
      ::posix_spawn(&pid, FPath.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(output[1]);
  if (error != 0) {
    ::close(output[0]);
    ++FFailed;
    FReport("alert " + what + ": cannot run " + FPath + ": " + std::strerror(error));
    return;
  }
  ++FStarted;
  TRunning running;
  running.Pid = pid;
  running.Kind = what;
  running.Started = now;
  running.Deadline = now + FOptions.TimeLimit;
  running.Output = output[0];
  FRunning.push_back(std::move(running));
}

void TAlertRunner::OutputLine(TRunning& running, const std::string& line)
{
  if (running.LinesShown >= kOutputLines) {
    ++running.LinesLeftOut;
    return;
  }
  ++running.LinesShown;
  std::string shown = line.substr(0, kOutputLineBytes);
  if (line.size() > kOutputLineBytes)
    shown += "...";
  FReport("alert " + running.Kind + " says: " + shown);
}

void TAlertRunner::ReadOutput(TRunning& running)
{
  if (running.Output < 0)
    return;
  char buffer[4096];
  std::size_t taken = 0;
  while (taken < kOutputPerTick) {
    const ssize_t got = ::read(running.Output, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && errno == EAGAIN)
      return;
    if (got <= 0) {
      // Everybody who could write has closed it.
      EndOutput(running);
      return;
    }
    taken += static_cast<std::size_t>(got);
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') {
        OutputLine(running, running.Partial);
        running.Partial.clear();
      } else if (running.LinesShown < kOutputLines && running.Partial.size() <= kOutputLineBytes) {
        running.Partial += buffer[i];
      } else if (running.Partial.empty()) {
        running.Partial += buffer[i]; // a line to be counted, not kept
      }
    }
  }
}

void TAlertRunner::EndOutput(TRunning& running)
{
  if (running.Output < 0)
    return;
  ::close(running.Output);
  running.Output = -1;
  if (!running.Partial.empty())
    OutputLine(running, running.Partial);
  running.Partial.clear();
  if (running.LinesLeftOut > 0)
    FReport("alert " + running.Kind + ": " + std::to_string(running.LinesLeftOut) + " more line" +
            (running.LinesLeftOut == 1 ? "" : "s") + " of output left out");
}

void TAlertRunner::Reap(TClock::time_point now)
{
  for (auto it = FRunning.begin(); it != FRunning.end();) {
    ReadOutput(*it);
    if (!it->Exited) {
      int status = 0;
      const pid_t done = ::waitpid(it->Pid, &status, WNOHANG);
      if (done == it->Pid || (done < 0 && errno == ECHILD)) {
        // What it wrote before it ended comes before the word that it ended.
        ReadOutput(*it);
        // An alert raised amid a tick starts later than the tick's time.
        const std::string took =
            " after " + Seconds(std::max(now - it->Started, TClock::duration{}));
        if (done < 0) {
          ++FFailed;
          FReport("alert " + it->Kind + ": " + FPath + " was lost");
        } else if (it->Terminated) {
          ++FFailed;
          FReport("alert " + it->Kind + ": " + FPath + " stopped at its time limit" + took);
        } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
          FReport("alert " + it->Kind + ": " + FPath + " done" + took);
        } else {
          ++FFailed;
          FReport("alert " + it->Kind + ": " + FPath +
                  (WIFEXITED(status) ? " failed with status " + std::to_string(WEXITSTATUS(status))
                                     : " ended by signal " + std::to_string(WTERMSIG(status))) +
                  took);
        }
        it->Exited = true;
      }
    }
    // What the program started in its group may go on until its time limit, no longer.
    if (it->Exited && !GroupAlive(it->Pid)) {
      ReadOutput(*it);
      EndOutput(*it);
      it = FRunning.erase(it);
      continue;
    }
    if (now >= it->Deadline) {
      // Killed, its group still shows: orphans that nobody has reaped yet. The program itself
      // is gone; there is nothing more to wait for.
      if (it->Exited && it->Killed) {
        EndOutput(*it);
        it = FRunning.erase(it);
        continue;
      }
      if (it->Exited && !it->Terminated)
        FReport("alert " + it->Kind + ": what " + FPath +
                " left running is stopped at its time limit");
      // The whole group: a script's own children overrun with it.
      ::kill(-it->Pid, it->Terminated ? SIGKILL : SIGTERM);
      it->Killed = it->Terminated;
      it->Terminated = true;
      it->Deadline = now + kKillGrace;
    }
    ++it;
  }
}

void TAlertRunner::Tick(TClock::time_point now)
{
  Reap(now);
  for (auto& [key, state] : FKinds) {
    if (!state.Held || now < state.Next)
      continue;
    const TAlert alert = *state.Held;
    const unsigned suppressed = state.HeldCount - 1;
    state.Held.reset();
    state.HeldCount = 0;
    state.Next = now + FOptions.Interval;
    Start(alert, suppressed, now);
  }
}

std::optional<TClock::time_point> TAlertRunner::NextDue() const
{
  std::optional<TClock::time_point> due;
  const auto earlier = [&due](TClock::time_point time) {
    if (!due || time < *due)
      due = time;
  };
  // A program that ends is seen within a quarter of a second; nothing tells the loop sooner.
  if (!FRunning.empty())
    earlier(TClock::now() + 250ms);
  for (const TRunning& running : FRunning)
    earlier(running.Deadline);
  for (const auto& [key, state] : FKinds)
    if (state.Held)
      earlier(state.Next);
  return due;
}

} // namespace Service
