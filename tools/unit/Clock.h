// The one clock of the simulator; everything that depends on time takes its readings as
// arguments, so tests can step it.
#pragma once

#include <chrono>

using TClock = std::chrono::steady_clock;
using TTime = TClock::time_point;
