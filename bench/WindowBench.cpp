// slotwatch-bench-window FILE: the window on a recording (the benchmark's busy day): the time to
// show all of it with the calls table filled, against slotwatch-trace --replay of the same file
// in the same run (target: at most 1.5 times); the timeline's redraw at zooms from the day to a
// second (target: 99th percentile under 16 ms); the memory it takes (target: under 200 MB).
// --follow SECONDS also follows a recording that slotwatch-trace writes at line rate from
// slotwatch-unit --traffic, and reports the window's share of a core (target: under 2 %), and
// what one refresh costs when the followed recording is a day long: read on from its last entry
// against the whole file read again; then the window watching that port itself, polling and
// recording, against slotwatch-trace --record on a second unit alike during the same seconds
// (target: at most 1.5 times), with the share of its polling thread apart.
#include "history/History.h"
#include "recording/Recording.h"
#include "window/MainWindow.h"
#include "window/TimelineView.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QEventLoop>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kS = 1'000'000;

double Seconds(Clock::duration d)
{
  return std::chrono::duration<double>(d).count();
}

// The CPU seconds that a thread (a folder of /proc/PID/task) has run so far, as the scheduler
// counts them: of a process still running, over any stretch of time (a child's rusage counts only
// once it ended).
double RunSeconds(const std::filesystem::path& task)
{
  std::ifstream schedstat(task / "schedstat");
  double nanoseconds = 0;
  schedstat >> nanoseconds;
  return nanoseconds / 1e9;
}

// Of every thread of process pid.
double CpuSeconds(pid_t pid)
{
  double seconds = 0;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    seconds += RunSeconds(task.path());
  return seconds;
}

// Of this process's threads named name (the window's watch is "slotwatch-watch").
double ThreadCpuSeconds(const std::string& name)
{
  double seconds = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string taskName;
    std::getline(comm, taskName);
    if (taskName == name)
      seconds += RunSeconds(task.path());
  }
  return seconds;
}

// Runs the event loop for ms milliseconds.
void Run(int ms)
{
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

long StatusKiB(const char* field)
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0)
      return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

double Median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Percentile(std::vector<double> values, double p)
{
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

pid_t Spawn(const std::vector<std::string>& args)
{
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  return pid;
}

// slotwatch-trace --replay FILE with its log to /dev/null: wall seconds.
double TraceReplay(const std::string& file)
{
  const auto start = Clock::now();
  const pid_t pid = Spawn({SLOTWATCH_BENCH_TRACE, "--replay", file});
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "slotwatch-trace --replay failed\n");
    std::exit(1);
  }
  return Seconds(Clock::now() - start);
}

void Wait(TMainWindow& window)
{
  QEventLoop loop;
  QObject::connect(&window, &TMainWindow::Loaded, &loop, &QEventLoop::quit);
  QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
  loop.exec();
}

// From File ▸ Open to the whole recording drawn and the calls table filled: wall seconds.
double Open(const QString& file, std::size_t& calls)
{
  TMainWindow window(Trace::TDecodeOptions{}, QString());
  window.resize(1600, 1000);
  window.show();
  QApplication::processEvents();
  const auto start = Clock::now();
  window.OpenRecording(file);
  Wait(window);
  window.Timeline()->repaint();
  window.CallsTable()->repaint();
  const double seconds = Seconds(Clock::now() - start);
  calls = static_cast<std::size_t>(window.CallsTable()->model()->rowCount());
  return seconds;
}

} // namespace

