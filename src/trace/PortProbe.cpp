/*
 * Turns a bare serial port failure into a message for the user. One function probes a port that
 * would not open, from path to open to signs of another holder, and returns at the first fault
 * found. The other only checks whether a port that failed in use still exists.
 */
#include "trace/PortProbe.h"

#include "serial/Descriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace Trace {

TPortDiagnosis DiagnosePort(const std::string& path)
{
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == EACCES)
      return {TPortFault::NotPermitted, path + ": permission denied"};
    return {TPortFault::Missing, path + ": no such device"};
  }
  if (!S_ISCHR(status.st_mode))
    return {TPortFault::NotSerial, path + " is not a serial device"};

  int fd;
  do {
    // Without O_NONBLOCK the open could wait for a carrier signal; O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  const TDescriptor device(fd);
  if (!device.Valid()) {
    switch (errno) {
    case EACCES:
    case EPERM:
      return {TPortFault::NotPermitted,
              path + ": permission denied (is the user in the group that owns it, e.g. dialout?)"};
    // A terminal marked for exclusive use refuses every other opener but root.
    case EBUSY: return {TPortFault::Busy, path + " is in use by another program"};
    case ENXIO:
    case ENODEV:
    case ENOENT: return {TPortFault::Missing, path + ": no such device"};
    default: return {TPortFault::Unknown, path + ": " + std::strerror(errno)};
    }
  }
  if (::isatty(device.Get()) != 1)
    return {TPortFault::NotSerial, path + " is not a serial device"};
  int exclusive = 0;
  // Root gets past the EBUSY above, so the exclusive mark is read here too.
  if (::ioctl(device.Get(), TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
    return {TPortFault::Busy, path + " is in use by another program"};
  // The lock is advisory and reveals only holders that also use flock.
  if (::flock(device.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    return {TPortFault::Busy, path + " is in use by another program"};
  // RunLive appends the link's own error text to an Unknown message.
  return {TPortFault::Unknown, path + " cannot be set up as a serial port at 9600 8N1"};
}

std::string DescribePortFailure(const std::string& path)
{
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    return "the port " + path + " is gone (unplugged?)";
  return "the port " + path + " failed: it hung up or refuses to be written";
}

} // namespace Trace
