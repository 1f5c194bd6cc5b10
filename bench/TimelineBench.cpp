// slotwatch-bench-timeline: draws a busy day of 30 channels to PNG and to SVG and times each
// against the 2 s target, beside a naive drawing (one rect per state, nothing merged) of the same
// day. --sample FILE writes the README's picture: a few minutes of the same kind of line.
#include "SyntheticLine.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The comparison with the target is strict, so exactly 2 s counts as missed. The report prints it
// without decimals; a fractional target would appear rounded there.
constexpr double kTargetSeconds = 2.0;
// 2026-12-15 08:00:00 UTC, so the pictures do not change from run to run.
constexpr std::int64_t kStartUnixUs = 1'797'321'600'000'000;

// The events' times count from 0 at the start of the line, while the range carries the wall-clock
// start. Finish gets the line's length, as the last calls may run past it.
Timeline::TModel MakeModel(const Bench::TSyntheticLine& line)
{
  Timeline::TModelBuilder builder(Timeline::TRange{kStartUnixUs, {}, {}, {}});
  Bench::MakeSyntheticLine(line, builder);
  return builder.Finish(line.LengthUs);
}

double Seconds(Clock::duration d)
{
  return std::chrono::duration<double>(d).count();
}

// The best of a few runs: the machine is shared, and the best is what the code costs.
double Time(int runs, const std::function<void()>& work)
{
  // A start value far above any real run, so the first measurement replaces it. It would be
  // returned as it is for 0 runs, which main rules out by raising --runs to at least 1.
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto begin = Clock::now();
    work();
    best = std::min(best, Seconds(Clock::now() - begin));
  }
  return best;
}

// The baseline: it takes its size and positions from the same layout as the real drawing, but
// paints only the state bands, with a rectangle for every span, even one narrower than a pixel.
void NaiveDraw(const Timeline::TModel& model, const Timeline::TOptions& options)
{
  const Timeline::TLayout layout(model, options);
  QImage image(layout.Size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  // With the default pen each rectangle would get an outline, which would cover the narrow spans.
  painter.setPen(Qt::NoPen);
  for (std::size_t r = 0; r < model.Rows.size(); ++r) {
    const QRectF band = layout.StateBand(r);
    for (const Timeline::TStateSpan& span : model.Rows[r].States) {
      painter.setBrush(QColor::fromRgb(Timeline::StateRgb(span.State)));
      // A span may reach beyond the model's range, so both ends are cut to it before they are
      // turned into x positions.
      const double x0 = layout.X(std::max(span.BeginUs, model.FromUs));
      const double x1 = layout.X(std::min(span.EndUs, model.ToUs));
      painter.drawRect(QRectF(x0, band.top(), x1 - x0, band.height()));
    }
  }
}

// Hands the status back so that main can print and return in one statement: 0 on stdout for
// --help, 2 on stderr for a bad command line.
int Usage(std::FILE* to, int status)
{
  std::fputs(
      "Usage: slotwatch-bench-timeline [--runs N] [--out DIR]\n"
      "       slotwatch-bench-timeline --sample FILE.png|FILE.svg [--minutes M] [--channels N]\n"
      "Draws a busy day of 30 channels to PNG and SVG (in DIR, default the current\n"
      "directory) and prints the time of each against 2 s. --sample draws M minutes (4) of N\n"
      "channels (8) of the same kind of line.\n",
      to);
  return status;
}

} // namespace

