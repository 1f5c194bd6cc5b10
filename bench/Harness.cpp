/*
 * Runs the monitor as a child process that holds one end of a socket pair on descriptor 3, and
 * exchanges newline-terminated text with it. Bytes read gather in FPartial, whole lines move to
 * FReports, and each waiting call takes the lines with its own prefix from that queue. Running()
 * reaps the child and sets FExit, which the destructor and Stop() consult before they signal the
 * pid. CPU time and memory come from /proc instead, so they need no help from the child.
 */
#include "Harness.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Harness {

namespace {

// The descriptor on which the monitor's probe finds the harness.
constexpr int kProbeFd = 3;

std::runtime_error SystemError(const std::string& what)
{
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Rounded up: a wait must not end before its deadline.
int MillisecondsLeft(TClock::time_point deadline)
{
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
  // Never negative, because poll takes a negative timeout as no limit. With 0.2 ms left the result
  // is 1; past the deadline it is 0 and poll still looks once.
  return left <= 0 ? 0 : static_cast<int>(left);
}

// False when the deadline passed or the wait failed.
bool WaitFor(int fd, short events, TClock::time_point deadline)
{
  for (;;) {
    pollfd entry{fd, events, 0};
    // The time left is computed anew on each pass, so a wait resumed after a signal still ends at
    // the same deadline.
    const int result = ::poll(&entry, 1, MillisecondsLeft(deadline));
    // A hang-up counts as ready too; the read that follows then finds the end of the stream.
    if (result > 0)
      return true;
    if (result == 0 || errno != EINTR)
      return false;
  }
}

void SetNonBlocking(int fd)
{
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
    throw SystemError("fcntl");
}

} // namespace

TMonitorProcess::TMonitorProcess(const std::string& program, const std::string& device,
                                 const std::optional<std::string>& argv0)
{
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
    throw SystemError("socketpair");
  FProbe = sockets[0];
  SetNonBlocking(FProbe);

  // Everything the child needs is made before fork: a threaded harness may only make
  // async-signal-safe calls between fork and exec.
  std::vector<std::string> variables;
  // Inherited settings of these names are dropped, so that the ones added below are the only ones
  // the child can find.
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view variable(*entry);
    if (!variable.starts_with("QT_QPA_PLATFORM=") && !variable.starts_with("SLOTWATCH_TEST_"))
      variables.emplace_back(variable);
  }
  variables.emplace_back("QT_QPA_PLATFORM=offscreen");
  variables.emplace_back("SLOTWATCH_TEST_DEVICE=" + device);
  variables.emplace_back("SLOTWATCH_TEST_PROBE_FD=" + std::to_string(kProbeFd));
  std::vector<char*> envp;
  // The pointers lead into the strings themselves, so variables must not grow or change from here
  // until execve.
  for (std::string& variable : variables)
    envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string path = program;
  std::string name = argv0.value_or(program);
  char* argv[] = {name.data(), nullptr};

