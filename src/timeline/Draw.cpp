/*
 * Paints a timeline model onto a QPainter: a title, labelled rows of line states, calls, anomalies
 * and codes, then link losses, session starts, two time axes and a legend. Draw is the entry
 * point; it builds one TLayout, and the helpers take their positions from that layout, so they
 * agree on where a moment falls. The scale decides the path: coarse scales go row by row to
 * DrawAggregatedRow, finer ones through TStateBand, AnomalyMarks, DrawCalls and DrawCodes. Nothing
 * is kept between calls to Draw, but the painter's pen, brush and font are shared, so a helper
 * sets what it needs before it paints. Later steps paint over earlier ones, which makes the order
 * of calls in Draw part of the result.
 */
#include "timeline/Measures.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QLineF>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Timeline {

namespace {

// Times in the model are in microseconds, and the durations below are built from this.
constexpr std::int64_t kSecond = 1'000'000;
// In pixels; DrawCalls gives a narrower call neither a start tick nor a label.
constexpr double kMinCallPx = 4;

// The drawing's words: English, or the program's language where it installs a translation.
QString Tr(const char* text)
{
  // The context has to be the same "Timeline" that the QT_TRANSLATE_NOOP marks use, or the lookup
  // misses. A text with no translation comes back as it was passed in.
  return QCoreApplication::translate("Timeline", text);
}

// The identifiers that the drawing shows as words, for the translation's tools.
[[maybe_unused]] constexpr const char* kWords[] = {
    QT_TRANSLATE_NOOP("Timeline", "unknown"),
    QT_TRANSLATE_NOOP("Timeline", "idle"),
    QT_TRANSLATE_NOOP("Timeline", "seized"),
    QT_TRANSLATE_NOOP("Timeline", "seizure-acknowledged"),
    QT_TRANSLATE_NOOP("Timeline", "answered"),
    QT_TRANSLATE_NOOP("Timeline", "clear-back"),
    QT_TRANSLATE_NOOP("Timeline", "clear-forward"),
    QT_TRANSLATE_NOOP("Timeline", "release-guard"),
    QT_TRANSLATE_NOOP("Timeline", "blocked"),
    QT_TRANSLATE_NOOP("Timeline", "unanswered"),
    QT_TRANSLATE_NOOP("Timeline", "failed"),
    QT_TRANSLATE_NOOP("Timeline", "in-progress"),
};

// QColor::fromRgb ignores the alpha byte, so a plain 0xRRGGBB value gives an opaque colour.
QColor Rgb(std::uint32_t rgb)
{
  return QColor::fromRgb(static_cast<QRgb>(rgb));
}

QColor StateColour(TLineState state)
{
  return Rgb(StateRgb(state));
}

// Sized in pixels, not points, so that text keeps its proportion to the layout's pixel distances
// whatever the resolution of the device. The style hint guides Qt's choice of a substitute where
// the named font is not installed.
QFont TextFont(int pixels, bool bold = false)
{
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// Fixed pitch, so that DrawCodes can measure one sample of four digits and use its width for any
// code.
QFont CodeFont()
{
  QFont font(QStringLiteral("DejaVu Sans Mono"));
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(9);
  return font;
}

// Decodes UTF-8, which the "µs" from DurationText and the dash in the title depend on.
QString Text(const std::string& text)
{
  return QString::fromStdString(text);
}

// Takes microseconds already shifted to local time, as ToLocalUs gives them, and splits them by
// plain division. For example 90,061,000,000 is one whole day and 3661 seconds, which prints as
// 01:01:01. Fractions of a second are dropped.
std::string DateTimeText(std::int64_t localUs, bool withDate)
{
  constexpr std::int64_t kDay = 86400 * kSecond;
  const std::int64_t day = localUs / kDay * kDay;
  const auto seconds = static_cast<int>((localUs - day) / kSecond);
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return withDate ? TickLabel(day, TAxis{kDay, kDay}) + " " + time : time;
}

// The sign is taken from the offset itself and the digits from its absolute value, so an offset of
// less than an hour keeps its minus: -1800 gives UTC-00:30, and -12600 gives UTC-03:30.
std::string ZoneText(int offsetSeconds)
{
  char text[16];
  const int minutes = std::abs(offsetSeconds) / 60;
  std::snprintf(text, sizeof text, "UTC%c%02d:%02d", offsetSeconds < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return text;
}

// The unit is chosen before rounding: 250,000 gives "250 ms", and 90,000,000 is past the limit of
// 60 s and gives "1.5 min".
std::string DurationText(double us)
{
  char text[32];
  if (us < 1000)
    std::snprintf(text, sizeof text, "%.0f µs", us);
  else if (us < kSecond)
    std::snprintf(text, sizeof text, "%.0f ms", us / 1000);
  else if (us < 60 * kSecond)
    std::snprintf(text, sizeof text, "%.1f s", us / kSecond);
  else
    std::snprintf(text, sizeof text, "%.1f min", us / (60.0 * kSecond));
  return text;
}

// Idle is a thin bar in the middle of the band: calls stand out as full bars, and idle differs
// from the pale seizure-acknowledged by its shape where grey print leaves their colours alike.
QRectF IdleBar(const QRectF& band)
{
  constexpr double kIdleHeight = 4;
  return QRectF(band.left(), band.center().y() - kIdleHeight / 2, band.width(), kIdleHeight);
}

// Hatching for blocked spans, so that they show without colour: 45-degree lines cut at rect.
void AddHatch(QVector<QLineF>& lines, const QRectF& rect)
{
  constexpr double kPitch = 5;
  const double h = rect.height();
  // Each line climbs from the bottom edge at x = a to the top edge at x = a + h, so the scan
  // starts a height left of rect to catch lines that enter through its left side. Starting at a
  // multiple of the pitch, not at rect.left(), lets the hatching run on unbroken across
  // neighbouring rects of one band.
  for (double a = std::floor((rect.left() - h) / kPitch) * kPitch; a < rect.right(); a += kPitch) {
    // With left 12 and h 10, the line a = 0 would end at x 10, before rect begins, and is dropped;
    // the line a = 5 is cut to start at 12, 7 pixels above the bottom, and ends at 15 on the top
    // edge.
    const double xs = std::max(a, rect.left());
    const double xe = std::min(a + h, rect.right());
    if (xs < xe)
      lines.append(QLineF(xs, rect.bottom() - (xs - a), xe, rect.bottom() - (xe - a)));
  }
}

// The state band of one row. A span a pixel wide or wider is drawn as it is; shorter ones are
// gathered per pixel column, and the column shows the state that fills most of it (blocked
// whenever it is there at all, as it is rare and matters). Runs of equal columns become one
// rect, so a day of short calls costs a few thousand rects, not a million.
class TStateBand {
public:
  TStateBand(const TLayout& layout, const QRectF& band) : FLayout(layout), FBand(band) {}

  // Expects spans in time order, since just one pixel column is open at a time: going back to an
  // earlier column would count it afresh and add a second rect for it. CheckOrder enforces that
  // order before drawing starts.
  void Add(const TStateSpan& span)
  {
    const std::int64_t begin = std::max(span.BeginUs, FLayout.FromUs());
    const std::int64_t end = std::min(span.EndUs, FLayout.ToUs());
    if (end <= begin)
      return;
    const double x0 = FLayout.X(begin);
    const double x1 = FLayout.X(end);
    const auto state = static_cast<std::size_t>(span.State);
    // The open column may stay open here. A span this wide ends in a later column, so the next
    // short span finds a different column and flushes the old one, or Finish does.
    if (x1 - x0 >= 1.0) {
      Exact[state].append(Bar(x0, x1, span.State));
      return;
    }
    // Shares the span out over the columns it touches: from 10.6 to 11.3 it adds 0.4 to column 10
    // and 0.3 to column 11. A span less than a pixel wide touches two columns at most.
    for (double column = std::floor(x0); column < x1; column += 1.0) {
      // Also true for the first column, as NAN differs from any number; Flush then has nothing to
      // do.
      if (column != FColumn) {
        Flush();
        FColumn = column;
      }
      FCover[state] += std::min(x1, column + 1.0) - std::max(x0, column);
    }
  }

  // To be called once after the last Add and before Exact and Merged are read; without it the last
  // column and the last run would be missing. Flush comes first because it can still extend the
  // run that EndRun closes.
  void Finish()
  {
    Flush();
    EndRun();
  }

  // Indexed by the state's number, so that the rects of one colour can be painted together.
  std::array<QVector<QRectF>, kStateCount> Exact;
  std::array<QVector<QRectF>, kStateCount> Merged;

private:
  QRectF Bar(double x0, double x1, TLineState state) const
  {
    return state == TLineState::Idle ? IdleBar(QRectF(x0, FBand.top(), x1 - x0, FBand.height()))
                                     : QRectF(x0, FBand.top(), x1 - x0, FBand.height());
  }

  void Flush()
  {
    if (std::isnan(FColumn))
      return;
    const auto blocked = static_cast<std::size_t>(TLineState::Blocked);
    // On a tie max_element takes the first, so the state with the lower number wins. Time not
    // covered by any span has no vote: a column with 0.1 of one state and nothing else is shown
    // wholly in that state.
    const std::size_t state =
        FCover[blocked] > 0 ? blocked
                            : static_cast<std::size_t>(
                                  std::max_element(FCover.begin(), FCover.end()) - FCover.begin());
    FCover.fill(0);
    // Both must hold: a column that no short span touched breaks the run even if the state is the
    // same on either side. Comparing doubles for equality works because columns are whole numbers.
    if (FRunState == state && FRunEnd == FColumn) {
      FRunEnd = FColumn + 1;
    } else {
      EndRun();
      FRunState = state;
      FRunBegin = FColumn;
      FRunEnd = FColumn + 1;
    }
    // Marks that no column is open, so a further Flush before the next short span does nothing.
    FColumn = NAN;
  }

  void EndRun()
  {
    // FRunState equal to kStateCount means that there is no run, as before the first column.
    if (FRunState < kStateCount)
      Merged[FRunState].append(Bar(FRunBegin, FRunEnd, static_cast<TLineState>(FRunState)));
    FRunState = kStateCount;
  }

  // A reference, so the layout has to outlive the band; in DrawStates it does.
  const TLayout& FLayout;
  QRectF FBand;
  double FColumn = NAN;
  std::array<double, kStateCount> FCover{};
  std::size_t FRunState = kStateCount;
  double FRunBegin = 0;
  double FRunEnd = 0;
};

void DrawStates(QPainter& painter, const TLayout& layout, const std::vector<TRow>& rows)
{
  std::array<QVector<QRectF>, kStateCount> exact;
  std::array<QVector<QRectF>, kStateCount> merged;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    TStateBand band(layout, layout.StateBand(r));
    for (const TStateSpan& span : rows[r].States)
      band.Add(span);
    band.Finish();
    for (int s = 0; s < kStateCount; ++s) {
      exact[s] += band.Exact[s];
      merged[s] += band.Merged[s];
    }
  }
  // One call per colour: the SVG gets one group per state rather than one per rect.
  painter.setPen(Qt::NoPen);
  // Merged columns are painted over the exact bars: where a wide span ends partway through a pixel
  // and short ones follow, that pixel gets the one colour chosen for the column.
  for (auto* rects : {&exact, &merged})
    for (int s = 0; s < kStateCount; ++s)
      if (!(*rects)[s].isEmpty()) {
        painter.setBrush(StateColour(static_cast<TLineState>(s)));
        painter.drawRects((*rects)[s]);
      }

  // Gathered after the fills and drawn last, so that no bar covers the hatching.
  QVector<QLineF> hatch;
  const auto blocked = static_cast<std::size_t>(TLineState::Blocked);
  for (auto* rects : {&exact, &merged})
    for (const QRectF& rect : (*rects)[blocked])
      AddHatch(hatch, rect);
  if (!hatch.isEmpty()) {
    painter.setPen(QPen(QColor(0, 0, 0, 150), 1));
    painter.drawLines(hatch);
  }
}

// An anomaly's mark and, where there is room, its text; marks closer than a few pixels share
// one, which counts the others.
struct TMark {
  double X = 0;
  QString Text;
  QRectF TextBox; // empty when the text does not fit
};

// Places the marks of one row without painting them, because DrawCalls needs the text boxes to
// keep its labels clear and DrawMarks paints them later, over the grid. The anomalies are expected
// in time order, since each is compared with the last mark alone.
std::vector<TMark> AnomalyMarks(const TLayout& layout, const TRow& row, std::size_t r)
{
  constexpr double kMergePx = 8;
  std::vector<TMark> marks;
  // Runs parallel to marks: how many further anomalies each mark stands for.
  std::vector<int> others;
  for (const TAnomaly& anomaly : row.Anomalies) {
    if (anomaly.TimeUs < layout.FromUs() || anomaly.TimeUs > layout.ToUs())
      continue;
    const double x = layout.X(anomaly.TimeUs);
    // The distance is taken from the mark's first anomaly, not from the latest one merged into it,
    // so a dense series does not collapse into a single mark. At x 100, 107 and 109 the second
    // joins the first, and the third, 9 pixels away, starts a new mark.
    if (!marks.empty() && x - marks.back().X < kMergePx) {
      ++others.back();
    } else {
      marks.push_back({x, Text(anomaly.Text), {}});
      others.push_back(0);
    }
  }
  const QRectF lane = layout.CallLane(r);
  // The same font as in DrawMarks; if they differed, the boxes measured here would not fit the
  // text painted there.
  const QFontMetricsF metrics(TextFont(9, true));
  QString lastLabel;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    TMark& mark = marks[i];
    // Added before measuring, so that the count has its room too: a mark standing for three
    // anomalies ends in " (+2)".
    if (others[i] > 0)
      mark.Text += QStringLiteral(" (+%1)").arg(others[i]);
    // Without the codes (minutes and more) the same text again says nothing new: the mark alone.
    if (!layout.ShowsCodes() && mark.Text == lastLabel)
      continue;
    // From 6 pixels right of this mark to 6 pixels short of the next one, or to the end of the
    // lane for the last: marks at 100 and 160 leave 48 pixels. A text that does not fit is left
    // out whole, not cut.
    const double room = (i + 1 < marks.size() ? marks[i + 1].X - 6 : lane.right()) - (mark.X + 6);
    const double width = metrics.horizontalAdvance(mark.Text);
    if (width <= room) {
      mark.TextBox = QRectF(mark.X + 6, lane.top(), width + 2, lane.height() - 1);
      // Remembers just what was really given a box, so a text that found no room does not silence
      // the same text at the next mark.
      lastLabel = mark.Text;
    }
  }
  return marks;
}

void DrawMarks(QPainter& painter, const TLayout& layout, const std::vector<TMark>& marks,
               std::size_t r)
{
  const QRectF band = layout.StateBand(r);
  painter.setFont(TextFont(9, true));
  for (const TMark& mark : marks) {
    const QPolygonF triangle({QPointF(mark.X - 4.5, band.top() - 6),
                              QPointF(mark.X + 4.5, band.top() - 6),
                              QPointF(mark.X, band.top() + 4)});
    // The white outline keeps the black triangle apart from dark bars; its tip points at the
    // moment of the anomaly.
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(Qt::black);
    painter.drawPolygon(triangle);
    if (!mark.TextBox.isEmpty()) {
      // The white box covers the grid lines and call lines behind the text.
      painter.setPen(Qt::NoPen);
      painter.setBrush(Qt::white);
      painter.drawRect(mark.TextBox);
      painter.setPen(Qt::black);
      painter.drawText(mark.TextBox, Qt::AlignLeft | Qt::AlignVCenter, mark.Text);
    }
  }
}

// Labels give way to the anomalies' texts.
void DrawCalls(QPainter& painter, const TLayout& layout, const TRow& row, std::size_t r,
               const std::vector<TMark>& marks)
{
  const QRectF lane = layout.CallLane(r);
  const double baseline = lane.bottom() - 0.5;
  const QFont font = TextFont(9);
  const QFontMetricsF metrics(font);
  QVector<QLineF> lines;
  std::vector<std::pair<QPointF, QString>> labels;
  // NAN stands for no extent yet, and lastStart lies so far left that the first start tick passes
  // the distance test.
  double extentBegin = NAN, extentEnd = NAN, lastStart = -1e9;
  for (std::size_t i = 0; i < row.Calls.size(); ++i) {
    const TCall& call = row.Calls[i];
    if (call.EndUs <= layout.FromUs() || call.BeginUs >= layout.ToUs())
      continue;
    const double x0 = layout.X(std::max(call.BeginUs, layout.FromUs()));
    const double x1 = layout.X(std::min(call.EndUs, layout.ToUs()));
    // A line under each call's extent; calls less than a pixel apart share one.
    if (!std::isnan(extentEnd) && x0 - extentEnd < 1.0) {
      // Takes the farther end, as a call may end before an earlier one does: 10 to 50 followed by
      // 20 to 30 stays 10 to 50.
      extentEnd = std::max(extentEnd, x1);
    } else {
      if (!std::isnan(extentBegin))
        lines.append(QLineF(extentBegin, baseline, extentEnd, baseline));
      extentBegin = x0;
      extentEnd = x1;
    }
    // Calls narrower than this are too many to tell apart: the extent line stands for them.
    if (x1 - x0 < kMinCallPx)
      continue;
    // A call already under way at the left edge gets no tick, because it did not begin there.
    // Ticks closer than 2 pixels would run together.
    if (call.BeginUs >= layout.FromUs() && x0 - lastStart >= 2.0) {
      lines.append(QLineF(x0, lane.top() + 2, x0, lane.bottom()));
      lastStart = x0;
    }
    // A label may reach to 3 pixels before the next later start, or before the end of the lane.
    // Calls that begin at the same moment are passed over, as they would leave no room at all.
    double room = lane.right() - x0 - 3;
    for (std::size_t j = i + 1; j < row.Calls.size(); ++j)
      if (row.Calls[j].BeginUs > call.BeginUs) {
        room = std::min(room, layout.X(row.Calls[j].BeginUs) - x0 - 3);
        break;
      }
    const QString full = Text(call.Id + " ") + Tr(call.Outcome.c_str());
    const QString id = Text(call.Id);
    // True if the text fits before the next call and touches no anomaly's text. A mark without
    // text has an empty default box, which intersects nothing and so blocks no label.
    const auto free = [&](const QString& text) {
      const double width = metrics.horizontalAdvance(text);
      if (width > room)
        return false;
      const QRectF box(x0 + 2, lane.top(), width, lane.height());
      return std::none_of(marks.begin(), marks.end(),
                          [&](const TMark& mark) { return mark.TextBox.intersects(box); });
    };
    // The number with the outcome if it fits, else the number alone, else no label.
    if (free(full))
      labels.emplace_back(QPointF(x0 + 2, lane.bottom() - 2.5), full);
    else if (free(id))
      labels.emplace_back(QPointF(x0 + 2, lane.bottom() - 2.5), id);
  }
  // The loop adds an extent when the next one begins, so the last is still pending here.
  if (!std::isnan(extentBegin))
    lines.append(QLineF(extentBegin, baseline, extentEnd, baseline));
  painter.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
  painter.drawLines(lines);
  painter.setFont(font);
  painter.setPen(Qt::black);
  for (const auto& [at, text] : labels)
    painter.drawText(at, text);
}

void DrawCodes(QPainter& painter, const TLayout& layout, const TRow& row, std::size_t r)
{
  const QFont font = CodeFont();
  const QFontMetricsF metrics(font);
  const double codeWidth = metrics.horizontalAdvance(QStringLiteral("0000"));
  painter.setFont(font);
  for (const TDirection direction : {TDirection::Receive, TDirection::Transmit}) {
    const QRectF lane = layout.CodeLane(r, direction);
    const auto& changes = row.Codes[static_cast<std::size_t>(direction)];
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xF6, 0xF6, 0xF6));
    painter.drawRect(lane);

