#include "Run.h"

#include "cli/Report.h"
#include "service/Metrics.h"
#include "session/LiveSession.h"
#include "trace/Engine.h"
#include "trace/Follow.h"
#include "trace/MainLoop.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace Trace {

namespace {

using namespace std::chrono_literals;

// How often the metrics file is rewritten.
constexpr auto kMetricsPeriod = 5s;

// Counts the calls that ended, blocking left out, for --stop-after-calls.
class TCallCounter : public Analysis::TSink {
public:
  void CallEnded(const Analysis::TCallRecord& call) override
  {
    if (call.Outcome != Analysis::TOutcome::Blocked)
      ++Calls;
  }
  std::uint64_t Calls = 0;
};

std::string Size(std::uint64_t bytes)
{
  char text[32];
  if (bytes < 10 * 1024)
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < 10 * 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  else
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
  return text;
}

// ", 12 replies discarded" for the summary; nothing when none were.
std::string Discarded(std::uint64_t replies)
{
  if (replies == 0)
    return {};
  return ", " + std::to_string(replies) + (replies == 1 ? " reply" : " replies") + " discarded";
}

std::string Duration(std::int64_t us)
{
  const long long seconds = us / 1'000'000;
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", seconds / 3600, seconds / 60 % 60,
                seconds % 60, static_cast<long long>(us / 1000 % 1000));
  return text;
}

// One line on standard error, kept in place on a terminal and redrawn at most four times a
// second; nothing at all when standard error is not a terminal.
class TStatusLine : public TLogSink {
public:
  // enabled: false when a screen holds the terminal.
  TStatusLine(TLogSink& next, bool outputOnTerminal, bool enabled)
      : FNext(next), FShown(enabled && ::isatty(STDERR_FILENO) == 1),
        FOutputOnTerminal(outputOnTerminal)
  {}

  bool Shown() const { return FShown; }

  void Draw(const std::string& text)
  {
    if (!FShown)
      return;
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    FDrawn = true;
  }

  void Clear()
  {
    if (!FDrawn)
      return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    FDrawn = false;
  }

  // A log line on the same terminal would run into the status line: clear it first.
  void Event(const TLogEvent& event) override
  {
    if (FOutputOnTerminal)
      Clear();
    FNext.Event(event);
  }
  void Finish() override { FNext.Finish(); }

private:
  TLogSink& FNext;
  const bool FShown;
  const bool FOutputOnTerminal;
  bool FDrawn = false;
};

// The trace's own views of the engine's log: filter, then the counts of what it shows (the
// status line and the summary count what the filter keeps), status line and format; without
// log, or with a screen in its place, the counts only.
struct TTraceViews {
  explicit TTraceViews(const TOutputOptions& options, bool log = true)
      : Format(options.Format, stdout),
        Status(Format, ::isatty(STDOUT_FILENO) == 1, options.Screen == nullptr),
        Filter(options.Filter, Shown)
  {
    Shown.Add(Counted);
    if (log && options.Screen == nullptr)
      Shown.Add(Status);
  }

  TFormatSink Format;
  TStatusLine Status;
  TEngineCounters Counted;
  TLogTee Shown;
  TFilter Filter;
};

// Opens the calls file; on failure says so and returns the exit status.
std::optional<int> OpenCallsFile(const std::string& program, const TDecodeOptions& options,
                                 std::unique_ptr<std::ofstream>& calls)
{
  try {
    calls = OpenCalls(options);
  } catch (const EOutputError& error) {
    CommandLine::ReportError(program, error.what());
    return kExitUsage;
  }
  return std::nullopt;
}

// Live, each line goes out as it happens; a replay writes in large pieces, as fast as it reads.
void UseLineBufferedOutput(bool live = true)
{
  std::setvbuf(stdout, nullptr, live ? _IOLBF : _IOFBF, live ? 0 : 1 << 16);
  // A reader that goes away shows as a failed write, which ends the program in order.
  std::signal(SIGPIPE, SIG_IGN);
}

// Reports the failure of writing the log and returns the exit status: a closed pipe is the
// reader's choice and ends the program normally.
int OutputFailed(const std::string& program, const EOutputError& error)
{
  if (error.Errno == EPIPE)
    return 0;
  CommandLine::ReportError(program, error.what());
  return kExitFailure;
}

// "; from 10:00:00.000 to 10:05:00.000": what the counts and the table cover, when a window does.
std::string Window(const TFilterSettings& filter)
{
  std::string text;
  if (filter.From)
    text += " from " + Time::BoundText(*filter.From);
  if (filter.To)
    text += " to " + Time::BoundText(*filter.To);
  return text.empty() ? text : ";" + text;
}