  // Read before fork, so that times measured from it include fork and exec.
  FStarted = TClock::now();
  FPid = ::fork();
  if (FPid < 0) {
    ::close(sockets[0]);
    ::close(sockets[1]);
    throw SystemError("fork");
  }
  // If execve fails, the child ends with status 127, which Running() later stores as the exit
  // code. _exit leaves the stdio buffers copied from the parent unwritten.
  if (FPid == 0) {
    // dup2 onto itself would keep close-on-exec.
    if (sockets[1] == kProbeFd)
      ::fcntl(kProbeFd, F_SETFD, 0);
    else
      ::dup2(sockets[1], kProbeFd);
    ::execve(path.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(sockets[1]);
}

TMonitorProcess::~TMonitorProcess()
{
  // Running() comes first because a pid that has been reaped may belong to another process by now.
  if (Running()) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  ::close(FProbe);
}

// Does at most one read. True means only that the caller may try again, not that a whole report
// came in; false means that the deadline passed, the far end closed or the read failed.
bool TMonitorProcess::ReadReports(TClock::time_point deadline)
{
  if (!WaitFor(FProbe, POLLIN, deadline))
    return false;
  char chunk[4096];
  const ssize_t result = ::read(FProbe, chunk, sizeof chunk);
  if (result <= 0)
    return result < 0 && (errno == EAGAIN || errno == EINTR);
  FPartial.append(chunk, static_cast<std::size_t>(result));
  // One read may bring several lines or part of one: after "shown 12\nsta" the queue gains "shown
  // 12" and FPartial keeps "sta" for the next read.
  for (std::size_t end; (end = FPartial.find('\n')) != std::string::npos;) {
    FReports.push_back(FPartial.substr(0, end));
    FPartial.erase(0, end + 1);
  }
  return true;
}

std::optional<std::string> TMonitorProcess::WaitForReport(std::string_view prefix,
                                                          TClock::time_point deadline)
{
  for (;;) {
    // The queue is searched before the deadline matters, so a report that has already been read is
    // found even when the deadline has passed. The oldest match wins.
    for (auto report = FReports.begin(); report != FReports.end(); ++report) {
      if (report->starts_with(prefix)) {
        std::string rest = report->substr(prefix.size());
        FReports.erase(report);
        return rest;
      }
    }
    if (!ReadReports(deadline))
      return std::nullopt;
  }
}

std::optional<TClock::time_point> TMonitorProcess::WaitForWindow(TClock::time_point deadline)
{
  const std::optional<std::string> shown = WaitForReport("shown ", deadline);
  if (!shown)
    return std::nullopt;
  // The probe reads CLOCK_MONOTONIC, which is what steady_clock counts on Linux, so the result can
  // be compared with Started().
  return TClock::time_point(std::chrono::nanoseconds(std::stoll(*shown)));
}

std::optional<TWindowState> TMonitorProcess::QueryState(TClock::time_point deadline)
{
  static constexpr char kQuery[] = "state\n";
  // The size less one leaves out the terminating null. MSG_NOSIGNAL turns a closed far end into an
  // error instead of a SIGPIPE that would end the harness.
  if (::send(FProbe, kQuery, sizeof kQuery - 1, MSG_NOSIGNAL) != sizeof kQuery - 1)
    return std::nullopt;
  const std::optional<std::string> report = WaitForReport("state ", deadline);
  if (!report)
    return std::nullopt;
  // text TAB colour TAB boxes TAB shown
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = report->find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(report->substr(start, tab - start));
  // No tab follows the last field, so the loop leaves it over. Empty fields are kept, and a text
  // with a tab of its own would make more than four and be refused below.
  fields.push_back(report->substr(start));
  if (fields.size() != 4)
    return std::nullopt;
  return TWindowState{fields[0], fields[1], std::stoi(fields[2]), fields[3] == "1"};
}

// The probe sends no answer to this command, so returning does not mean that the box has closed.
void TMonitorProcess::PressOk()
{
  static constexpr char kCommand[] = "ok\n";
  ::send(FProbe, kCommand, sizeof kCommand - 1, MSG_NOSIGNAL);
}

bool TMonitorProcess::Running()
{
  if (FExit)
    return false;
  int status = 0;
  const pid_t result = ::waitpid(FPid, &status, WNOHANG);
  if (result == 0)
    return true;
  // An exit status of 3 gives 3; death by a signal or a failed waitpid gives -1. Once FExit is
  // set, the pid is not waited for again.
  FExit = result == FPid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

std::chrono::nanoseconds TMonitorProcess::CpuTime() const
{
  return CpuTimeOf(FPid);
}

std::chrono::nanoseconds CpuTimeOf(pid_t pid)
{
  // schedstat counts nanoseconds on the CPU per thread; the whole process is the sum.
  std::chrono::nanoseconds total{0};
  // With an error code, a process that is gone gives an empty listing and a sum of 0 instead of an
  // exception.
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream stats(task.path() / "schedstat");
    long long onCpu = 0;
    if (stats >> onCpu)
      total += std::chrono::nanoseconds(onCpu);
  }
  return total;
}

long StatusKiBOf(pid_t pid, std::string_view field)
{
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // strtol skips the blanks and stops at the unit, so "VmHWM:   5120 kB" gives 5120. The colon
    // in field keeps a longer name from matching.
    if (line.starts_with(field))
      return std::strtol(line.c_str() + field.size(), nullptr, 10);
  }
  return -1;
}

long TMonitorProcess::RssKiB() const
{
  return StatusKiBOf(FPid, "VmRSS:");
}

long TMonitorProcess::PeakRssKiB() const
{
  return StatusKiBOf(FPid, "VmHWM:");
}

int TMonitorProcess::Stop(std::chrono::milliseconds patience)
{
  if (Running())
    ::kill(FPid, SIGTERM);
  const auto deadline = TClock::now() + patience;
  // Looks every 5 ms until the program ends or patience runs out. Both ways out of the loop leave
  // FExit set, which the return relies on; a second call returns the same code at once.
  while (Running()) {
    if (TClock::now() >= deadline) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
      FExit = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return *FExit;
}

} // namespace Harness
