// slotwatch-bench-ship: what shipping a busy day to PostgreSQL costs against the trace's replay
// of the same file, in the same run. The day is the one slotwatch-recording-bench writes; the
// server is a local one of the benchmark's own, on a Unix socket. Targets: shipping the day takes
// no more than 5 times the replay; shipping it again, with nothing new, no more than the replay.
#include "PostgresServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs a program with its output to /dev/null and returns its wall-clock time in seconds.
double Run(const std::vector<std::string>& command)
{
  std::vector<char*> argv;
  std::vector<std::string> args = command;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", command.front().c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
  std::string hours = "24";
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--hours")
      hours = argv[i + 1];
    else if (name == "--runs")
      runs = std::max(1, std::atoi(argv[i + 1]));
  }
  try {
    TestSupport::TPostgresServer server;
    const TestSupport::TTempDir dir;
    const fs::path file = dir.Path() / "busy-day.rec";
    Run({SLOTWATCH_BENCH_RECORDING, "--hours", hours, file.string()});
    std::printf("recording of %s h of simulated traffic: %.1f MiB\n", hours.c_str(),
                fs::file_size(file) / (1024.0 * 1024.0));

    std::vector<double> replay, ship, again;
    Run({SLOTWATCH_BENCH_TRACE, "--replay", file.string()}); // the file into the page cache
    for (int run = 0; run < runs; ++run) {
      replay.push_back(Run({SLOTWATCH_BENCH_TRACE, "--replay", file.string()}));
      const std::string db = server.CreateDatabase("ship" + std::to_string(run));
      ship.push_back(Run({SLOTWATCH_BENCH_SHIP, "--db", db, "--site", "bench", file.string()}));
      again.push_back(Run({SLOTWATCH_BENCH_SHIP, "--db", db, "--site", "bench", file.string()}));
    }
    const double base = Median(replay);
    const bool shipMet = Median(ship) <= 5 * base;
    const bool againMet = Median(again) <= base;
    std::printf("median of %d runs, wall s\n", runs);
    std::printf("  slotwatch-trace --replay         %6.2f\n", base);
    std::printf("  slotwatch-ship, to a new database %6.2f  (%.1f x the replay; target 5 x: %s)\n",
                Median(ship), Median(ship) / base, shipMet ? "met" : "missed");
    std::printf("  slotwatch-ship again, nothing new %6.2f  (%.2f x the replay; target 1 x: %s)\n",
                Median(again), Median(again) / base, againMet ? "met" : "missed");
    return shipMet && againMet ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "slotwatch-bench-ship: %s\n", error.what());
    return 1;
  }
}
