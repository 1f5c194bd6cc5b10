// Finds the requests EE 03 71 xx (xx a block offset) in the bytes that come from the monitor.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

class TRequestParser {
public:
  // Returns the block offset when byte completes a request. Any byte that is not part of a
  // request is noise; noise never hides a request that starts after it.
  std::optional<std::uint8_t> Feed(std::uint8_t byte);

  // The noise seen since the last call, in order.
  std::vector<std::uint8_t> TakeNoise();

private:
  unsigned FMatched = 0;
  std::vector<std::uint8_t> FNoise;
};
