// The signalling state that the unit holds, the 8-byte blocks in which it hands the state out,
// and the fixed patterns it can be set to.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// One code a b c d (bit 3 = a ... bit 0 = d) per timeslot, indexed by timeslot number.
using TCodes = std::array<std::uint8_t, 32>;

struct TSignalling {
  TCodes Receive{};
  TCodes Transmit{};

  friend bool operator==(const TSignalling&, const TSignalling&) = default;
};

using TBlock = std::array<std::uint8_t, 8>;

// The 32 signalling bytes of both directions: the blocks 0x00, 0x08, 0x10 and 0x18 in a row.
using TDump = std::array<std::uint8_t, 32>;

// R2 line signals (Q.421) as codes: bits a b, with c d fixed at 0 1 on an E1 line.
namespace R2 {
constexpr std::uint8_t kIdle = 0b1001;         // forward and backward idle, clear-forward
constexpr std::uint8_t kSeized = 0b0001;       // forward seized
constexpr std::uint8_t kAcknowledged = 0b1101; // backward seizure acknowledged, clear-back
constexpr std::uint8_t kAnswered = 0b0101;     // backward answered
} // namespace R2

// Frame 0 of the multiframe: alignment pattern 0000 for timeslot 0's nibble; spare bits set
// and no distant multiframe alarm (x y x x = 1 0 1 1) for timeslot 16's.
constexpr std::uint8_t kMultiframeAlignment = 0x0;
constexpr std::uint8_t kSpareAndAlarmBits = 0xB;

bool IsBlockOffset(std::uint8_t offset);

// The block at offset o (0x00, 0x08 receive; 0x10, 0x18 transmit): byte i is the timeslot-16
// octet of frame n = (o mod 16) + i, with timeslot n in the high nibble and 16 + n in the low.
TBlock BlockAt(const TSignalling& state, std::uint8_t offset);

TDump ToDump(const TSignalling& state);
TSignalling FromDump(const TDump& dump);

// 64 hexadecimal digits, either case; spaces and colons between them are allowed.
std::optional<TSignalling> ParseHexDump(std::string_view text);

// Every speech timeslot idle (pattern kIdle) or seized (kSeized) in both directions, frame 0
// as on a line in service.
TSignalling IdlePattern();
TSignalling SeizedPattern();
