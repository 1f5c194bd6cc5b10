// The picture's fixed measures in pixels, shared by the layout and the drawing.
#pragma once

#include "timeline/Timeline.h"

namespace Timeline {

constexpr double kLabelColumn = 104; // timeslot and channel left of the rows
constexpr double kRightMargin = 24;
constexpr double kTitleHeight = 26;
constexpr double kAxisHeight = 26; // labels and ticks above the rows
constexpr double kEventStrip = 16; // link losses named above the rows
constexpr double kPlotTop = kTitleHeight + kAxisHeight + kEventStrip;
constexpr double kCallLaneHeight = 12;
constexpr double kStateBandHeight = 14;
constexpr double kWideStateBandHeight = 16;
constexpr double kCodeLaneHeight = 11;
constexpr double kRowGap = 5;
constexpr double kBottomAxisHeight = 26;
constexpr double kGapWidth = 40; // a long gap between sessions, drawn narrow

constexpr int kStateCount = 8;
constexpr int kLegendIndent = 12;
constexpr double kLegendItemWidth = 170;
constexpr double kLegendMarkWidth = 300;
constexpr int kLegendMarks = 4;
constexpr double kLegendLine = 20;
constexpr int kLegendNotes = 2;
constexpr double kLegendNoteLine = 15;
constexpr double kLegendPadding = 8;

// Beyond this many microseconds per pixel (about two hours on a picture 1600 pixels wide) a
// call is a few pixels at most: each row shows what the line did over its stretches of time
// instead (Aggregate.cpp).
constexpr double kAggregateFromUsPerPixel = 4'000'000;

// Whether the picture draws the rows aggregated, and how.
bool Aggregated(const TLayout& layout);
void DrawAggregatedRow(QPainter& painter, const TLayout& layout, const TRow& row, std::size_t r);

} // namespace Timeline