    QVector<QLineF> ticks;
    std::vector<std::pair<QRectF, QString>> texts;
    // The code in force before the first change. While it is empty the code is unknown, and that
    // stretch stays without digits.
    std::optional<std::uint8_t> code = row.InitialCodes[static_cast<std::size_t>(direction)];
    double segmentBegin = lane.left();
    double lastTick = -1;
    // Labels the stretch from segmentBegin to x with the code that held during it. It reads both
    // variables by reference, so it has to run before they move on to the new change. Stretches
    // too narrow for four digits and a little margin get none.
    const auto endSegment = [&](double x) {
      if (code && x - segmentBegin >= codeWidth + 4) {
        // The low four bits as binary digits with leading zeros: 5 gives 0101.
        const auto bits = QStringLiteral("%1").arg(*code & 0xF, 4, 2, QLatin1Char('0'));
        texts.emplace_back(QRectF(segmentBegin, lane.top(), x - segmentBegin, lane.height()), bits);
      }
    };
    for (const TCodeChange& change : changes) {
      // A change before the range draws nothing but sets the code that the first visible stretch
      // starts with.
      if (change.TimeUs < layout.FromUs()) {
        code = change.Code;
        continue;
      }
      // Stopping here relies on the changes being in time order.
      if (change.TimeUs > layout.ToUs())
        break;
      const double x = layout.X(change.TimeUs);
      endSegment(x);
      // Changes in the same pixel column share one tick.
      if (std::floor(x) != lastTick) {
        ticks.append(QLineF(x, lane.top(), x, lane.bottom()));
        lastTick = std::floor(x);
      }
      segmentBegin = x;
      code = change.Code;
    }
    // The last code holds to the right edge of the lane.
    endSegment(lane.right());
    painter.setPen(QPen(Qt::black, 1));
    painter.drawLines(ticks);
    painter.setPen(QColor(0x20, 0x20, 0x20));
    for (const auto& [rect, text] : texts)
      painter.drawText(rect, Qt::AlignCenter, text);
  }
}

