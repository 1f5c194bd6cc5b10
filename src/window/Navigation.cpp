#include "window/Navigation.h"

namespace Navigation {

namespace {

// Keeps the mark nearest to fromUs on the side asked for.
class TNearest {
public:
  TNearest(std::int64_t fromUs, bool forward) : FFromUs(fromUs), FForward(forward) {}

  void Offer(std::int64_t atUs, std::optional<unsigned> timeslot)
  {
    if (FForward ? atUs <= FFromUs : atUs >= FFromUs)
      return;
    if (!FBest || (FForward ? atUs < FBest->AtUs : atUs > FBest->AtUs))
      FBest = TMark{atUs, timeslot};
  }
  std::optional<TMark> Best() const { return FBest; }

private:
  std::int64_t FFromUs;
  bool FForward;
  std::optional<TMark> FBest;
};

} // namespace

std::optional<TMark> Find(const History::THistory& history, TMarkKind kind, std::int64_t fromUs,
                          bool forward)
{
  TNearest nearest(fromUs, forward);
  switch (kind) {
  case TMarkKind::Anomaly:
    for (const History::TEvent& event : history.Events)
      if (event.Kind == Trace::TEventKind::Anomaly)
        nearest.Offer(event.AtUs, event.Timeslot);
    break;
  case TMarkKind::FailedCall:
    // In the order the calls ended, not of their start: every one is looked at.
    for (const History::TCall& call : history.Calls)
      if (call.Record.Outcome == Analysis::TOutcome::Failed)
        nearest.Offer(call.BeginUs(), call.Record.Timeslot);
    break;
  case TMarkKind::LinkLoss:
    for (const History::TEvent& event : history.Events)
      if (event.Kind == Trace::TEventKind::LinkLost || event.Kind == Trace::TEventKind::PortFailed)
        nearest.Offer(event.AtUs, std::nullopt);
    break;
  }
  return nearest.Best();
}

std::optional<std::int64_t> ParseTime(const History::THistory& history, const QString& text,
                                      std::int64_t nearUs)
{
  const QString typed = text.trimmed();
  QDateTime at;
  for (const QString& format :
       {QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"), QStringLiteral("yyyy-MM-dd HH:mm:ss"),
        QStringLiteral("yyyy-MM-dd HH:mm")}) {
    at = QDateTime::fromString(typed, format);
    if (at.isValid())
      break;
  }
  if (!at.isValid()) {
    QTime time;
    for (const QString& format : {QStringLiteral("HH:mm:ss.zzz"), QStringLiteral("HH:mm:ss"),
                                  QStringLiteral("HH:mm"), QStringLiteral("H:mm")}) {
      time = QTime::fromString(typed, format);
      if (time.isValid())
        break;
    }
    if (!time.isValid())
      return std::nullopt;
    const QDate day =
        QDateTime::fromMSecsSinceEpoch((history.FirstStartUnixUs + nearUs) / 1000).date();
    at = QDateTime(day, time);
  }
  return at.toMSecsSinceEpoch() * 1000 - history.FirstStartUnixUs;
}

} // namespace Navigation
