// The trace's main thread without a toolkit: one poll() over the serial port, a signalfd for
// SIGINT, SIGTERM and SIGHUP, and a deadline for the timers.
#pragma once

#include "serial/Descriptor.h"

#include <chrono>
#include <functional>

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

  // The signal that ended Run, or 0.
  int StopSignal() const { return FSignal; }

private:
  TDescriptor FSignals;
  bool FStopped = false;
  int FSignal = 0;
};

} // namespace Trace
