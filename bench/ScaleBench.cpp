// slotwatch-bench-scale: what recording every line of an exchange costs. N simulated units on
// pseudo-terminals, served by threads of the benchmark, each polled by a trace that records
// it; the traces' CPU time apart from the units', and each line's poll rate against the rate that
// one line alone reaches in the same run.
#include "ChildProcess.h"
#include "Harness.h"
#include "unit/Line.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <time.h>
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
  std::string Trace = SLOTWATCH_BENCH_TRACE;
  unsigned Lines = 32;
  double Seconds = 20;
  bool WholeReplies = true;
};

const char kUsage[] =
    "Usage: slotwatch-bench-scale [--lines N] [--seconds S] [--byte-by-byte]\n"
    "Records N simulated lines at once, each by its own slotwatch-trace, for S seconds (default\n"
    "32 lines, 20 s), between two runs of one line alone. The benchmark plays each line's unit\n"
    "itself, in a thread of its own; the units hand each reply over whole, as a UART FIFO or a\n"
    "USB adapter does, or with --byte-by-byte one byte at a time.\n"
    "Prints the traces' and the units' CPU time as a share of one core and each line's poll\n"
    "rate against the line alone; exit status 1 when a target is missed.\n";

// The simulated units of a run, served by this process, a thread a line: they take no process of
// their own from the CPUs that the traces measured need, and each still answers as soon as its
// line wakes it (one thread for every line holds each line up behind the others).
class TUnits {
public:
  TUnits(const TOptions& options, const fs::path& dir, unsigned lines)
      : FStop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
  {
    if (!FStop.Valid())
      throw std::runtime_error("cannot make the units' stop event");
    TUnitSettings settings;
    settings.WholeReplies = options.WholeReplies;
    // Nothing paces a trace's bytes on a pseudo-terminal but the unit itself.
    settings.PaceRequests = true;
    const TTime start = TClock::now();
    try {
      for (unsigned i = 0; i < lines; ++i) {
        FLines.push_back(std::make_unique<TLine>(Link(dir, i).string(), settings, start));
        TLine& line = *FLines.back();
        line.Thread = std::thread([this, &line] {
          try {
            Serve(line.Pty.MasterFd(), line.Unit, FStop.Get(), &line.Pty);
          } catch (const ELineError& error) {
            line.Failure = error.what();
          }
        });
      }
    } catch (...) {
      Stop();
      throw;
    }
  }

  ~TUnits() { Stop(); }
  TUnits(const TUnits&) = delete;
  TUnits& operator=(const TUnits&) = delete;

  static fs::path Link(const fs::path& dir, unsigned index)
  {
    return dir / ("line" + std::to_string(index));
  }

  // The serving threads' time on a CPU so far.
  std::chrono::nanoseconds Cpu()
  {
    std::chrono::nanoseconds total{0};
    for (const auto& line : FLines) {
      clockid_t clock;
      timespec used{};
      if (::pthread_getcpuclockid(line->Thread.native_handle(), &clock) == 0 &&
          ::clock_gettime(clock, &used) == 0)
        total += std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
    }
    return total;
  }

  // Each line's requests answered so far, in the order of the lines.
  std::vector<std::uint64_t> Answered() const
  {
    std::vector<std::uint64_t> answered;
    for (const auto& line : FLines)
      answered.push_back(line->Unit.Answered());
    return answered;
  }

  // Ends the serving; what made a unit stop early, if anything did.
  std::string Stop()
  {
    // The event stays readable until it is read, so it stops every thread.
    const std::uint64_t one = 1;
    const bool told = ::write(FStop.Get(), &one, sizeof one) == sizeof one;
    std::string failure = told ? "" : "cannot stop the units";
    for (const auto& line : FLines) {
      if (line->Thread.joinable())
        line->Thread.join();
      if (failure.empty())
        failure = line->Failure;
    }
    return failure;
  }

private:
  struct TLine {
    TLine(const std::string& link, const TUnitSettings& settings, TTime start)
        : Pty(link), Unit(settings, start, TLog{})
    {}
    TPtyLink Pty;
    TUnit Unit;
    std::string Failure;
    std::thread Thread;
  };

  TDescriptor FStop;
  std::vector<std::unique_ptr<TLine>> FLines;
};

