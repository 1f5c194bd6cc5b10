// The ОРБИ-7 unit's serial protocol: the 4-byte requests, the 8-byte reply blocks, which nibble
// of which byte is which timeslot, and how timeslots are numbered as exchange channels. The
// simulated unit, the trace and their tests share it; it needs no Qt.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Protocol {

constexpr unsigned kBaudRate = 9600;

// A request is these three bytes and a block offset; the unit answers with exactly 8 bytes,
// recognised only by their count.
constexpr std::array<std::uint8_t, 3> kRequestHead = {0xEE, 0x03, 0x71};
constexpr std::array<std::uint8_t, 4> kBlockOffsets = {0x00, 0x08, 0x10, 0x18};
constexpr std::size_t kReplySize = 8;

using TRequest = std::array<std::uint8_t, 4>;

bool IsBlockOffset(std::uint8_t offset);
TRequest RequestFor(std::uint8_t offset);

} // namespace Protocol

// One code a b c d (bit 3 = a ... bit 0 = d) per timeslot, indexed by timeslot number.
using TCodes = std::array<std::uint8_t, 32>;

// Receive is what the unit receives (the monitor's row ПР), Transmit what it sends (ПЕР).
enum class TDirection : std::uint8_t { Receive, Transmit };

struct TSignalling {
  TCodes Receive{};
  TCodes Transmit{};

  TCodes& Codes(TDirection direction)
  {
    return direction == TDirection::Receive ? Receive : Transmit;
  }
  const TCodes& Codes(TDirection direction) const
  {
    return direction == TDirection::Receive ? Receive : Transmit;
  }

  friend bool operator==(const TSignalling&, const TSignalling&) = default;
};

using TBlock = std::array<std::uint8_t, 8>;

// The 32 signalling bytes of both directions: the blocks 0x00, 0x08, 0x10 and 0x18 in a row.
using TDump = std::array<std::uint8_t, 32>;

// Blocks 0x00 and 0x08 carry the receive direction, 0x10 and 0x18 the transmit direction.
TDirection DirectionOfBlock(std::uint8_t offset);

// The block at offset o: byte i is the timeslot-16 octet of frame n = (o mod 16) + i, with
// timeslot n in the high nibble and 16 + n in the low.
TBlock BlockAt(const TSignalling& state, std::uint8_t offset);

// The inverse of BlockAt: stores the 16 codes of a block into state. An offset that is not a
// block offset changes nothing.
void StoreBlock(TSignalling& state, std::uint8_t offset, const TBlock& block);

// The timeslots whose codes block byte i carries: {high nibble, low nibble}.
std::array<unsigned, 2> TimeslotsOfByte(std::uint8_t offset, unsigned i);

TDump ToDump(const TSignalling& state);
TSignalling FromDump(const TDump& dump);

// 64 hexadecimal digits, either case; spaces and colons between them are allowed.
std::optional<TSignalling> ParseHexDump(std::string_view text);

// Timeslots 0 and 16 carry alignment and the signalling itself, not speech.
bool IsSpeechTimeslot(unsigned timeslot);

// The exchange's channel number of a speech timeslot: 1-15 for timeslots 1-15, 16-30 for
// 17-31; none for timeslots 0 and 16.
std::optional<unsigned> ChannelOfTimeslot(unsigned timeslot);

// The timeslot of exchange channel 1-30; none for any other number.
std::optional<unsigned> TimeslotOfChannel(unsigned channel);
