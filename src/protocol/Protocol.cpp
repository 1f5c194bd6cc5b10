/*
 * Converts signalling states to and from the unit's byte layout, and timeslots to and from channel
 * numbers. TimeslotsOfByte holds the nibble mapping that BlockAt and StoreBlock share, which keeps
 * packing and unpacking inverse; the dump functions apply them to the four blocks in turn.
 */
#include "protocol/Protocol.h"

namespace {

int HexDigit(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

} // namespace

bool Protocol::IsBlockOffset(std::uint8_t offset)
{
  return offset == 0x00 || offset == 0x08 || offset == 0x10 || offset == 0x18;
}

Protocol::TRequest Protocol::RequestFor(std::uint8_t offset)
{
  return {kRequestHead[0], kRequestHead[1], kRequestHead[2], offset};
}

TDirection DirectionOfBlock(std::uint8_t offset)
{
  return offset < 0x10 ? TDirection::Receive : TDirection::Transmit;
}

std::array<unsigned, 2> TimeslotsOfByte(std::uint8_t offset, unsigned i)
{
  // Offset 0x18 with i = 2 gives frame 8 + 2 = 10, hence timeslots 10 and 26. The direction bit
  // drops out in the remainder.
  const unsigned frame = offset % 16 + i;
  return {frame, 16 + frame};
}

TBlock BlockAt(const TSignalling& state, std::uint8_t offset)
{
  const TCodes& codes = state.Codes(DirectionOfBlock(offset));
  TBlock block;
  for (unsigned i = 0; i < block.size(); ++i) {
    const auto [high, low] = TimeslotsOfByte(offset, i);
    // Masked so that stray upper bits of one code cannot spill into the other nibble: codes 0xA
    // and 0x5 pack to 0xA5.
    block[i] = static_cast<std::uint8_t>((codes[high] & 0x0F) << 4 | (codes[low] & 0x0F));
  }
  return block;
}

void StoreBlock(TSignalling& state, std::uint8_t offset, const TBlock& block)
{
  if (!Protocol::IsBlockOffset(offset))
    return;
  TCodes& codes = state.Codes(DirectionOfBlock(offset));
  for (unsigned i = 0; i < block.size(); ++i) {
    const auto [high, low] = TimeslotsOfByte(offset, i);
    codes[high] = block[i] >> 4;
    codes[low] = block[i] & 0x0F;
  }
}

TDump ToDump(const TSignalling& state)
{
  // Needs no initial value, as four blocks of eight bytes cover all 32.
  TDump dump;
  for (std::uint8_t offset : Protocol::kBlockOffsets) {
    const TBlock block = BlockAt(state, offset);
    for (unsigned i = 0; i < block.size(); ++i)
      dump[offset + i] = block[i];
  }
  return dump;
}

TSignalling FromDump(const TDump& dump)
{
  TSignalling state;
  for (std::uint8_t offset : Protocol::kBlockOffsets) {
    TBlock block;
    for (unsigned i = 0; i < block.size(); ++i)
      block[i] = dump[offset + i];
    StoreBlock(state, offset, block);
  }
  return state;
}

std::optional<TSignalling> ParseHexDump(std::string_view text)
{
  TDump dump{};
  std::size_t digits = 0;
  for (char c : text) {
    if (c == ' ' || c == ':')
      continue;
    const int value = HexDigit(c);
    // Refuses a 65th digit before it could index past the last byte.
    if (value < 0 || digits == 2 * dump.size())
      return std::nullopt;
    // The first digit of a byte moves up when the second arrives: for A5 the byte is 0x0A, then
    // 0xA5.
    dump[digits / 2] = static_cast<std::uint8_t>(dump[digits / 2] << 4 | value);
    ++digits;
  }
  // Too few digits, empty text included, give no state rather than a partly zero one.
  if (digits != 2 * dump.size())
    return std::nullopt;
  return FromDump(dump);
}

bool IsSpeechTimeslot(unsigned timeslot)
{
  return timeslot < 32 && timeslot != 0 && timeslot != 16;
}

std::optional<unsigned> ChannelOfTimeslot(unsigned timeslot)
{
  if (!IsSpeechTimeslot(timeslot))
    return std::nullopt;
  return timeslot < 16 ? timeslot : timeslot - 1;
}

std::optional<unsigned> TimeslotOfChannel(unsigned channel)
{
  if (channel < 1 || channel > 30)
    return std::nullopt;
  // Steps over timeslot 16: channel 15 stays 15, channel 16 becomes 17.
  return channel < 16 ? channel : channel + 1;
}
