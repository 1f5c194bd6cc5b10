// Why a serial device cannot be taken: the serial link only says that opening it failed, so the
// trace looks at the device again to tell the user which fault it is.
#pragma once

#include <string>

namespace Trace {

enum class TPortFault {
  Missing,      // nothing at the path, or no device behind it
  NotPermitted, // the user may not open it
  Busy,         // another program holds it (a running monitor, another trace)
  NotSerial,    // not a terminal device
  Unknown,      // it opens as a free terminal now: it failed in its set-up, or was freed since
};

struct TPortDiagnosis {
  TPortFault Fault;
  std::string Message; // one line naming the path
};

// Looks at path as the serial link would open it, without changing its settings.
TPortDiagnosis DiagnosePort(const std::string& path);

// The message for a port that failed while running; the serial link tells no more than that.
std::string DescribePortFailure(const std::string& path);

} // namespace Trace
