#include "Run.h"

#include "cli/CommandLine.h"
#include "service/Metrics.h"
#include "service/PortWatch.h"
#include "trace/Engine.h"
#include "trace/MainLoop.h"
#include "trace/PortProbe.h"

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

#ifndef SLOTWATCH_VERSION
#define SLOTWATCH_VERSION "unknown"
#endif

namespace Trace {

namespace {

using namespace std::chrono_literals;

// A port waited for is tried again at most this often when its watch wakes, and this often in
// any case, should an event have been missed.
constexpr auto kPortRetryMin = 1s;
constexpr auto kPortRetry = 30s;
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
  TStatusLine(TLogSink& next, bool outputOnTerminal)
      : FNext(next), FShown(::isatty(STDERR_FILENO) == 1), FOutputOnTerminal(outputOnTerminal)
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
// log, the counts only.
struct TTraceViews {
  explicit TTraceViews(const TOutputOptions& options, bool log = true)
      : Format(options.Format, stdout), Status(Format, ::isatty(STDOUT_FILENO) == 1),
        Filter(options.Filter, Shown)
  {
    Shown.Add(Counted);
    if (log)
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

std::int64_t UnixMicrosNow()
{
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A bound of --from or --to as the log writes times: a time of day, or a date and time.
std::string BoundText(const TTimeBound& bound)
{
  if (!bound.TimeOfDay)
    return IsoTime(bound.Us);
  const std::int64_t seconds = bound.Us / 1'000'000;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld",
                static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60),
                static_cast<long long>(bound.Us / 1000 % 1000));
  return text;
}

// "; from 10:00:00.000 to 10:05:00.000": what the counts and the table cover, when a window does.
std::string Window(const TFilterSettings& filter)
{
  std::string text;
  if (filter.From)
    text += " from " + BoundText(*filter.From);
  if (filter.To)
    text += " to " + BoundText(*filter.To);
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

// What ended a live session that did not end by a signal: the message and the exit status. The
// engine is left to finish the session: without the log when it was the log that failed,
// without the recording when the recording did.
int Failed(const std::string& program, const std::exception_ptr& error, TEngine& engine,
           const std::string& device)
{
  try {
    std::rethrow_exception(error);
  } catch (const EComPortError&) {
    const std::string message = DescribePortFailure(device);
    try {
      engine.PortFailed(message, TClock::now());
    } catch (...) {
      // The port's failure is the message; the log or the recording failing too adds nothing.
    }
    CommandLine::ReportError(program, message);
    return kExitFailure;
  } catch (const Recording::ERecordingError& failure) {
    engine.SetWriter(nullptr);
    CommandLine::ReportError(program, failure.what());
    return kExitFailure;
  } catch (const EOutputError& failure) {
    engine.StopLog();
    return OutputFailed(program, failure);
  } catch (const std::exception& failure) {
    CommandLine::ReportError(program, failure.what());
    return kExitFailure;
  }
}

} // namespace

int RunLive(const std::string& program, const TLiveOptions& options)
{
  UseLineBufferedOutput();
  const TClock::time_point start = TClock::now();
  const TUnattendedOptions& unattended = options.Unattended;
  Recording::TSessionHeader header;
  header.ProgramVersion = SLOTWATCH_VERSION;
  header.StartUnixUs = UnixMicrosNow();
  header.Device = options.Device;
  header.Port = options.Port;

  // A calls file that cannot be written is a wrong option: said before the port is taken.
  std::unique_ptr<std::ofstream> calls;
  if (const std::optional<int> status = OpenCallsFile(program, options.Output.Decode, calls))
    return *status;

  TMainLoop loop;
  TTraceViews views(options.Output);
  // What an unattended recorder has to say goes to standard error, one line each.
  const auto report = [&](const std::string& text) {
    views.Status.Clear();
    CommandLine::ReportError(program, text);
  };

  const std::string portName = "COM" + std::to_string(options.PortNumber);
  const auto openPort = [&] {
    return std::make_unique<TPollPort>(options.Device, portName, Protocol::kBaudRate);
  };
  std::unique_ptr<TPollPort> port;
  std::string missing; // why the port could not be had, when it is waited for
  try {
    port = openPort();
  } catch (const EComPortError& error) {
    TPortDiagnosis diagnosis = DiagnosePort(options.Device);
    if (diagnosis.Fault == TPortFault::Unknown)
      diagnosis.Message += " (" + std::string(error.what()) + ")";
    if (!unattended.WaitForPort) {
      CommandLine::ReportError(program, diagnosis.Message);
      return kExitFailure;
    }
    missing = diagnosis.Message;
  }

  // The port first: a port that cannot be had must not leave a new, empty recording behind.
  std::unique_ptr<Recording::TWriter> writer;
  std::unique_ptr<Service::TRecordingRing> ring;
  if (options.Record) {
    try {
      if (unattended.Rotating())
        ring = std::make_unique<Service::TRecordingRing>(
            Service::TRotationOptions{options.Record->File, unattended.Rotate,
                                      unattended.RotateBytes, unattended.Keep},
            header, report);
      else
        writer = std::make_unique<Recording::TWriter>(options.Record->File, options.Record->Mode,
                                                      header);
    } catch (const Recording::ERecordingError& error) {
      CommandLine::ReportError(program, error.what());
      return error.Fault == Recording::TFault::Io ? kExitFailure : kExitUsage;
    }
  }
  const auto currentWriter = [&]() -> Recording::TWriter* {
    return ring ? &ring->Current() : writer.get();
  };

  std::unique_ptr<Service::TMetrics> metrics;
  if (!unattended.MetricsFile.empty())
    metrics = std::make_unique<Service::TMetrics>(unattended.MetricsFile, options.Device, report);
  std::unique_ptr<Service::TAlertRunner> alerts;
  if (unattended.Alert)
    alerts = std::make_unique<Service::TAlertRunner>(*unattended.Alert, report);
  TCallCounter callCounter;

  TEngine engine(options.Output.Decode, std::move(calls));
  engine.ObserveLog(views.Filter);
  if (metrics) {
    engine.ObserveChanges(*metrics);
    engine.ObserveAnalysis(*metrics);
  }
  if (alerts)
    engine.ObserveLog(*alerts);
  if (unattended.StopAfterCalls)
    engine.ObserveAnalysis(callCounter);
  engine.SetWriter(currentWriter());

  // The status line, redrawn at most four times a second; the unattended recorder's own work
  // once a second, the metrics every few.
  const bool housekeeping = views.Status.Shown() || ring || alerts || metrics ||
                            unattended.StopAfter || unattended.StopAfterCalls ||
                            unattended.WaitForPort;
  const auto housekeepingPeriod = views.Status.Shown() ? 250ms : 1000ms;
  TClock::time_point nextHousekeeping = start;
  TClock::time_point nextMetrics = start;
  const std::optional<TClock::time_point> stopAt =
      unattended.StopAfter ? std::optional(start + *unattended.StopAfter) : std::nullopt;

  // Waiting for the port: woken by its watch, tried at most once a second, and every
  // kPortRetry in case an event was missed.
  std::unique_ptr<Service::TPortWatch> watch;
  TClock::time_point nextPortTry = start;
  TClock::time_point lastPortTry = start - 1h;
  const auto startWaiting = [&](const std::string& why, TClock::time_point now) {
    report(why + "; waiting for it");
    watch = std::make_unique<Service::TPortWatch>(options.Device);
    nextPortTry = now + kPortRetryMin;
  };
  const auto tryPort = [&](TClock::time_point now) {
    lastPortTry = now;
    nextPortTry = now + kPortRetry;
    std::unique_ptr<TPollPort> again;
    try {
      again = openPort();
    } catch (const EComPortError&) {
      return;
    }
    watch.reset();
    engine.AttachPort(std::move(again), now);
    report(options.Device + " is back; polling again");
  };

  const auto statusText = [&] {
    std::string text = program + ": " + options.Device + "  link " +
                       (watch                      ? "down, waiting for the port"
                        : engine.Poller().LinkUp() ? "up"
                                                   : "down") +
                       "  blocks " + std::to_string(engine.Poller().Blocks()) + "  changes " +
                       std::to_string(views.Counted.TotalChanges());
    const TPoller& poller = engine.Poller();
    if (const std::uint64_t discarded = poller.OutOfStep() + poller.WrongLength())
      text += "  discarded " + std::to_string(discarded);
    if (poller.AnswersWrongLength())
      text += " (replies of " + std::to_string(poller.LastWrongLength()) + " bytes, not 8)";
    if (const Recording::TWriter* current = currentWriter())
      text += "  recording " + Size(current->SizeOnDisk());
    return text;
  };

  const auto housekeep = [&](TClock::time_point now) {
    nextHousekeeping = now + housekeepingPeriod;
    if (watch)
      engine.Service(0, now); // the commit: the engine's own deadline waits for the port
    if (ring)
      ring->Tick((now - start) / 1us,
                 [&engine, now](Recording::TWriter* next, std::int64_t sessionUs) {
                   engine.CountPolls(now);
                   engine.SetWriter(next, sessionUs);
                 });
    if (alerts) {
      alerts->Tick(now);
      if (const std::optional<TClock::time_point> due = alerts->NextDue())
        nextHousekeeping = std::min(nextHousekeeping, std::max(now, *due));
    }
    if (metrics && now >= nextMetrics) {
      nextMetrics = now + kMetricsPeriod;
      metrics->Write({!watch && engine.Poller().LinkUp(), engine.Poller().Blocks(),
                      engine.Poller().OutOfStep() + engine.Poller().WrongLength()},
                     now);
    }
    views.Status.Draw(statusText());
  };

  std::exception_ptr error;
  try {
    engine.Start(header, std::move(port), start);
    if (!missing.empty()) {
      engine.PortFailed(missing, start);
      startWaiting(missing, start);
      nextPortTry = start; // the port may have come between the first try and the watch
    }
    loop.Run(
        [&] {
          TClock::time_point due = watch ? nextPortTry : engine.NextDue();
          if (housekeeping)
            due = std::min(due, nextHousekeeping);
          if (stopAt)
            due = std::min(due, *stopAt);
          if (watch)
            return TMainLoop::TWait{watch->Descriptor(), POLLIN, due};
          return TMainLoop::TWait{engine.Descriptor(), engine.Events(), due};
        },
        [&](short revents, TClock::time_point now) {
          if (watch) {
            if (revents != 0 && watch->Drain())
              nextPortTry = std::min(nextPortTry, std::max(now, lastPortTry + kPortRetryMin));
            if (now >= nextPortTry)
              tryPort(now);
          } else {
            try {
              engine.Service(revents, now);
            } catch (const EComPortError&) {
              if (!unattended.WaitForPort)
                throw;
              const std::string message = DescribePortFailure(options.Device);
              engine.PortFailed(message, now);
              startWaiting(message, now);
            }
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
  views.Status.Clear();

  int status = 0;
  if (error)
    status = Failed(program, error, engine, options.Device);
  // However the session ended, its last blocks and counts go out as at a normal end.
  try {
    engine.FinishLive(TClock::now());
  } catch (const EOutputError& failure) {
    if (!error)
      status = OutputFailed(program, failure);
    // What the log could not take still goes to the recording.
    engine.StopLog();
    try {
      engine.FinishLive(TClock::now());
    } catch (const Recording::ERecordingError&) {
      // The log's failure is the message.
    }
  } catch (const Recording::ERecordingError& failure) {
    if (!error) {
      CommandLine::ReportError(program, failure.what());
      status = kExitFailure;
    }
  }

  try {
    engine.Finish();
  } catch (const EOutputError& failure) {
    if (status == 0)
      status = OutputFailed(program, failure);
  } catch (const Recording::ERecordingError& failure) {
    // The calls still under way go to the recording at the end.
    if (status == 0) {
      CommandLine::ReportError(program, failure.what());
      status = kExitFailure;
    }
  }
  if (metrics)
    metrics->Remove();
  if (Recording::TWriter* current = currentWriter()) {
    try {
      if (const std::optional<std::string> note = current->Close())
        CommandLine::ReportError(program, *note);
    } catch (const Recording::ERecordingError& failure) {
      if (status == 0) {
        CommandLine::ReportError(program, failure.what());
        status = kExitFailure;
      }
    }
  }
  // Closed, the file holds its log folded back in: its size is the file's own.
  std::optional<std::filesystem::path> recorded;
  if (const Recording::TWriter* current = currentWriter())
    recorded = current->Path();
  const std::string source = options.Port
                                 ? options.Device + " (COM" + std::to_string(*options.Port) + ")"
                                 : options.Device;
  Summary(program, source, (TClock::now() - start) / 1us,
          std::to_string(engine.Poller().Blocks()) + " blocks" +
              Discarded(engine.Counters().Discarded),
          Window(options.Output.Filter), views.Counted, recorded);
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
  if (options.Observer) {
    engine.ObserveBlocks(*options.Observer);
    // Behind the analysis: a new session reaches the observer after the analysis has ended the
    // one before, so the calls that it still had open stay on their own session's time.
    engine.ObserveLog(*options.Observer);
    engine.ObserveAnalysis(*options.Observer);
  }

  int status = 0;
  try {
    engine.Replay(*reader, [] { return replayStopped == 0; });
    engine.Finish();
  } catch (const Recording::ERecordingError& error) {
    CommandLine::ReportError(program, error.what());
    status = kExitUsage;
  } catch (const EOutputError& error) {
    status = OutputFailed(program, error);
  }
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

} // namespace Trace
