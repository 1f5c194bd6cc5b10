// Waiting for a serial device to come back, without polling for it: udev's events for tty
// devices (libudev's monitor; a USB adapter plugged in, its permissions and links set), and
// inotify on the folder that holds the device's path (a link that udev or the simulated unit
// makes, a pseudo-terminal's link, which udev never sees, a node in /dev). Either descriptor
// becoming readable means "try the port again"; nothing wakes the program otherwise. Both sit
// behind one descriptor (an epoll set), so that a poll loop waits on a single one.
#pragma once

#include "serial/Descriptor.h"

#include <filesystem>
#include <string>

struct udev;
struct udev_monitor;

namespace Service {

class TPortWatch {
public:
  // Watches for device. Throws std::runtime_error when neither udev nor inotify can be had; a
  // machine without udev's events (a container) keeps inotify alone.
  explicit TPortWatch(const std::filesystem::path& device);
  ~TPortWatch();

  TPortWatch(const TPortWatch&) = delete;
  TPortWatch& operator=(const TPortWatch&) = delete;

  // The descriptor to wait on for input.
  int Descriptor() const { return FEpoll.Get(); }
  // Reads what the descriptors hold; true when it may concern the device (try to open it).
  bool Drain();

  bool UdevWatched() const { return FMonitor != nullptr; }

private:
  void WatchFolder();

  std::filesystem::path FDevice;
  TDescriptor FEpoll;
  TDescriptor FInotify;
  int FWatch = -1;
  std::filesystem::path FWatched; // the nearest folder of the device's path that exists
  udev* FUdev = nullptr;
  udev_monitor* FMonitor = nullptr;
};

} // namespace Service
