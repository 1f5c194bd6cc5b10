// A serial port that its owner reads and writes from its own poll loop: no thread, no hand-over
// per arrival. The trace and the engine that the other programs share use it; the monitor keeps
// TComPort, whose receive thread suits its event loop.
#pragma once

#include "serial/Descriptor.h"
#include "serial/PortError.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class TPollPort {
public:
  // Opens path at baudRate, 8N1, exclusively, with both queues emptied; name ("COM1") is what
  // the messages call it. Throws EComPortError and leaves nothing open when any step fails.
  TPollPort(const std::string& path, const std::string& name, unsigned baudRate);
  // Drops what the driver has not sent, so that closing never waits on a stalled line.
  ~TPollPort();

  TPollPort(const TPollPort&) = delete;
  TPollPort& operator=(const TPollPort&) = delete;

  // Readable when bytes arrived, writable when Pending() and the driver takes more.
  int Descriptor() const { return FHandle.Get(); }

  // Starts sending and returns at once. The unit answers every request that reaches it and a
  // reply does not name its block, so whatever of an earlier write has not left by now is
  // dropped, from our queue and the driver's; a write that left whole needs no such flush.
  // Throws EComPortError.
  void Write(std::span<const std::uint8_t> bytes);
  // Bytes of the last write that the driver has not taken yet; wait for the descriptor to
  // become writable and call SendPending.
  bool Pending() const { return FPendingCount != 0; }
  void SendPending();

  // Up to buffer's size of the bytes that have arrived; 0 when none are queued. Throws
  // EComPortError when the port has gone (a hang-up, the adapter pulled).
  std::size_t Read(std::span<std::uint8_t> buffer);

  const std::string& Name() const { return FName; }

private:
  std::string FName;
  TDescriptor FHandle;
  std::array<std::uint8_t, 16> FPending{};
  std::size_t FPendingFrom = 0;
  std::size_t FPendingCount = 0;
};