void DrawLinkLosses(QPainter& painter, const TLayout& layout, const TModel& model)
{
  // At least two pixels wide, so a short silence still shows on a day.
  std::vector<std::pair<double, double>> bands;
  for (const TInterval& loss : model.LinkLosses) {
    if (loss.EndUs < layout.FromUs() || loss.BeginUs > layout.ToUs())
      continue;
    double x0 = layout.X(std::max(loss.BeginUs, layout.FromUs()));
    double x1 = std::max(layout.X(std::min(loss.EndUs, layout.ToUs())), x0 + 2);
    // Losses that touch or overlap on the drawing become one band. Painted separately, their
    // half-transparent fills would add up to a darker stripe, and their names would collide. This
    // expects the losses in order of their beginnings.
    if (!bands.empty() && x0 <= bands.back().second)
      bands.back().second = std::max(bands.back().second, x1);
    else
      bands.emplace_back(x0, x1);
  }
  if (bands.empty())
    return;
  const QRectF plot = layout.Plot();
  const QFont font = TextFont(10, true);
  const QFontMetricsF metrics(font);
  const QString label = Tr(QT_TRANSLATE_NOOP("Timeline", "link lost"));
  painter.setFont(font);
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const auto [x0, x1] = bands[i];
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x30, 0x30, 0x30, 110));
    // Half-transparent, so that the rows beneath stay readable; the strip above the plot is solid.
    painter.drawRect(QRectF(x0, plot.top(), x1 - x0, plot.height()));
    const QRectF strip(x0, plot.top() - kEventStrip + 2, x1 - x0, kEventStrip - 4);
    painter.setBrush(QColor(0x30, 0x30, 0x30));
    painter.drawRect(strip);
    // The name inside a long loss, else after it where there is room.
    const double width = metrics.horizontalAdvance(label);
    // The free space between this band and the next one, or the edge of the plot.
    const double room = (i + 1 < bands.size() ? bands[i + 1].first : plot.right()) - x1 - 4;
    if (width + 6 <= x1 - x0) {
      painter.setPen(Qt::white);
      painter.drawText(strip.adjusted(3, -2, 0, 2), Qt::AlignLeft | Qt::AlignVCenter, label);
    } else if (width <= room) {
      painter.setPen(Qt::black);
      painter.drawText(QRectF(x1 + 3, strip.top() - 2, room, strip.height() + 4),
                       Qt::AlignLeft | Qt::AlignVCenter, label);
    }
  }
}

