// slotwatch-bench-scale: what recording every line of an exchange costs. N simulated units on
// pseudo-terminals, each polled by a trace that records it; the traces' CPU time apart from the
// units', and each line's poll rate against the rate that one line alone reaches in the same run.
#include "ChildProcess.h"
#include "Harness.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Harness::TClock;
namespace fs = std::filesystem;

// Targets: the traces of 32 lines under 15 % of one core in all, every line at 99 % of the poll
// rate of a line alone, no link lost.
constexpr double kCpuTargetPct = 15.0;
constexpr double kRateTargetPct = 99.0;

struct TOptions {
  std::string Unit = SLOTWATCH_BENCH_UNIT;
  std::string Trace = SLOTWATCH_BENCH_TRACE;
  unsigned Lines = 32;
  double Seconds = 20;
  bool WholeReplies = true;
};

const char kUsage[] =
    "Usage: slotwatch-bench-scale [--lines N] [--seconds S] [--byte-by-byte]\n"
    "Records N simulated lines at once, each by its own slotwatch-trace, for S seconds (default\n"
    "32 lines, 20 s), between two runs of one line alone. The units hand each reply over\n"
    "whole, as a UART FIFO or a USB adapter does, or with --byte-by-byte one byte at a time.\n"
    "Prints the traces' and the units' CPU time as a share of one core and each line's poll\n"
    "rate against the line alone; exit status 1 when a target is missed.\n";

// One line: a simulated unit and the trace that records it.
struct TLine {
  TLine(const TOptions& options, const fs::path& dir, unsigned index)
  {
    const std::string name = "line" + std::to_string(index);
    const fs::path link = dir / name;
    std::vector<std::string> unitArgs = {"--link", link.string(), "--idle"};
    if (options.WholeReplies)
      unitArgs.push_back("--whole-replies");
    Unit = std::make_unique<TestSupport::TChildProcess>(options.Unit, unitArgs,
                                                        dir / (name + ".unit.err"));
    const auto deadline = TClock::now() + 10s;
    while (!fs::exists(link) && TClock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    // exec: the shell becomes the trace, so its pid is the trace's; the log goes nowhere.
    Trace = std::make_unique<TestSupport::TChildProcess>(
        "/bin/sh",
        std::vector<std::string>{"-c", "exec \"$0\" \"$@\" >/dev/null", options.Trace, "--device",
                                 link.string(), "--record", (dir / (name + ".rec")).string()},
        dir / (name + ".err"));
  }

  std::unique_ptr<TestSupport::TChildProcess> Unit;
  std::unique_ptr<TestSupport::TChildProcess> Trace;
};

// From the trace's summary: "…, 0:00:20.003, 1540 blocks, …, link lost 0 times, …".
struct TSummary {
  double Seconds = 0;
  double Blocks = 0;
  long LinkLosses = -1;

  double CyclesPerSecond() const { return Seconds > 0 ? Blocks / 4 / Seconds : 0; }
};

TSummary ReadSummary(const std::string& errors)
{
  TSummary summary;
  const std::size_t blocks = errors.find(" blocks");
  if (blocks == std::string::npos)
    return summary;
  const std::size_t count = errors.rfind(' ', blocks - 1);
  summary.Blocks = std::stod(errors.substr(count + 1, blocks - count - 1));
  const std::size_t time = errors.rfind(", ", count - 2);
  int h = 0, m = 0;
  double s = 0;
  if (std::sscanf(errors.c_str() + time + 2, "%d:%d:%lf", &h, &m, &s) == 3)
    summary.Seconds = h * 3600 + m * 60 + s;
  const std::size_t lost = errors.find("link lost ");
  if (lost != std::string::npos)
    summary.LinkLosses = std::stol(errors.substr(lost + 10));
  return summary;
}

struct TRun {
  std::vector<TSummary> Lines;
  double TraceCpuPct = 0; // of one core, all traces
  double UnitCpuPct = 0;  // of one core, all units
};

TRun Record(const TOptions& options, unsigned lines)
{
  TestSupport::TTempDir dir;
  std::vector<std::unique_ptr<TLine>> running;
  for (unsigned i = 0; i < lines; ++i)
    running.push_back(std::make_unique<TLine>(options, dir.Path(), i));
  // The first second is start-up: the recordings' files, the first cycles.
  std::this_thread::sleep_for(1s);
  const auto cpu = [&](bool traces) {
    std::chrono::nanoseconds total{0};
    for (const auto& line : running)
      total += Harness::CpuTimeOf((traces ? line->Trace : line->Unit)->Pid());
    return total;
  };
  const auto tracesBefore = cpu(true);
  const auto unitsBefore = cpu(false);
  const TClock::time_point start = TClock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(options.Seconds));
  const double elapsed = std::chrono::duration<double>(TClock::now() - start).count();
  TRun run;
  run.TraceCpuPct = 100 * std::chrono::duration<double>(cpu(true) - tracesBefore).count() / elapsed;
  run.UnitCpuPct = 100 * std::chrono::duration<double>(cpu(false) - unitsBefore).count() / elapsed;
  for (const auto& line : running)
    line->Trace->Signal(SIGINT);
  for (const auto& line : running) {
    line->Trace->Exit();
    run.Lines.push_back(ReadSummary(line->Trace->Errors()));
    line->Unit->Signal(SIGTERM);
    line->Unit->Exit();
  }
  return run;
}

