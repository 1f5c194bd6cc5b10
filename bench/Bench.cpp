// slotwatch-bench: the monitor program against a unit played by the benchmark over a
// pseudo-terminal, beside a minimal blocking loop on the same kind of line; or, with --soak,
// against the simulator with faults switched on.
#include "ChildProcess.h"
#include "Exchange.h"
#include "Harness.h"
#include "Soak.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/utsname.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bench::TExchangeResult;
using Bench::TPacing;
using Harness::TClock;

// Each block costs 12 byte times on the line, 4 for the request and 8 for the reply, so a cycle
// takes 4 * 12 = 48. A rate of 20 cycles/s is therefore 960 bytes/s, or ten bits on the wire per
// byte at 9600 baud. The shares of the line's limit are measured against this figure.
constexpr double kLineCyclesPerSecond = 20.0; // 4 blocks of 12 bytes at 9600 baud
// Two runs of the same loop on this shared machine differ by about a per cent.
constexpr double kCyclesRatioNoise = 0.99;
// Only the text shown in the table; the verdict comes from kCyclesRatioNoise, so the two must
// change together.
const char kNoLowerThanBaseline[] = ">= baseline (-1 %)";
// RSS is counted in pages; the allocator may keep a few more after a burst of work.
constexpr long kRssToleranceKiB = 64;

// The defaults are the full benchmark. ParseOptions overwrites single fields, and the soak run
// takes only Monitor, Unit, Minutes and Seed from here.
struct TOptions {
  std::string Monitor = SLOTWATCH_BENCH_MONITOR;
  std::string Unit = SLOTWATCH_BENCH_UNIT;
  std::string Trace = SLOTWATCH_BENCH_TRACE;
  // Must stay above MemoryEarly, or the early memory reading would have no block to be taken at;
  // ParseOptions refuses other values.
  std::size_t Blocks = 100'000;
  std::size_t BaselineBlocks = 20'000;
  // The block after which the first RSS reading is taken, when start-up allocations are past. No
  // command line option sets it.
  std::size_t MemoryEarly = 1'000;
  // At the line's limit of 80 blocks/s, one change per 100 replies is one every 1.25 s. Zero
  // switches the changes off.
  std::size_t RepliesPerChange = 100;
  // Applies to each of five runs, three of the monitor and two of the trace, so the default of 30
  // adds up to 150 s.
  double LineSeconds = 30;
  double SilentSeconds = 30;
  double BaselineLineSeconds = 10;
  std::string Json; // --json: the figures as JSON too (bench/run writes them into its build folder)
  bool Soak = false;
  double Minutes = 1;
  unsigned Seed = 1;
};

const char kUsage[] =
    "Usage: slotwatch-bench [--blocks N] [--baseline-blocks N] [--line-seconds S]\n"
    "                       [--silent-seconds S] [--baseline-line-seconds S]\n"
    "                       [--change-every N] [--json FILE] [--quick]\n"
    "                       [--monitor PROGRAM] [--unit PROGRAM] [--trace PROGRAM]\n"
    "       slotwatch-bench --soak [--minutes N] [--seed N]\n"
    "Runs the monitor offscreen on a pseudo-terminal and prints turnaround, throughput, CPU,\n"
    "memory and start-up figures beside a minimal blocking loop, then slotwatch-trace's CPU at\n"
    "line rate beside the monitor's. One channel's code changes every N replies (100; 0:\n"
    "never); one more run at line rate changes every code of every reply. --quick runs a short\n"
    "smoke test. --soak runs it against slotwatch-unit with faults for N minutes.\n";