void DrawAxis(QPainter& painter, const TLayout& layout, double y, bool above)
{
  const QRectF plot = layout.Plot();
  const QFont font = TextFont(11);
  const QFontMetricsF metrics(font);
  painter.setFont(font);
  QVector<QLineF> ticks;
  std::vector<TTick> all = layout.Ticks();
  // The upper axis has its ticks and labels above the line, the lower one below it.
  const double direction = above ? -1 : 1;
  for (const TTick& tick : all)
    ticks.append(QLineF(tick.X, y, tick.X, y + direction * (tick.Major ? 6 : 3)));
  painter.setPen(QPen(Qt::black, 1));
  painter.drawLine(QLineF(plot.left(), y, plot.right(), y));
  painter.drawLines(ticks);
  for (const TTick& tick : all) {
    if (!tick.Major)
      continue;
    const QString label = Text(tick.Label);
    const double width = metrics.horizontalAdvance(label);
    // Centred on its tick but kept 2 pixels inside the drawing: a 60-pixel label at x 20 would
    // start at -10 and is moved to 2. std::clamp needs its lower bound not above the upper, so the
    // drawing has to be at least 4 pixels wider than a label.
    const double left = std::clamp(tick.X - width / 2, 2.0, layout.Size().width() - width - 2);
    const double baseline = above ? y - 9 : y + 8 + metrics.ascent();
    painter.drawText(QPointF(left, baseline), label);
  }
}

