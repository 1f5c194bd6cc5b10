// Walking a history as a technician walks a trace: from a moment to the next or previous
// anomaly, failed call or link loss, and to a time of day typed in. No widgets.
#pragma once

#include "history/History.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace Navigation {

enum class TMarkKind { Anomaly, FailedCall, LinkLoss };

struct TMark {
  std::int64_t AtUs = 0;
  std::optional<unsigned> Timeslot; // none for what concerns the whole line
};

// The first mark of kind strictly after fromUs (forward), or the last one strictly before it.
std::optional<TMark> Find(const History::THistory& history, TMarkKind kind, std::int64_t fromUs,
                          bool forward);

// A time typed by the user, "HH:MM[:SS[.zzz]]" on the day of nearUs, or "YYYY-MM-DD HH:MM[:SS]",
// in the local time of the system, on the history's axis; none for text that is neither. The
// result may lie outside the history.
std::optional<std::int64_t> ParseTime(const History::THistory& history, const QString& text,
                                      std::int64_t nearUs);

} // namespace Navigation
