// How far apart two traces of one line may read the same change, for the tests that compare times.
#pragma once

#include <cstdint>

namespace TestSupport {

// A poll cycle as the trace runs it once the host held it or its unit up: for a while it asks one
// block at a time, each once the line has been quiet for 50 ms after the reply before, 4 x 62.5 ms.
// (On a clean line a cycle is 4 replies of 12.5 ms.)
constexpr std::int64_t kSlowPollCycleMs = 250;

} // namespace TestSupport
