// Waiting for a port: the link that the simulated unit makes, in a folder that may not exist
// yet, wakes the watch; nothing else has to.
#include "service/PortWatch.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <poll.h>

namespace {

namespace fs = std::filesystem;
using TestSupport::TTempDir;
using namespace std::chrono_literals;

// Whether a descriptor of the watch becomes readable within timeout, and the watch then says so.
bool Woken(Service::TPortWatch& watch, std::chrono::milliseconds timeout)
{
  pollfd fd{watch.Descriptor(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (::poll(&fd, 1, static_cast<int>(left.count()) + 1) > 0 && watch.Drain())
      return true;
  }
  return false;
}

TEST(PortWatch, ALinkMadeInTheDevicesFolderWakesItEvenWhenTheFolderCameLater)
{
  const TTempDir dir;
  const fs::path device = dir.Path() / "lines" / "com1";
  Service::TPortWatch watch(device);
  EXPECT_FALSE(Woken(watch, 100ms));

  fs::create_directory(dir.Path() / "lines");
  EXPECT_TRUE(Woken(watch, 2s));
  // The watch has moved down into the new folder: a file beside it wakes it, as the link does.
  while (Woken(watch, 50ms)) {
  }
  fs::create_symlink("/dev/null", device);
  EXPECT_TRUE(Woken(watch, 2s));

  fs::remove(device);
  while (Woken(watch, 50ms)) {
  }
  // The simulator puts its link in place by renaming.
  fs::create_symlink("/dev/null", dir.Path() / "lines" / ".com1.new");
  fs::rename(dir.Path() / "lines" / ".com1.new", device);
  EXPECT_TRUE(Woken(watch, 2s));
}

} // namespace