// Reads the arguments from left to right, a later one overriding an earlier one. An empty result
// makes main print the usage and return 2.
std::optional<TOptions> ParseOptions(int argc, char** argv)
{
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    // Sets five fields at once, so its place matters: "--quick --blocks 50000" runs 50000 blocks,
    // while "--blocks 50000 --quick" runs 12000.
    if (arg == "--quick") {
      options.Blocks = 12'000;
      options.BaselineBlocks = 5'000;
      options.LineSeconds = 3;
      options.SilentSeconds = 3;
      options.BaselineLineSeconds = 2;
    } else if (arg == "--soak") {
      options.Soak = true;
    } else if (!hasValue) {
      // Everything tested below takes a value, so an option without one must be tested above this
      // branch. An unknown word at the end of the line leaves here too.
      return std::nullopt;
    } else if (arg == "--blocks") {
      // The increment consumes the value, so the loop goes on at the next option. The branch above
      // has made sure that argv[i + 1] exists.
      options.Blocks = std::stoul(argv[++i]);
    } else if (arg == "--baseline-blocks") {
      options.BaselineBlocks = std::stoul(argv[++i]);
    } else if (arg == "--line-seconds") {
      options.LineSeconds = std::stod(argv[++i]);
    } else if (arg == "--silent-seconds") {
      options.SilentSeconds = std::stod(argv[++i]);
    } else if (arg == "--baseline-line-seconds") {
      options.BaselineLineSeconds = std::stod(argv[++i]);
    } else if (arg == "--change-every") {
      options.RepliesPerChange = std::stoul(argv[++i]);
    } else if (arg == "--json") {
      options.Json = argv[++i];
    } else if (arg == "--monitor") {
      options.Monitor = argv[++i];
    } else if (arg == "--unit") {
      options.Unit = argv[++i];
    } else if (arg == "--trace") {
      options.Trace = argv[++i];
    } else if (arg == "--minutes") {
      options.Minutes = std::stod(argv[++i]);
    } else if (arg == "--seed") {
      options.Seed = static_cast<unsigned>(std::stoul(argv[++i]));
    } else {
      return std::nullopt;
    }
  }
  // The RSS reading at block MemoryEarly needs a longer run than that. A turnaround runs from one
  // reply to the next request, so n blocks give n - 1 samples: a baseline of one block would have
  // none, and its median of 0 would be the divisor of the turnaround ratio.
  if (options.Blocks <= options.MemoryEarly || options.BaselineBlocks < 2)
    return std::nullopt;
  return options;
}

double Microseconds(std::chrono::nanoseconds duration)
{
  return static_cast<double>(duration.count()) / 1000.0;
}

double Milliseconds(std::chrono::nanoseconds duration)
{
  return static_cast<double>(duration.count()) / 1e6;
}

double Seconds(std::chrono::nanoseconds duration)
{
  return static_cast<double>(duration.count()) / 1e9;
}

// Stays all zero when there were no samples, as in a run where no reply was followed by a request.
struct TSpread {
  double MedianUs = 0;
  double P99Us = 0;
  double MaxUs = 0;
};

// Takes its own copy of the samples, since sorting would otherwise lose the caller's order of
// arrival.
TSpread Spread(std::vector<std::chrono::nanoseconds> samples)
{
  if (samples.empty())
    return {};
  std::sort(samples.begin(), samples.end());
  // Nearest rank: the smallest sample that at least the given share of all samples does not
  // exceed. With 11999 samples the median is rank ceil(5999.5) = 6000, at index 5999, and p99 is
  // rank ceil(11879.01) = 11880. The result is always a measured value, never an average of two.
  const auto at = [&](double share) {
    const auto rank =
        static_cast<std::size_t>(std::ceil(share * static_cast<double>(samples.size())));
    // Ranks count from 1 and indexes from 0. The clamp keeps the rank within 1 to size, whatever
    // the rounding of the product gives.
    return Microseconds(samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1]);
  };
  return {at(0.5), at(0.99), Microseconds(samples.back())};
}

// One line of the table and one entry of the JSON file.
struct TFigure {
  // The name of the entry in the JSON object, so it must be unique in the list. Labels may repeat,
  // as "  ratio to the baseline" does.
  std::string Key;
  std::string Label;
  double Value;
  std::string Unit;
  std::string Baseline; // the baseline's figure beside it, if any
  // Text for the reader only; nothing parses it. Met is computed separately, so a changed limit
  // has to be changed in both.
  std::string Target;
  // Three states: met, missed, or unset for a figure that is only reported and cannot fail the
  // benchmark.
  std::optional<bool> Met;
};

std::string Format(double value, int decimals)
{
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(decimals);
  text << value;
  return text.str();
}

