#include "timeline/Measures.h"

#include "time/Time.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace Timeline {

namespace {

constexpr std::int64_t kMs = 1000;
constexpr std::int64_t kSecond = 1000 * kMs;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

constexpr std::int64_t kWeek = 7 * kDay;
constexpr std::int64_t kMonday = 4 * kDay;           // 1970-01-05, the first Monday after the epoch
constexpr std::int64_t kMonth = 2'629'746 * kSecond; // a mean Gregorian month, for spacing

// Round steps of a clock, each with the minor step that divides it into a few even parts; weeks
// start on Mondays; then steps of the calendar, months and years, up to the millennium that
// the widest range of a recording needs.
constexpr TAxis kAxisSteps[] = {
    {100 * kMs, 20 * kMs},
    {200 * kMs, 50 * kMs},
    {500 * kMs, 100 * kMs},
    {kSecond, 200 * kMs},
    {2 * kSecond, 500 * kMs},
    {5 * kSecond, kSecond},
    {10 * kSecond, 2 * kSecond},
    {15 * kSecond, 5 * kSecond},
    {30 * kSecond, 10 * kSecond},
    {kMinute, 15 * kSecond},
    {2 * kMinute, 30 * kSecond},
    {5 * kMinute, kMinute},
    {10 * kMinute, 2 * kMinute},
    {15 * kMinute, 5 * kMinute},
    {30 * kMinute, 10 * kMinute},
    {kHour, 15 * kMinute},
    {2 * kHour, 30 * kMinute},
    {3 * kHour, kHour},
    {6 * kHour, kHour},
    {12 * kHour, 3 * kHour},
    {kDay, 6 * kHour},
    {2 * kDay, 12 * kHour},
    {kWeek, kDay, 0, 0, kMonday},
    {2 * kWeek, kDay, 0, 0, kMonday},
    {kMonth, kMonth, 1, 1},
    {3 * kMonth, kMonth, 3, 1},
    {6 * kMonth, kMonth, 6, 1},
    {12 * kMonth, 3 * kMonth, 12, 3},
    {24 * kMonth, 12 * kMonth, 24, 12},
    {60 * kMonth, 12 * kMonth, 60, 12},
    {120 * kMonth, 24 * kMonth, 120, 24},
    {240 * kMonth, 60 * kMonth, 240, 60},
    {600 * kMonth, 120 * kMonth, 600, 120},
    {1200 * kMonth, 240 * kMonth, 1200, 240},
    {2400 * kMonth, 1200 * kMonth, 2400, 1200},
    {6000 * kMonth, 1200 * kMonth, 6000, 1200},
    {12000 * kMonth, 2400 * kMonth, 12000, 2400},
};

// A gap between sessions is drawn narrow when it takes more than this share of the range.
constexpr std::int64_t kGapShare = 20;
// Narrow gaps take at most a third of the plot.
constexpr double kGapsShareOfPlot = 3;

// The widest label, "00:00:00.0", with room on either side.
constexpr double kMinLabelSpacingPx = 90;

// Code lanes show every change up to this many microseconds per pixel (about 25 minutes on a
// picture 1600 pixels wide); beyond it a busy channel's changes would fill its lanes solid.
constexpr double kCodesUpToUsPerPixel = kSecond;

constexpr int kMinWidth = 640;
constexpr int kMaxWidth = 20000;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

} // namespace

TAxis ChooseAxis(std::int64_t rangeUs, double plotWidthPx)
{
  const double pxPerUs = plotWidthPx / static_cast<double>(std::max<std::int64_t>(rangeUs, 1));
  for (const TAxis& axis : kAxisSteps)
    if (static_cast<double>(axis.MajorUs) * pxPerUs >= kMinLabelSpacingPx)
      return axis;
  return std::end(kAxisSteps)[-1];
}

namespace {

// Months counted from January of year 0, and the first moment of one in microseconds since 1970.
std::int64_t MonthIndex(std::int64_t localUs)
{
  const std::chrono::year_month_day date{
      std::chrono::sys_days{std::chrono::days{static_cast<int>(FloorDiv(localUs, kDay))}}};
  return std::int64_t{static_cast<int>(date.year())} * 12 + static_cast<unsigned>(date.month()) - 1;
}

std::int64_t MonthStart(std::int64_t index)
{
  const std::int64_t year = FloorDiv(index, 12);
  const auto month = static_cast<unsigned>(index - year * 12 + 1);
  const std::chrono::sys_days day{std::chrono::year{static_cast<int>(year)} /
                                  std::chrono::month{month} / 1};
  return std::int64_t{day.time_since_epoch().count()} * kDay;
}

} // namespace

