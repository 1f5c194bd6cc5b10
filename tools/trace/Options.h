// The command line of slotwatch-trace: which mode it runs in, and that mode's options.
#pragma once

#include "Run.h"

#include <functional>
#include <optional>
#include <string>
#include <variant>

using TTraceMode = std::variant<Trace::TLiveOptions, Trace::TReplayOptions, Trace::TFollowOptions>;

// What is wrong with the name of a --timeline picture, if anything: the program that draws it
// knows which pictures it can make.
using TPictureCheck = std::function<std::optional<std::string>(const std::string&)>;

// Parses argv. Returns the mode to run, or the exit status when the program must end now
// (after --help, or after a one-line message about a bad command line).
std::variant<TTraceMode, int> ParseTraceOptions(int argc, const char* const* argv,
                                                const TPictureCheck& checkPicture);

// The device behind a port number of this build.
std::string BuildPortDevice(unsigned portNumber);