// counters: the changes and link losses that the log shows; window: what they cover.
void Summary(const std::string& program, const std::string& source, std::int64_t durationUs,
             const std::string& blocks, const std::string& window, const TEngineCounters& counters,
             const std::optional<std::filesystem::path>& recorded)
{
  std::string text = program + ": " + source + ", " + Duration(durationUs) + ", " + blocks +
                     window + ", changes: " + std::to_string(counters.Changes[0]) + " receive, " +
                     std::to_string(counters.Changes[1]) + " transmit, link lost " +
                     std::to_string(counters.LinkLosses) + " time" +
                     (counters.LinkLosses == 1 ? "" : "s");
  if (recorded) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(*recorded, error);
    text += ", recorded to " + recorded->string() + (error ? "" : " (" + Size(size) + ")");
  }
  std::cerr << text << std::endl;
}

// Hands the screen its input and its redraws in the main loop; a key that quits stops it.
void AttachScreen(TMainLoop& loop, TScreen& screen)
{
  for (const int fd : screen.Descriptors())
    loop.AddInput(fd, [&loop, &screen](TClock::time_point now) {
      screen.Input(now);
      if (screen.QuitAsked())
        loop.Stop();
    });
  loop.AddTimer([&screen] { return screen.NextDraw(); },
                [&screen](TClock::time_point now) { screen.Draw(now); });
}

// The screen is closed however the run ends, before anything more is written to the terminal.
class TScreenGuard {
public:
  explicit TScreenGuard(TScreen* screen) : FScreen(screen) {}
  ~TScreenGuard() { Close(); }
  TScreenGuard(const TScreenGuard&) = delete;
  TScreenGuard& operator=(const TScreenGuard&) = delete;
  void Close()
  {
    if (FScreen)
      FScreen->Close();
  }

private:
  TScreen* FScreen;
};

// Draws the screen and reads its keys from within a long reading, which the main loop does not
// see into; it looks at the clock once every thousand entries. False once a key asked to quit.
class TScreenPump {
public:
  explicit TScreenPump(TScreen* screen) : FScreen(screen) {}
  bool operator()()
  {
    if (FScreen == nullptr)
      return true;
    if (++FEntries % 1024 != 0)
      return !FScreen->QuitAsked();
    const TClock::time_point now = TClock::now();
    if (now >= FScreen->NextDraw())
      FScreen->Draw(now);
    std::vector<pollfd> fds;
    for (const int fd : FScreen->Descriptors())
      fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 0) > 0)
      FScreen->Input(now);
    return !FScreen->QuitAsked();
  }

private:
  TScreen* FScreen;
  unsigned FEntries = 0;
};

} // namespace