// Either writes one sample picture and returns, or builds the day once and times the drawings of
// it. Exit status: 0 when the sample is written or both targets are met, 1 for a missed target or
// an exception, 2 for wrong arguments.
int main(int argc, char** argv)
{
  int runs = 3;
  std::filesystem::path out = ".";
  std::filesystem::path sample;
  double minutes = 4;
  unsigned channels = 8;
  // An option whose value is missing fails its i + 1 test and falls through to the usage text.
  // Numbers are forced into range rather than refused: --channels 99 gives 30, and --runs abc
  // reads as 0 and gives 1.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--out" && i + 1 < argc)
      out = argv[++i];
    else if (arg == "--sample" && i + 1 < argc)
      sample = argv[++i];
    else if (arg == "--minutes" && i + 1 < argc)
      minutes = std::max(0.1, std::atof(argv[++i]));
    else if (arg == "--channels" && i + 1 < argc)
      channels = static_cast<unsigned>(std::clamp(std::atoi(argv[++i]), 1, 30));
    else if (arg == "--help")
      return Usage(stdout, 0);
    else
      return Usage(stderr, 2);
  }

  Timeline::TOptions options;
  options.UtcOffsetSeconds = 0;
  try {
    if (!sample.empty()) {
      Bench::TSyntheticLine line;
      line.Channels = channels;
      // Minutes to microseconds: the default 4 become 240,000,000.
      line.LengthUs = static_cast<std::int64_t>(minutes * 60e6);
      line.IdleLowMs = 3000;
      line.IdleHighMs = 25000;
      line.Seed = 7;
      // A sample holds only some 50 calls, so the day's 0.002 would seldom show an anomaly. At 0.1
      // a call has one with a chance of 0.8 x 0.1 + 0.2 x 0.5 = 0.18.
      line.AnomalyChance = 0.1;
      options.Width = 1200;
      Timeline::Save(sample, MakeModel(line), options);
      std::printf("wrote %s\n", sample.c_str());
      return 0;
    }

    // Qt's font database needs the application; made once here, the timings leave it out.
    int qtArgc = 3;
    // Qt keeps using argc and argv for as long as the application lives, so these are writable
    // arrays declared ahead of it in the same block. The offscreen platform lets the benchmark run
    // without a display.
    char name[] = "slotwatch-bench-timeline", option[] = "-platform", platform[] = "offscreen";
    char* qtArgv[] = {name, option, platform, nullptr};
    const auto appBegin = Clock::now();
    QGuiApplication application(qtArgc, qtArgv);
    const double app = Seconds(Clock::now() - appBegin);

    Bench::TSyntheticLine line;
    // This time includes making up the random events as well as building the model from them.
    const auto buildBegin = Clock::now();
    const Timeline::TModel model = MakeModel(line);
    const double build = Seconds(Clock::now() - buildBegin);
    // Counted outside the timed parts, to show how much there is to draw; the two Codes lists hold
    // one direction each.
    std::size_t spans = 0, changes = 0, calls = 0;
    for (const auto& row : model.Rows) {
      spans += row.States.size();
      changes += row.Codes[0].size() + row.Codes[1].size();
      calls += row.Calls.size();
    }
    // An existing directory is fine; a failure throws and ends in the catch below.
    std::filesystem::create_directories(out);
    const auto png = out / "timeline-day.png";
    const auto svg = out / "timeline-day.svg";
    const double naive = Time(runs, [&] { NaiveDraw(model, options); });
    // Layout, image and painter are made anew in each run and counted in the time, as in the naive
    // drawing. Nothing is encoded or written, so the gap to the PNG time is roughly the cost of
    // the file.
    const double draw = Time(runs, [&] {
      const Timeline::TLayout layout(model, options);
      QImage image(layout.Size(), QImage::Format_RGB32);
      QPainter painter(&image);
      Timeline::Draw(painter, model, options);
    });
    // Each run writes the same path again, so the size reported below is that of the last run's
    // file.
    const double pngTime = Time(runs, [&] { Timeline::SavePng(png, model, options); });
    const double svgTime = Time(runs, [&] { Timeline::SaveSvg(svg, model, options); });

    std::printf("Timeline of a busy day: %zu channels, %zu calls, %zu states, %zu code changes\n",
                model.Rows.size(), calls, spans, changes);
    std::printf("  model built from the event stream  %7.3f s\n", build);
    std::printf("  offscreen QGuiApplication, once     %7.3f s\n", app);
    std::printf(
        "  naive drawing, one rect per state   %7.3f s   (baseline: states only, in memory)\n",
        naive);
    std::printf("  drawing, everything, in memory      %7.3f s\n", draw);
    std::printf("  PNG %-30s  %7.3f s   %8ju bytes   target < %.0f s: %s\n", png.c_str(), pngTime,
                static_cast<std::uintmax_t>(std::filesystem::file_size(png)), kTargetSeconds,
                pngTime < kTargetSeconds ? "met" : "MISSED");
    std::printf("  SVG %-30s  %7.3f s   %8ju bytes   target < %.0f s: %s\n", svg.c_str(), svgTime,
                static_cast<std::uintmax_t>(std::filesystem::file_size(svg)), kTargetSeconds,
                svgTime < kTargetSeconds ? "met" : "MISSED");
    // Only the two file times decide the exit status; the naive, in-memory and build times are for
    // information.
    return pngTime < kTargetSeconds && svgTime < kTargetSeconds ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "slotwatch-bench-timeline: %s\n", error.what());
    return 1;
  }
}
