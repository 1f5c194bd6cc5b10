/*
 * Runs a live session on a background thread and ties it to the lifetime of one object. Run opens
 * the port, creates the recording and then repeats a wait, a session step and, when due, a tick.
 * Stop reaches that loop in two ways, through a flag read on each pass and an eventfd that cuts a
 * wait short. A failed opening, an error in the loop and a plain stop all lead to the Ended hook.
 */
#include "history/Watch.h"

#include "recording/Recording.h"
#include "session/LiveSession.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace History {

TLineWatch::TLineWatch(const TWatchRequest& request, const Trace::TDecodeOptions& decode,
                       THooks hooks, std::chrono::milliseconds tickPeriod)
    : FRequest(request), FDecode(decode), FHooks(std::move(hooks)), FTickPeriod(tickPeriod)
{
  FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FWake < 0)
    throw std::runtime_error(std::string("cannot watch the port: ") + std::strerror(errno));
  FThread = std::thread([this] { Run(); });
  // Named, so that top, perf and the window's benchmark tell the polling apart from the window.
  ::pthread_setname_np(FThread.native_handle(), "slotwatch-watch");
}

TLineWatch::~TLineWatch()
{
  Stop();
  // Comes before FWake is closed, because the thread polls that descriptor until it leaves its
  // loop.
  Join();
  ::close(FWake);
}

void TLineWatch::Stop()
{
  if (FStopped.exchange(true))
    return;
  const std::uint64_t one = 1;
  // The counter cannot overflow from one write; a failed write leaves the flag, seen within the
  // next wait's deadline.
  [[maybe_unused]] const ssize_t written = ::write(FWake, &one, sizeof one);
}

void TLineWatch::Join()
{
  // A repeated call finds nothing to join. The hooks run on this thread, so none of them may call
  // Join.
  if (FThread.joinable())
    FThread.join();
}

void TLineWatch::Run()
{
  TWatchEnd end;
  const auto ended = [this, &end] {
    if (FHooks.Ended)
      FHooks.Ended(end);
  };
  Session::TLiveSession session(
      {FRequest.Device, FRequest.PortName, FRequest.Port, FRequest.WaitForPort}, FDecode, nullptr);
  // The port first: a port that cannot be had must not leave a new, empty recording behind.
  if (const std::optional<std::string> missing = session.OpenPort()) {
    end = {true, *missing, false};
    ended();
    return;
  }
  try {
    session.Record(FRequest.Record, Recording::TOpenMode::Create);
  } catch (const Recording::ERecordingError& error) {
    end = {true, error.what(), false};
    ended();
    return;
  }
  if (FHooks.Observe)
    FHooks.Observe(session.Engine());

  std::exception_ptr error;
  try {
    TClock::time_point now = TClock::now();
    session.Start(now);
    TClock::time_point nextTick = now + FTickPeriod;
    while (!FStopped.load()) {
      const Session::TLiveSession::TWait wait = session.Wait();
      // Rounded up, so that 0.4 ms left gives a wait of 1 ms instead of a run of zero timeouts; a
      // time already past is clamped to 0.
      const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(
          std::min(wait.Due, nextTick) - TClock::now());
      pollfd waits[2] = {{wait.Descriptor, wait.Events, 0}, {FWake, POLLIN, 0}};
      if (::poll(waits, 2, static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, 60'000))) <
              0 &&
          errno != EINTR)
        throw std::runtime_error(std::string("cannot wait for the port: ") + std::strerror(errno));
      if (waits[1].revents != 0)
        break;
      now = TClock::now();
      session.Step(waits[0].revents, now);
      if (now >= nextTick) {
        // Counted from now, so a late tick causes no burst: with a 250 ms period, one due at 250
        // and run at 350 puts the next at 600.
        nextTick = now + FTickPeriod;
        if (FHooks.Tick)
          FHooks.Tick(now);
      }
    }
  } catch (...) {
    // Kept for Finish, so that an error from the session or from Tick ends the session on the same
    // path as Stop, where the pointer is null.
    error = std::current_exception();
  }

  const Session::TSessionEnd finished = session.Finish(error);
  end.Failed = finished.Failure != Session::TFailure::None;
  end.Message = end.Failed ? finished.Message : finished.Note.value_or("");
  end.Recorded = finished.Closed || std::filesystem::exists(FRequest.Record);
  ended();
}

} // namespace History
