// The command line of slotwatch-unit.
#pragma once

#include "unit/Unit.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A command line that cannot be run; the message says what is wrong with it.
class EUsage : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TOptions {
  std::string Device; // a serial device to serve
  std::string Link;   // or: where to publish a new pseudo-terminal
  TUnitSettings Unit;
  std::optional<std::uint32_t> Seed; // the program picks one when none is given
  bool Verbose = false;
  bool Help = false;
};

// args are the arguments after the program name. Throws EUsage.
TOptions ParseOptions(const std::vector<std::string_view>& args);

std::string UsageText();
