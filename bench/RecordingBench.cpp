// slotwatch-recording-bench: a simulated busy day written as a recording without a serial line,
// then streamed back: the file's size, the time to write it, and the time and memory to read it.
// The simulated unit's traffic is sampled as the poll cycle would sample it: block k of each
// 50 ms cycle at cycle * 50 ms + k * 12.5 ms, and one poll count a minute.
#include "recording/Recording.h"
#include "unit/Traffic.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

// Times are whole microseconds in 64 bits: a day is 86,400,000,000, too many for 32. Four block
// times of 12,500 fill one cycle of 50,000.
constexpr std::int64_t kCycleUs = 50'000;
constexpr std::int64_t kBlockUs = 12'500;
constexpr std::int64_t kMinuteUs = 60'000'000;
constexpr std::int64_t kHourUs = 60 * kMinuteUs;
// Three times a day the unit falls silent for a few seconds; the poll cycle notices after 1.5 s.
constexpr std::int64_t kSilenceUs = 4'000'000;
constexpr std::int64_t kSilenceNoticedUs = 1'500'000;

struct TOptions {
  std::string File = "busy-day.rec";
  double Hours = 24;
  unsigned Seed = 1;
};

const char kUsage[] =
    "Usage: slotwatch-recording-bench [--hours H] [--seed N] [FILE]\n"
    "Writes H hours (24) of the simulated unit's traffic as a recording to FILE (busy-day.rec),\n"
    "replacing it, then reads it back and prints its size, the time to write it, and the time\n"
    "and memory to read it. The file is kept.\n";

// Empty on an unknown option, an option without its value, an empty argument or hours not above 0.
// If several files are named, the last one counts.
std::optional<TOptions> ParseOptions(int argc, char** argv)
{
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hours" && i + 1 < argc)
      options.Hours = std::stod(argv[++i]);
    else if (arg == "--seed" && i + 1 < argc)
      options.Seed = static_cast<unsigned>(std::stoul(argv[++i]));
    else if (!arg.empty() && arg[0] != '-')
      options.File = arg;
    else
      return std::nullopt;
  }
  if (options.Hours <= 0)
    return std::nullopt;
  return options;
}

double Seconds(TSteady::duration duration)
{
  return std::chrono::duration<double>(duration).count();
}

long RssKiB()
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Matches only at the start of a line; the 6 below is the length of "VmRSS:". The figure is in
    // KiB, or -1 when the line is not found.
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  }
  return -1;
}

struct TWritten {
  std::uint64_t Polled = 0;
  std::uint64_t Kept = 0;
  double Seconds = 0;
  std::uint64_t Size = 0;
};

// True for the first 4 s of every six-hour period but the first, so a 24-hour run is silent at 6,
// 12 and 18 h. At 6 h + 3.9 s it is true, at 6 h + 4 s false.
bool IsSilent(std::int64_t timeUs)
{
  const std::int64_t intoPeriod = timeUs % (6 * kHourUs);
  return timeUs >= 6 * kHourUs && intoPeriod < kSilenceUs;
}