int main(int argc, char** argv)
{
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: slotwatch-bench-window FILE [--follow SECONDS]\n");
    return 2;
  }
  const QString file = QString::fromLocal8Bit(argv[1]);
  int followSeconds = 0;
  if (argc >= 4 && std::strcmp(argv[2], "--follow") == 0)
    followSeconds = std::max(5, std::atoi(argv[3]));
  bool met = true;

  TraceReplay(file.toStdString()); // the file into the page cache
  std::vector<double> trace, window;
  std::size_t calls = 0;
  long firstPeak = 0;
  for (int run = 0; run < 3; ++run) {
    trace.push_back(TraceReplay(file.toStdString()));
    window.push_back(Open(file, calls));
    // What one window with the day open takes: after the first, before the others reuse the heap.
    if (run == 0)
      firstPeak = StatusKiB("VmHWM:");
  }
  const double ratio = Median(window) / Median(trace);
  std::printf("open the recording, median of 3   window %.2f s (%zu calls)   "
              "slotwatch-trace --replay %.2f s   ratio %.2f (target <= 1.5): %s\n",
              Median(window), calls, Median(trace), ratio, ratio <= 1.5 ? "met" : "missed");
  met = met && ratio <= 1.5;

  // Redraws at each zoom over random places of the recording, as panning makes them.
  TMainWindow shown(Trace::TDecodeOptions{}, QString());
  shown.resize(1600, 1000);
  shown.show();
  shown.OpenRecording(file);
  Wait(shown);
  TTimelineView* view = shown.Timeline();
  const std::int64_t end = shown.Shown()->EndUs;
  std::mt19937_64 random(20261215);
  std::printf("timeline, 1600 px, %zu channels   zoom: paint on the GUI thread p50 / p99 ms, "
              "drawing off it p50 / p99 ms\n",
              shown.Shown()->Timeline.Rows.size());
  double rendered = 0;
  QObject::connect(view, &TTimelineView::Rendered, [&rendered](double ms) { rendered = ms; });
  std::vector<double> paints, draws;
  for (const std::int64_t span : {end, 6 * 3600 * kS, 3600 * kS, 600 * kS, 60 * kS, 10 * kS, kS}) {
    std::vector<double> zoomPaints, zoomDraws;
    for (int i = 0; i < 40; ++i) {
      const std::int64_t from =
          span >= end ? 0 : std::uniform_int_distribution<std::int64_t>(0, end - span)(random);
      // The frame that the user sees at once: the last drawing moved to the new range.
      auto start = Clock::now();
      view->SetRange(from, from + span);
      view->repaint();
      zoomPaints.push_back(Seconds(Clock::now() - start) * 1000);
      // Then the drawing of the range arrives, and the frame that shows it.
      while (view->Rendering())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
      zoomDraws.push_back(rendered);
      start = Clock::now();
      view->repaint();
      zoomPaints.push_back(Seconds(Clock::now() - start) * 1000);
    }
    paints.insert(paints.end(), zoomPaints.begin(), zoomPaints.end());
    draws.insert(draws.end(), zoomDraws.begin(), zoomDraws.end());
    std::printf("  %8.0f s   %6.1f / %6.1f   %7.1f / %7.1f\n", span / 1e6,
                Percentile(zoomPaints, 0.5), Percentile(zoomPaints, 0.99),
                Percentile(zoomDraws, 0.5), Percentile(zoomDraws, 0.99));
  }
  const double p99 = Percentile(paints, 0.99);
  std::printf("timeline paint p99 over all zooms %.1f ms (target < 16 ms): %s; the drawing that "
              "follows it p99 %.0f ms\n",
              p99, p99 < 16 ? "met" : "missed", Percentile(draws, 0.99));
  met = met && p99 < 16;
  // 200 MB of 10^6 bytes.
  const bool small = firstPeak * 1024.0 < 200e6;
  std::printf("memory: peak RSS with the day open in one window %.0f MB (target < 200 MB): %s; "
              "over the whole run (opened four times) %.0f MB\n",
              firstPeak * 1024.0 / 1e6, small ? "met" : "missed",
              StatusKiB("VmHWM:") * 1024.0 / 1e6);
  met = met && small;

  if (followSeconds > 0) {
    // A day-long recording that a writer goes on with: a new session of a minute of polls.
    const auto grown = std::filesystem::temp_directory_path() /
                       ("slotwatch-bench-window-day-" + std::to_string(::getpid()) + ".rec");
    std::filesystem::copy_file(file.toStdString(), grown);
    Recording::TSessionHeader header;
    header.ProgramVersion = "bench";
    header.StartUnixUs = shown.Shown()->FirstStartUnixUs + end + 60 * kS;
    header.Device = "bench";
    double readOn = 0;
    {
      // The writer first, so that the window's first reading finds the file growing.
      Recording::TWriter writer(grown, Recording::TOpenMode::Append, header);
      writer.Commit();
      History::TFollower day(grown, Trace::TDecodeOptions{});
      day.ReadOn();
      for (std::int64_t us = 0; us < 60 * kS; us += 50'000)
        writer.AddBlock({us, Protocol::kBlockOffsets[0],
                         TBlock{static_cast<std::uint8_t>(us / kS), 0, 0, 0, 0, 0, 0, 0}});
      writer.Commit();
      const auto start = Clock::now();
      const History::TFollower::TRead read = day.ReadOn();
      readOn = Seconds(Clock::now() - start);
      if (!read.History || !read.Growing) {
        std::fprintf(stderr, "the day's new session was not read on\n");
        met = false;
      }
    }
    const auto wholeStart = Clock::now();
    History::Load(grown, Trace::TDecodeOptions{});
    const double whole = Seconds(Clock::now() - wholeStart);
    std::filesystem::remove(grown);
    std::printf("a followed day-long recording, one refresh after a minute more: read on %.3f s "
                "(the copy of the history shown among it), whole again %.2f s; refreshed every "
                "%.0f s at most\n",
                readOn, whole, std::max(1.0, readOn * 60));

    const auto dir = std::filesystem::temp_directory_path() /
                     ("slotwatch-bench-window-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string link = (dir / "unit").string();
    const std::string recording = (dir / "followed.rec").string();
    const pid_t unit = Spawn({SLOTWATCH_BENCH_UNIT, "--link", link, "--traffic"});
    for (int i = 0; i < 100 && !std::filesystem::exists(link); ++i)
      ::usleep(50'000);
    {
      const pid_t writer = Spawn({SLOTWATCH_BENCH_TRACE, "--device", link, "--record", recording});
      for (int i = 0; i < 100 && !std::filesystem::exists(recording); ++i)
        ::usleep(50'000);
      TMainWindow follower(Trace::TDecodeOptions{}, QString());
      follower.resize(1600, 1000);
      follower.show();
      follower.OpenRecording(QString::fromStdString(recording));
      Run(3000);
      const double cpu = CpuSeconds(::getpid());
      const auto start = Clock::now();
      Run(followSeconds * 1000);
      const double share = (CpuSeconds(::getpid()) - cpu) / Seconds(Clock::now() - start) * 100;
      ::kill(writer, SIGTERM);
      ::waitpid(writer, nullptr, 0);
      std::printf("following a recording written at line rate for %d s: %.2f %% of a core "
                  "(target < 2 %%): %s\n",
                  followSeconds, share, share < 2 ? "met" : "missed");
      met = met && share < 2;
    }

    // The window watching the port itself, polling and recording, against slotwatch-trace
    // --record on a second unit alike at the same time: the share of a core of one process
    // polling such a unit varies by half from one half-minute to the next on a shared machine,
    // so the two are measured over the same seconds.
    {
      const std::string besideLink = (dir / "unit-beside").string();
      const pid_t besideUnit = Spawn({SLOTWATCH_BENCH_UNIT, "--link", besideLink, "--traffic"});
      for (int i = 0; i < 100 && !std::filesystem::exists(besideLink); ++i)
        ::usleep(50'000);
      const pid_t tracer = Spawn({SLOTWATCH_BENCH_TRACE, "--device", besideLink, "--record",
                                  (dir / "beside.rec").string()});
      TMainWindow watcher(Trace::TDecodeOptions{}, QString());
      watcher.resize(1600, 1000);
      watcher.show();
      TPortRequest request;
      request.Device = QString::fromStdString(link);
      request.Record = QString::fromStdString((dir / "watched.rec").string());
      watcher.WatchPort(request);
      Run(3000);
      const double watchCpu = CpuSeconds(::getpid());
      const double pollCpu = ThreadCpuSeconds("slotwatch-watch");
      const double traceCpu = CpuSeconds(tracer);
      const auto watchStart = Clock::now();
      Run(followSeconds * 1000);
      const double elapsed = Seconds(Clock::now() - watchStart);
      const double watchShare = (CpuSeconds(::getpid()) - watchCpu) / elapsed * 100;
      const double pollShare = (ThreadCpuSeconds("slotwatch-watch") - pollCpu) / elapsed * 100;
      const double traceShare = (CpuSeconds(tracer) - traceCpu) / elapsed * 100;
      const double watchRatio = watchShare / traceShare;
      std::printf("watching the port at line rate for %d s, polling and recording in the window: "
                  "%.2f %% of a core (its polling thread %.2f %%, the rest of the window %.2f %%), "
                  "slotwatch-trace --record on a unit alike meanwhile %.2f %%: ratio %.2f "
                  "(target <= 1.5): %s\n",
                  followSeconds, watchShare, pollShare, watchShare - pollShare, traceShare,
                  watchRatio, watchRatio <= 1.5 ? "met" : "missed");
      met = met && watchRatio <= 1.5;
      if (!watcher.Watching() || !watcher.Shown()) {
        std::fprintf(stderr, "the window did not watch the port: %s\n",
                     watcher.Message().toLocal8Bit().constData());
        met = false;
      }
      for (const pid_t pid : {tracer, besideUnit}) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
    ::kill(unit, SIGTERM);
    ::waitpid(unit, nullptr, 0);
    std::filesystem::remove_all(dir);
  }
  return met ? 0 : 1;
}
