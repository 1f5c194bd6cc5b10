// The ways the trace runs: live on a serial port, from a recording, or following a recording
// as it grows. Each takes its own options; all write the change log to standard output and
// their summary to standard error.
#pragma once

#include "recording/Recording.h"
#include "service/Alerts.h"
#include "service/Rotation.h"
#include "trace/Decode.h"
#include "trace/Filter.h"
#include "trace/Output.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Trace {

constexpr int kExitFailure = 1; // the port, the disk or the output failed while running
constexpr int kExitUsage = 2;   // a file named on the command line cannot be used

class TEngine;

// A full-screen view in place of the log lines (the trace's --board). The run opens it once its
// source is ready, lets it observe the engine, draws it when due, hands it its input, and closes
// it on every way out, before the summary.
class TScreen {
public:
  using TClock = std::chrono::steady_clock;

  virtual ~TScreen() = default;
  // source: what is watched, for the screen's heading ("/dev/ttyUSB0", "followed line.rec").
  virtual void Open(TEngine& engine, const std::string& source) = 0;
  // A message of the run, shown on the screen instead of standard error.
  virtual void Message(const std::string& text) = 0;
  // Descriptors of input (keys, the terminal's new size); Input runs when one is readable.
  virtual std::vector<int> Descriptors() const = 0;
  virtual void Input(TClock::time_point now) = 0;
  virtual bool QuitAsked() const = 0;
  virtual TClock::time_point NextDraw() const = 0;
  virtual void Draw(TClock::time_point now) = 0;
  // The source ended by itself (a replay read to its end): the screen stays until it is quit.
  virtual void SourceEnded(const std::string& why) = 0;
  // Gives the terminal back as it was found. Safe to call more than once.
  virtual void Close() = 0;
};

struct TOutputOptions {
  TFormat Format = TFormat::Text;
  TFilterSettings Filter;
  TDecodeOptions Decode;
  bool Board = false;        // asked for on the command line; the program gives the Screen
  TScreen* Screen = nullptr; // the board instead of the log; not owned
};

struct TRecordOptions {
  std::filesystem::path File;
  Recording::TOpenMode Mode = Recording::TOpenMode::Create;
};

// What a recorder left alone for weeks adds (src/service).
struct TUnattendedOptions {
  // With --record: a new file per period or size, a ring of Keep files (Record is their pattern).
  std::optional<Service::TRotationPeriod> Rotate;
  std::uint64_t RotateBytes = 0;
  unsigned Keep = 0;
  // The session ends by itself after this long, or once this many calls have ended.
  std::optional<std::chrono::seconds> StopAfter;
  std::optional<std::uint64_t> StopAfterCalls;
  // A port that is missing or goes away is waited for, in the same session.
  bool WaitForPort = false;
  std::optional<Service::TAlertOptions> Alert;
  std::filesystem::path MetricsFile; // empty: none

  bool Rotating() const { return Rotate || RotateBytes > 0; }
};

struct TLiveOptions {
  // The serial link opens "COM<PortNumber>" through PortDevice(), which answers Device.
  unsigned PortNumber = 1;
  std::string Device;
  std::optional<unsigned> Port; // when the build's port was asked for
  TOutputOptions Output;
  std::optional<TRecordOptions> Record;
  TUnattendedOptions Unattended;
};

struct TReplayOptions {
  std::filesystem::path File;
  TOutputOptions Output;
  bool Export = false;                 // the log only: no summary
  bool Log = true;                     // false: the summary only, no log on standard output
  std::filesystem::path Timeline;      // draw the timeline picture here (.svg or .png)
  TReplayObserver* Observer = nullptr; // not owned
};

// A recording that another program writes, read as it grows (see TFollower).
struct TFollowOptions {
  std::filesystem::path File; // a recording, a ring's file or a ring's folder
  TOutputOptions Output;
};

// program names the messages. Each returns the exit status.
int RunLive(const std::string& program, const TLiveOptions& options);
int RunReplay(const std::string& program, const TReplayOptions& options);
// Runs until SIGINT, SIGTERM or SIGHUP, which end it with 0.
int RunFollow(const std::string& program, const TFollowOptions& options);

} // namespace Trace
