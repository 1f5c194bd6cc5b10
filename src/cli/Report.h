// What every program says when it must stop: one line on standard error and an exit status.
// Apart from CommandLine.h, so that what reports without parsing options does not compile CLI11.
#pragma once

#include <string>

namespace CommandLine {

// A command line that cannot be run, or a device, file or setting that the options name and
// that cannot be used: the program says so in one line and ends with this status.
constexpr int kExitUsage = 2;

// The one-line error report of a program: "program: message" on standard error.
void ReportError(const std::string& program, const std::string& message);

} // namespace CommandLine
