// The two ways the trace runs: live on a serial port, or from a recording. Each takes its own
// options; both write the change log to standard output and their summary to standard error.
#pragma once

#include "recording/Recording.h"
#include "service/Alerts.h"
#include "service/Rotation.h"
#include "trace/Decode.h"
#include "trace/Filter.h"
#include "trace/Output.h"

#include <filesystem>
#include <optional>
#include <string>

namespace Trace {

constexpr int kExitFailure = 1; // the port, the disk or the output failed while running
constexpr int kExitUsage = 2;   // a file named on the command line cannot be used

struct TOutputOptions {
  TFormat Format = TFormat::Text;
  TFilterSettings Filter;
  TDecodeOptions Decode;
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

// program names the messages. Both return the exit status.
int RunLive(const std::string& program, const TLiveOptions& options);
int RunReplay(const std::string& program, const TReplayOptions& options);

} // namespace Trace
