#include "trace/Run.h"

#include "cli/CommandLine.h"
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
#include <unistd.h>

#ifndef SLOTWATCH_VERSION
#define SLOTWATCH_VERSION "unknown"
#endif

namespace Trace {

namespace {

using namespace std::chrono_literals;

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
// status line and the summary count what the filter keeps), status line and format.
struct TTraceViews {
  explicit TTraceViews(const TOutputOptions& options)
      : Format(options.Format, stdout), Status(Format, ::isatty(STDOUT_FILENO) == 1),
        Filter(options.Filter, Shown)
  {
    Shown.Add(Counted);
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

// counters: the changes and link losses that the log shows.
void Summary(const std::string& program, const std::string& source, std::int64_t durationUs,
             const std::string& blocks, const TEngineCounters& counters,
             const std::optional<std::filesystem::path>& recorded)
{
  std::string text = program + ": " + source + ", " + Duration(durationUs) + ", " + blocks +
                     ", changes: " + std::to_string(counters.Changes[0]) + " receive, " +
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

// What ended a live session that did not end by a signal: the message and the exit status.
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
    CommandLine::ReportError(program, failure.what());
    return kExitFailure;
  } catch (const EOutputError& failure) {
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
  std::unique_ptr<TPollPort> port;
  try {
    port = std::make_unique<TPollPort>(options.Device, "COM" + std::to_string(options.PortNumber),
                                       Protocol::kBaudRate);
  } catch (const EComPortError& error) {
    TPortDiagnosis diagnosis = DiagnosePort(options.Device);
    if (diagnosis.Fault == TPortFault::Unknown)
      diagnosis.Message += " (" + std::string(error.what()) + ")";
    CommandLine::ReportError(program, diagnosis.Message);
    return kExitFailure;
  }

  // The port first: a port that cannot be had must not leave a new, empty recording behind.
  std::unique_ptr<Recording::TWriter> writer;
  if (options.Record) {
    try {
      writer =
          std::make_unique<Recording::TWriter>(options.Record->File, options.Record->Mode, header);
    } catch (const Recording::ERecordingError& error) {
      CommandLine::ReportError(program, error.what());
      return error.Fault == Recording::TFault::Io ? kExitFailure : kExitUsage;
    }
  }

  TEngine engine(options.Output.Decode, std::move(calls));
  TTraceViews views(options.Output);
  engine.ObserveLog(views.Filter);
  engine.SetWriter(writer.get());

  // The status line, redrawn at most four times a second.
  TClock::time_point nextStatus = start;
  const auto statusText = [&] {
    std::string text = program + ": " + options.Device + "  link " +
                       (engine.Poller().LinkUp() ? "up" : "down") + "  blocks " +
                       std::to_string(engine.Poller().Blocks()) + "  changes " +
                       std::to_string(views.Counted.TotalChanges());
    if (writer)
      text += "  recording " + Size(writer->SizeOnDisk());
    return text;
  };

  std::exception_ptr error;
  try {
    engine.Start(header, std::move(port), start);
    loop.Run(
        [&] {
          const TClock::time_point due = engine.NextDue();
          return TMainLoop::TWait{engine.Descriptor(), engine.Events(),
                                  views.Status.Shown() ? std::min(due, nextStatus) : due};
        },
        [&](short revents, TClock::time_point now) {
          engine.Service(revents, now);
          if (views.Status.Shown() && now >= nextStatus) {
            nextStatus = now + 250ms;
            views.Status.Draw(statusText());
          }
        });
  } catch (...) {
    error = std::current_exception();
  }
  views.Status.Clear();

  int status = 0;
  if (error) {
    status = Failed(program, error, engine, options.Device);
  } else {
    try {
      engine.FinishLive(TClock::now());
    } catch (const EOutputError& failure) {
      status = OutputFailed(program, failure);
    } catch (const Recording::ERecordingError& failure) {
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
  if (writer) {
    try {
      if (const std::optional<std::string> note = writer->Close())
        CommandLine::ReportError(program, *note);
    } catch (const Recording::ERecordingError& failure) {
      if (status == 0) {
        CommandLine::ReportError(program, failure.what());
        status = kExitFailure;
      }
    }
  }
  // The size of the file as it is left: the writer folds its log back into it as it closes.
  std::optional<std::filesystem::path> recorded;
  if (writer) {
    recorded = writer->Path();
    engine.SetWriter(nullptr);
    writer.reset();
  }
  const std::string source = options.Port
                                 ? options.Device + " (COM" + std::to_string(*options.Port) + ")"
                                 : options.Device;
  Summary(program, source, (TClock::now() - start) / 1us,
          std::to_string(engine.Poller().Blocks()) + " blocks", views.Counted, recorded);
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
  TTraceViews views(options.Output);
  engine.ObserveLog(views.Filter);
  if (options.Observer) {
    engine.ObserveBlocks(*options.Observer);
    engine.ObserveChanges(*options.Observer);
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
    Summary(program, options.File.string(), engine.ReplayedUs(),
            std::to_string(counters.Polled) + " blocks polled, " + std::to_string(counters.Kept) +
                " kept",
            views.Counted, std::nullopt);
    std::cerr << engine.Decoder().SummaryTable(options.Output.Filter.Timeslots) << std::flush;
  }
  return status;
}

} // namespace Trace
