#include "trace/Run.h"

#include "cli/CommandLine.h"
#include "serial/ComPort.h"
#include "trace/ChangeLog.h"
#include "trace/MainLoop.h"
#include "trace/Poller.h"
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

// The counts of the status line and the summary.
class TCounters : public TBlockSink, public TLogSink {
public:
  void Session(const Recording::TSessionHeader&) override { ++Sessions; }
  void Block(const Recording::TBlockEntry& block) override
  {
    ++Kept;
    LastUs = std::max(LastUs, block.TimeUs);
  }
  void Link(const Recording::TLinkEntry& event) override
  {
    LastUs = std::max(LastUs, event.TimeUs);
  }
  void PollCount(const Recording::TPollCountEntry& count) override
  {
    Polled += count.Blocks;
    LastUs = std::max(LastUs, count.TimeUs);
  }

  void Event(const TLogEvent& event) override
  {
    switch (event.Kind) {
    case TEventKind::Code:
    case TEventKind::AlignmentLost:
    case TEventKind::AlignmentRegained:
    case TEventKind::AlarmOn:
    case TEventKind::AlarmOff: ++Changes[static_cast<std::size_t>(event.Direction)]; break;
    case TEventKind::LinkLost: ++LinkLosses; break;
    default: break;
    }
  }

  std::uint64_t TotalChanges() const { return Changes[0] + Changes[1]; }

  std::uint64_t Sessions = 0;
  std::uint64_t Kept = 0;
  std::uint64_t Polled = 0;
  std::int64_t LastUs = 0;
  std::array<std::uint64_t, 2> Changes{};
  std::uint64_t LinkLosses = 0;
};

// Keeps the blocks that the trace takes in a recording.
class TRecorder : public TBlockSink {
public:
  explicit TRecorder(Recording::TWriter& writer) : FWriter(writer) {}
  void Session(const Recording::TSessionHeader&) override {}
  void Block(const Recording::TBlockEntry& block) override { FWriter.AddBlock(block); }
  void Link(const Recording::TLinkEntry& event) override { FWriter.AddLinkEvent(event); }
  void PollCount(const Recording::TPollCountEntry& count) override { FWriter.AddPollCount(count); }

private:
  Recording::TWriter& FWriter;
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

// The sinks of the change log behind the first one: counters, the R2 analysis, filter, format.
struct TLogChain {
  TLogChain(const TOutputOptions& options, TCounters& counters,
            std::unique_ptr<std::ofstream> calls)
      : Format(options.Format, stdout), Status(Format, ::isatty(STDOUT_FILENO) == 1),
        Filter(options.Filter, Status), Decoder(options.Decode, std::move(calls), Filter),
        ChangeLog(Tee)
  {
    Tee.Add(counters);
    Tee.Add(Decoder);
  }

  TFormatSink Format;
  TStatusLine Status;
  TFilter Filter;
  TDecoder Decoder;
  TLogTee Tee;
  TChangeLog ChangeLog;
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

void Summary(const std::string& program, const std::string& source, std::int64_t durationUs,
             const std::string& blocks, const TCounters& counters, const Recording::TWriter* writer)
{
  std::string text = program + ": " + source + ", " + Duration(durationUs) + ", " + blocks +
                     ", changes: " + std::to_string(counters.Changes[0]) + " receive, " +
                     std::to_string(counters.Changes[1]) + " transmit, link lost " +
                     std::to_string(counters.LinkLosses) + " time" +
                     (counters.LinkLosses == 1 ? "" : "s");
  if (writer)
    text += ", recorded to " + writer->Path().string() + " (" + Size(writer->SizeOnDisk()) + ")";
  std::cerr << text << std::endl;
}

// Runs f; what it throws is kept to be handled once the loop has stopped, so nothing escapes
// into the serial link's hand-over.
class TGuard {
public:
  explicit TGuard(TMainLoop& loop) : FLoop(loop) {}

  template <typename F> void operator()(F&& f)
  {
    if (FError)
      return;
    try {
      f();
    } catch (...) {
      FError = std::current_exception();
      FLoop.Stop();
    }
  }

