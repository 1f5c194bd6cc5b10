/*
 * Hands calls from posting threads to the thread that pumps. Post() appends under FMutex and wakes
 * a pump; PumpUntil() takes the front call out under the lock and runs it after letting go. FRan
 * grows once a call has returned, so Ran() leaves out the one in progress.
 */
#include "CallQueue.h"

#include <algorithm>
#include <utility>

namespace TestSupport {

namespace {

constexpr std::chrono::milliseconds kSlice(5);

} // namespace

TCallQueue::TCallQueue()
{
  MainThread::SetPoster([this](MainThread::TCall call) { Post(std::move(call)); });
}

TCallQueue::~TCallQueue()
{
  MainThread::SetPoster(nullptr);
}

void TCallQueue::Post(MainThread::TCall call)
{
  {
    std::lock_guard lock(FMutex);
    FCalls.push_back(std::move(call));
  }
  FPosted.notify_one();
}

bool TCallQueue::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // Tested after done(), so a zero timeout still asks done() once but runs no call.
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    MainThread::TCall call;
    {
      std::unique_lock lock(FMutex);
      // Wakes now and then as well: done() may wait for another thread, not for a call.
      const auto slice = std::min(deadline, std::chrono::steady_clock::now() + kSlice);
      if (!FPosted.wait_until(lock, slice, [this] { return !FCalls.empty(); }))
        continue;
      call = std::move(FCalls.front());
      FCalls.pop_front();
    }
    // Run without FMutex, which is not recursive: a call may itself Post() or ask Waiting().
    call();
    std::lock_guard lock(FMutex);
    ++FRan;
  }
  return true;
}

void TCallQueue::PumpFor(std::chrono::milliseconds timeout)
{
  PumpUntil([] { return false; }, timeout);
}

std::size_t TCallQueue::Waiting() const
{
  std::lock_guard lock(FMutex);
  return FCalls.size();
}

std::size_t TCallQueue::Ran() const
{
  std::lock_guard lock(FMutex);
  return FRan;
}

} // namespace TestSupport
