// A small recording of three calls and a silence of the unit, written by the tests of the
// window's models and of the window itself.
#pragma once

#include "protocol/Protocol.h"

#include <cstdint>
#include <functional>
#include <string>

namespace HistoryFixture {

constexpr std::int64_t kS = 1'000'000;
constexpr std::int64_t kMs = 1'000;
constexpr std::int64_t kStartUnixUs = 1'797'321'600 * kS; // 2026-12-15 08:00:00 UTC

// R2 codes a b c d.
constexpr std::uint8_t kIdle = 0b1001;
constexpr std::uint8_t kSeized = 0b0001;
constexpr std::uint8_t kAcknowledged = 0b1101;
constexpr std::uint8_t kAnswered = 0b0101;

// Timeslot 01: incoming, answered (seized 1 s, acknowledged 1.2 s, answered 3 s, cleared
// forward 8 s, released 8.3 s). Timeslot 02: outgoing, never acknowledged (seized 2 s, cleared
// 4 s): failed, with an acknowledge timeout. Timeslot 03: incoming, acknowledged, not answered
// (5 s to 6.2 s). The unit is silent from 9 s to 9.5 s; the recording ends at 10 s.
// midway, when set, is called with the writer still open after what comes up to 5 s is
// committed, as a reader beside a recording trace sees it.
void WriteRecording(const std::string& path, const std::function<void()>& midway = {});

// Every channel idle both ways, frame 0 and the multiframe word as a line in order shows them.
TSignalling IdleLine();

} // namespace HistoryFixture
