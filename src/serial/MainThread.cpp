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

void Post(TCall call)
{
  TPoster poster;
  {
    std::lock_guard lock(posterMutex);
    poster = installedPoster;
  }
  if (!poster)
    throw std::logic_error("no main-thread poster is installed");
  poster(std::move(call));
}

} // namespace MainThread
