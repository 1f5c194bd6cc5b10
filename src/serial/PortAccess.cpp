/*
 * Takes a terminal device for one owner, prepares it and gives it up again. OpenPort opens,
 * claims, configures and flushes in that order, so a port that another owner has claimed is
 * refused before its settings or queues are touched.
 */
#include "serial/PortAccess.h"

#include "serial/LineSettings.h"
#include "serial/PortError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

int OpenDevice(const std::string& path)
{
  int fd;
  do {
    // O_NONBLOCK keeps the open from waiting for a carrier and later reads and writes from
    // blocking.
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The port is ours alone: the lock keeps out every other opener that asks for it (root
// included), TIOCEXCL keeps out the others as long as they are not root.
bool TakeExclusively(int fd)
{
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0)
    return false;
  // A mark already set belongs to another opener, so the device is refused and that mark stays.
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0 || exclusive != 0)
    return false;
  return ::ioctl(fd, TIOCEXCL) == 0;
}

} // namespace

TDescriptor OpenPort(const std::string& path, const std::string& name, unsigned baudRate)
{
  TDescriptor handle(OpenDevice(path));
  if (!handle.Valid() || ::isatty(handle.Get()) != 1 || !TakeExclusively(handle.Get()))
    throw EComPortError("Error opening port " + name);
  std::string failure;
  if (!ConfigureLine(handle.Get(), baudRate))
    failure = "Error setting port " + name + " state";
  else if (!FlushQueues(handle.Get(), TCIOFLUSH))
    failure = "Error purging port " + name;
  // By now the exclusive mark is our own, so it is lifted before the throw; handle then closes the
  // descriptor.
  if (!failure.empty()) {
    ::ioctl(handle.Get(), TIOCNXCL);
    throw EComPortError(failure);
  }
  return handle;
}

void ReleasePort(int fd)
{
  FlushQueues(fd, TCOFLUSH);
  ::ioctl(fd, TIOCNXCL);
}

bool FlushQueues(int fd, int queues)
{
  int result;
  do {
    result = ::tcflush(fd, queues);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

ssize_t WriteSome(int fd, const std::uint8_t* data, std::size_t count)
{
  ssize_t written;
  do {
    written = ::write(fd, data, count);
  } while (written < 0 && errno == EINTR);
  // A full queue counts as 0 bytes taken, so callers can keep the data for later instead of
  // failing.
  if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    return 0;
  return written;
}
