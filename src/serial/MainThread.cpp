#include "serial/MainThread.h"

#include <mutex>
#include <stdexcept>
#include <utility>

namespace MainThread {

namespace {

std::mutex posterMutex;
TPoster installedPoster;

} // namespace

void SetPoster(TPoster poster)
{
  std::lock_guard lock(posterMutex);
  installedPoster = std::move(poster);
}

TPoster Poster()
{
  std::lock_guard lock(posterMutex);
  return installedPoster;
}

void Post(TCall call)
{
  // Called under the lock rather than copied: a copy costs an allocation at every hand-over,
  // and SetPoster then waits for a post under way before the poster goes.
  std::lock_guard lock(posterMutex);
  if (!installedPoster)
    throw std::logic_error("no main-thread poster is installed");
  installedPoster(std::move(call));
}

} // namespace MainThread