std::string TickLabel(std::int64_t localUs, const TAxis& axis)
{
  const std::int64_t days = FloorDiv(localUs, kDay);
  const std::int64_t ofDay = localUs - days * kDay;
  char text[32];
  if (ofDay == 0) {
    const std::chrono::year_month_day date{
        std::chrono::sys_days{std::chrono::days{static_cast<int>(days)}}};
    if (axis.MajorMonths % 12 == 0 && axis.MajorMonths != 0)
      std::snprintf(text, sizeof text, "%04d", static_cast<int>(date.year()));
    else if (axis.MajorMonths != 0)
      std::snprintf(text, sizeof text, "%04d-%02u", static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()));
    else
      std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
  }
  const std::int64_t majorUs = axis.MajorUs;
  const auto h = static_cast<int>(ofDay / kHour);
  const auto m = static_cast<int>(ofDay / kMinute % 60);
  const auto s = static_cast<int>(ofDay / kSecond % 60);
  if (majorUs % kMinute == 0)
    std::snprintf(text, sizeof text, "%02d:%02d", h, m);
  else if (majorUs % kSecond == 0)
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, m, s);
  else
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%d", h, m, s,
                  static_cast<int>(ofDay / (100 * kMs) % 10));
  return text;
}

TLayout::TLayout(const TModel& model, const TOptions& options)
    : FStartUnixUs(model.StartUnixUs), FFromUs(model.FromUs), FToUs(model.ToUs)
{
  if (model.ToUs <= model.FromUs)
    throw ETimelineError("the timeline's range is empty: it must end after it begins");
  if (options.Width < kMinWidth || options.Width > kMaxWidth)
    throw ETimelineError("a timeline is " + std::to_string(kMinWidth) + " to " +
                         std::to_string(kMaxWidth) + " pixels wide, not " +
                         std::to_string(options.Width));
  FUtcOffset =
      options.UtcOffsetSeconds.value_or(Time::LocalOffsetSeconds(model.StartUnixUs + model.FromUs));

  const double plotWidth = options.Width - kLabelColumn - kRightMargin;
  // The longest gaps between sessions, as many as fit, are drawn narrow; the times shown share
  // the rest of the plot.
  const std::int64_t rangeUs = FToUs - FFromUs;
  std::vector<TInterval> gaps;
  for (const TInterval& gap : model.Gaps) {
    const std::int64_t begin = std::max(gap.BeginUs, FFromUs);
    const std::int64_t end = std::min(gap.EndUs, FToUs);
    if (end - begin > rangeUs / kGapShare)
      gaps.push_back({begin, end});
  }
  const auto most = static_cast<std::size_t>(plotWidth / kGapsShareOfPlot / kGapWidth);
  if (gaps.size() > most) {
    std::stable_sort(gaps.begin(), gaps.end(), [](const TInterval& a, const TInterval& b) {
      return a.EndUs - a.BeginUs > b.EndUs - b.BeginUs;
    });
    gaps.resize(most);
    std::sort(gaps.begin(), gaps.end(),
              [](const TInterval& a, const TInterval& b) { return a.BeginUs < b.BeginUs; });
  }
  std::int64_t shownUs = rangeUs;
  for (const TInterval& gap : gaps)
    shownUs -= gap.EndUs - gap.BeginUs;
  const double shownWidth = plotWidth - kGapWidth * static_cast<double>(gaps.size());
  FUsPerPixel = static_cast<double>(shownUs) / shownWidth;
  double x = kLabelColumn;
  std::int64_t at = FFromUs;
  for (const TInterval& gap : gaps) {
    const double left = x + static_cast<double>(gap.BeginUs - at) / FUsPerPixel;
    FGaps.push_back({gap, left, left + kGapWidth});
    x = left + kGapWidth;
    at = gap.EndUs;
  }
  FShowsCodes = FUsPerPixel <= kCodesUpToUsPerPixel;
  FRowHeight = kCallLaneHeight + kRowGap +
               (FShowsCodes ? kStateBandHeight + 2 * kCodeLaneHeight : kWideStateBandHeight);
  FAxis = ChooseAxis(shownUs, shownWidth);

  const double rowsHeight =
      FRowHeight * static_cast<double>(std::max<std::size_t>(model.Rows.size(), 1));
  FPlot = QRectF(kLabelColumn, kPlotTop, plotWidth, rowsHeight);
  FLegendTop = FPlot.bottom() + kBottomAxisHeight;
  FSize =
      QSize(options.Width, static_cast<int>(std::ceil(FLegendTop + LegendHeight(options.Width))));
}

double TLayout::LegendHeight(int width)
{
  const int statesPerLine =
      std::max(1, (width - 2 * kLegendIndent) / static_cast<int>(kLegendItemWidth));
  const int stateLines = (kStateCount + statesPerLine - 1) / statesPerLine;
  const int marksPerLine =
      std::max(1, (width - 2 * kLegendIndent) / static_cast<int>(kLegendMarkWidth));
  const int markLines = (kLegendMarks + marksPerLine - 1) / marksPerLine;
  return kLegendPadding + (stateLines + markLines) * kLegendLine + kLegendNotes * kLegendNoteLine +
         kLegendPadding;
}