void DrawGridLines(QPainter& painter, const TLayout& layout)
{
  const QRectF plot = layout.Plot();
  QVector<QLineF> lines;
  for (const TTick& tick : layout.Ticks())
    if (tick.Major)
      lines.append(QLineF(tick.X, plot.top(), tick.X, plot.bottom()));
  painter.setPen(QPen(QColor(0, 0, 0, 70), 1, Qt::DotLine));
  painter.drawLines(lines);
}

// A gap between sessions drawn narrow: a pale band cut by two slanted strokes, with how long
// it is above it.
void DrawGaps(QPainter& painter, const TLayout& layout)
{
  const QRectF plot = layout.Plot();
  const QFont font = TextFont(10);
  painter.setFont(font);
  for (const TGapMark& gap : layout.Gaps()) {
    const QRectF band(gap.Left, plot.top(), gap.Right - gap.Left, plot.height());
    // Opaque, so it wipes out grid lines inside the gap; Draw therefore calls this after
    // DrawGridLines.
    painter.fillRect(band, QColor(0xEE, 0xEE, 0xEE));
    painter.setPen(QPen(QColor(0x80, 0x80, 0x80), 1.5));
    const double middle = (gap.Left + gap.Right) / 2;
    for (const double dx : {-5.0, 3.0})
      painter.drawLine(QLineF(middle + dx - 4, plot.bottom(), middle + dx + 4, plot.top()));
    const double us = static_cast<double>(gap.Time.EndUs - gap.Time.BeginUs);
    constexpr double kHourUs = 3600.0 * kSecond;
    char text[32];
    // The largest unit that the gap fills at least once, rounded to a whole number: 50 hours gives
    // "2 d", and 45 minutes gives "45 min".
    if (us >= 365.25 * 24 * kHourUs)
      std::snprintf(text, sizeof text, "%.0f y", us / (365.25 * 24 * kHourUs));
    else if (us >= 24 * kHourUs)
      std::snprintf(text, sizeof text, "%.0f d", us / (24 * kHourUs));
    else if (us >= kHourUs)
      std::snprintf(text, sizeof text, "%.0f h", us / kHourUs);
    else
      std::snprintf(text, sizeof text, "%.0f min", us / (60.0 * kSecond));
    painter.setPen(QColor(0x50, 0x50, 0x50));
    painter.drawText(QRectF(middle - 40, plot.top() - kEventStrip, 80, kEventStrip),
                     Qt::AlignCenter, QString::fromLatin1(text));
  }
}

