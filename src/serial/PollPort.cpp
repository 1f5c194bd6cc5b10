/*
 * Sends and receives on a non-blocking port while holding at most one unsent tail. Write offers a
 * block to the driver and keeps a remainder in FPending; SendPending moves that on as the driver
 * makes room. No lock guards this state, so the calls must not overlap between threads.
 */
#include "serial/PollPort.h"

#include "serial/PortAccess.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <termios.h>
#include <unistd.h>

// FName is declared before FHandle, so it is ready when OpenPort takes it.
TPollPort::TPollPort(const std::string& path, const std::string& name, unsigned baudRate)
    : FName(name), FHandle(OpenPort(path, FName, baudRate))
{}

TPollPort::~TPollPort()
{
  // FHandle closes only after this body, so the descriptor is still open here.
  ReleasePort(FHandle.Get());
}

void TPollPort::Write(std::span<const std::uint8_t> bytes)
{
  if (FPendingCount != 0) {
    FPendingCount = 0;
    if (!FlushQueues(FHandle.Get(), TCOFLUSH))
      throw EComPortError("Error writing port " + FName);
  }
  const ssize_t written = WriteSome(FHandle.Get(), std::to_address(bytes.begin()), bytes.size());
  if (written < 0)
    throw EComPortError("Error writing port " + FName);
  const std::size_t rest =
      std::min(bytes.size() - static_cast<std::size_t>(written), FPending.size());
  std::copy_n(bytes.begin() + written, rest, FPending.begin());
  FPendingFrom = 0;
  FPendingCount = rest;
}

void TPollPort::SendPending()
{
  if (FPendingCount == 0)
    return;
  const ssize_t written = WriteSome(FHandle.Get(), &FPending[FPendingFrom], FPendingCount);
  if (written < 0)
    throw EComPortError("Error writing port " + FName);
  // With 5 bytes pending and 3 taken, the start moves from 0 to 3 and 2 remain; a full driver
  // queue gives 0 and changes nothing.
  FPendingFrom += static_cast<std::size_t>(written);
  FPendingCount -= static_cast<std::size_t>(written);
}

std::size_t TPollPort::Read(std::span<std::uint8_t> buffer)
{
  ssize_t got;
  do {
    got = ::read(FHandle.Get(), std::to_address(buffer.begin()), buffer.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    return 0;
  // With VMIN 1 on a non-blocking descriptor, 0 is a hang-up, not an empty queue.
  if (got <= 0)
    throw EComPortError("Error reading port " + FName);
  return static_cast<std::size_t>(got);
}