// Runs through simulated time as fast as it can. Every time handed on is derived from base plus
// the simulated microseconds, so the clock is read only to time the whole run.
TWritten Write(const TOptions& options)
{
  TWritten written;
  const auto started = TSteady::now();
  const TSteady::time_point base = started;
  TTraffic traffic(options.Seed, base);
  const std::int64_t endUs = static_cast<std::int64_t>(options.Hours * kHourUs);
  Recording::TSessionHeader header{"bench", 1'797'328'800'000'000, "simulated", std::nullopt};
  {
    // The inner scope destroys the writer before the time is taken and the size is read, so
    // whatever it does on closing counts in both.
    Recording::TWriter writer(options.File, Recording::TOpenMode::Replace, header);
    std::uint64_t polledThisMinute = 0;
    std::int64_t nextMinuteUs = kMinuteUs;
    // Set once the loss has been written, not as soon as the unit falls silent: for the first 1.5
    // s of a silence it is still false.
    bool silent = false;
    for (std::int64_t cycleUs = 0; cycleUs < endUs; cycleUs += kCycleUs) {
      for (std::size_t k = 0; k < Protocol::kBlockOffsets.size(); ++k) {
        const std::int64_t timeUs = cycleUs + static_cast<std::int64_t>(k) * kBlockUs;
        // Comes before the silence check, so minutes are closed during a silence too. A block
        // exactly on the minute belongs to the next one. At four blocks a cycle a full minute
        // counts 1,200 * 4 = 4,800; one with a 4 s silence loses 80 cycles and counts 4,480. Steps
        // are far shorter than a minute, so a single if is enough.
        if (timeUs >= nextMinuteUs) {
          writer.AddPollCount({nextMinuteUs, polledThisMinute});
          polledThisMinute = 0;
          nextMinuteUs += kMinuteUs;
        }
        if (IsSilent(timeUs)) {
          // The first block at or after 1.5 s writes the one loss of this silence: cycle 30, as 30
          // * 50 ms = 1.5 s.
          if (!silent && timeUs % (6 * kHourUs) >= kSilenceNoticedUs) {
            writer.AddLinkEvent({timeUs, Recording::TLinkEvent::Lost, ""});
            silent = true;
          }
          // A block that falls in a silence is neither written nor counted as polled.
          continue;
        }
        // The return of the link is written before the first block after the silence; both carry
        // the same time, 4 s into the period.
        if (silent) {
          writer.AddLinkEvent({timeUs, Recording::TLinkEvent::Regained, ""});
          silent = false;
        }
        const std::uint8_t offset = Protocol::kBlockOffsets[k];
        const TSignalling& state = traffic.At(base + std::chrono::microseconds(timeUs));
        // Every polled block is handed over here. How many the file holds is found out later, by
        // counting them as they are read back.
        writer.AddBlock({timeUs, offset, BlockAt(state, offset)});
        ++written.Polled;
        ++polledThisMinute;
      }
      // The writer commits once a simulated second, as it would once a second live.
      writer.CommitIfDue(base + std::chrono::microseconds(cycleUs + kCycleUs));
    }
    // The loop stops short of endUs, so the last minute is still open. In a 24-hour run the loop
    // writes 1,439 counts and this is the 1,440th; other lengths may end on a shorter minute.
    writer.AddPollCount({endUs, polledThisMinute});
  }
  written.Seconds = Seconds(TSteady::now() - started);
  written.Size = std::filesystem::file_size(options.File);
  return written;
}

// Passes through a pipe as raw bytes, so it must stay plain numbers: a string or pointer would
// mean nothing in the parent.
struct TRead {
  double OpenSeconds = 0;
  double ReadSeconds = 0;
  std::uint64_t Entries = 0;
  std::uint64_t Blocks = 0;
  long RssOpenKiB = 0;
  long RssFirstHourKiB = 0;
  long RssEndKiB = 0;
  long PeakKiB = 0;
};

// In a child process, so that the writer's memory does not count.
std::optional<TRead> ReadInChild(const std::string& file)
{
  int ends[2];
  if (::pipe(ends) != 0)
    return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0)
    return std::nullopt;
  // The child leaves only by _exit, so text that main has printed but not yet flushed is not
  // written a second time.
  if (pid == 0) {
    ::close(ends[0]);
    TRead read;
    try {
      const auto started = TSteady::now();
      Recording::TReader reader(file);
      read.OpenSeconds = Seconds(TSteady::now() - started);
      read.RssOpenKiB = RssKiB();
      const auto reading = TSteady::now();
      reader.Read([&](const Recording::TEntry& entry) {
        ++read.Entries;
        if (const auto* block = std::get_if<Recording::TBlockEntry>(&entry)) {
          ++read.Blocks;
          // Sampled once, at the first block from 1 h on, with 0 standing for not yet taken. A
          // recording without such a block leaves it 0.
          if (read.RssFirstHourKiB == 0 && block->TimeUs >= kHourUs)
            read.RssFirstHourKiB = RssKiB();
        }
        return true;
      });
      read.ReadSeconds = Seconds(TSteady::now() - reading);
      read.RssEndKiB = RssKiB();
      rusage usage{};
      ::getrusage(RUSAGE_SELF, &usage);
      // Linux gives ru_maxrss in KiB, the same unit as the other memory figures.
      read.PeakKiB = usage.ru_maxrss;
    } catch (const std::exception& error) {
      // The exception cannot cross to the parent, so its text is printed here and the parent
      // learns of it by the exit status.
      std::fprintf(stderr, "%s\n", error.what());
      ::_exit(1);
    }
    const bool sent = ::write(ends[1], &read, sizeof read) == static_cast<ssize_t>(sizeof read);
    ::_exit(sent ? 0 : 1);
  }
  ::close(ends[1]);
  TRead read;
  // The parent has closed its own writing end, so if the child dies without writing, this read
  // returns 0 instead of waiting for ever. The child is reaped below in either case.
  const bool got = ::read(ends[0], &read, sizeof read) == static_cast<ssize_t>(sizeof read);
  ::close(ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  return read;
}

// The baseline: the same bytes read as a plain file.
double PlainReadSeconds(const std::string& file)
{
  const auto started = TSteady::now();
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  // The last piece is usually short: read then fails but gcount is above 0, so the loop goes round
  // once more. A file of 2.5 MiB takes reads of 1, 1 and 0.5 MiB and a last one of 0.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
  }
  return Seconds(TSteady::now() - started);
}

} // namespace

