#include "service/PortWatch.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <libudev.h>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/inotify.h>

namespace Service {

namespace {

// A device's node or link appears (created, moved or renamed into place), its permissions
// change (udev sets the group after creating the node), or the watched folder itself goes.
constexpr std::uint32_t kFolderEvents =
    IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

TPortWatch::TPortWatch(const std::filesystem::path& device)
    : FDevice(std::filesystem::absolute(device)), FEpoll(::epoll_create1(EPOLL_CLOEXEC)),
      FInotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
  if (!FEpoll.Valid())
    throw std::runtime_error(std::string("cannot watch for a port: ") + std::strerror(errno));
  FUdev = udev_new();
  if (FUdev) {
    FMonitor = udev_monitor_new_from_netlink(FUdev, "udev");
    if (FMonitor &&
        (udev_monitor_filter_add_match_subsystem_devtype(FMonitor, "tty", nullptr) < 0 ||
         udev_monitor_enable_receiving(FMonitor) < 0)) {
      udev_monitor_unref(FMonitor);
      FMonitor = nullptr;
    }
  }
  if (FInotify.Valid())
    WatchFolder();
  const auto add = [this](int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    return ::epoll_ctl(FEpoll.Get(), EPOLL_CTL_ADD, fd, &event) == 0;
  };
  if (FMonitor && !add(udev_monitor_get_fd(FMonitor))) {
    udev_monitor_unref(FMonitor);
    FMonitor = nullptr;
  }
  if (FWatch >= 0 && !add(FInotify.Get()))
    FWatch = -1;
  if (!FMonitor && FWatch < 0)
    throw std::runtime_error("cannot watch for " + FDevice.string() +
                             " to come back: neither udev's events nor inotify can be had");
}

TPortWatch::~TPortWatch()
{
  if (FMonitor)
    udev_monitor_unref(FMonitor);
  if (FUdev)
    udev_unref(FUdev);
}

void TPortWatch::WatchFolder()
{
  // The device's folder, or the nearest one above it that exists: a folder made later shows as
  // created in its parent, and the watch moves down to it.
  std::filesystem::path folder = FDevice.parent_path();
  std::error_code error;
  while (!std::filesystem::is_directory(folder, error) && folder != folder.root_path())
    folder = folder.parent_path();
  if (FWatch >= 0 && folder == FWatched)
    return;
  if (FWatch >= 0)
    ::inotify_rm_watch(FInotify.Get(), FWatch);
  FWatch = ::inotify_add_watch(FInotify.Get(), folder.c_str(), kFolderEvents);
  FWatched = FWatch >= 0 ? folder : std::filesystem::path();
}

bool TPortWatch::Drain()
{
  bool maybe = false;
  if (FMonitor) {
    // Any tty added or changed may be ours under another name: the link is what decides.
    while (udev_device* device = udev_monitor_receive_device(FMonitor)) {
      const char* action = udev_device_get_action(device);
      if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "change") == 0 ||
                     std::strcmp(action, "bind") == 0))
        maybe = true;
      udev_device_unref(device);
    }
  }
  if (FWatch >= 0) {
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
      const ssize_t got = ::read(FInotify.Get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        break;
      maybe = true;
    }
    // The folder may have been made, or removed, meanwhile.
    WatchFolder();
  }
  return maybe;
}

} // namespace Service