// Each session after the first: a line across the rows where it begins, and its number, so that
// its calls, numbered from 1 again, are told from the earlier ones'.
void DrawSessionStarts(QPainter& painter, const TLayout& layout, const TModel& model)
{
  const QRectF plot = layout.Plot();
  const QFont font = TextFont(10, true);
  const QFontMetricsF metrics(font);
  painter.setFont(font);
  for (const TModel::TSessionStart& start : model.SessionStarts) {
    const double x = layout.X(start.TimeUs);
    painter.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.5, Qt::DashLine));
    painter.drawLine(QLineF(x, plot.top(), x, plot.bottom()));
    // The number replaces %1 after translation, so a translated text has to keep the placeholder.
    const QString text = Tr(QT_TRANSLATE_NOOP("Timeline", "session %1")).arg(start.Number);
    const QRectF box(x + 3, plot.top() + 1, metrics.horizontalAdvance(text) + 6,
                     metrics.height() + 2);
    painter.fillRect(box, Qt::white);
    painter.setPen(QColor(0x30, 0x30, 0x30));
    painter.drawText(box, Qt::AlignCenter, text);
  }
}

void DrawRowLabels(QPainter& painter, const TLayout& layout, const std::vector<TRow>& rows)
{
  const QFont font = TextFont(11, true);
  const QFont small = TextFont(9);
  painter.setPen(Qt::black);
  painter.setFont(TextFont(10));
  painter.drawText(QRectF(6, kPlotTop - kEventStrip - 2, kLabelColumn, kEventStrip),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   Tr(QT_TRANSLATE_NOOP("Timeline", "timeslot · channel")));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const QRectF band = layout.StateBand(r);
    const unsigned timeslot = rows[r].Timeslot;
    const auto channel = ChannelOfTimeslot(timeslot);
    // The timeslot is written as two hexadecimal digits in capitals, so 26 shows as 1A; a timeslot
    // with no channel gets a dash in place of the number.
    const QString label = QStringLiteral("%1 · %2")
                              .arg(timeslot, 2, 16, QLatin1Char('0'))
                              .toUpper()
                              .arg(channel ? QString::number(*channel) : QStringLiteral("–"));
    painter.setFont(font);
    painter.drawText(QRectF(6, band.top() - 4, kLabelColumn - 30, band.height() + 8),
                     Qt::AlignLeft | Qt::AlignVCenter, label);
    if (layout.ShowsCodes()) {
      painter.setFont(small);
      for (const auto& [direction, name] :
           {std::pair{TDirection::Receive, QT_TRANSLATE_NOOP("Timeline", "rx")},
            std::pair{TDirection::Transmit, QT_TRANSLATE_NOOP("Timeline", "tx")}}) {
        const QRectF lane = layout.CodeLane(r, direction);
        painter.drawText(QRectF(kLabelColumn - 22, lane.top(), 18, lane.height()),
                         Qt::AlignRight | Qt::AlignVCenter, Tr(name));
      }
    }
  }
  QVector<QLineF> separators;
  // Starts at the second row, so the lines fall between rows and a single row has none.
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const double y = layout.RowTop(r) - kRowGap / 2;
    separators.append(QLineF(4, y, layout.Plot().right(), y));
  }
  painter.setPen(QPen(QColor(0xC8, 0xC8, 0xC8), 1));
  painter.drawLines(separators);
}