  std::exception_ptr Error() const { return FError; }

private:
  TMainLoop& FLoop;
  std::exception_ptr FError;
};

// What ended a live session that did not end by a signal: the message and the exit status.
int Failed(const std::string& program, const std::exception_ptr& error, TPoller& poller,
           const std::string& device)
{
  try {
    std::rethrow_exception(error);
  } catch (const EComPortError&) {
    const std::string message = DescribePortFailure(device);
    try {
      poller.PortFailed(message, TClock::now());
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
  std::unique_ptr<TComPort> port;
  try {
    port = std::make_unique<TComPort>(options.PortNumber, Protocol::kBaudRate);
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

  TCounters counters;
  TLogChain log(options.Output, counters, std::move(calls));
  TBlockTee blocks;
  std::unique_ptr<TRecorder> recorder;
  if (writer) {
    recorder = std::make_unique<TRecorder>(*writer);
    blocks.Add(*recorder);
    log.Decoder.OnCall = [&writer](const Analysis::TCallRecord& call) {
      writer->AddCall(CallEntry(call));
    };
  }
  blocks.Add(counters);
  blocks.Add(log.ChangeLog);
  TConfirmer confirmer(blocks);

  TPoller poller(
      confirmer,
      [&port](const Protocol::TRequest& request) {
        port->Write(request.data(), static_cast<int>(request.size()) - 1);
      },
      start);
  TGuard guard(loop);
  port->FOnRead = [&](TReadThread*, const std::uint8_t* data, int last) {
    guard([&] { poller.Arrival(data, static_cast<std::size_t>(last) + 1, TClock::now()); });
  };

  // Housekeeping: the status line, and the commit that keeps at most a second at risk.
  const bool housekeeping = writer || log.Status.Shown();
  TClock::time_point nextHousekeeping = start;
  const auto statusText = [&] {
    std::string text = program + ": " + options.Device + "  link " +
                       (poller.LinkUp() ? "up" : "down") + "  blocks " +
                       std::to_string(poller.Blocks()) + "  changes " +
                       std::to_string(counters.TotalChanges());
    if (writer)
      text += "  recording " + Size(writer->SizeOnDisk());
    return text;
  };

  guard([&] {
    confirmer.Session(header);
    poller.Start(start);
  });
  loop.Run(
      [&] {
        const TClock::time_point due = poller.NextDue();
        return housekeeping ? std::min(due, nextHousekeeping) : due;
      },
      [&](TClock::time_point now) {
        guard([&] { poller.Tick(now); });
        if (!housekeeping || now < nextHousekeeping)
          return;
        nextHousekeeping = now + 250ms;
        guard([&] {
          if (writer)
            writer->CommitIfDue(now);
        });
        log.Status.Draw(statusText());
      });
  log.Status.Clear();

  int status = 0;
  if (guard.Error()) {
    status = Failed(program, guard.Error(), poller, options.Device);
  } else {
    try {
      poller.Finish(TClock::now());
    } catch (const EOutputError& error) {
      status = OutputFailed(program, error);
    } catch (const Recording::ERecordingError& error) {
      CommandLine::ReportError(program, error.what());
      status = kExitFailure;
    }
  }
  port.reset();

  try {
    log.Tee.Finish();
  } catch (const EOutputError& error) {
    if (status == 0)
      status = OutputFailed(program, error);
  } catch (const Recording::ERecordingError& error) {
    // The calls still under way go to the recording at the end.
    if (status == 0) {
      CommandLine::ReportError(program, error.what());
      status = kExitFailure;
    }
  }
  if (writer) {
    try {
      if (const std::optional<std::string> note = writer->Close())
        CommandLine::ReportError(program, *note);
    } catch (const Recording::ERecordingError& error) {
      if (status == 0) {
        CommandLine::ReportError(program, error.what());
        status = kExitFailure;
      }
    }
  }
  const std::string source = options.Port
                                 ? options.Device + " (COM" + std::to_string(*options.Port) + ")"
                                 : options.Device;
  Summary(program, source, (TClock::now() - start) / 1us,
          std::to_string(poller.Blocks()) + " blocks", counters, writer.get());
  std::cerr << log.Decoder.SummaryTable(options.Output.Filter.Timeslots) << std::flush;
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

  TCounters counters;
  TLogChain log(options.Output, counters, std::move(calls));
  TBlockTee blocks;
  blocks.Add(counters);
  if (options.Observer) {
    blocks.Add(*options.Observer);
    log.Tee.Add(*options.Observer);
    log.Decoder.Observe(*options.Observer);
  }
  blocks.Add(log.ChangeLog);

  std::int64_t durationUs = 0;
  int status = 0;
  try {
    reader->Read([&](const Recording::TEntry& entry) {
      if (const auto* session = std::get_if<Recording::TSessionEntry>(&entry)) {
        durationUs += counters.LastUs;
        counters.LastUs = 0;
        blocks.Session(session->Header);
      } else if (const auto* block = std::get_if<Recording::TBlockEntry>(&entry)) {
        blocks.Block(*block);
      } else if (const auto* link = std::get_if<Recording::TLinkEntry>(&entry)) {
        blocks.Link(*link);
      } else if (const auto* count = std::get_if<Recording::TPollCountEntry>(&entry)) {
        blocks.PollCount(*count);
      }
      return replayStopped == 0;
    });
    log.Tee.Finish();
  } catch (const Recording::ERecordingError& error) {
    CommandLine::ReportError(program, error.what());
    status = kExitUsage;
  } catch (const EOutputError& error) {
    status = OutputFailed(program, error);
  }
  durationUs += counters.LastUs;
  if (!options.Export) {
    Summary(program, options.File.string(), durationUs,
            std::to_string(counters.Polled) + " blocks polled, " + std::to_string(counters.Kept) +
                " kept",
            counters, nullptr);
    std::cerr << log.Decoder.SummaryTable(options.Output.Filter.Timeslots) << std::flush;
  }
  return status;
}

} // namespace Trace