int RunLive(const std::string& program, const TLiveOptions& options)
{
  UseLineBufferedOutput();
  const TClock::time_point start = TClock::now();
  const TUnattendedOptions& unattended = options.Unattended;

  // A calls file that cannot be written is a wrong option: said before the port is taken.
  std::unique_ptr<std::ofstream> calls;
  if (const std::optional<int> status = OpenCallsFile(program, options.Output.Decode, calls))
    return *status;

  TMainLoop loop;
  TTraceViews views(options.Output);
  // What an unattended recorder has to say goes to standard error, one line each.
  TScreen* const screen = options.Output.Screen;
  const auto report = [&](const std::string& text) {
    if (screen) {
      screen->Message(text);
      return;
    }
    views.Status.Clear();
    CommandLine::ReportError(program, text);
  };

  Session::TLiveSession session({options.Device, "COM" + std::to_string(options.PortNumber),
                                 options.Port, unattended.WaitForPort},
                                options.Output.Decode, std::move(calls), report);
  TEngine& engine = session.Engine();
  if (const std::optional<std::string> missing = session.OpenPort()) {
    CommandLine::ReportError(program, *missing);
    return kExitFailure;
  }

  std::unique_ptr<Service::TRecordingRing> ring;
  if (options.Record) {
    try {
      if (unattended.Rotating()) {
        ring = std::make_unique<Service::TRecordingRing>(
            Service::TRotationOptions{options.Record->File, unattended.Rotate,
                                      unattended.RotateBytes, unattended.Keep},
            session.Header(), report);
        engine.SetWriter(&ring->Current());
      } else {
        session.Record(options.Record->File, options.Record->Mode);
      }
    } catch (const Recording::ERecordingError& error) {
      CommandLine::ReportError(program, error.what());
      return error.Fault == Recording::TFault::Io ? kExitFailure : kExitUsage;
    }
  }

  std::unique_ptr<Service::TMetrics> metrics;
  if (!unattended.MetricsFile.empty())
    metrics = std::make_unique<Service::TMetrics>(unattended.MetricsFile, options.Device, report);
  std::unique_ptr<Service::TAlertRunner> alerts;
  if (unattended.Alert)
    alerts = std::make_unique<Service::TAlertRunner>(*unattended.Alert, report);
  if (ring && alerts)
    ring->OnDiskFull([&alerts](const std::string& detail) {
      alerts->Raise(Service::DiskFullAlert(detail), TClock::now());
    });
  TCallCounter callCounter;

  // A full disk: the ring gives up its oldest files and records on in a new one; false when it
  // has none left to give up.
  const auto recordOn = [&](const Recording::ERecordingError& failure, TClock::time_point now) {
    return ring && failure.DiskFull &&
           ring->DiskFull((now - start) / 1us,
                          [&engine](Recording::TWriter* next, std::int64_t sessionUs) {
                            engine.SetWriter(next, sessionUs);
                          });
  };
  engine.ObserveLog(views.Filter);
  if (metrics) {
    engine.ObserveChanges(*metrics);
    engine.ObserveAnalysis(*metrics);
  }
  if (alerts)
    engine.ObserveLog(*alerts);
  if (unattended.StopAfterCalls)
    engine.ObserveAnalysis(callCounter);
  TScreenGuard screenGuard(screen);
  if (screen) {
    screen->Open(engine, options.Port
                             ? options.Device + " (COM" + std::to_string(*options.Port) + ")"
                             : options.Device);
    AttachScreen(loop, *screen);
  }

  // The status line, redrawn at most four times a second; the unattended recorder's own work
  // once a second, the metrics every few.
  const bool housekeeping = views.Status.Shown() || ring || alerts || metrics ||
                            unattended.StopAfter || unattended.StopAfterCalls;
  const auto housekeepingPeriod = views.Status.Shown() ? 250ms : 1000ms;
  TClock::time_point nextHousekeeping = start;
  TClock::time_point nextMetrics = start;
  const std::optional<TClock::time_point> stopAt =
      unattended.StopAfter ? std::optional(start + *unattended.StopAfter) : std::nullopt;

  const auto statusText = [&] {
    const TPoller& poller = engine.Poller();
    std::string text = program + ": " + options.Device + "  link " +
                       (session.WaitingForPort() ? "down, waiting for the port"
                        : session.LinkUp()       ? "up"
                                                 : "down") +
                       "  blocks " + std::to_string(poller.Blocks()) + "  changes " +
                       std::to_string(views.Counted.TotalChanges());
    if (const std::uint64_t discarded =
            poller.OutOfStep() + poller.WrongLength() + engine.Confirmer().Unplaced())
      text += "  discarded " + std::to_string(discarded);
    if (poller.AnswersWrongLength())
      text += " (replies of " + std::to_string(poller.LastWrongLength()) + " bytes, not 8)";
    if (const std::string trouble = poller.Trouble(); !trouble.empty())
      text += "  " + trouble;
    if (const Recording::TWriter* current = engine.Writer())
      text += "  recording " + Size(current->SizeOnDisk());
    return text;
  };

  const auto housekeep = [&](TClock::time_point now) {
    nextHousekeeping = now + housekeepingPeriod;
    // The count of polls that goes before a new file waits behind a reading that waits for the
    // next one of its block: the ring moves on once none waits (a poll later), so that each file
    // counts its own.
    if (ring && engine.Confirmer().Holding())
      nextHousekeeping = std::min(nextHousekeeping, now + 20ms);
    else if (ring)
      ring->Tick((now - start) / 1us,
                 [&engine, now](Recording::TWriter* next, std::int64_t sessionUs) {
                   try {
                     engine.CountPolls(now);
                   } catch (const Recording::ERecordingError&) {
                     // The old file ends at its last commit, and says so as it is closed.
                   }
                   engine.SetWriter(next, sessionUs);
                 });
    if (alerts) {
      alerts->Tick(now);
      if (const std::optional<TClock::time_point> due = alerts->NextDue())
        nextHousekeeping = std::min(nextHousekeeping, std::max(now, *due));
    }
    if (metrics && now >= nextMetrics) {
      nextMetrics = now + kMetricsPeriod;
      metrics->Write({session.LinkUp(), engine.Poller().Blocks(),
                      engine.Poller().OutOfStep() + engine.Poller().WrongLength() +
                          engine.Confirmer().Unplaced()},
                     now);
    }
    views.Status.Draw(statusText());
  };

  std::exception_ptr error;
  try {
    session.Start(start);
    loop.Run(
        [&] {
          const Session::TLiveSession::TWait wait = session.Wait();
          TClock::time_point due = wait.Due;
          if (housekeeping)
            due = std::min(due, nextHousekeeping);
          if (stopAt)
            due = std::min(due, *stopAt);
          return TMainLoop::TWait{wait.Descriptor, wait.Events, due};
        },
        [&](short revents, TClock::time_point now) {
          try {
            session.Step(revents, now);
          } catch (const Recording::ERecordingError& failure) {
            if (!recordOn(failure, now))
              throw;
          }
          if ((stopAt && now >= *stopAt) ||
              (unattended.StopAfterCalls && callCounter.Calls >= *unattended.StopAfterCalls))
            loop.Stop();
          if (housekeeping && now >= nextHousekeeping)
            housekeep(now);
        });
  } catch (...) {
    error = std::current_exception();
  }
  screenGuard.Close();
  views.Status.Clear();

  const Session::TSessionEnd end = session.Finish(error);
  int status = 0;
  switch (end.Failure) {
  case Session::TFailure::None: break;
  case Session::TFailure::Output:
    // A closed pipe is the reader's choice and ends the program normally.
    if (end.Errno != EPIPE) {
      CommandLine::ReportError(program, end.Message);
      status = kExitFailure;
    }
    break;
  default:
    CommandLine::ReportError(program, end.Message);
    status = kExitFailure;
    break;
  }
  if (end.Note)
    CommandLine::ReportError(program, *end.Note);
  if (metrics)
    metrics->Remove();
  const std::string source = options.Port
                                 ? options.Device + " (COM" + std::to_string(*options.Port) + ")"
                                 : options.Device;
  // Closed, the file holds its log folded back in: its size is the file's own.
  Summary(program, source, (TClock::now() - start) / 1us,
          std::to_string(engine.Poller().Blocks()) + " blocks" +
              Discarded(engine.Counters().Discarded) +
              (engine.Poller().Trouble().empty() ? "" : " (" + engine.Poller().Trouble() + ")"),
          Window(options.Output.Filter), views.Counted, end.Recorded);
  std::cerr << engine.Decoder().SummaryTable(options.Output.Filter.Timeslots) << std::flush;
  return status;
}