// Escapes quotes and backslashes alone, so the text passed in must not hold control characters.
std::string JsonString(const std::string& text)
{
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// The system's load average over the last minute: the benchmark shares the machine.
std::string Load()
{
  std::ifstream loadavg("/proc/loadavg");
  // Stays 0 when the file cannot be read, and the text is then "0.00".
  double load = 0;
  // The file begins with the average over one minute; the longer averages after it are left
  // unread.
  loadavg >> load;
  return Format(load, 2);
}

std::string Machine()
{
  // Zeroed first, so the names are empty strings if uname fails.
  utsname names{};
  uname(&names);
  return std::string(names.sysname) + " " + names.release + ", " +
         std::to_string(std::thread::hardware_concurrency()) + " CPUs, load at the start " + Load();
}

void Print(const std::vector<TFigure>& figures, const std::string& machine)
{
  std::printf("Slotwatch benchmark: %s\n\n", machine.c_str());
  std::printf("%-36s %14s %12s  %-22s %s\n", "measure", "monitor", "baseline", "target", "");
  for (const TFigure& figure : figures) {
    // Fewer decimals for larger values keep the column narrow: 1500 prints as "1500", 42.37 as
    // "42.4" and 0.512 as "0.51". Anything below 10, negative growth and exit codes included, gets
    // two, so an exit code of 0 shows as "0.00".
    const int decimals = figure.Value >= 1000 ? 0 : figure.Value >= 10 ? 1 : 2;
    const std::string value = Format(figure.Value, decimals) + " " + figure.Unit;
    const char* verdict = !figure.Met ? "" : *figure.Met ? "met" : "MISSED";
    std::printf("%-36s %14s %12s  %-22s %s\n", figure.Label.c_str(), value.c_str(),
                figure.Baseline.c_str(), figure.Target.c_str(), verdict);
  }
}

// Writes the figures in list order. The baseline column is left out, and target and met appear
// only where the figure has them.
void WriteJson(const std::string& path, const std::vector<TFigure>& figures,
               const std::string& machine)
{
  std::ofstream out(path);
  out << "{\n  \"machine\": " << JsonString(machine) << ",\n  \"figures\": {\n";
  for (std::size_t i = 0; i < figures.size(); ++i) {
    const TFigure& figure = figures[i];
    out << "    " << JsonString(figure.Key) << ": {\"value\": " << figure.Value
        << ", \"unit\": " << JsonString(figure.Unit);
    if (!figure.Target.empty())
      out << ", \"target\": " << JsonString(figure.Target);
    if (figure.Met)
      out << ", \"met\": " << (*figure.Met ? "true" : "false");
    // JSON allows no comma after the last entry.
    out << "}" << (i + 1 < figures.size() ? "," : "") << "\n";
  }
  out << "  }\n}\n";
}

// Returns false so that RunBenchmark can report and leave in one statement; main turns that into
// exit code 1.
bool Fail(const std::string& message)
{
  std::cerr << "slotwatch-bench: " << message << std::endl;
  return false;
}

// Exchange reads a duration of zero as no time limit, so a run without a block count needs seconds
// above zero.
std::chrono::nanoseconds Nanoseconds(double seconds)
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(seconds));
}

// Four requests, one per block offset, make a cycle: 2400 requests in 30 s are 2400 / 4 / 30 = 20
// cycles/s.
double CyclesPerSecond(const TExchangeResult& result)
{
  return static_cast<double>(result.Requests) / 4.0 / Seconds(result.Elapsed);
}

double BlocksPerSecond(const TExchangeResult& result)
{
  return static_cast<double>(result.Requests) / Seconds(result.Elapsed);
}

// CPU used meanwhile, as a share of one core in per cent.
double CpuShare(std::chrono::nanoseconds cpu, const TExchangeResult& result)
{
  // 0.3 s of CPU time in a run of 30 s is 1 %.
  return 100.0 * Seconds(cpu) / Seconds(result.Elapsed);
}

