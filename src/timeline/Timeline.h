// The timeline picture of a line: one row per channel, time across, each channel's R2 state in
// colour, its calls labelled, anomalies and link losses marked. One drawing on a QPainter serves
// the SVG and PNG files and can serve a window later. Needs Qt Gui and Qt SVG, no widgets.
#pragma once

#include "analysis/LineState.h"
#include "protocol/Protocol.h"

#include <QRectF>
#include <QSize>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QPainter;

namespace Timeline {

using Analysis::TLineState;

// Times are microseconds since the start of the session on its monotonic clock, as in the
// recordings; the session's wall-clock start turns them into times of day.

// The channel is in State from BeginUs until EndUs.
struct TStateSpan {
  std::int64_t BeginUs = 0;
  std::int64_t EndUs = 0;
  TLineState State = TLineState::Idle;
};

// The code a b c d (bit 3 = a) of one direction from TimeUs on; none: not known from then on
// (a recording's session ended).
struct TCodeChange {
  std::int64_t TimeUs = 0;
  std::optional<std::uint8_t> Code;
};

// A call from its seizure to the end of its release; Id is short (a number), Outcome one word.
struct TCall {
  std::int64_t BeginUs = 0;
  std::int64_t EndUs = 0;
  std::string Id;
  std::string Outcome;
};

struct TAnomaly {
  std::int64_t TimeUs = 0;
  std::string Text;
};

struct TInterval {
  std::int64_t BeginUs = 0;
  std::int64_t EndUs = 0;
};

// One speech channel. Every list is in time order and its intervals do not overlap; anything
// may start before the model's range or end after it, the picture cuts it at the range.
struct TRow {
  unsigned Timeslot = 1;
  std::vector<TStateSpan> States; // where none covers a time, the state is not known
  // Per direction (index TDirection): the code in force at the start of the range, if known,
  // then every change.
  std::array<std::optional<std::uint8_t>, 2> InitialCodes;
  std::array<std::vector<TCodeChange>, 2> Codes;
  std::vector<TCall> Calls;
  std::vector<TAnomaly> Anomalies;
};

struct TModel {
  std::int64_t StartUnixUs = 0; // wall-clock time of the session's start, UTC
  std::int64_t FromUs = 0;      // the range drawn, FromUs < ToUs
  std::int64_t ToUs = 0;
  std::vector<TRow> Rows;            // top to bottom
  std::vector<TInterval> LinkLosses; // the unit was silent: across every row
  // Between sessions nothing was recorded; in time order. A long one is drawn narrow, so that
  // sessions days or years apart stay readable side by side.
  std::vector<TInterval> Gaps;
  // Where each session after the first begins, with its number in the recording (2, 3, ...);
  // in time order.
  struct TSessionStart {
    std::int64_t TimeUs = 0;
    unsigned Number = 0;
  };
  std::vector<TSessionStart> SessionStarts;
};

struct TOptions {
  int Width = 1600; // pixels; the height follows from the rows
  // Offset of the times of day from UTC; none: the system's local zone at the start of the range.
  std::optional<int> UtcOffsetSeconds;
  std::string Title = "Slotwatch timeline";
};

// A drawing, a file or a model that cannot be used; what() is one line.
class ETimelineError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The steps of the time axis, chosen from a fixed table so labels keep a readable distance:
// fixed steps up to weeks, then calendar months and years.
struct TAxis {
  std::int64_t MajorUs = 0; // a labelled tick; about its length for calendar steps
  std::int64_t MinorUs = 0; // an unlabelled tick
  int MajorMonths = 0;      // calendar steps: ticks on the first of a month, every so many months
  int MinorMonths = 0;
  std::int64_t AlignUs = 0; // fixed steps fall on AlignUs plus a multiple (weeks on Mondays)
};
TAxis ChooseAxis(std::int64_t rangeUs, double plotWidthPx);

// The label of a major tick at localUs (microseconds since 1970 in the picture's zone): the
// year or the month for calendar steps, the date at midnight, else the time of day to the
// precision that the step needs.
std::string TickLabel(std::int64_t localUs, const TAxis& axis);

struct TTick {
  double X = 0;
  bool Major = false;
  std::string Label; // majors only
};

// A gap between sessions drawn narrow: its times and where it lies across.
struct TGapMark {
  TInterval Time;
  double Left = 0, Right = 0;
};

// Where everything goes: the mapping of time to x and of rows to y that the drawing uses, for
// a window's hit tests and for the tests' look at the pixels.
class TLayout {
public:
  TLayout(const TModel& model, const TOptions& options); // throws ETimelineError
  QSize Size() const { return FSize; }
  QRectF Plot() const { return FPlot; } // the area of the rows, right of the labels
  double X(std::int64_t timeUs) const;
  double UsPerPixel() const { return FUsPerPixel; }
  // Each row's code lanes show every code change only when the scale is fine enough; else the
  // row is its state band alone.
  bool ShowsCodes() const { return FShowsCodes; }
  QRectF CallLane(std::size_t row) const;
  QRectF StateBand(std::size_t row) const;
  QRectF CodeLane(std::size_t row, TDirection direction) const; // empty when !ShowsCodes()
  const TAxis& Axis() const { return FAxis; }
  // The ticks of the times shown, none inside a gap drawn narrow.
  std::vector<TTick> Ticks() const;
  const std::vector<TGapMark>& Gaps() const { return FGaps; }
  int UtcOffsetSeconds() const { return FUtcOffset; }
  // Microseconds since 1970 in the picture's zone, and back.
  std::int64_t ToLocalUs(std::int64_t timeUs) const;
  std::int64_t FromLocalUs(std::int64_t localUs) const;
  std::int64_t FromUs() const { return FFromUs; }
  std::int64_t ToUs() const { return FToUs; }
  double RowTop(std::size_t row) const;
  double LegendTop() const { return FLegendTop; }

private:
  static double LegendHeight(int width);

  std::int64_t FStartUnixUs, FFromUs, FToUs;
  int FUtcOffset;
  QSize FSize;
  QRectF FPlot;
  double FUsPerPixel;
  bool FShowsCodes;
  double FRowHeight;
  TAxis FAxis;
  std::vector<TGapMark> FGaps; // in time order
  double FLegendTop;
};

// The colour of a state in the picture and its legend.
std::uint32_t StateRgb(TLineState state);

// Paints the whole picture with its top left corner at the painter's origin, TLayout::Size()
// big. The caller owns the QGuiApplication (a window has one). Throws ETimelineError.
void Draw(QPainter& painter, const TModel& model, const TOptions& options);

// Writes the picture; the file is replaced only once it is complete. A program without a
// QGuiApplication needs none: these make an offscreen one for the call. Throws ETimelineError
// for an unwritable path or an unusable model.
void SaveSvg(const std::filesystem::path& path, const TModel& model, const TOptions& options);
void SavePng(const std::filesystem::path& path, const TModel& model, const TOptions& options);
// The kind of file that path names by its extension, .svg or .png in any case; else throws
// ETimelineError. A program checks its option with it before the work that makes the model.
enum class TFileKind { Svg, Png };
TFileKind CheckFileName(const std::filesystem::path& path);

// By the extension of path; throws ETimelineError for one other than .svg and .png too.
void Save(const std::filesystem::path& path, const TModel& model, const TOptions& options);

} // namespace Timeline
