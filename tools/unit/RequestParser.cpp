#include "unit/RequestParser.h"

#include "unit/Signalling.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::uint8_t, 3> kRequestHead = {0xEE, 0x03, 0x71};

} // namespace

std::optional<std::uint8_t> TRequestParser::Feed(std::uint8_t byte)
{
  if (FMatched == kRequestHead.size() && IsBlockOffset(byte)) {
    FMatched = 0;
    return byte;
  }
  if (FMatched < kRequestHead.size() && byte == kRequestHead[FMatched]) {
    ++FMatched;
    return std::nullopt;
  }

  FNoise.insert(FNoise.end(), kRequestHead.begin(), kRequestHead.begin() + FMatched);
  // EE occurs only at the head of a request, so a mismatching EE can only start a new one.
  if (byte == kRequestHead[0]) {
    FMatched = 1;
  } else {
    FMatched = 0;
    FNoise.push_back(byte);
  }
  return std::nullopt;
}

std::vector<std::uint8_t> TRequestParser::TakeNoise()
{
  return std::exchange(FNoise, {});
}
