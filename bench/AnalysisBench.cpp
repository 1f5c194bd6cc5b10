// What the R2 analysis costs a replay: a simulated busy day of the traffic model (no serial line)
// is written as a recording, then replayed by slotwatch-trace with --decode none and with
// --decode r2, in turns, several times. The target: the analysis adds no more than half again
// the time of the replay without it.
#include "recording/Recording.h"
#include "unit/Traffic.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kBlockUs = 12'500; // block k of each 50 ms poll cycle at k * 12.5 ms

void WriteDay(const fs::path& file, std::int64_t hours)
{
  Recording::TSessionHeader header;
  header.ProgramVersion = "bench";
  header.StartUnixUs = 1'781'510'400'000'000; // 2026-06-15 08:00 UTC
  header.Device = "simulated busy day";
  Recording::TWriter writer(file, Recording::TOpenMode::Replace, header);
  const TTime start{};
  TTraffic traffic(20261215, start);
  const std::int64_t endUs = hours * 3'600'000'000LL;
  std::uint64_t polled = 0;
  for (std::int64_t us = 0, k = 0; us < endUs; us += kBlockUs, ++k) {
    const std::uint8_t offset = Protocol::kBlockOffsets[k % 4];
    writer.AddBlock(
        {us, offset, BlockAt(traffic.At(start + std::chrono::microseconds(us)), offset)});
    ++polled;
    if (us % 60'000'000 == 0) {
      writer.AddPollCount({us, polled});
      polled = 0;
      writer.Commit();
    }
  }
  writer.Commit();
}

struct TTimes {
  double WallS = 0;
  double CpuS = 0;
};

// Runs the trace on the recording, its log to /dev/null, and measures it.
TTimes Replay(const fs::path& file, const char* decode)
{
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execl(SLOTWATCH_BENCH_TRACE, SLOTWATCH_BENCH_TRACE, "--replay", file.c_str(), "--decode",
            decode, static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "slotwatch-trace --replay --decode %s failed\n", decode);
    std::exit(1);
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return {wall, cpu};
}

double Median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
  std::int64_t hours = 24;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--hours")
      hours = std::max(1, std::atoi(argv[i + 1]));
    else if (name == "--runs")
      runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const char* keep = std::getenv("SLOTWATCH_BENCH_KEEP"); // a path: keep the recording there
  const fs::path file =
      keep ? fs::path(keep)
           : fs::temp_directory_path() /
                 ("slotwatch-analysis-bench-" + std::to_string(::getpid()) + ".slotwatch");
  const auto written = std::chrono::steady_clock::now();
  WriteDay(file, hours);
  std::printf("recording of %lld h of simulated traffic: %.1f MiB, written in %.1f s\n",
              static_cast<long long>(hours), fs::file_size(file) / (1024.0 * 1024.0),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - written).count());

  std::vector<double> wall[2], cpu[2];
  Replay(file, "none"); // the file into the page cache
  for (int run = 0; run < runs; ++run)
    for (int decode = 0; decode < 2; ++decode) {
      const TTimes times = Replay(file, decode ? "r2" : "none");
      wall[decode].push_back(times.WallS);
      cpu[decode].push_back(times.CpuS);
    }
  if (!keep) {
    fs::remove(file);
    for (const char* side : {"-wal", "-shm"})
      fs::remove(file.string() + side);
  }

  const double ratio = Median(cpu[1]) / Median(cpu[0]);
  std::printf("replay, median of %d    wall s   cpu s\n", runs);
  std::printf("  --decode none         %6.2f  %6.2f\n", Median(wall[0]), Median(cpu[0]));
  std::printf("  --decode r2           %6.2f  %6.2f\n", Median(wall[1]), Median(cpu[1]));
  std::printf("analysis adds %.0f %% of the CPU time (target at most 50 %%): %s\n",
              (ratio - 1) * 100, ratio <= 1.5 ? "met" : "missed");
  return ratio <= 1.5 ? 0 : 1;
}