void DrawTitle(QPainter& painter, const TLayout& layout, const TModel& model,
               const TOptions& options)
{
  const std::int64_t from = layout.ToLocalUs(model.FromUs);
  const std::int64_t to = layout.ToLocalUs(model.ToUs);
  // Whole local days since the epoch. When both ends share one, the date is given once, with the
  // start.
  const bool sameDay = from / (86400 * kSecond) == to / (86400 * kSecond);
  // The arg call applies to the translated channel count alone, before the pieces are joined, so a
  // percent sign in options.Title is not taken for a placeholder.
  const QString text =
      Text(options.Title + "   " + DateTimeText(from, true) + " – " + DateTimeText(to, !sameDay) +
           " (" + ZoneText(layout.UtcOffsetSeconds()) + ")   ") +
      Tr(QT_TRANSLATE_NOOP("Timeline", "%1 channels")).arg(model.Rows.size());
  painter.setPen(Qt::black);
  painter.setFont(TextFont(13, true));
  painter.drawText(QRectF(8, 0, layout.Size().width() - 16, kTitleHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, text);
}

void DrawLegend(QPainter& painter, const TLayout& layout)
{
  const double width = layout.Size().width();
  const QFont font = TextFont(11);
  painter.setFont(font);
  double x = kLegendIndent;
  double y = layout.LegendTop() + kLegendPadding;
  // Moves to the next place, and to a new line when another item of the same width would pass the
  // right margin.
  const auto next = [&](double itemWidth) {
    x += itemWidth;
    if (x + itemWidth > width - kLegendIndent) {
      x = kLegendIndent;
      y += kLegendLine;
    }
  };
  for (int s = 0; s < kStateCount; ++s) {
    const auto state = static_cast<TLineState>(s);
    const QRectF swatch =
        state == TLineState::Idle ? IdleBar(QRectF(x, y + 3, 22, 13)) : QRectF(x, y + 3, 22, 13);
    painter.setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
    painter.setBrush(StateColour(state));
    painter.drawRect(swatch);
    if (state == TLineState::Blocked) {
      QVector<QLineF> hatch;
      AddHatch(hatch, swatch);
      painter.setPen(QPen(QColor(0, 0, 0, 150), 1));
      painter.drawLines(hatch);
    }
    painter.setPen(Qt::black);
    painter.drawText(QRectF(x + 28, y, kLegendItemWidth - 30, kLegendLine),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     Tr(std::string(Analysis::StateName(state)).c_str()));
    next(kLegendItemWidth);
  }
  // Starts the marks on a line of their own, as their items have a different width. If the last
  // state has just wrapped, x is already at the indent and a second step would leave an empty
  // line.
  if (x != kLegendIndent) {
    x = kLegendIndent;
    y += kLegendLine;
  }

  // Writes the text beside a symbol and then moves x and y on, so the symbol has to be painted
  // before this is called.
  const auto markText = [&](const QString& text) {
    painter.setPen(Qt::black);
    painter.drawText(QRectF(x + 28, y, kLegendMarkWidth - 30, kLegendLine),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
    next(kLegendMarkWidth);
  };
  painter.setPen(QPen(Qt::white, 1));
  painter.setBrush(Qt::black);
  painter.drawPolygon(
      QPolygonF({QPointF(x + 6, y + 4), QPointF(x + 16, y + 4), QPointF(x + 11, y + 15)}));
  markText(Tr(QT_TRANSLATE_NOOP("Timeline", "anomaly, with its text")));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x30, 0x30, 0x30, 110));
  painter.drawRect(QRectF(x, y + 3, 22, 13));
  markText(Tr(QT_TRANSLATE_NOOP("Timeline", "link lost: no data from the unit")));
  painter.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
  painter.drawLine(QLineF(x + 2, y + 15, x + 22, y + 15));
  painter.drawLine(QLineF(x + 2, y + 6, x + 2, y + 15));
  markText(Tr(QT_TRANSLATE_NOOP("Timeline", "call: its number and outcome")));
  if (layout.ShowsCodes()) {
    painter.setPen(QPen(Qt::black, 1));
    painter.drawLine(QLineF(x + 11, y + 3, x + 11, y + 16));
  }
  markText(layout.ShowsCodes()
               ? Tr(QT_TRANSLATE_NOOP("Timeline", "rx/tx: code a b c d received (ПР) / sent (ПЕР)"))
               : Tr(QT_TRANSLATE_NOOP("Timeline", "codes: shown at up to 1 s per pixel")));
  if (x != kLegendIndent) {
    x = kLegendIndent;
    y += kLegendLine;
  }

  const QFont noteFont = TextFont(10);
  const QFontMetricsF metrics(noteFont);
  painter.setFont(noteFont);
  painter.setPen(QColor(0x30, 0x30, 0x30));
  const QString notes[kLegendNotes] = {
      Tr(QT_TRANSLATE_NOOP(
          "Timeline",
          "Okabe–Ito colours: apart for colour-blind readers and in grey print; blocked "
          "is hatched too; white: state not known.")),
      Aggregated(layout)
          ? Tr(QT_TRANSLATE_NOOP("Timeline", "1 pixel = %1. Each row: dark bars, the share of time "
                                             "busy (and of the range beside "
                                             "the label); ticks, failed (orange) and unanswered "
                                             "(blue) calls; anomalies counted."))
                .arg(Text(DurationText(layout.UsPerPixel())))
          : Tr(QT_TRANSLATE_NOOP("Timeline", "1 pixel = %1. A state shorter than a pixel is "
                                             "merged: its pixel shows the state "
                                             "that fills most of it (blocked always shows)."))
                .arg(Text(DurationText(layout.UsPerPixel()))),
  };
  for (const QString& note : notes) {
    // y is the top of the line while drawText takes a baseline, hence the ascent. A note too long
    // for the drawing ends in an ellipsis.
    painter.drawText(QPointF(kLegendIndent, y + metrics.ascent()),
                     metrics.elidedText(note, Qt::ElideRight, width - 2 * kLegendIndent));
    y += kLegendNoteLine;
  }
}

