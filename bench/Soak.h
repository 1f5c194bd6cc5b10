// The soak: the monitor against the simulated unit with every fault switched on, for minutes.
#pragma once

#include <string>

namespace Bench {

struct TSoakOptions {
  std::string Monitor; // the monitor program
  std::string Unit;    // the simulator, slotwatch-unit
  double Minutes = 1;
  unsigned Seed = 1;
};

// Prints what it saw; 0 when every fault was recovered from in time and memory stayed flat.
int RunSoak(const TSoakOptions& options);

} // namespace Bench
