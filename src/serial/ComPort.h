// The serial link: one port opened by number, written without waiting, and a receive
// thread that hands every arrival of bytes to the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

class TReadThread;

// Every failure of the serial link; the message names the failed step and the port.
class EComPortError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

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
  ~TComPort();

  TComPort(const TComPort&) = delete;
  TComPort& operator=(const TComPort&) = delete;

  // Starts sending data[0..last] and returns at once; the caller's block may change afterwards.
  void Write(const std::uint8_t* data, int last);

  TComReadEvent FOnRead;
};
