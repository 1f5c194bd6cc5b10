/*
 * Waits in one ppoll for the stop signals, the caller's descriptor and the added inputs, no longer
 * than the nearest deadline of the caller or a timer. A stop signal ends the loop before anything
 * else runs; otherwise the input handlers come first, then service, then the timers that are due.
 * The constructor blocks the signals for its own thread, and threads started afterwards inherit
 * that, so it belongs before them.
 */
#include "trace/MainLoop.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/signalfd.h>

namespace Trace {

TMainLoop::TMainLoop()
{
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0)
    throw std::runtime_error("cannot block the stop signals");
  FSignals = TDescriptor(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!FSignals.Valid())
    throw std::runtime_error(std::string("cannot set up the main loop: ") + std::strerror(errno));
}

void TMainLoop::AddInput(int fd, std::function<void(TClock::time_point now)> ready)
{
  FInputs.push_back({fd, std::move(ready)});
}

void TMainLoop::AddTimer(std::function<TClock::time_point()> due,
                         std::function<void(TClock::time_point now)> run)
{
  FTimers.push_back({std::move(due), std::move(run)});
}

void TMainLoop::Run(const std::function<TWait()>& wait,
                    const std::function<void(short revents, TClock::time_point now)>& service)
{
  std::vector<pollfd> fds;
  while (!FStopped) {
    const TWait next = wait();
    TClock::time_point deadline = next.Deadline;
    for (const TTimer& timer : FTimers)
      deadline = std::min(deadline, timer.Due());
    // A deadline already past gives zero, so that ppoll returns at once. With 1.25 s left, timeout
    // holds 1 s and 250000000 ns.
    const auto left = std::max(TClock::duration::zero(), deadline - TClock::now());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
    // Slot 0 is the signals and slot 1 the caller's descriptor, which ppoll ignores when negative.
    // The inputs follow in their own order, hence i + 2 below.
    fds.assign({{FSignals.Get(), POLLIN, 0}, {next.Fd, next.Events, 0}});
    for (const TInput& input : FInputs)
      fds.push_back({input.Fd, POLLIN, 0});
    const int result = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
    if (result < 0) {
      if (errno == EINTR)
        continue;
      throw std::runtime_error(std::string("the main loop failed: ") + std::strerror(errno));
    }
    if (fds[0].revents != 0) {
      signalfd_siginfo info{};
      if (::read(FSignals.Get(), &info, sizeof info) == sizeof info) {
        FSignal = static_cast<int>(info.ssi_signo);
        return;
      }
    }
    const TClock::time_point now = TClock::now();
    for (std::size_t i = 0; i < FInputs.size(); ++i)
      if (fds[i + 2].revents != 0)
        FInputs[i].Ready(now);
    // An input handler may have called Stop(): service and the timers are then skipped.
    if (FStopped)
      return;
    if (fds[1].revents != 0 || now >= next.Deadline)
      service(fds[1].revents, now);
    // Due is asked again here, because a handler or service may have moved it since the wait.
    for (const TTimer& timer : FTimers)
      if (now >= timer.Due())
        timer.Run(now);
  }
}

} // namespace Trace
