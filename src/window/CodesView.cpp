/*
 * Paints 64 cells, 32 timeslots in two directions, from the copy of the cells kept in FCells.
 * SetCells replaces that copy and asks for a repaint of what will look different; the two format
 * setters repaint the whole widget. Painting takes its places, texts and colours from the same
 * public methods that callers can query, so the rectangle asked to be repainted is the one the
 * cell is drawn in.
 */
#include "window/CodesView.h"

#include "timeline/Timeline.h"

#include <QPaintEvent>
#include <QPainter>

namespace {

constexpr int kCellWidth = 34;
constexpr int kCellHeight = 22;
constexpr int kRowLabel = 40;
constexpr int kGroupGap = 14;
constexpr int kNumberHeight = 18;
constexpr int kGroupTitle = 16;
// The label, eight cells with a gap of 4 after each, and a margin of 8: 40 + 8 * 38 + 8 = 352.
// CellRect repeats the gap of 4, so the two must change together.
constexpr int kGroupWidth = kRowLabel + 8 * (kCellWidth + 4) + 8;
constexpr int kGroupHeight = kGroupTitle + kNumberHeight + 2 * (kCellHeight + 4) + 6;

// The monitor's groups: АЛ0 01-07 (with 00), АЛ1 08-0F, АЛ2 10-17, АЛ3 18-1F.
QPoint GroupOrigin(unsigned group)
{
  // Two groups to a row: group 3 starts at x = 6 + 366 = 372, y = 4 + 99 = 103.
  return QPoint(6 + static_cast<int>(group % 2) * (kGroupWidth + kGroupGap),
                4 + static_cast<int>(group / 2) * (kGroupHeight + kGroupGap / 2));
}

} // namespace