std::optional<TOptions> Parse(int argc, char** argv)
{
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--lines" && hasValue)
      options.Lines = static_cast<unsigned>(std::stoul(argv[++i]));
    else if (arg == "--seconds" && hasValue)
      options.Seconds = std::stod(argv[++i]);
    else if (arg == "--byte-by-byte")
      options.WholeReplies = false;
    else
      return std::nullopt;
  }
  if (options.Lines == 0 || options.Seconds <= 0)
    return std::nullopt;
  return options;
}

std::string Format(double value, int decimals)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

} // namespace

int main(int argc, char** argv)
{
  const std::optional<TOptions> parsed = Parse(argc, argv);
  if (!parsed) {
    std::cerr << kUsage;
    return 2;
  }
  const TOptions& options = *parsed;
  const std::string pacing = options.WholeReplies ? "whole replies" : "byte by byte";
  // One line alone before and after the many, the faster of the two as the baseline: the
  // machine's other work moves it by some per cent.
  std::cerr << "scale: one line alone, " << options.Seconds << " s, " << pacing << "\n";
  const TRun before = Record(options, 1);
  std::cerr << "scale: " << options.Lines << " lines, " << options.Seconds << " s\n";
  const TRun all = Record(options, options.Lines);
  std::cerr << "scale: one line alone again\n";
  const TRun after = Record(options, 1);
  const TRun& alone =
      before.Lines.at(0).CyclesPerSecond() >= after.Lines.at(0).CyclesPerSecond() ? before : after;

  const double baseline = alone.Lines.at(0).CyclesPerSecond();
  std::vector<double> rates;
  long losses = 0;
  bool ended = true;
  for (const TSummary& line : all.Lines) {
    rates.push_back(line.CyclesPerSecond());
    losses += std::max(line.LinkLosses, 0L);
    ended = ended && line.LinkLosses >= 0;
  }
  std::sort(rates.begin(), rates.end());
  const double slowest = rates.front();
  const double median = rates[rates.size() / 2];
  const double slowestPct = baseline > 0 ? 100 * slowest / baseline : 0;
  const bool cpuMet = all.TraceCpuPct < kCpuTargetPct * options.Lines / 32.0;
  const bool rateMet = slowestPct >= kRateTargetPct;
  const bool linksMet = losses == 0 && ended;

  std::cout << "Scale: " << options.Lines << " lines recorded at once, " << options.Seconds
            << " s, " << pacing << "\n"
            << "  traces' CPU, all lines      " << Format(all.TraceCpuPct, 1)
            << " % of one core   (target < " << Format(kCpuTargetPct * options.Lines / 32.0, 1)
            << " %) " << (cpuMet ? "met" : "MISSED") << "\n"
            << "  units' CPU, all lines       " << Format(all.UnitCpuPct, 1)
            << " % of one core   (the simulator's share, not the recorder's)\n"
            << "  one line alone              " << Format(baseline, 2) << " cycles/s, trace "
            << Format(alone.TraceCpuPct, 2) << " % of one core\n"
            << "  slowest line                " << Format(slowest, 2)
            << " cycles/s = " << Format(slowestPct, 1)
            << " % of alone (target >= " << Format(kRateTargetPct, 0) << " %) "
            << (rateMet ? "met" : "MISSED") << "\n"
            << "  median line                 " << Format(median, 2) << " cycles/s\n"
            << "  links lost                  " << losses
            << (ended ? "" : " (a trace gave no summary)") << "   (target 0) "
            << (linksMet ? "met" : "MISSED") << "\n";
  return cpuMet && rateMet && linksMet ? 0 : 1;
}
