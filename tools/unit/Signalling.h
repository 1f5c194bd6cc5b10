// The line signals that the simulated unit carries and the fixed patterns it can be set to.
#pragma once

#include "protocol/Protocol.h"

#include <cstdint>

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

// Every speech timeslot idle (pattern kIdle) or seized (kSeized) in both directions, frame 0
// as on a line in service.
TSignalling IdlePattern();
TSignalling SeizedPattern();
