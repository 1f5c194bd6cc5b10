// The states of an R2 speech channel as the line-signalling analysis tells them apart; the
// trace's log, its call records and the timeline picture all name them.
#pragma once

#include <cstdint>
#include <string_view>

namespace Analysis {

enum class TLineState : std::uint8_t {
  Unknown, // not seen yet, or not since the unit fell silent: the codes have not said
  Idle,
  Seized,
  Acknowledged, // seizure acknowledged
  Answered,
  ClearBack,
  ClearForward,
  ReleaseGuard,
  Blocked,
};

constexpr std::string_view StateName(TLineState state)
{
  switch (state) {
  case TLineState::Unknown: return "unknown";
  case TLineState::Idle: return "idle";
  case TLineState::Seized: return "seized";
  case TLineState::Acknowledged: return "seizure-acknowledged";
  case TLineState::Answered: return "answered";
  case TLineState::ClearBack: return "clear-back";
  case TLineState::ClearForward: return "clear-forward";
  case TLineState::ReleaseGuard: return "release-guard";
  case TLineState::Blocked: return "blocked";
  }
  return "unknown";
}

} // namespace Analysis
