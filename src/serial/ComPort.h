// The serial link: one port opened by number, written without waiting, and a receive
// thread that hands every arrival of bytes to the main thread.
#pragma once

#include "serial/Descriptor.h"
#include "serial/PortError.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TReadThread;

// Receive event: the sender is the receive thread, the block runs from data[0] to
// data[last] (count minus 1) and is valid only during the call.
using TComReadEvent = std::function<void(TReadThread* sender, const std::uint8_t* data, int last)>;

// The device that serves a port number. Each program links its own answer, fixed when it
// is built; tests link theirs.
std::string PortDevice(unsigned portNumber);

class TComPort {
public:
  // Opens "COM<portNumber>" at baudRate, 8N1, and starts the receive thread.
  // Throws EComPortError and leaves nothing open when any step fails.
  TComPort(unsigned portNumber, unsigned baudRate);
  // Stops the receive thread (also while it waits for a hand-over), drops bytes not yet
  // sent and closes the port. Called on the main thread.
  ~TComPort();

  TComPort(const TComPort&) = delete;
  TComPort& operator=(const TComPort&) = delete;

  // Starts sending data[0..last] and returns at once; the caller's block may change afterwards.
  // Bytes the driver cannot take yet are sent in order as soon as it can, unless a later Write
  // comes first: whatever of the earlier block has not left by then is dropped.
  void Write(const std::uint8_t* data, int last);

  TComReadEvent FOnRead;

private:
  friend class TReadThread;

  void SendPending();
  bool FlushPending();

  std::string FPortName;
  TDescriptor FHandle;
  TDescriptor FWriteEvent;

  // Bytes of the last block that the driver has not taken yet; shared by Write and the sender.
  std::mutex FWriteMutex;
  std::vector<std::uint8_t> FPending;
  bool FWriteFailed = false;
  bool FClosing = false;

  std::unique_ptr<TReadThread> FReadThread;
  std::thread FSender;
};

// The receive thread of a port: sleeps until bytes arrive, reads at most 16 of them a pass
// and reads no more until the main thread has handed them to the port's FOnRead.
class TReadThread {
public:
  explicit TReadThread(TComPort* port);
  // Wakes the thread, releases a hand-over that waits for the main thread, and joins.
  ~TReadThread();

  TReadThread(const TReadThread&) = delete;
  TReadThread& operator=(const TReadThread&) = delete;

private:
  struct THandOver;

  void Execute();
  bool WaitForArrival();
  void Synchronize();
  bool AwaitHandOver();
  void DoRead();

  std::array<std::uint8_t, 16> FBuffer{};
  TComPort* FPort;
  std::uint32_t FBytesRead = 0;
  TDescriptor FReadEvent;
  std::atomic<bool> FTerminated{false};
  std::shared_ptr<THandOver> FHandOver;
  std::thread FThread; // last: the thread starts once everything it uses exists
};
