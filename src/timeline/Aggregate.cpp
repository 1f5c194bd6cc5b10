// The rows at a scale where calls are narrower than a few pixels (hours, a day): per stretch of a
// few pixels, the share of the time that the channel was busy as the height of a bar, blocking
// hatched whenever it is there, failed and unanswered calls as ticks, and anomalies counted
// instead of each one's text.
#include "timeline/Measures.h"

#include <QFont>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace Timeline {

namespace {

constexpr double kBinPx = 3;
constexpr double kAnomalyBinPx = 24;
constexpr QRgb kBusyRgb = 0x4A4A4A;       // occupancy: dark grey, apart from every state's colour
constexpr QRgb kUnansweredRgb = 0x56B4E9; // sky blue, as clear-back

bool Busy(TLineState state)
{
  return state != TLineState::Idle;
}

} // namespace

bool Aggregated(const TLayout& layout)
{
  return layout.UsPerPixel() > kAggregateFromUsPerPixel;
}

void DrawAggregatedRow(QPainter& painter, const TLayout& layout, const TRow& row, std::size_t r)
{
  const QRectF plot = layout.Plot();
  const QRectF band = layout.StateBand(r);
  const QRectF lane = layout.CallLane(r);
  const auto bins = static_cast<std::size_t>(std::ceil(plot.width() / kBinPx));
  std::vector<double> busy(bins, 0), known(bins, 0);
  std::vector<bool> blocked(bins, false);
  double busyTotal = 0, knownTotal = 0;
  for (const TStateSpan& span : row.States) {
    const std::int64_t begin = std::max(span.BeginUs, layout.FromUs());
    const std::int64_t end = std::min(span.EndUs, layout.ToUs());
    if (end <= begin)
      continue;
    knownTotal += static_cast<double>(end - begin);
    if (Busy(span.State))
      busyTotal += static_cast<double>(end - begin);
    // By where the layout puts them: a long gap between sessions is drawn narrow.
    const double from = (layout.X(begin) - plot.left()) / kBinPx;
    const double to = (layout.X(end) - plot.left()) / kBinPx;
    for (auto b = static_cast<std::size_t>(from); b < bins && static_cast<double>(b) < to; ++b) {
      const double share = std::min(to, b + 1.0) - std::max(from, static_cast<double>(b));
      known[b] += share;
      if (Busy(span.State))
        busy[b] += share;
      if (span.State == TLineState::Blocked)
        blocked[b] = true;
    }
  }

  // Where the state is known: a thin idle line, and a bar as high as the share of time busy.
  QVector<QRectF> idle, bars, hatched;
  for (std::size_t b = 0; b < bins; ++b) {
    if (known[b] <= 0)
      continue;
    const double x = plot.left() + static_cast<double>(b) * kBinPx;
    const double width = std::min(kBinPx, plot.right() - x);
    idle.append(QRectF(x, band.center().y() - 1, width, 2));
    const double share = std::clamp(busy[b], 0.0, 1.0);
    if (share > 0) {
      // At least a pixel, so that a short call on a quiet day still shows.
      const double height = std::max(1.0, share * band.height());
      bars.append(QRectF(x, band.bottom() - height, width, height));
    }
    if (blocked[b])
      hatched.append(QRectF(x, band.top(), width, band.height()));
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgb(StateRgb(TLineState::Idle)));
  painter.drawRects(idle);
  painter.setBrush(QColor::fromRgb(kBusyRgb));
  painter.drawRects(bars);
  if (!hatched.isEmpty()) {
    painter.setBrush(QColor::fromRgb(StateRgb(TLineState::Blocked)));
    painter.drawRects(hatched);
    QVector<QLineF> lines;
    for (const QRectF& rect : hatched)
      for (double x = rect.left() - rect.height(); x < rect.right(); x += 5)
        lines.append(QLineF(std::max(x, rect.left()),
                            rect.bottom() - (std::max(x, rect.left()) - x),
                            std::min(x + rect.height(), rect.right()),
                            rect.bottom() - (std::min(x + rect.height(), rect.right()) - x)));
    painter.setPen(QPen(QColor(0, 0, 0, 150), 1));
    painter.drawLines(lines);
  }

  // Calls that did not connect: failed ones full height in the seizure's colour, unanswered half.
  QVector<QLineF> failed, unanswered;
  for (const TCall& call : row.Calls) {
    if (call.BeginUs < layout.FromUs() || call.BeginUs >= layout.ToUs())
      continue;
    const double x = std::floor(layout.X(call.BeginUs)) + 0.5;
    if (call.Outcome == "failed")
      failed.append(QLineF(x, lane.top() + 1, x, lane.bottom()));
    else if (call.Outcome == "unanswered")
      unanswered.append(QLineF(x, lane.center().y(), x, lane.bottom()));
  }
  painter.setPen(QPen(QColor::fromRgb(kUnansweredRgb), 1));
  painter.drawLines(unanswered);
  painter.setPen(QPen(QColor::fromRgb(StateRgb(TLineState::Seized)), 1));
  painter.drawLines(failed);

  // Anomalies: one mark per stretch with their count, never the same text over and over.
  std::vector<std::pair<double, int>> marks;
  for (const TAnomaly& anomaly : row.Anomalies) {
    if (anomaly.TimeUs < layout.FromUs() || anomaly.TimeUs > layout.ToUs())
      continue;
    const double x = layout.X(anomaly.TimeUs);
    if (!marks.empty() && x - marks.back().first < kAnomalyBinPx)
      ++marks.back().second;
    else
      marks.emplace_back(x, 1);
  }
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(9);
  font.setBold(true);
  painter.setFont(font);
  painter.setRenderHint(QPainter::Antialiasing, true);
  for (const auto& [x, count] : marks) {
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(Qt::black);
    painter.drawPolygon(QPolygonF({QPointF(x - 4.5, band.top() - 6),
                                   QPointF(x + 4.5, band.top() - 6), QPointF(x, band.top() + 4)}));
    if (count > 1) {
      painter.setPen(Qt::black);
      painter.drawText(QRectF(x + 5, lane.top() - 1, kAnomalyBinPx - 6, lane.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, QString::number(count));
    }
  }
  painter.setRenderHint(QPainter::Antialiasing, false);

  // The share of the range that the channel was busy, beside its label.
  if (knownTotal > 0) {
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(9);
    painter.setFont(small);
    painter.setPen(QColor(0x30, 0x30, 0x30));
    painter.drawText(QRectF(kLabelColumn - 40, band.top() - 2, 36, band.height() + 4),
                     Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("%1 %").arg(std::lround(100 * busyTotal / knownTotal)));
  }
}

} // namespace Timeline