TCodesView::TCodesView(QWidget* parent) : QWidget(parent)
{
  // The geometry is in fixed pixels and does not stretch, so the layout must keep to sizeHint.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TCodesView::sizeHint() const
{
  return QSize(12 + 2 * kGroupWidth + kGroupGap, 8 + 2 * kGroupHeight + kGroupGap / 2);
}

void TCodesView::SetCells(const TCells& cells, bool linkLost)
{
  // Only the cells that look otherwise are painted again: a live line is shown every second
  // and most of its cells stay as they were.
  const bool all = linkLost != FLinkLost;
  FLinkLost = linkLost;
  // The link state sets the text colour of every cell, so when it changes the single updates are
  // skipped for one of the whole widget.
  for (const TDirection direction : {TDirection::Receive, TDirection::Transmit})
    for (unsigned timeslot = 0; timeslot < 32; ++timeslot) {
      TCell& shown = FCells[static_cast<std::size_t>(direction)][timeslot];
      const TCell& cell = cells[static_cast<std::size_t>(direction)][timeslot];
      // The old age counts as well as the new one: a cell going from 2.9 s to 3.1 s needs one more
      // repaint to lose its thick frame. Past the fade a growing age changes nothing visible.
      const bool fading =
          (shown.AgeUs && *shown.AgeUs < kFadeUs) || (cell.AgeUs && *cell.AgeUs < kFadeUs);
      const bool changed = shown.Code != cell.Code || shown.State != cell.State ||
                           (fading && shown.AgeUs != cell.AgeUs);
      // Stored even when it looks the same, since the next call compares with it and paintEvent
      // reads it.
      shown = cell;
      if (changed && !all)
        update(CellRect(direction, timeslot));
    }
  if (all)
    update();
}

void TCodesView::SetHex(bool hex)
{
  FHex = hex;
  update();
}

void TCodesView::SetExchangeNumbering(bool exchange)
{
  FExchange = exchange;
  update();
}

QString TCodesView::CellText(TDirection direction, unsigned timeslot) const
{
  // The mask keeps the index within the 32 cells, so 33 reads timeslot 1.
  const std::optional<std::uint8_t> known =
      FCells[static_cast<std::size_t>(direction)][timeslot & 31].Code;
  if (!known)
    return QStringLiteral("··");
  const std::uint8_t code = *known;
  if (FHex)
    return QString(QLatin1Char("0123456789ABCDEF"[code & 0x0F]));
  // Binary shows only the upper two of the four bits: 1001 gives "10" here and "9" in hex.
  return QString::fromLatin1((code & 0x08) ? "1" : "0") +
         QString::fromLatin1((code & 0x04) ? "1" : "0");
}

QString TCodesView::NumberText(unsigned timeslot) const
{
  if (timeslot % 16 == 0)
    return QString();
  if (!FExchange)
    return QStringLiteral("%1").arg(timeslot, 2, 16, QLatin1Char('0')).toUpper();
  // Exchange numbering passes over timeslot 16: 15 stays 15, 17 becomes 16 and 31 becomes 30.
  return QString::number(timeslot < 16 ? timeslot : timeslot - 1);
}

QColor TCodesView::CellColour(TDirection direction, unsigned timeslot) const
{
  const TCell& cell = FCells[static_cast<std::size_t>(direction)][timeslot & 31];
  if (!cell.State)
    return Qt::white;
  QColor colour = QColor::fromRgb(static_cast<QRgb>(Timeline::StateRgb(*cell.State)));
  // Idle is a thin line in the timeline; its cell stays light so that busy channels stand out,
  // and apart from the white of a state not known.
  if (*cell.State == Analysis::TLineState::Idle)
    colour = colour.lighter(125);
  return colour;
}

// Timeslot 19 sent is column 3 of group 2, whose origin is (6, 103): x = 6 + 40 + 3 * 38 = 160, y
// = 103 + 34 + 26 = 163.
QRect TCodesView::CellRect(TDirection direction, unsigned timeslot) const
{
  const QPoint origin = GroupOrigin((timeslot & 31) / 8);
  const int column = static_cast<int>(timeslot % 8);
  const int row = direction == TDirection::Receive ? 0 : 1;
  return QRect(origin.x() + kRowLabel + column * (kCellWidth + 4),
               origin.y() + kGroupTitle + kNumberHeight + row * (kCellHeight + 4), kCellWidth,
               kCellHeight);
}

void TCodesView::paintEvent(QPaintEvent* event)
{
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  // What lies outside the region asked for is not laid out at all: text is most of the cost.
  const QRegion& region = event->region();
  QFont mono(QStringLiteral("DejaVu Sans Mono"));
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(14);
  for (unsigned group = 0; group < 4; ++group) {
    const QPoint origin = GroupOrigin(group);
    if (!region.intersects(QRect(origin, QSize(kGroupWidth, kGroupHeight))))
      continue;
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(Qt::NoBrush);
    // The frame starts half a title down, so its top line runs through the middle of the title;
    // the fill below clears the line before the text is drawn.
    painter.drawRect(QRect(origin + QPoint(0, kGroupTitle / 2),
                           QSize(kGroupWidth, kGroupHeight - kGroupTitle / 2)));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QRect title(origin.x() + 6, origin.y(), 40, kGroupTitle);
    painter.fillRect(title, palette().window());
    painter.drawText(title, Qt::AlignCenter, tr("АЛ%1").arg(group));
    for (const auto& [direction, name] :
         {std::pair{TDirection::Receive, tr("ПР")}, std::pair{TDirection::Transmit, tr("ПЕР")}}) {
      const QRect cell = CellRect(direction, group * 8);
      painter.setFont(font());
      painter.setPen(palette().color(QPalette::WindowText));
      painter.drawText(QRect(origin.x() + 4, cell.top(), kRowLabel - 6, cell.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, name);
    }
    for (unsigned column = 0; column < 8; ++column) {
      const unsigned timeslot = group * 8 + column;
      const QRect top = CellRect(TDirection::Receive, timeslot);
      const QRect number(top.left(), top.top() - kNumberHeight, top.width(), kNumberHeight);
      // The number ends just above the receive cell without overlapping it, so a repaint of that
      // cell alone skips this text.
      if (region.intersects(number)) {
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(number, Qt::AlignCenter, NumberText(timeslot));
      }
      for (const TDirection direction : {TDirection::Receive, TDirection::Transmit}) {
        const QRect box = CellRect(direction, timeslot);
        if (!region.intersects(box))
          continue;
        const TCell& cell = FCells[static_cast<std::size_t>(direction)][timeslot];
        painter.fillRect(box, CellColour(direction, timeslot));
        // Blocked is hatched as in the timeline, so that it shows without colour.
        if (cell.State == Analysis::TLineState::Blocked) {
          // Restoring drops the clip, which would otherwise cut off everything drawn after this
          // cell.
          painter.save();
          painter.setClipRect(box);
          painter.setPen(QPen(QColor(0, 0, 0, 150), 1));
          // Each line slants right by the cell's height, so the first starts that far to the left
          // to cover the upper left corner; the clip cuts what sticks out.
          for (int x = box.left() - box.height(); x < box.right(); x += 5)
            painter.drawLine(x, box.bottom(), x + box.height(), box.top());
          painter.restore();
        }
        // A recent change: a thick frame that fades out over kFadeUs.
        if (cell.AgeUs && *cell.AgeUs < kFadeUs) {
          // Falls from 1 at the change to 0 at kFadeUs, taking the opacity from 255 to 40: at 1.5
          // s it is 0.5 and the opacity 147.
          const double left = 1.0 - static_cast<double>(*cell.AgeUs) / kFadeUs;
          painter.setPen(QPen(QColor(0, 0, 0, static_cast<int>(40 + 215 * left)), 3));
          painter.setBrush(Qt::NoBrush);
          // The inset keeps the pen of width 3 inside the cell, so repainting CellRect alone wipes
          // the old frame.
          painter.drawRect(box.adjusted(1, 1, -2, -2));
        } else {
          painter.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
          painter.setBrush(Qt::NoBrush);
          painter.drawRect(box.adjusted(0, 0, -1, -1));
        }
        painter.setFont(mono);
        painter.setPen(FLinkLost ? QColor(0x80, 0x80, 0x80) : QColor(Qt::black));
        painter.drawText(box, Qt::AlignCenter, CellText(direction, timeslot));
      }
    }
  }
}