double TLayout::X(std::int64_t timeUs) const
{
  double x = FPlot.left();
  std::int64_t at = FFromUs;
  for (const TGapMark& gap : FGaps) {
    if (timeUs < gap.Time.BeginUs)
      break;
    if (timeUs <= gap.Time.EndUs)
      return gap.Left + static_cast<double>(timeUs - gap.Time.BeginUs) /
                            static_cast<double>(gap.Time.EndUs - gap.Time.BeginUs) * kGapWidth;
    x = gap.Right;
    at = gap.Time.EndUs;
  }
  return x + static_cast<double>(timeUs - at) / FUsPerPixel;
}

double TLayout::RowTop(std::size_t row) const
{
  return FPlot.top() + FRowHeight * static_cast<double>(row);
}

QRectF TLayout::CallLane(std::size_t row) const
{
  return QRectF(FPlot.left(), RowTop(row), FPlot.width(), kCallLaneHeight);
}

QRectF TLayout::StateBand(std::size_t row) const
{
  return QRectF(FPlot.left(), RowTop(row) + kCallLaneHeight, FPlot.width(),
                FShowsCodes ? kStateBandHeight : kWideStateBandHeight);
}

QRectF TLayout::CodeLane(std::size_t row, TDirection direction) const
{
  if (!FShowsCodes)
    return {};
  const double top =
      StateBand(row).bottom() + (direction == TDirection::Receive ? 0.0 : kCodeLaneHeight);
  return QRectF(FPlot.left(), top, FPlot.width(), kCodeLaneHeight);
}

std::int64_t TLayout::ToLocalUs(std::int64_t timeUs) const
{
  return FStartUnixUs + timeUs + std::int64_t{FUtcOffset} * kSecond;
}

std::int64_t TLayout::FromLocalUs(std::int64_t localUs) const
{
  return localUs - FStartUnixUs - std::int64_t{FUtcOffset} * kSecond;
}

std::vector<TTick> TLayout::Ticks() const
{
  // Ticks fall on round times of day, or on the first of a month, in the picture's zone, in
  // each stretch of time between the gaps drawn narrow.
  std::vector<TTick> ticks;
  // Across a gap two labels may meet: the later one goes, its tick stays.
  double labelled = -kMinLabelSpacingPx;
  bool afterGap = false;
  const auto add = [&](std::int64_t local, bool major) {
    TTick tick;
    tick.X = X(FromLocalUs(local));
    tick.Major = major;
    if (major && !(afterGap && tick.X - labelled < kMinLabelSpacingPx)) {
      tick.Label = TickLabel(local, FAxis);
      labelled = tick.X;
    }
    afterGap = afterGap && !major;
    ticks.push_back(std::move(tick));
  };
  std::int64_t begin = FFromUs;
  for (std::size_t stretch = 0; stretch <= FGaps.size(); ++stretch) {
    const std::int64_t end = stretch < FGaps.size() ? FGaps[stretch].Time.BeginUs : FToUs;
    const std::int64_t first = ToLocalUs(begin);
    const std::int64_t last = ToLocalUs(end);
    if (FAxis.MajorMonths != 0) {
      std::int64_t month = MonthIndex(first);
      if (MonthStart(month) < first)
        ++month;
      month = -FloorDiv(-month, FAxis.MinorMonths) * FAxis.MinorMonths;
      for (; MonthStart(month) <= last; month += FAxis.MinorMonths)
        add(MonthStart(month), month % FAxis.MajorMonths == 0);
    } else {
      const std::int64_t minor = FAxis.MinorUs;
      const std::int64_t align = FAxis.AlignUs;
      for (std::int64_t local = align - FloorDiv(align - first, minor) * minor; local <= last;
           local += minor)
        add(local, FloorDiv(local - align, FAxis.MajorUs) * FAxis.MajorUs + align == local);
    }
    if (stretch < FGaps.size())
      begin = FGaps[stretch].Time.EndUs;
    afterGap = true;
  }
  return ticks;
}

std::uint32_t StateRgb(TLineState state)
{
  // Okabe and Ito's palette: each pair stays apart for the common colour blindnesses, and the
  // states that follow each other in a call differ in lightness, so grey print keeps them
  // apart too. Idle is grey, drawn thin; an unknown state is left white.
  switch (state) {
  case TLineState::Unknown: return 0xFFFFFF;
  case TLineState::Idle: return 0xB4B4B4;
  case TLineState::Seized: return 0xE69F00;       // orange
  case TLineState::Acknowledged: return 0xF0E442; // yellow
  case TLineState::Answered: return 0x009E73;     // bluish green
  case TLineState::ClearBack: return 0x56B4E9;    // sky blue
  case TLineState::ClearForward: return 0x0072B2; // blue
  case TLineState::ReleaseGuard: return 0xCC79A7; // reddish purple
  case TLineState::Blocked: return 0xD55E00;      // vermillion, hatched
  }
  return 0xFFFFFF;
}

} // namespace Timeline