// The trace that records one line; the shell execs it, so the pid is the trace's and its log
// goes nowhere.
std::unique_ptr<TestSupport::TChildProcess> StartTrace(const TOptions& options, const fs::path& dir,
                                                       unsigned index)
{
  const fs::path link = TUnits::Link(dir, index);
  return std::make_unique<TestSupport::TChildProcess>(
      "/bin/sh",
      std::vector<std::string>{"-c", "exec \"$0\" \"$@\" >/dev/null", options.Trace, "--device",
                               link.string(), "--record", link.string() + ".rec"},
      link.string() + ".err");
}

// From the trace's summary: "…, link lost 0 times, …"; -1 when it gave none.
long LinkLossesIn(const std::string& errors)
{
  const std::size_t lost = errors.find("link lost ");
  return lost == std::string::npos ? -1 : std::stol(errors.substr(lost + 10));
}

struct TLineFigures {
  double CyclesPerSecond = 0; // within the measured time
  long LinkLosses = -1;
};

struct TRun {
  std::vector<TLineFigures> Lines;
  double TraceCpuPct = 0; // of one core, all traces
  double UnitCpuPct = 0;  // of one core, all units
  std::string UnitFailure;
};

TRun Record(const TOptions& options, unsigned lines)
{
  TestSupport::TTempDir dir;
  TUnits units(options, dir.Path(), lines);
  std::vector<std::unique_ptr<TestSupport::TChildProcess>> traces;
  for (unsigned i = 0; i < lines; ++i)
    traces.push_back(StartTrace(options, dir.Path(), i));
  // The first second is start-up: the recordings' files, the first cycles.
  std::this_thread::sleep_for(1s);
  const auto tracesCpu = [&] {
    std::chrono::nanoseconds total{0};
    for (const auto& trace : traces)
      total += Harness::CpuTimeOf(trace->Pid());
    return total;
  };
  // The polls counted where they are answered, over the measured time alone: a trace's own
  // summary would count its start too, slow while the other traces are starting.
  const std::vector<std::uint64_t> answeredBefore = units.Answered();
  const auto tracesBefore = tracesCpu();
  const auto unitsBefore = units.Cpu();
  const TClock::time_point start = TClock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(options.Seconds));
  const double elapsed = std::chrono::duration<double>(TClock::now() - start).count();
  const std::vector<std::uint64_t> answeredAfter = units.Answered();
  TRun run;
  run.TraceCpuPct =
      100 * std::chrono::duration<double>(tracesCpu() - tracesBefore).count() / elapsed;
  run.UnitCpuPct = 100 * std::chrono::duration<double>(units.Cpu() - unitsBefore).count() / elapsed;
  for (const auto& trace : traces)
    trace->Signal(SIGINT);
  for (std::size_t i = 0; i < traces.size(); ++i) {
    traces[i]->Exit();
    const double blocks = static_cast<double>(answeredAfter[i] - answeredBefore[i]);
    run.Lines.push_back({blocks / 4 / elapsed, LinkLossesIn(traces[i]->Errors())});
  }
  run.UnitFailure = units.Stop();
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
      before.Lines.at(0).CyclesPerSecond >= after.Lines.at(0).CyclesPerSecond ? before : after;

  const double baseline = alone.Lines.at(0).CyclesPerSecond;
  std::vector<double> rates;
  long losses = 0;
  bool ended = true;
  for (const TLineFigures& line : all.Lines) {
    rates.push_back(line.CyclesPerSecond);
    losses += std::max(line.LinkLosses, 0L);
    ended = ended && line.LinkLosses >= 0;
  }
  std::sort(rates.begin(), rates.end());
  const double slowest = rates.front();
  const double median = rates[rates.size() / 2];
  const double slowestPct = baseline > 0 ? 100 * slowest / baseline : 0;
  const bool cpuMet = all.TraceCpuPct < kCpuTargetPct * options.Lines / 32.0;
  const bool rateMet = slowestPct >= kRateTargetPct;
  std::string unitFailure;
  for (const TRun* run : {&before, &all, &after})
    if (unitFailure.empty())
      unitFailure = run->UnitFailure;
  const bool linksMet = losses == 0 && ended && unitFailure.empty();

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
  if (!unitFailure.empty())
    std::cout << "  the units stopped early: " << unitFailure << "\n";
  return cpuMet && rateMet && linksMet ? 0 : 1;
}
