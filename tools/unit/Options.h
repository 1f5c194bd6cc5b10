// The command line of slotwatch-unit.
#pragma once

#include "unit/Unit.h"

#include "cli/CommandLine.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TOptions {
  std::string Device; // a serial device to serve
  std::string Link;   // or: where to publish a new pseudo-terminal
  TUnitSettings Unit;
  std::string Replay;                // a recording to play back, read when the program starts
  std::optional<std::uint32_t> Seed; // the program picks one when none is given
  std::string Truth;                 // where --traffic writes the calls it makes
  bool Verbose = false;
  bool Help = false;
};

// The program's options, rules and help; parsing it fills options, which must outlive it.
std::unique_ptr<CommandLine::TCommandLine> MakeCommandLine(TOptions& options);

// args are the arguments after the program name. Throws CommandLine::EUsage with the one line that
// the program reports; -h and --help only set Help.
TOptions ParseOptions(const std::vector<std::string_view>& args);
