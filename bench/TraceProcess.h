// slotwatch-trace run by the benchmark on the same kind of line as the monitor, so that the two
// programs' CPU at line rate can be set side by side.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Bench {

class TTraceProcess {
public:
  // Starts program with args, its output thrown away. Throws std::runtime_error.
  TTraceProcess(const std::string& program, const std::vector<std::string>& args);
  // Kills the program if it still runs.
  ~TTraceProcess();
  TTraceProcess(const TTraceProcess&) = delete;
  TTraceProcess& operator=(const TTraceProcess&) = delete;

  // CPU time of all the program's threads, user and system.
  std::chrono::nanoseconds CpuTime() const;
  long PeakRssKiB() const;
  // SIGTERM, then the exit code; -1 when it did not end in time or ended by a signal.
  int Stop(std::chrono::milliseconds patience);
  // Waits for the program to end by itself; the exit code as Stop's.
  int Wait(std::chrono::milliseconds patience);

private:
  pid_t FPid = -1;
};

} // namespace Bench
