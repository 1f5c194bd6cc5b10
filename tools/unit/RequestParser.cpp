#include "unit/RequestParser.h"

#include "protocol/Protocol.h"

#include <utility>

using Protocol::kRequestHead;

std::optional<std::uint8_t> TRequestParser::Feed(std::uint8_t byte)
{
  if (FMatched == kRequestHead.size() && Protocol::IsBlockOffset(byte)) {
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
