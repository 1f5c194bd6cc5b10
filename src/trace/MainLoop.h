// The trace's main thread without a toolkit: one poll() over the serial port, a signalfd for
// SIGINT, SIGTERM and SIGHUP, and a deadline for the timers.
#pragma once

#include "serial/Descriptor.h"

#include <chrono>
#include <functional>
#include <vector>

namespace Trace {

class TMainLoop {
public:
  using TClock = std::chrono::steady_clock;

  // What to wait for: events on one descriptor (none when Fd is negative), or the deadline.
  struct TWait {
    int Fd = -1;
    short Events = 0;
    TClock::time_point Deadline;
  };

  // Blocks the stop signals, which then arrive through the signalfd. Throws std::runtime_error
  // when the descriptor cannot be made.
  TMainLoop();

  TMainLoop(const TMainLoop&) = delete;
  TMainLoop& operator=(const TMainLoop&) = delete;

  // Runs service with the descriptor's events whenever it has some or the deadline has come,
  // until Stop() or a stop signal. Sleeps in between.
  void Run(const std::function<TWait()>& wait,
           const std::function<void(short revents, TClock::time_point now)>& service);
  void Stop() { FStopped = true; }

  // Also waited for: a descriptor of input (a terminal's keys), whose handler runs when it is
  // readable, and work of its own time (a view's redraw), run once due() has come.
  void AddInput(int fd, std::function<void(TClock::time_point now)> ready);
  void AddTimer(std::function<TClock::time_point()> due,
                std::function<void(TClock::time_point now)> run);

  // The signal that ended Run, or 0.
  int StopSignal() const { return FSignal; }

private:
  struct TInput {
    int Fd;
    std::function<void(TClock::time_point)> Ready;
  };
  struct TTimer {
    std::function<TClock::time_point()> Due;
    std::function<void(TClock::time_point)> Run;
  };

  TDescriptor FSignals;
  std::vector<TInput> FInputs;
  std::vector<TTimer> FTimers;
  bool FStopped = false;
  int FSignal = 0;
};

} // namespace Trace
