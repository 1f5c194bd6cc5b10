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

using Clock = std::chrono::steady_clock;

// Waits for events on fd until deadline; false when it passed or the wait failed.
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
      return false;
    pollfd entry{fd, events, 0};
    const int result = ::poll(&entry, 1, static_cast<int>(left));
    if (result > 0)
      return true;
    if (result < 0 && errno != EINTR)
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
  FMaster = -1;
}

bool TPseudoTerminal::Write(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout)
{
  const auto deadline = Clock::now() + timeout;
  while (!data.empty()) {
    const ssize_t written = ::write(FMaster, data.data(), data.size());
    if (written > 0) {
      data = data.subspan(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EAGAIN) {
      if (!WaitFor(FMaster, POLLOUT, deadline))
        return false;
    } else if (written < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool TPseudoTerminal::Write(std::string_view text, std::chrono::milliseconds timeout)
{
  return Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), timeout);
}

std::vector<std::uint8_t> TPseudoTerminal::Read(std::size_t count,
                                                std::chrono::milliseconds timeout)
{
  const auto deadline = Clock::now() + timeout;
  std::vector<std::uint8_t> got(count);
  std::size_t have = 0;
  while (have < count) {
    const ssize_t n = ::read(FMaster, got.data() + have, count - have);
    if (n > 0) {
      have += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      if (!WaitFor(FMaster, POLLIN, deadline))
        break;
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  got.resize(have);
  return got;
}

} // namespace TestSupport