// Runs in stages that do not overlap: the baseline loops, then one monitor process through five
// runs on one line, then the trace on another line. A failed stage returns at once, without table
// or JSON; a missed target still prints everything and returns false at the end.
bool RunBenchmark(const TOptions& options)
{
  // Taken before any run, so that the load in it is that of the machine without the benchmark's
  // own work.
  const std::string machine = Machine();

  std::cerr << "baseline: " << options.BaselineBlocks << " blocks at full speed, "
            << options.BaselineLineSeconds << " s at line speed twice\n";
  const TExchangeResult baseline =
      Bench::Baseline(TPacing::FullSpeed, {options.BaselineBlocks, {}});
  const TExchangeResult baselineWhole =
      Bench::Baseline(TPacing::LineWholeReply, {0, Nanoseconds(options.BaselineLineSeconds)});
  const TExchangeResult baselineBytes =
      Bench::Baseline(TPacing::LineByteByByte, {0, Nanoseconds(options.BaselineLineSeconds)});
  // The ratios below divide by these runs, so one failed read or request out of order ends the
  // benchmark instead of distorting every comparison.
  for (const TExchangeResult* run : {&baseline, &baselineWhole, &baselineBytes}) {
    if (run->LineFailed || run->BadRequests != 0)
      return Fail("the baseline loop failed after " + std::to_string(run->Requests) +
                  " requests, " + std::to_string(run->BadRequests) + " of them out of the cycle");
  }
  const TSpread base = Spread(baseline.Turnarounds);

  // Declared before the monitor, so it is destroyed after it and the line outlives the process
  // that has it open.
  TestSupport::TPseudoTerminal pty;
  Harness::TMonitorProcess monitor(options.Monitor, pty.SlavePath());
  const std::optional<TClock::time_point> shown = monitor.WaitForWindow(TClock::now() + 30s);
  if (!shown)
    return Fail("the monitor's window was not shown");

  std::cerr << "monitor: " << options.Blocks << " blocks at full speed\n";
  long rssEarly = -1;
  // Set after the first block, which leaves the CPU time of starting up and showing the window out
  // of the cost per block.
  std::chrono::nanoseconds fullCpuBefore{0};
  const TExchangeResult full =
      Bench::Exchange(pty, TPacing::FullSpeed, {options.Blocks, {}, options.RepliesPerChange},
                      [&](std::size_t blocks) {
                        // Exchange notes the time of the reply before it calls this, so whatever
                        // is done here can lengthen the next turnaround. Hence just two blocks of
                        // the run take a reading.
                        if (blocks == 1)
                          fullCpuBefore = monitor.CpuTime();
                        if (blocks == options.MemoryEarly)
                          rssEarly = monitor.RssKiB();
                      });
  const auto fullCpu = monitor.CpuTime() - fullCpuBefore;
  // This run has no time limit, so it ends either at the block count or by a failure of the line.
  if (full.LineFailed || full.Requests < options.Blocks)
    return Fail("the monitor stopped asking at full speed after " + std::to_string(full.Requests) +
                " requests");
  // Read before the paced runs, so that the growth covers the blocks of the full-speed run alone.
  const long rssLate = monitor.RssKiB();
  const TSpread fast = Spread(full.Turnarounds);

  // Runs the same monitor process on for a set time and reads its CPU time right before and after,
  // so cpu and the result's Elapsed span the same interval. A run may begin in the middle of a
  // cycle, which Exchange allows for its first request.
  const auto timed = [&](TPacing pacing, double seconds, std::chrono::nanoseconds& cpu,
                         bool everyCodeChanges = false) {
    const auto before = monitor.CpuTime();
    TExchangeResult result = Bench::Exchange(
        pty, pacing, {0, Nanoseconds(seconds), options.RepliesPerChange, everyCodeChanges});
    cpu = monitor.CpuTime() - before;
    return result;
  };
  std::cerr << "monitor: " << options.LineSeconds << " s at line speed, whole replies\n";
  std::chrono::nanoseconds wholeCpu{0};
  const TExchangeResult whole = timed(TPacing::LineWholeReply, options.LineSeconds, wholeCpu);
  std::cerr << "monitor: " << options.LineSeconds << " s at line speed, byte by byte\n";
  std::chrono::nanoseconds bytesCpu{0};
  const TExchangeResult bytes = timed(TPacing::LineByteByByte, options.LineSeconds, bytesCpu);
  std::cerr << "monitor: " << options.LineSeconds
            << " s at line speed, whole replies, every code changing\n";
  std::chrono::nanoseconds changingCpu{0};
  // Flips a signalling bit of all 16 timeslots in every reply, the opposite of the other runs,
  // where most replies repeat known codes.
  const TExchangeResult changing =
      timed(TPacing::LineWholeReply, options.LineSeconds, changingCpu, true);
  std::cerr << "monitor: " << options.SilentSeconds << " s with a silent unit\n";
  std::chrono::nanoseconds silentCpu{0};
  // Nothing is answered here, so each further request comes from the monitor's watchdog, and
  // Exchange expects it to start again at block 0.
  const TExchangeResult silent = timed(TPacing::Silent, options.SilentSeconds, silentCpu);
  if (whole.LineFailed || bytes.LineFailed || changing.LineFailed)
    return Fail("the monitor stopped asking at line speed");
  // Exchange reports a failure when no request comes within its patience of five seconds. A wait
  // cut short by the end of the run does not count as one.
  if (silent.LineFailed)
    return Fail("the monitor's watchdog did not ask again while the unit was silent");
  // Has to be read while the process still runs. It covers all five runs, the silent one included.
  const long rssPeak = monitor.PeakRssKiB();
  const int exitCode = monitor.Stop(10s);

  // The trace on a line of its own, paced alike; the monitor's figures go in the baseline column.
  TestSupport::TPseudoTerminal tracePty;
  // Holds the trace's stderr. Declared before the process, so it is removed after the process
  // object is gone.
  TestSupport::TTempDir traceDir;
  // exec: the shell becomes the trace, so its pid is the trace's; the log goes nowhere.
  TestSupport::TChildProcess trace(
      "/bin/sh",
      {"-c", "exec \"$0\" \"$@\" >/dev/null", options.Trace, "--device", tracePty.SlavePath()},
      traceDir.Path() / "trace.err");
  // The counterpart of timed for the trace, always for LineSeconds, so that its CPU shares can
  // stand beside the monitor's.
  const auto traced = [&](TPacing pacing, std::chrono::nanoseconds& cpu) {
    const auto before = Harness::CpuTimeOf(trace.Pid());
    TExchangeResult result = Bench::Exchange(
        tracePty, pacing, {0, Nanoseconds(options.LineSeconds), options.RepliesPerChange});
    cpu = Harness::CpuTimeOf(trace.Pid()) - before;
    return result;
  };
  std::cerr << "trace: " << options.LineSeconds << " s at line speed, whole replies\n";
  std::chrono::nanoseconds traceWholeCpu{0};
  const TExchangeResult traceWhole = traced(TPacing::LineWholeReply, traceWholeCpu);
  std::cerr << "trace: " << options.LineSeconds << " s at line speed, byte by byte\n";
  std::chrono::nanoseconds traceBytesCpu{0};
  const TExchangeResult traceBytes = traced(TPacing::LineByteByByte, traceBytesCpu);
  // The kernel's peak resident size, read before the signal because the entry in /proc goes away
  // with the process.
  const long traceRssPeak = Harness::StatusKiBOf(trace.Pid(), "VmHWM:");
  trace.Signal(SIGTERM);
  const int traceExit = trace.Exit();
  // Checked after the signal and the wait, so the trace has ended before a failure returns.
  if (traceWhole.LineFailed || traceBytes.LineFailed)
    return Fail("the trace stopped asking at line speed");

  // Medians rather than means, so a few samples delayed by other work on the machine hardly move
  // it. A monitor at 30 us beside a loop at 12 us gives 2.5, within the limit of 3.
  const double ratio = fast.MedianUs / base.MedianUs;
  const double wholeShare = 100.0 * CyclesPerSecond(whole) / kLineCyclesPerSecond;
  const double bytesShare = 100.0 * CyclesPerSecond(bytes) / kLineCyclesPerSecond;
  const double wholeCpuShare = CpuShare(wholeCpu, whole);
  const double bytesCpuShare = CpuShare(bytesCpu, bytes);
  const double changingCpuShare = CpuShare(changingCpu, changing);
  // Also the divisor for the run with every code changing, which is paced in whole replies too.
  const double loopWholeCpuShare = CpuShare(baselineWhole.LoopCpu, baselineWhole);
  const double loopBytesCpuShare = CpuShare(baselineBytes.LoopCpu, baselineBytes);
  const double wholeCyclesRatio = CyclesPerSecond(whole) / CyclesPerSecond(baselineWhole);
  const double bytesCyclesRatio = CyclesPerSecond(bytes) / CyclesPerSecond(baselineBytes);
  const double silentCpuShare = CpuShare(silentCpu, silent);
  // One request out of order in any of the monitor's runs is enough to miss the target of 0.
  const std::size_t badRequests = full.BadRequests + whole.BadRequests + bytes.BadRequests +
                                  changing.BadRequests + silent.BadRequests;
  // Negative if the monitor gave memory back meanwhile, which meets the target as well.
  const long growth = rssLate - rssEarly;
  const auto cycles = [](const TExchangeResult& run) { return Format(CyclesPerSecond(run), 2); };

  // The order here is that of the table and the JSON, and a label indented by two spaces belongs
  // to the row above it. An empty last element leaves Met unset. FirstRequest can be dereferenced
  // because the check after the full-speed run lets only runs with all their requests through.
  const std::vector<TFigure> figures = {
      {"turnaround_median_us", "turnaround, median", fast.MedianUs, "us", Format(base.MedianUs, 1),
       "<= 3x baseline", ratio <= 3.0},
      {"turnaround_ratio", "  ratio to the baseline's median", ratio, "x", "1", "<= 3",
       ratio <= 3.0},
      {"turnaround_p99_us", "turnaround, p99", fast.P99Us, "us", Format(base.P99Us, 1), "< 500 us",
       fast.P99Us < 500.0},
      {"turnaround_max_us", "turnaround, max", fast.MaxUs, "us", Format(base.MaxUs, 1), "", {}},
      {"turnaround_blocks", "  blocks timed", static_cast<double>(full.Turnarounds.size()), "",
       std::to_string(baseline.Turnarounds.size()), ">= 10000", full.Turnarounds.size() >= 10'000},
      {"throughput_blocks_per_s",
       "throughput at full speed",
       BlocksPerSecond(full),
       "blocks/s",
       Format(BlocksPerSecond(baseline), 0),
       "",
       {}},
      {"cpu_per_block_full_speed_us",
       "  CPU per block at full speed",
       Microseconds(fullCpu) / static_cast<double>(full.Requests),
       "us",
       "",
       "",
       {}},
      {"line_cycles_per_s", "cycles/s at 9600 baud, whole replies", CyclesPerSecond(whole), "/s",
       cycles(baselineWhole), ">= 19.8 (99 % of 20)", wholeShare >= 99.0},
      {"line_share_of_limit_pct", "  share of the line's limit", wholeShare, "%",
       Format(100.0 * CyclesPerSecond(baselineWhole) / kLineCyclesPerSecond, 1), ">= 99 %",
       wholeShare >= 99.0},
      {"line_cycles_ratio", "  ratio to the baseline", wholeCyclesRatio, "x", "1",
       kNoLowerThanBaseline, wholeCyclesRatio >= kCyclesRatioNoise},
      {"line_turnaround_median_us",
       "  turnaround, median",
       Spread(whole.Turnarounds).MedianUs,
       "us",
       Format(Spread(baselineWhole.Turnarounds).MedianUs, 1),
       "",
       {}},
      {"line_bench_lateness_median_us",
       "  lateness of the played unit, median",
       Spread(whole.Lateness).MedianUs,
       "us",
       Format(Spread(baselineWhole.Lateness).MedianUs, 1),
       "",
       {}},
      {"line_bytes_cycles_per_s",
       "cycles/s at 9600 baud, byte by byte",
       CyclesPerSecond(bytes),
       "/s",
       cycles(baselineBytes),
       "",
       {}},
      {"line_bytes_share_of_limit_pct",
       "  share of the line's limit",
       bytesShare,
       "%",
       Format(100.0 * CyclesPerSecond(baselineBytes) / kLineCyclesPerSecond, 1),
       "",
       {}},
      {"line_bytes_cycles_ratio", "  ratio to the baseline", bytesCyclesRatio, "x", "1",
       kNoLowerThanBaseline, bytesCyclesRatio >= kCyclesRatioNoise},
      {"line_bytes_turnaround_median_us",
       "  turnaround, median",
       Spread(bytes.Turnarounds).MedianUs,
       "us",
       Format(Spread(baselineBytes.Turnarounds).MedianUs, 1),
       "",
       {}},
      {"cpu_line_rate_pct", "CPU at line rate, whole replies", wholeCpuShare, "%",
       Format(loopWholeCpuShare, 2), "< 1 % of a core", wholeCpuShare < 1.0},
      {"cpu_line_rate_ratio",
       "  ratio to the baseline",
       wholeCpuShare / loopWholeCpuShare,
       "x",
       "1",
       "",
       {}},
      {"cpu_line_rate_bytes_pct", "CPU at line rate, byte by byte", bytesCpuShare, "%",
       Format(loopBytesCpuShare, 2), "< 2.5 % of a core", bytesCpuShare < 2.5},
      {"cpu_line_rate_bytes_ratio",
       "  ratio to the baseline",
       bytesCpuShare / loopBytesCpuShare,
       "x",
       "1",
       "",
       {}},
      {"cpu_line_rate_changing_pct", "CPU at line rate, every code changing", changingCpuShare, "%",
       Format(loopWholeCpuShare, 2), "< 1 % of a core", changingCpuShare < 1.0},
      {"cpu_line_rate_changing_ratio",
       "  ratio to the baseline",
       changingCpuShare / loopWholeCpuShare,
       "x",
       "1",
       "",
       {}},
      {"cpu_silent_pct", "CPU with a silent unit", silentCpuShare, "%", "", "< 0.1 % of a core",
       silentCpuShare < 0.1},
      {"watchdog_requests_silent",
       "  requests while silent",
       static_cast<double>(silent.Requests),
       "",
       "",
       "",
       {}},
      {"trace_cpu_line_rate_pct",
       "trace: CPU at line rate, whole",
       CpuShare(traceWholeCpu, traceWhole),
       "%",
       Format(wholeCpuShare, 2),
       "",
       {}},
      {"trace_cpu_line_rate_bytes_pct",
       "trace: CPU at line rate, bytes",
       CpuShare(traceBytesCpu, traceBytes),
       "%",
       Format(CpuShare(bytesCpu, bytes), 2),
       "",
       {}},
      {"trace_line_cycles_per_s",
       "trace: cycles/s at 9600, whole",
       CyclesPerSecond(traceWhole),
       "/s",
       cycles(whole),
       "",
       {}},
      {"trace_rss_peak_kib",
       "trace: peak RSS",
       static_cast<double>(traceRssPeak),
       "KiB",
       std::to_string(rssPeak),
       "",
       {}},
      {"trace_exit_code", "trace: exit code after SIGTERM", static_cast<double>(traceExit), "", "",
       "0", traceExit == 0},
      {"rss_after_early_kib",
       "RSS after " + std::to_string(options.MemoryEarly) + " blocks",
       static_cast<double>(rssEarly),
       "KiB",
       "",
       "",
       {}},
      {"rss_after_all_kib", "RSS after " + std::to_string(options.Blocks) + " blocks",
       static_cast<double>(rssLate), "KiB", "", "no growth", growth <= kRssToleranceKiB},
      {"rss_growth_kib", "  growth", static_cast<double>(growth), "KiB", "",
       "<= " + std::to_string(kRssToleranceKiB) + " KiB", growth <= kRssToleranceKiB},
      {"rss_peak_kib", "peak RSS", static_cast<double>(rssPeak), "KiB", "", "", {}},
      {"start_to_window_ms",
       "start to window shown",
       Milliseconds(*shown - monitor.Started()),
       "ms",
       "",
       "",
       {}},
      {"start_to_first_request_ms",
       "start to first request",
       Milliseconds(*full.FirstRequest - monitor.Started()),
       "ms",
       "",
       "watchdog: 1000-1500",
       {}},
      {"bad_requests", "requests out of the cycle", static_cast<double>(badRequests), "", "", "0",
       badRequests == 0},
      {"exit_code", "exit code after SIGTERM", static_cast<double>(exitCode), "", "", "0",
       exitCode == 0},
  };
  // The load at the end goes into the table alone; the JSON gets the machine text with the load at
  // the start.
  Print(figures, machine + ", load at the end " + Load());
  if (!options.Json.empty()) {
    WriteJson(options.Json, figures, machine);
    std::printf("\nJSON written to %s\n", options.Json.c_str());
  }
  // An unset Met compares unequal to false, so figures without a verdict pass. Testing for a true
  // value instead would fail the benchmark on every one of them.
  return std::none_of(figures.begin(), figures.end(),
                      [](const TFigure& figure) { return figure.Met == false; });
}

} // namespace

// Exit code 0 means that all targets were met, 1 that one was missed or a run failed, and 2 a
// wrong command line or an exception, such as a fork that failed. With --soak the code is the one
// RunSoak returns.
int main(int argc, char** argv)
{
  const std::optional<TOptions> options = ParseOptions(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    if (options->Soak)
      return Bench::RunSoak({options->Monitor, options->Unit, options->Minutes, options->Seed});
    return RunBenchmark(*options) ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "slotwatch-bench: " << error.what() << std::endl;
    return 2;
  }
}
