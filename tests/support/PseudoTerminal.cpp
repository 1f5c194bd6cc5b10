/*
 * Opens a pseudo-terminal pair and moves bytes through its master end without blocking past a
 * deadline. The master is non-blocking, so reads and writes try the system call first and sleep in
 * poll only on EAGAIN. The timeout overloads turn their timeout into one steady-clock deadline and
 * pass it to the pointer versions, which do the transfer.
 */
#include "PseudoTerminal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <unistd.h>

namespace TestSupport {

namespace {

using TClock = TPseudoTerminal::TClock;

// Rounded up: a wait must not end before its deadline.
int MillisecondsLeft(TClock::time_point deadline)
{
  // With 0.4 ms left this gives 1; cut down to 0, poll would report a timeout too early.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits for events on fd until deadline; false when it passed or the wait failed.
bool WaitFor(int fd, short events, TClock::time_point deadline)
{
  for (;;) {
    pollfd entry{fd, events, 0};
    const int result = ::poll(&entry, 1, MillisecondsLeft(deadline));
    // Hang-up and error events count as ready too; the caller's next read or write then meets the
    // condition itself.
    if (result > 0)
      return true;
    // After a signal the loop polls again with the time left worked out anew, so interruptions
    // don't stretch the wait.
    if (result == 0 || errno != EINTR)
      return false;
  }
}

} // namespace

TPseudoTerminal::TPseudoTerminal()
{
  char name[256];
  if (::openpty(&FMaster, &FSlave, name, nullptr, nullptr) != 0)
    throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));
  FSlavePath = name;
  if (::fcntl(FMaster, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(FSlave, F_SETFD, FD_CLOEXEC) != 0 ||
      ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK) != 0) {
    // Saved first, as close may change errno. The destructor doesn't run when a constructor
    // throws, so both ends are closed here.
    const int error = errno;
    ::close(FMaster);
    ::close(FSlave);
    throw std::runtime_error(std::string("pseudo-terminal set-up failed: ") + std::strerror(error));
  }
}

TPseudoTerminal::~TPseudoTerminal()
{
  CloseMaster();
  ::close(FSlave);
}

void TPseudoTerminal::CloseMaster()
{
  if (FMaster >= 0)
    ::close(FMaster);
  // Makes a second call, such as the destructor's after a test's own, do nothing.
  FMaster = -1;
}

bool TPseudoTerminal::Write(const std::uint8_t* data, std::size_t count,
                            TClock::time_point deadline)
{
  while (count > 0) {
    const ssize_t written = ::write(FMaster, data, count);
    if (written > 0) {
      data += written;
      count -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EAGAIN) {
      // The deadline counts only once the terminal's buffer is full: what fits at once is written
      // even if it has passed.
      if (!WaitFor(FMaster, POLLOUT, deadline))
        return false;
    } else if (written == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool TPseudoTerminal::Write(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout)
{
  return Write(data.data(), data.size(), TClock::now() + timeout);
}

bool TPseudoTerminal::Write(std::string_view text, std::chrono::milliseconds timeout)
{
  return Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), timeout);
}

std::size_t TPseudoTerminal::Read(std::uint8_t* data, std::size_t count,
                                  TClock::time_point deadline)
{
  std::size_t got = 0;
  while (got < count) {
    const ssize_t result = ::read(FMaster, data + got, count - got);
    if (result > 0) {
      got += static_cast<std::size_t>(result);
    } else if (result < 0 && errno == EAGAIN) {
      if (!WaitFor(FMaster, POLLIN, deadline))
        break;
    } else if (result == 0 || errno != EINTR) {
      // End of file or a real error ends the read early, and the bytes already received still
      // count.
      break;
    }
  }
  return got;
}

std::vector<std::uint8_t> TPseudoTerminal::Read(std::size_t count,
                                                std::chrono::milliseconds timeout)
{
  std::vector<std::uint8_t> got(count);
  // The buffer starts at full size and is cut to what came, so a timeout gives a shorter vector,
  // perhaps an empty one.
  got.resize(Read(got.data(), count, TClock::now() + timeout));
  return got;
}

std::vector<std::uint8_t> TPseudoTerminal::ReadQueued()
{
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[4096];
  for (;;) {
    const ssize_t result = ::read(FMaster, chunk, sizeof chunk);
    if (result > 0)
      bytes.insert(bytes.end(), chunk, chunk + result);
    else if (result == 0 || errno != EINTR)
      return bytes;
  }
}

} // namespace TestSupport
