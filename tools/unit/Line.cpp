#include "unit/Line.h"

#include "serial/LineSettings.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::string Reason(int error)
{
  return std::strerror(error);
}

// UNIX 98 pseudo-terminal slaves, /dev/pts/N, have the majors 136 to 143.
bool IsPseudoTerminal(const struct stat& file)
{
  return S_ISCHR(file.st_mode) && major(file.st_rdev) >= 136 && major(file.st_rdev) <= 143;
}

// A process that has device open, among those whose descriptors we may see.
std::optional<std::string> ProcessWithOpen(dev_t device)
{
  namespace fs = std::filesystem;
  std::error_code error;
  for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename();
    if (pid.find_first_not_of("0123456789") != pid.npos)
      continue;
    std::error_code hidden;
    for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", hidden)) {
      struct stat file;
      if (::stat(fd.path().c_str(), &file) == 0 && S_ISCHR(file.st_mode) && file.st_rdev == device)
        return pid;
    }
  }
  return std::nullopt;
}

// Why the symbolic link at path is not ours to replace, or nothing when it leads nowhere or to a
// pseudo-terminal that nobody has open (what a unit that ended without removing it leaves).
std::optional<std::string> ObjectionToReplacing(const std::string& path)
{
  struct stat target;
  if (::stat(path.c_str(), &target) != 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
      return std::nullopt;
    return "cannot follow " + path + ": " + Reason(errno) + "; it is left alone";
  }
  char text[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), text, sizeof text - 1);
  const std::string leads =
      path + " leads to " +
      std::string(text, static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
  if (!IsPseudoTerminal(target))
    return leads + ", which is not a pseudo-terminal; it is left alone";
  if (const std::optional<std::string> pid = ProcessWithOpen(target.st_rdev))
    return leads + ", a terminal in use by process " + *pid + "; it is left alone";
  // Another user's terminal: their processes are hidden from us.
  if (::access(path.c_str(), R_OK | W_OK) != 0)
    return leads + ", a terminal in use by another user; it is left alone";
  return std::nullopt;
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
  if (exists)
    if (const std::optional<std::string> objection = ObjectionToReplacing(FLinkPath))
      throw ESetupError(*objection);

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

  Publish(exists ? &existing : nullptr);
}

// The new link never leaves the path empty for a moment, and never destroys what took the
// place of the checked link meanwhile: it is made under a name of its own and swapped into place
// in one step; whatever it displaced is removed only when it is the link that was checked.
void TPtyLink::Publish(const struct stat* replaced)
{
  if (!replaced) {
    if (::symlink(FSlavePath.c_str(), FLinkPath.c_str()) != 0)
      throw ESetupError("cannot create " + FLinkPath + ": " + Reason(errno));
    return;
  }
  std::string temporary;
  for (unsigned attempt = 0;; ++attempt) {
    temporary = FLinkPath + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    if (::symlink(FSlavePath.c_str(), temporary.c_str()) == 0)
      break;
    if (errno != EEXIST || attempt == 100)
      throw ESetupError("cannot create " + temporary + ": " + Reason(errno));
  }
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, FLinkPath.c_str(), RENAME_EXCHANGE) != 0) {
    const int error = errno;
    // A file system that cannot swap two names: replacing in one step is the best it allows.
    if (error == EINVAL && ::rename(temporary.c_str(), FLinkPath.c_str()) == 0)
      return;
    ::unlink(temporary.c_str());
    throw ESetupError("cannot replace " + FLinkPath + ": " + Reason(error));
  }
  struct stat displaced;
  if (::lstat(temporary.c_str(), &displaced) == 0 && displaced.st_dev == replaced->st_dev &&
      displaced.st_ino == replaced->st_ino) {
    ::unlink(temporary.c_str());
    return;
  }
  ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, FLinkPath.c_str(), RENAME_EXCHANGE);
  ::unlink(temporary.c_str());
  throw ESetupError(FLinkPath + " changed while it was being replaced; it is left alone");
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
void TPtyLink::HandleWatch(TTime now)
{
  alignas(inotify_event) char events[4096];
  while (::read(FWatch.Get(), events, sizeof events) > 0) {
  }
  FChecks = 0;
  LiftMarkIfFree(now);
}

void TPtyLink::Check(TTime now)
{
  if (FNextCheck && *FNextCheck <= now)
    LiftMarkIfFree(now);
}

// The mark is the monitor's while it holds the port's lock (as the serial link does): someone
// else's close leaves it. The kernel reports a close a moment before it drops the closer's lock,
// so a lock found held is looked at again a few times.
void TPtyLink::LiftMarkIfFree(TTime now)
{
  FNextCheck.reset();
  int exclusive = 0;
  if (::ioctl(FSlave.Get(), TIOCGEXCL, &exclusive) != 0 || exclusive == 0)
    return;
  if (::flock(FSlave.Get(), LOCK_EX | LOCK_NB) == 0) {
    ::ioctl(FSlave.Get(), TIOCNXCL);
    ::flock(FSlave.Get(), LOCK_UN);
    return;
  }
  constexpr std::chrono::milliseconds kRechecks[] = {std::chrono::milliseconds(20),
                                                     std::chrono::milliseconds(200),
                                                     std::chrono::milliseconds(2000)};
  if (FChecks < std::size(kRechecks))
    FNextCheck = now + kRechecks[FChecks++];
}

void Serve(int lineFd, TUnit& unit, int stopFd, TPtyLink* link)
{
  std::vector<std::uint8_t> pending;
  std::uint8_t buffer[256];
  for (;;) {
    // Bytes that the line has not taken yet stay the unit's until it does: its queue, then
    // full, turns further requests away, as a real unit's transmitter carries no more replies
    // than its line.
    if (pending.empty())
      pending = unit.TakeDue(TClock::now());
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
    std::optional<TTime> next = pending.empty() ? unit.NextDue() : std::nullopt;
    if (const std::optional<TTime> check = link ? link->NextCheck() : std::nullopt)
      next = next ? std::min(*next, *check) : *check;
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
    if (link) {
      if (fds[2].revents != 0)
        link->HandleWatch(TClock::now());
      link->Check(TClock::now());
    }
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
