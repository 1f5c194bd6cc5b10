// What the benchmark and the fault tests need to drive the monitor program from outside: the
// program itself started offscreen with a probe that reports what its window shows, and the
// figures that the kernel keeps on the process. Its port is a TestSupport::TPseudoTerminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace Harness {

using TClock = std::chrono::steady_clock;

// CPU time of all the threads of process pid, user and system.
std::chrono::nanoseconds CpuTimeOf(pid_t pid);
// A field of the kernel's status of process pid in KiB, such as "VmHWM:"; -1 when it is gone.
long StatusKiBOf(pid_t pid, std::string_view field);

// What the probe in the monitor reports of its window.
struct TWindowState {
  std::string LinkText;   // text of the link indicator, UTF-8
  std::string LinkColour; // its background, #rrggbb
  int Boxes = 0;          // error boxes shown so far
  bool Shown = false;     // the main window has been shown
};

// The monitor program, started offscreen with device as its serial port 1.
class TMonitorProcess {
public:
  // Starts program with argv0 as its argv[0] (by default the path it is started from). Throws
  // std::runtime_error when the program cannot be started.
  TMonitorProcess(const std::string& program, const std::string& device,
                  const std::optional<std::string>& argv0 = {});
  // Kills the program if it still runs.
  ~TMonitorProcess();
  TMonitorProcess(const TMonitorProcess&) = delete;
  TMonitorProcess& operator=(const TMonitorProcess&) = delete;

  pid_t Pid() const { return FPid; }
  // Taken just before the program was started.
  TClock::time_point Started() const { return FStarted; }

  // The next report of the probe that starts with prefix, without the prefix; reports of other
  // kinds stay queued. Empty when the deadline passes or the program has gone.
  std::optional<std::string> WaitForReport(std::string_view prefix, TClock::time_point deadline);
  // When the main window was first shown, as the program's clock saw it.
  std::optional<TClock::time_point> WaitForWindow(TClock::time_point deadline);
  std::optional<TWindowState> QueryState(TClock::time_point deadline);
  // Presses OK on the error box that is open, if any.
  void PressOk();

  // False once the program has ended; reaps it then.
  bool Running();
  // CPU time of all the program's threads, user and system.
  std::chrono::nanoseconds CpuTime() const;
  long RssKiB() const;
  long PeakRssKiB() const;

  // Asks the program to end (SIGTERM) and waits; the exit code, or -1 when it did not end in
  // time or ended by a signal.
  int Stop(std::chrono::milliseconds patience);

private:
  bool ReadReports(TClock::time_point deadline);

  pid_t FPid = -1;
  int FProbe = -1;
  TClock::time_point FStarted;
  std::string FPartial;
  std::deque<std::string> FReports;
  std::optional<int> FExit;
};

} // namespace Harness
