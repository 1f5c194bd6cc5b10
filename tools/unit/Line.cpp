#include "unit/Line.h"

#include "serial/LineSettings.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::string Reason(int error)
{
  return std::strerror(error);
}

timespec Timeout(TTime due, TTime now)
{
  const auto wait = std::max(std::chrono::nanoseconds(0), due - now);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
  return {static_cast<time_t>(seconds.count()), static_cast<long>((wait - seconds).count())};
}

} // namespace

TDescriptor OpenDevice(const std::string& path)
{
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    throw ESetupError("cannot open " + path + ": " + Reason(errno));
  TDescriptor device(fd);
  if (!ConfigureLine(device.Get(), kUnitBaudRate))
    throw ESetupError("cannot set " + path + " to 9600 8N1: " + Reason(errno));
  if (tcflush(device.Get(), TCIOFLUSH) != 0)
    throw ESetupError("cannot empty the queues of " + path + ": " + Reason(errno));
  return device;
}

TPtyLink::TPtyLink(std::string linkPath) : FLinkPath(std::move(linkPath))
{
  struct stat existing;
  const bool exists = ::lstat(FLinkPath.c_str(), &existing) == 0;
  if (exists && !S_ISLNK(existing.st_mode))
    throw ESetupError(FLinkPath + " exists and is not a symbolic link; it is left alone");

  FMaster = TDescriptor(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (FMaster.Get() < 0)
    throw ESetupError("cannot open a pseudo-terminal: " + Reason(errno));
  char name[PATH_MAX];
  if (::grantpt(FMaster.Get()) != 0 || ::unlockpt(FMaster.Get()) != 0 ||
      ::ptsname_r(FMaster.Get(), name, sizeof name) != 0)
    throw ESetupError("cannot prepare the pseudo-terminal: " + Reason(errno));
  FSlavePath = name;

  FSlave = TDescriptor(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (FSlave.Get() < 0)
    throw ESetupError("cannot open " + FSlavePath + ": " + Reason(errno));
  // The settings stay with the terminal, so a monitor that leaves them alone gets a raw line.
  if (!ConfigureLine(FSlave.Get(), kUnitBaudRate))
    throw ESetupError("cannot set " + FSlavePath + " to 9600 8N1: " + Reason(errno));

  FWatch = TDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (FWatch.Get() < 0 ||
      ::inotify_add_watch(FWatch.Get(), name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
    throw ESetupError("cannot watch " + FSlavePath + ": " + Reason(errno));

  if (exists && ::unlink(FLinkPath.c_str()) != 0 && errno != ENOENT)
    throw ESetupError("cannot replace " + FLinkPath + ": " + Reason(errno));
  if (::symlink(name, FLinkPath.c_str()) != 0)
    throw ESetupError("cannot create " + FLinkPath + ": " + Reason(errno));
}

TPtyLink::~TPtyLink()
{
  char target[PATH_MAX];
  const ssize_t length = ::readlink(FLinkPath.c_str(), target, sizeof target);
  if (length >= 0 && std::string(target, static_cast<std::size_t>(length)) == FSlavePath)
    ::unlink(FLinkPath.c_str());
}

// The exclusive use that a monitor sets (TIOCEXCL) belongs to the terminal, not to the
// monitor's descriptor, and lasts while any descriptor is open: ours keeps it alive.
void TPtyLink::HandleWatch()
{
  alignas(inotify_event) char events[4096];
  while (::read(FWatch.Get(), events, sizeof events) > 0) {
  }
  ::ioctl(FSlave.Get(), TIOCNXCL);
}

void Serve(int lineFd, TUnit& unit, int stopFd, TPtyLink* link)
{
  std::vector<std::uint8_t> pending;
  std::uint8_t buffer[256];
  for (;;) {
    const std::vector<std::uint8_t> due = unit.TakeDue(TClock::now());
    pending.insert(pending.end(), due.begin(), due.end());
    while (!pending.empty()) {
      const ssize_t written = ::write(lineFd, pending.data(), pending.size());
      if (written < 0 && errno == EINTR)
        continue;
      if (written < 0 && errno == EAGAIN)
        break;
      if (written < 0)
        throw ELineError("cannot write to the line: " + Reason(errno));
      pending.erase(pending.begin(), pending.begin() + written);
    }

    pollfd fds[3] = {
        {lineFd, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0},
        {stopFd, POLLIN, 0},
        {link ? link->WatchFd() : -1, POLLIN, 0},
    };
    // A line that does not take its bytes holds back the ones due after them as well.
    const std::optional<TTime> next = pending.empty() ? unit.NextDue() : std::nullopt;
    timespec timeout;
    if (next)
      timeout = Timeout(*next, TClock::now());
    if (::ppoll(fds, 3, next ? &timeout : nullptr, nullptr) < 0) {
      if (errno == EINTR)
        continue;
      throw ELineError("cannot wait for the line: " + Reason(errno));
    }

    if (fds[1].revents != 0)
      return;
    if (fds[2].revents != 0)
      link->HandleWatch();
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
      throw ELineError("the line hung up");
    if (fds[0].revents & POLLIN) {
      for (;;) {
        const ssize_t count = ::read(lineFd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
          continue;
        if (count < 0 && errno == EAGAIN)
          break;
        if (count < 0)
          throw ELineError("cannot read the line: " + Reason(errno));
        if (count == 0)
          throw ELineError("the line hung up");
        unit.Receive(buffer, static_cast<std::size_t>(count), TClock::now());
      }
    }
  }
}