namespace {

volatile std::sig_atomic_t replayStopped = 0;

void StopReplay(int)
{
  replayStopped = 1;
}

} // namespace

int RunReplay(const std::string& program, const TReplayOptions& options)
{
  UseLineBufferedOutput(false);
  std::unique_ptr<Recording::TReader> reader;
  try {
    reader = std::make_unique<Recording::TReader>(options.File);
    // A damaged entry anywhere is refused before a line or a calls file is written.
    reader->Check();
  } catch (const Recording::ERecordingError& error) {
    CommandLine::ReportError(program, error.what());
    return kExitUsage;
  }

  struct sigaction action {};
  action.sa_handler = StopReplay;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    ::sigaction(signal, &action, nullptr);

  std::unique_ptr<std::ofstream> calls;
  if (const std::optional<int> status = OpenCallsFile(program, options.Output.Decode, calls))
    return *status;

  TEngine engine(options.Output.Decode, std::move(calls));
  TTraceViews views(options.Output, options.Log);
  engine.ObserveLog(views.Filter);
  TScreen* const screen = options.Output.Screen;
  TScreenGuard screenGuard(screen);
  if (screen)
    screen->Open(engine, options.File.string());
  TScreenPump pump(screen);
  if (options.Observer) {
    engine.ObserveBlocks(*options.Observer);
    // Behind the analysis: a new session reaches the observer after the analysis has ended the
    // one before, so the calls that it still had open stay on their own session's time.
    engine.ObserveLog(*options.Observer);
    engine.ObserveAnalysis(*options.Observer);
  }

  int status = 0;
  try {
    engine.Replay(*reader, [&pump] { return replayStopped == 0 && pump(); });
    engine.Finish();
    // The board stays on the end of the recording until it is quit.
    if (screen && replayStopped == 0 && !screen->QuitAsked()) {
      screen->SourceEnded("end of the recording");
      TMainLoop loop;
      AttachScreen(loop, *screen);
      loop.Run(
          [] {
            return TMainLoop::TWait{-1, 0, TClock::now() + 1h};
          },
          [](short, TClock::time_point) {});
    }
  } catch (const Recording::ERecordingError& error) {
    screenGuard.Close();
    CommandLine::ReportError(program, error.what());
    status = kExitUsage;
  } catch (const EOutputError& error) {
    status = OutputFailed(program, error);
  }
  screenGuard.Close();
  const TEngineCounters& counters = engine.Counters();
  if (!options.Export) {
    const std::string sessions =
        counters.Sessions > 1 ? ", " + std::to_string(counters.Sessions) + " sessions" : "";
    Summary(program, options.File.string() + sessions, engine.ReplayedUs(),
            std::to_string(counters.Polled) + " blocks polled, " + std::to_string(counters.Kept) +
                " kept" + Discarded(counters.Discarded),
            Window(options.Output.Filter), views.Counted, std::nullopt);
    std::cerr << engine.Decoder().SummaryTable(options.Output.Filter.Timeslots) << std::flush;
  }
  return status;
}

