#include "serial/PollPort.h"

#include "serial/LineSettings.h"

#include <algorithm>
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
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// As TComPort: the lock keeps out every opener that asks for it, TIOCEXCL the others that are
// not root.
bool TakeExclusively(int fd)
{
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0)
    return false;
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0 || exclusive != 0)
    return false;
  return ::ioctl(fd, TIOCEXCL) == 0;
}

bool Flush(int fd, int queues)
{
  int result;
  do {
    result = ::tcflush(fd, queues);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// The count the driver took now, or -1 on a failure other than a full queue.
ssize_t WriteSome(int fd, const std::uint8_t* data, std::size_t count)
{
  ssize_t written;
  do {
    written = ::write(fd, data, count);
  } while (written < 0 && errno == EINTR);
  if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    return 0;
  return written;
}

} // namespace

TPollPort::TPollPort(const std::string& path, const std::string& name, unsigned baudRate)
    : FName(name), FHandle(OpenDevice(path))
{
  if (!FHandle.Valid() || ::isatty(FHandle.Get()) != 1 || !TakeExclusively(FHandle.Get()))
    throw EComPortError("Error opening port " + FName);
  if (!ConfigureLine(FHandle.Get(), baudRate) || !Flush(FHandle.Get(), TCIOFLUSH)) {
    // The exclusive mark outlives our descriptor while another one (a pseudo-terminal's
    // master) keeps the terminal alive.
    ::ioctl(FHandle.Get(), TIOCNXCL);
    throw EComPortError("Error setting port " + FName + " state");
  }
}

TPollPort::~TPollPort()
{
  Flush(FHandle.Get(), TCOFLUSH);
  ::ioctl(FHandle.Get(), TIOCNXCL);
}

void TPollPort::Write(const std::uint8_t* data, std::size_t count)
{
  if (FPendingCount != 0) {
    FPendingCount = 0;
    if (!Flush(FHandle.Get(), TCOFLUSH))
      throw EComPortError("Error writing port " + FName);
  }
  const ssize_t written = WriteSome(FHandle.Get(), data, count);
  if (written < 0)
    throw EComPortError("Error writing port " + FName);
  const std::size_t rest = std::min(count - static_cast<std::size_t>(written), FPending.size());
  std::copy_n(data + written, rest, FPending.begin());
  FPendingFrom = 0;
  FPendingCount = rest;
}

void TPollPort::SendPending()
{
  if (FPendingCount == 0)
    return;
  const ssize_t written = WriteSome(FHandle.Get(), FPending.data() + FPendingFrom, FPendingCount);
  if (written < 0)
    throw EComPortError("Error writing port " + FName);
  FPendingFrom += static_cast<std::size_t>(written);
  FPendingCount -= static_cast<std::size_t>(written);
}

std::size_t TPollPort::Read(std::uint8_t* buffer, std::size_t size)
{
  ssize_t got;
  do {
    got = ::read(FHandle.Get(), buffer, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    return 0;
  // With VMIN 1 on a non-blocking descriptor, 0 is a hang-up, not an empty queue.
  if (got <= 0)
    throw EComPortError("Error reading port " + FName);
  return static_cast<std::size_t>(got);
}
