// A port watched from a program with a window: the trace's engine polls the unit on a thread of
// its own (its own poll loop), records while it watches and hands what it sees to the views that
// the caller adds, on that thread. The caller's thread never touches the port or the file. No Qt.
#pragma once

#include "trace/Decode.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace Trace {
class TEngine;
}

namespace History {

struct TWatchRequest {
  std::string Device;           // the serial device polled
  std::string PortName;         // what the messages call it: "COM1", or the device
  std::optional<unsigned> Port; // the build's port number, when it was chosen by number
  std::filesystem::path Record; // a new recording; an existing file is refused
  // A port that is missing or goes away is waited for (its loss ends the calls under way as
  // link-lost either way), as the recorder does with --wait-for-port.
  bool WaitForPort = false;
};

// What the watch says when it is over: the port or the recording failed, or it was stopped.
struct TWatchEnd {
  bool Failed = false;
  std::string Message;   // one line: why it failed, or a note of the recording's closing
  bool Recorded = false; // the recording was made and is closed, whatever ended the watch
};

class TLineWatch {
public:
  using TClock = std::chrono::steady_clock;

  // Called on the watch's thread: Observe once before the session starts (add views to the
  // engine), Tick every period while it runs, Ended once at the end, after the recording is
  // closed and the engine has finished (its views have had every line and call).
  struct THooks {
    std::function<void(Trace::TEngine&)> Observe;
    std::function<void(TClock::time_point)> Tick;
    std::function<void(const TWatchEnd&)> Ended;
  };

  // Starts the thread, which opens the port, then the recording, and polls until Stop.
  TLineWatch(const TWatchRequest& request, const Trace::TDecodeOptions& decode, THooks hooks,
             std::chrono::milliseconds tickPeriod = std::chrono::milliseconds(250));
  // Stops and waits for the end: the recording is closed when it returns.
  ~TLineWatch();

  TLineWatch(const TLineWatch&) = delete;
  TLineWatch& operator=(const TLineWatch&) = delete;

  // Asks the thread to end the session and close the recording, and returns at once; Ended
  // tells when it is done.
  void Stop();
  // Waits for the thread to end.
  void Join();

private:
  void Run();

  const TWatchRequest FRequest;
  const Trace::TDecodeOptions FDecode;
  const THooks FHooks;
  const std::chrono::milliseconds FTickPeriod;
  int FWake = -1; // an eventfd that Stop writes
  std::atomic<bool> FStopped{false};
  std::thread FThread;
};

} // namespace History
