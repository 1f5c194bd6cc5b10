#include "unit/Signalling.h"

namespace {

TSignalling AllSpeechTimeslots(std::uint8_t code)
{
  TSignalling state;
  state.Receive.fill(code);
  state.Transmit.fill(code);
  for (TCodes* codes : {&state.Receive, &state.Transmit}) {
    (*codes)[0] = kMultiframeAlignment;
    (*codes)[16] = kSpareAndAlarmBits;
  }
  return state;
}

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

bool IsBlockOffset(std::uint8_t offset)
{
  return offset == 0x00 || offset == 0x08 || offset == 0x10 || offset == 0x18;
}

TBlock BlockAt(const TSignalling& state, std::uint8_t offset)
{
  const TCodes& codes = offset < 0x10 ? state.Receive : state.Transmit;
  const unsigned firstFrame = offset % 16;
  TBlock block;
  for (unsigned i = 0; i < block.size(); ++i) {
    const unsigned frame = firstFrame + i;
    block[i] = static_cast<std::uint8_t>((codes[frame] & 0x0F) << 4 | (codes[16 + frame] & 0x0F));
  }
  return block;
}

TDump ToDump(const TSignalling& state)
{
  TDump dump;
  for (std::uint8_t offset = 0; offset < dump.size(); offset += 8) {
    const TBlock block = BlockAt(state, offset);
    for (unsigned i = 0; i < block.size(); ++i)
      dump[offset + i] = block[i];
  }
  return dump;
}

TSignalling FromDump(const TDump& dump)
{
  TSignalling state;
  for (unsigned n = 0; n < 16; ++n) {
    state.Receive[n] = dump[n] >> 4;
    state.Receive[16 + n] = dump[n] & 0x0F;
    state.Transmit[n] = dump[16 + n] >> 4;
    state.Transmit[16 + n] = dump[16 + n] & 0x0F;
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
    if (value < 0 || digits == 2 * dump.size())
      return std::nullopt;
    dump[digits / 2] = static_cast<std::uint8_t>(dump[digits / 2] << 4 | value);
    ++digits;
  }
  if (digits != 2 * dump.size())
    return std::nullopt;
  return FromDump(dump);
}

TSignalling IdlePattern()
{
  return AllSpeechTimeslots(R2::kIdle);
}

TSignalling SeizedPattern()
{
  return AllSpeechTimeslots(R2::kSeized);
}
