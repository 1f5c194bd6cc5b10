// The trace's main thread without a toolkit: one poll() over an eventfd for the calls that the
// serial link posts, a signalfd for SIGINT, SIGTERM and SIGHUP, and a deadline for the timers.
#pragma once

#include "serial/Descriptor.h"
#include "serial/MainThread.h"

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

namespace Trace {

class TMainLoop {
public:
  using TClock = std::chrono::steady_clock;

  // Blocks the stop signals (they arrive through the signalfd) and installs the loop as the
  // main-thread poster. Throws std::runtime_error when a descriptor cannot be made.
  TMainLoop();
  // Removes the poster; ports must be gone by then.
  ~TMainLoop();

  TMainLoop(const TMainLoop&) = delete;
  TMainLoop& operator=(const TMainLoop&) = delete;

  // Safe from any thread.
  void Post(MainThread::TCall call);

  // Runs posted calls, and due() whenever the time that deadline() gives has come, until
  // Stop() or a stop signal. Sleeps in between.
  void Run(const std::function<TClock::time_point()>& deadline,
           const std::function<void(TClock::time_point)>& due);
  void Stop() { FStopped = true; }

  // The signal that ended Run, or 0.
  int StopSignal() const { return FSignal; }

private:
  void RunPosted();

  TDescriptor FWake;
  TDescriptor FSignals;
  std::mutex FMutex;
  std::deque<MainThread::TCall> FCalls;
  bool FStopped = false;
  int FSignal = 0;
};

} // namespace Trace