// Exit status 2 for bad usage, 1 when writing or reading fails, otherwise 0. The file size target
// is only printed and does not change the status.
int main(int argc, char** argv)
{
  const std::optional<TOptions> options = ParseOptions(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    std::printf("Writing %.1f h of simulated traffic to %s ...\n", options->Hours,
                options->File.c_str());
    const TWritten written = Write(*options);
    // Both readings come after the writing, and the plain one goes first, so the whole file has
    // been read once before the reader is timed.
    const double plain = PlainReadSeconds(options->File);
    const std::optional<TRead> read = ReadInChild(options->File);
    if (!read) {
      std::fprintf(stderr, "reading %s back failed\n", options->File.c_str());
      return 1;
    }
    const double mib = static_cast<double>(written.Size) / (1024.0 * 1024.0);
    std::printf("blocks polled          %12llu\n", static_cast<unsigned long long>(written.Polled));
    std::printf("blocks kept            %12llu  (%.2f %%)\n",
                static_cast<unsigned long long>(read->Blocks),
                100.0 * static_cast<double>(read->Blocks) / static_cast<double>(written.Polled));
    std::printf("entries read           %12llu\n", static_cast<unsigned long long>(read->Entries));
    // The size is in MiB but the target in MB: 100 MB is about 95.4 MiB.
    std::printf("file size              %12.1f MiB  (target < 100 MB)\n", mib);
    std::printf("write time             %12.2f s  (a commit per simulated second)\n",
                written.Seconds);
    std::printf("open and check         %12.3f s\n", read->OpenSeconds);
    std::printf("stream all entries     %12.2f s  (plain read of the file: %.3f s)\n",
                read->ReadSeconds, plain);
    std::printf("reader RSS after open  %12ld KiB\n", read->RssOpenKiB);
    std::printf("reader RSS after 1 h   %12ld KiB\n", read->RssFirstHourKiB);
    // Growth after the first hour shows whether memory rises with the length of the recording; the
    // sign is printed because it may also shrink.
    std::printf("reader RSS at the end  %12ld KiB  (%+ld KiB over the rest of the file)\n",
                read->RssEndKiB, read->RssEndKiB - read->RssFirstHourKiB);
    std::printf("reader peak RSS        %12ld KiB\n", read->PeakKiB);
    std::printf("kept in %s\n", options->File.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