// TStateBand depends on this order. Equal beginnings pass; overlaps are not looked at, just the
// beginnings.
void CheckOrder(const TModel& model)
{
  for (const TRow& row : model.Rows) {
    const bool ordered = std::is_sorted(
        row.States.begin(), row.States.end(),
        [](const TStateSpan& a, const TStateSpan& b) { return a.BeginUs < b.BeginUs; });
    if (!ordered)
      throw ETimelineError("the states of timeslot " + std::to_string(row.Timeslot) +
                           " are not in time order");
  }
}

} // namespace

// The painter's state is saved and restored, so the caller's pen, font and render hints survive.
void Draw(QPainter& painter, const TModel& model, const TOptions& options)
{
  const TLayout layout(model, options);
  // Comes before save and before anything is painted, so a model that is refused leaves the
  // painter as it was.
  CheckOrder(model);
  painter.save();
  painter.fillRect(QRectF(QPointF(0, 0), QSizeF(layout.Size())), Qt::white);
  DrawTitle(painter, layout, model, options);
  DrawRowLabels(painter, layout, model.Rows);
  // Rects and lines crisp on the pixel grid, text smooth.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  if (Aggregated(layout)) {
    for (std::size_t r = 0; r < model.Rows.size(); ++r)
      DrawAggregatedRow(painter, layout, model.Rows[r], r);
    DrawGridLines(painter, layout);
    DrawGaps(painter, layout);
  } else {
    DrawStates(painter, layout, model.Rows);
    // Kept until the second loop, so that the marks can be painted over the grid lines and gaps.
    std::vector<std::vector<TMark>> marks;
    for (std::size_t r = 0; r < model.Rows.size(); ++r) {
      marks.push_back(AnomalyMarks(layout, model.Rows[r], r));
      DrawCalls(painter, layout, model.Rows[r], r, marks.back());
      if (layout.ShowsCodes())
        DrawCodes(painter, layout, model.Rows[r], r);
    }
    DrawGridLines(painter, layout);
    DrawGaps(painter, layout);
    // For the slanted sides of the triangles; turned off again so that the lines and rects that
    // follow stay crisp.
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (std::size_t r = 0; r < model.Rows.size(); ++r)
      DrawMarks(painter, layout, marks[r], r);
    painter.setRenderHint(QPainter::Antialiasing, false);
  }
  // After the rows in both branches, so that a loss shades whatever was drawn for that time.
  DrawLinkLosses(painter, layout, model);
  DrawSessionStarts(painter, layout, model);
  // Sits above the strip that holds the link losses' names and the lengths of the gaps.
  DrawAxis(painter, layout, kPlotTop - kEventStrip, true);
  DrawAxis(painter, layout, layout.Plot().bottom() + 2, false);
  DrawLegend(painter, layout);
  painter.restore();
}

} // namespace Timeline
