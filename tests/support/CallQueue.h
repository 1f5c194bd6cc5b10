// Stands in for the main thread's event loop: the port's receive thread posts hand-overs,
// the test runs them on its own thread when it pumps.
#pragma once

#include "serial/MainThread.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace TestSupport {

class TCallQueue {
public:
  // Installs itself as the main-thread poster; the destructor removes it and drops the calls
  // that never ran. Create it before any port and let it outlive them.
  TCallQueue();
  ~TCallQueue();

  TCallQueue(const TCallQueue&) = delete;
  TCallQueue& operator=(const TCallQueue&) = delete;

  void Post(MainThread::TCall call);

  // Runs posted calls on this thread, one at a time and in order, until done() holds or the
  // timeout passes; returns done(). done() is tested before each call and after the last.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Runs posted calls for the whole timeout, sleeping while there are none.
  void PumpFor(std::chrono::milliseconds timeout);

  std::size_t Waiting() const;
  std::size_t Ran() const;

private:
  mutable std::mutex FMutex;
  std::condition_variable FPosted;
  std::deque<MainThread::TCall> FCalls;
  std::size_t FRan = 0;
};

} // namespace TestSupport
