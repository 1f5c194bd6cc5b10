// One live session on a serial port, as the trace, the recorder service and the window's watch of
// a port all run it: the port (taken before the recording, so that a port that cannot be had
// leaves no empty file behind), the recording, the engine, one step of the poll loop, the port
// that fails or goes away (waited for when asked), and the end, however it comes. The caller
// owns the loop and adds its views and hooks (rotation, metrics, alerts, the window's views) to
// the engine; the session never blocks. No Qt.
//
//   TLiveSession session(settings, decode, OpenCalls(decode), report);
//   if (std::optional<std::string> why = session.OpenPort()) { ...; return; }  // the port first
//   session.Record(file, mode);                          // optional, or Engine().SetWriter(ring)
//   session.Engine().ObserveLog(myView);
//   std::exception_ptr error;
//   try {
//     session.Start(now);
//     for (;;) {
//       const TLiveSession::TWait wait = session.Wait();
//       poll({wait.Descriptor, wait.Events}, until wait.Due);
//       session.Step(revents, now);                     // throws what ends the session
//     }
//   } catch (...) { error = std::current_exception(); }
//   const TSessionEnd end = session.Finish(error);
//
// A port lost while running is a lost link: the engine logs the port's failure, which ends the
// calls under way at that point as link-lost, and the channels are taken up again from their
// codes once the unit answers on a port that came back (with WaitForPort) or in a later session.
#pragma once

#include "recording/Recording.h"
#include "trace/Decode.h"
#include "trace/Engine.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Service {
class TPortWatch;
}

namespace Session {

using TClock = Trace::TClock;

struct TSessionSettings {
  std::string Device;           // the serial device polled
  std::string PortName;         // what the messages call it: "COM1", or the device
  std::optional<unsigned> Port; // the build's port number, when it was chosen by number
  // A port that is missing at the start or goes away is waited for, in the same session.
  bool WaitForPort = false;
};

// What ended the session, besides a stop asked for.
enum class TFailure { None, Port, Recording, Output, Other };

struct TSessionEnd {
  TFailure Failure = TFailure::None;
  std::string Message; // one line, for a failure
  int Errno = 0;       // for an output that failed: its error (EPIPE: the reader went away)
  std::optional<std::string> Note;               // the recording's closing note
  std::optional<std::filesystem::path> Recorded; // the file that the session wrote last
  bool Closed = false;                           // that file is closed in order
};

class TLiveSession {
public:
  // report: what an unattended recorder has to say while it runs (waiting for the port, the port
  // back), one line each; may be empty.
  TLiveSession(const TSessionSettings& settings, const Trace::TDecodeOptions& decode,
               std::unique_ptr<std::ofstream> calls,
               std::function<void(const std::string&)> report = {});
  ~TLiveSession();

  TLiveSession(const TLiveSession&) = delete;
  TLiveSession& operator=(const TLiveSession&) = delete;

  // The session's header, made when it was built: a ring of files opens with it.
  const Recording::TSessionHeader& Header() const { return FHeader; }
  Trace::TEngine& Engine() { return FEngine; }
  const Trace::TEngine& Engine() const { return FEngine; }

  // Takes the port. A port that cannot be had ends the session before it starts: its fault is
  // returned, unless it is waited for.
  std::optional<std::string> OpenPort();
  // A recording of the session's own, after OpenPort. Throws Recording::ERecordingError.
  void Record(const std::filesystem::path& file, Recording::TOpenMode mode);

  // The session begins: the header goes out and the first request, or the port's absence.
  void Start(TClock::time_point now);

  // What the loop waits for next: events on one descriptor (the port, or the watch of the port
  // while it is waited for), or the deadline.
  struct TWait {
    int Descriptor = -1;
    short Events = 0;
    TClock::time_point Due;
  };
  TWait Wait() const;
  // The descriptor's events (or 0 at the deadline). Throws what ends the session: the port's
  // failure when it is not waited for, the recording's, a view's output's.
  void Step(short revents, TClock::time_point now);

  bool WaitingForPort() const { return FWatch != nullptr; }
  // Up only while blocks are followed: bytes alone, or replies that no reading confirmed yet,
  // do not make a link.
  bool LinkUp() const
  {
    return !WaitingForPort() && FEngine.Poller().LinkUp() && FEngine.Confirmer().Following();
  }

  // Ends the session whatever ended it (error, or none for a stop): the last blocks and counts
  // go out, the calls under way end, and the recording is closed. What failed first is the
  // message; the steps of the ending that fail after it add nothing.
  TSessionEnd Finish(const std::exception_ptr& error);

private:
  void PortLost(TClock::time_point now);
  void StartWaiting(const std::string& why, TClock::time_point now);
  void TryPort(TClock::time_point now);
  void Report(const std::string& text) const;

  const TSessionSettings FSettings;
  const std::function<void(const std::string&)> FReport;
  Recording::TSessionHeader FHeader;
  std::unique_ptr<TPollPort> FPort; // taken, not yet handed to the engine
  std::string FMissing;             // why the port could not be had at the start
  std::unique_ptr<Recording::TWriter> FWriter;
  Trace::TEngine FEngine;
  std::unique_ptr<Service::TPortWatch> FWatch;
  TClock::time_point FNextPortTry;
  TClock::time_point FLastPortTry;
};

} // namespace Session
