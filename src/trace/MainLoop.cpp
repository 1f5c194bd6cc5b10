#include "trace/MainLoop.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/signalfd.h>

namespace Trace {

namespace {

sigset_t StopSet()
{
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

} // namespace

TMainLoop::TMainLoop()
{
  // Blocked before the serial link starts its threads, which inherit the mask: the signals then
  // reach the signalfd only.
  const sigset_t signals = StopSet();
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0)
    throw std::runtime_error("cannot block the stop signals");
  FSignals = TDescriptor(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  FWake = TDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!FSignals.Valid() || !FWake.Valid())
    throw std::runtime_error(std::string("cannot set up the main loop: ") + std::strerror(errno));
  MainThread::SetPoster([this](MainThread::TCall call) { Post(std::move(call)); });
}

TMainLoop::~TMainLoop()
{
  MainThread::SetPoster({});
}

void TMainLoop::Post(MainThread::TCall call)
{
  {
    std::lock_guard lock(FMutex);
    FCalls.push_back(std::move(call));
  }
  const std::uint64_t one = 1;
  while (::write(FWake.Get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void TMainLoop::RunPosted()
{
  std::uint64_t count;
  while (::read(FWake.Get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
  for (;;) {
    MainThread::TCall call;
    {
      std::lock_guard lock(FMutex);
      if (FCalls.empty())
        return;
      call = std::move(FCalls.front());
      FCalls.pop_front();
    }
    call();
  }
}

void TMainLoop::Run(const std::function<TClock::time_point()>& deadline,
                    const std::function<void(TClock::time_point)>& due)
{
  while (!FStopped) {
    const TClock::time_point next = deadline();
    const auto wait = std::max(TClock::duration::zero(), next - TClock::now());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>(std::chrono::nanoseconds(wait - seconds).count())};
    pollfd fds[] = {{FWake.Get(), POLLIN, 0}, {FSignals.Get(), POLLIN, 0}};
    const int result = ::ppoll(fds, 2, &timeout, nullptr);
    if (result < 0) {
      if (errno == EINTR)
        continue;
      throw std::runtime_error(std::string("the main loop failed: ") + std::strerror(errno));
    }
    if (fds[1].revents != 0) {
      signalfd_siginfo info{};
      if (::read(FSignals.Get(), &info, sizeof info) == sizeof info) {
        FSignal = static_cast<int>(info.ssi_signo);
        return;
      }
    }
    if (fds[0].revents != 0)
      RunPosted();
    const TClock::time_point now = TClock::now();
    if (!FStopped && now >= deadline())
      due(now);
  }
}

} // namespace Trace
