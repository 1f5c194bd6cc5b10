// slotwatch-unit: a simulated ОРБИ-7 line unit on a serial device or a pseudo-terminal.
#include "unit/Line.h"
#include "unit/Options.h"
#include "unit/Truth.h"

#include "cli/CommandLine.h"
#include "time/Time.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <sys/signalfd.h>

namespace {

constexpr int kExitFailure = 1;

void LogLine(std::string_view message)
{
  std::cerr << Time::LocalClock(Time::NowUnixUs()) << ' ' << message << std::endl;
}

// The signals that end the program arrive as readable bytes of a descriptor, so the loop ends
// between two steps and the link is removed on the way out.
TDescriptor StopSignals()
{
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0)
    throw ESetupError(std::string("cannot block the stop signals: ") + std::strerror(errno));
  TDescriptor fd(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (fd.Get() < 0)
    throw ESetupError(std::string("cannot receive the stop signals: ") + std::strerror(errno));
  return fd;
}

int Run(TOptions& options)
{
  // A recording that cannot be played ends the program before anything is set up.
  if (!options.Replay.empty()) {
    try {
      options.Unit.Replay = std::make_shared<const TRecordedLine>(LoadRecording(options.Replay));
    } catch (const Recording::ERecordingError& error) {
      throw ESetupError(error.what());
    }
  }
  const TDescriptor stop = StopSignals();
  std::unique_ptr<TPtyLink> link;
  TDescriptor device;
  if (options.Link.empty()) {
    device = OpenDevice(options.Device);
  } else {
    link = std::make_unique<TPtyLink>(options.Link);
  }

  options.Unit.Seed = options.Seed ? *options.Seed : std::random_device()();
  TLog log;
  if (options.Verbose) {
    log = LogLine;
    if (link)
      LogLine("serving " + link->SlavePath() + " as " + options.Link);
    else
      LogLine("serving " + options.Device);
    LogLine("seed " + std::to_string(options.Unit.Seed));
    if (const auto& line = options.Unit.Replay) {
      char figures[96];
      std::snprintf(figures, sizeof figures, "%.3f s long, played at %g times its speed",
                    static_cast<double>(line->DurationUs) / 1e6, options.Unit.ReplaySpeed);
      LogLine(
          "replaying " + options.Replay + ": " + std::to_string(line->Sessions) + " session(s), " +
          std::to_string(line->Changes.size()) + " blocks, " +
          std::to_string(line->Silences.size()) + " silence(s), " + figures +
          (options.Unit.ReplayLoop ? ", again and again" : "; at the end the last state is held"));
    }
  }

  const TTime start = TClock::now();
  std::unique_ptr<TTruthFile> truth;
  if (!options.Truth.empty()) {
    truth = std::make_unique<TTruthFile>(options.Truth, Time::NowUnixUs());
    options.Unit.TrafficSettings.Record = [&truth](const Analysis::TCallRecord& call) {
      truth->Write(call);
    };
  }
  TUnit unit(options.Unit, start, log);
  try {
    Serve(link ? link->MasterFd() : device.Get(), unit, stop.Get(), link.get());
    if (truth) {
      // Whether or not anyone polled lately, the calls come up to the end of the run.
      unit.Traffic()->At(TClock::now());
      for (const Analysis::TCallRecord& call : unit.Traffic()->Unfinished())
        truth->Write(call);
    }
  } catch (const ELineError& error) {
    std::cerr << "slotwatch-unit: " << error.what() << std::endl;
    return kExitFailure;
  }
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  TOptions options;
  const std::unique_ptr<CommandLine::TCommandLine> app = MakeCommandLine(options);
  if (const std::optional<int> status = app->Parse(argc, argv))
    return *status;

  try {
    return Run(options);
  } catch (const ESetupError& error) {
    CommandLine::ReportError(app->Program(), error.what());
    return CommandLine::kExitUsage;
  }
}
