#include "Soak.h"

#include "ChildProcess.h"
#include "Harness.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

namespace Bench {

namespace {

using namespace std::chrono_literals;
using Harness::TClock;
using TMs = std::chrono::milliseconds;

// The watchdog fires on the third 500 ms tick without a byte: at most 1.5 s after the last one.
constexpr TMs kWatchdog{1500};
// A faulty reply takes up to 24 bytes and 7 gaps between pieces on the line, and the log's
// times are the simulator's, taken when it has read a whole request.
constexpr TMs kRecoveryBound = kWatchdog + TMs(300);
// A pause between requests longer than this means the cycle stood still.
constexpr TMs kStall{300};
constexpr long kRssToleranceKiB = 256;

enum class TOutcome { Clean, Dropped, Garbage, Stray, Silent, Busy };

struct TRequest {
  TMs At;
  TOutcome Outcome;
};

struct TLog {
  std::vector<TRequest> Requests;
  std::size_t NoiseLines = 0;
};

TLog ReadLog(const std::filesystem::path& path)
{
  static const std::regex kLine(
      R"((\d\d):(\d\d):(\d\d)\.(\d\d\d) (request EE 03 71 (00|08|10|18): (.*)|noise .*))");
  TLog log;
  std::ifstream in(path);
  std::string text;
  std::optional<TMs> previous;
  TMs wrap{0};
  while (std::getline(in, text)) {
    std::smatch match;
    if (!std::regex_match(text, match, kLine))
      continue;
    if (match[5].str().starts_with("noise")) {
      ++log.NoiseLines;
      continue;
    }
    TMs at = std::chrono::hours(std::stoi(match[1])) + std::chrono::minutes(std::stoi(match[2])) +
             std::chrono::seconds(std::stoi(match[3])) + TMs(std::stoi(match[4])) + wrap;
    if (previous && at < *previous) {
      wrap += std::chrono::hours(24);
      at += std::chrono::hours(24);
    }
    previous = at;
    const std::string outcome = match[7];
    TOutcome kind = TOutcome::Clean;
    if (outcome == "silent")
      kind = TOutcome::Silent;
    else if (outcome.find("dropped") != std::string::npos)
      kind = TOutcome::Dropped;
    else if (outcome.starts_with("garbage"))
      kind = TOutcome::Garbage;
    else if (outcome.starts_with("stray"))
      kind = TOutcome::Stray;
    else if (outcome.starts_with("line busy"))
      kind = TOutcome::Busy;
    log.Requests.push_back({at, kind});
  }
  return log;
}

std::size_t Count(const TLog& log, TOutcome outcome)
{
  return static_cast<std::size_t>(
      std::count_if(log.Requests.begin(), log.Requests.end(),
                    [&](const TRequest& r) { return r.Outcome == outcome; }));
}

} // namespace

int RunSoak(const TSoakOptions& options)
{
  const TestSupport::TTempDir folder;
  const std::filesystem::path link = folder.Path() / "com1";
  const std::filesystem::path logPath = folder.Path() / "unit.log";
  // Each fault on its own prime, so that they seldom fall on the same reply.
  // The simulator's standard error is the log of every request.
  TestSupport::TChildProcess unit(options.Unit,
                                  {"--link", link.string(), "--traffic", "--seed",
                                   std::to_string(options.Seed), "--drop-every", "97",
                                   "--garbage-every", "89", "--stray-every", "83", "--split", "3",
                                   "--silence-every", "20", "--silence-for", "2", "--verbose"},
                                  logPath);
  for (int i = 0; i < 500 && !std::filesystem::is_symlink(link); ++i)
    std::this_thread::sleep_for(10ms);

  Harness::TMonitorProcess monitor(options.Monitor, link.string());
  if (!monitor.WaitForWindow(TClock::now() + 30s)) {
    std::cerr << "slotwatch-bench: the monitor's window was not shown\n";
    return 1;
  }
  const auto length = std::chrono::duration_cast<TClock::duration>(
      std::chrono::duration<double, std::ratio<60>>(options.Minutes));
  const TClock::time_point start = TClock::now();
  // Memory is compared from a quarter of the run on, once start-up allocations are done.
  const TClock::time_point warm = start + length / 4;
  long rssWarm = -1;
  while (TClock::now() < start + length && monitor.Running()) {
    std::this_thread::sleep_for(200ms);
    if (rssWarm < 0 && TClock::now() >= warm)
      rssWarm = monitor.RssKiB();
  }
  if (!monitor.Running()) {
    std::cerr << "slotwatch-bench: the monitor ended during the soak\n";
    return 1;
  }
  const long rssEnd = monitor.RssKiB();
  // The run may end in a silence or a fault; the link must be back within a watchdog period
  // of clean replies.
  std::optional<Harness::TWindowState> state;
  const TClock::time_point patience = TClock::now() + 2 * kRecoveryBound + 2s;
  do {
    state = monitor.QueryState(TClock::now() + 2s);
  } while (state && state->LinkColour != "#00ff00" && TClock::now() < patience);
  const int monitorExit = monitor.Stop(10s);
  unit.Signal(SIGTERM);
  const int unitExit = unit.Exit();

  const TLog log = ReadLog(logPath);
  TMs longest{0};
  std::size_t unexplained = 0;
  // A stray byte ahead of a paced reply completes a reply one byte early, and the byte left over
  // starts the next one: the replies may stay shifted for many requests, until two of them meet
  // in one arrival and the cycle stands. So a stall needs a fault since the last stall, not
  // right before it.
  bool faultSinceStall = false;
  for (std::size_t i = 1; i < log.Requests.size(); ++i) {
    faultSinceStall = faultSinceStall || log.Requests[i - 1].Outcome != TOutcome::Clean;
    const TMs gap = log.Requests[i].At - log.Requests[i - 1].At;
    longest = std::max(longest, gap);
    if (gap > kStall) {
      if (!faultSinceStall)
        ++unexplained;
      faultSinceStall = false;
    }
  }
  const std::size_t faults = log.Requests.size() - Count(log, TOutcome::Clean);

  std::printf("Slotwatch soak: %.1f min against slotwatch-unit --traffic, seed %u\n",
              options.Minutes, options.Seed);
  std::printf("  requests %zu: clean %zu, dropped %zu, garbage %zu, stray byte %zu, "
              "unanswered in silence %zu\n",
              log.Requests.size(), Count(log, TOutcome::Clean), Count(log, TOutcome::Dropped),
              Count(log, TOutcome::Garbage), Count(log, TOutcome::Stray),
              Count(log, TOutcome::Silent));
  std::printf("  longest pause between requests %lld ms (bound %lld ms)\n",
              static_cast<long long>(longest.count()),
              static_cast<long long>(kRecoveryBound.count()));
  std::printf("  pauses without a fault since the pause before %zu\n", unexplained);
  std::printf("  bytes from the monitor that were no request: %zu runs\n", log.NoiseLines);
  std::printf("  RSS %ld KiB at a quarter of the run, %ld KiB at the end\n", rssWarm, rssEnd);
  std::printf("  link at the end: %s, error boxes %d\n",
              state ? state->LinkText.c_str() : "(no answer)", state ? state->Boxes : -1);
  std::printf("  exit codes: monitor %d, simulator %d\n", monitorExit, unitExit);

  const bool passed = faults > 0 && longest <= kRecoveryBound && unexplained == 0 &&
                      log.NoiseLines == 0 && rssWarm > 0 && rssEnd - rssWarm <= kRssToleranceKiB &&
                      state && state->LinkColour == "#00ff00" && state->Boxes == 0 &&
                      monitorExit == 0 && unitExit == 0;
  std::printf("%s\n", passed ? "soak passed" : "SOAK FAILED");
  return passed ? 0 : 1;
}

} // namespace Bench