namespace {

// A followed file is read again at most this often however busy its folder is, and this often
// in any case, should an event of its folder have been missed.
constexpr auto kFollowReadMin = 200ms;
constexpr auto kFollowRead = 2s;

// Whether a stop signal waits for the main loop: checked now and then during a long reading.
bool StopPending()
{
  sigset_t pending;
  if (::sigpending(&pending) != 0)
    return false;
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
         sigismember(&pending, SIGHUP) == 1;
}

} // namespace

int RunFollow(const std::string& program, const TFollowOptions& options)
{
  UseLineBufferedOutput();
  TTraceViews views(options.Output);
  TScreen* const screen = options.Output.Screen;
  bool screenOpen = false;
  const auto report = [&](const std::string& text) {
    if (screenOpen)
      screen->Message(text);
    else
      CommandLine::ReportError(program, text);
  };
  std::unique_ptr<TFollower> follower;
  try {
    follower = std::make_unique<TFollower>(options.File, report);
  } catch (const EFollowError& error) {
    report(error.what());
    return kExitUsage;
  } catch (const Recording::ERecordingError& error) {
    report(error.what());
    return kExitUsage;
  }
  std::unique_ptr<std::ofstream> calls;
  if (const std::optional<int> status = OpenCallsFile(program, options.Output.Decode, calls))
    return *status;

  TMainLoop loop;
  TEngine engine(options.Output.Decode, std::move(calls));
  engine.ObserveLog(views.Filter);
  TScreenGuard screenGuard(screen);
  if (screen) {
    screen->Open(engine, "followed " + follower->File().string());
    screenOpen = true;
    AttachScreen(loop, *screen);
  }
  TScreenPump pump(screen);

  unsigned entries = 0;
  bool stopping = false;
  const auto keepGoing = [&] {
    if ((++entries % 4096 == 0 && StopPending()) || !pump())
      stopping = true;
    return !stopping;
  };
  TClock::time_point nextRead = TClock::now();
  TClock::time_point lastRead = nextRead - kFollowRead;
  int status = 0;
  try {
    loop.Run(
        [&] {
          return TMainLoop::TWait{follower->Descriptor(), POLLIN, nextRead};
        },
        [&](short revents, TClock::time_point now) {
          if (revents != 0) {
            follower->Drain();
            nextRead = std::min(nextRead, std::max(now, lastRead + kFollowReadMin));
          }
          if (now < nextRead)
            return;
          follower->ReadOn(engine, keepGoing);
          if (stopping) {
            loop.Stop();
            return;
          }
          lastRead = TClock::now();
          nextRead = lastRead + kFollowRead;
        });
    engine.Finish();
  } catch (const Recording::ERecordingError& error) {
    screenGuard.Close();
    screenOpen = false;
    report(error.what());
    status = kExitFailure;
  } catch (const EOutputError& error) {
    status = OutputFailed(program, error);
  }
  screenGuard.Close();
  const TEngineCounters& counters = engine.Counters();
  const std::string sessions =
      counters.Sessions > 1 ? ", " + std::to_string(counters.Sessions) + " sessions" : "";
  Summary(program, "followed " + follower->File().string() + sessions, engine.ReplayedUs(),
          std::to_string(counters.Polled) + " blocks polled, " + std::to_string(counters.Kept) +
              " kept" + Discarded(counters.Discarded),
          Window(options.Output.Filter), views.Counted, std::nullopt);
  std::cerr << engine.Decoder().SummaryTable(options.Output.Filter.Timeslots) << std::flush;
  return status;
}

} // namespace Trace
