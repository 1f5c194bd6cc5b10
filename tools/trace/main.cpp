// slotwatch-trace: logs every change of the signalling of an E1 line, live from an ОРБИ-7 unit
// or from a recording.
#include "BoardScreen.h"
#include "Options.h"

#include "cli/Report.h"
#include "serial/ComPort.h"

#if SLOTWATCH_TIMELINE
#include "history/TimelineSink.h"
#include "timeline/Timeline.h"
#else
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#endif

namespace {

constexpr const char* kProgram = "slotwatch-trace";

// The device that the serial link opens: the one the command line chose.
std::string chosenDevice;

#if SLOTWATCH_TIMELINE
// The replay's log as usual, then the picture of what the analysis saw.
int ReplayToTimeline(Trace::TReplayOptions replay)
{
  TTimelineSink timeline(replay.Output.Filter);
  replay.Observer = &timeline;
  const int status = Trace::RunReplay(kProgram, replay);
  if (status != 0)
    return status;
  try {
    Timeline::TOptions picture;
    picture.Title = replay.File.filename().string();
    Timeline::Save(replay.Timeline, timeline.Model(), picture);
  } catch (const Timeline::ETimelineError& error) {
    CommandLine::ReportError(kProgram, error.what());
    return Trace::kExitFailure;
  }
  return 0;
}
#else
// The recorder has no Qt, so that it runs where no display library is installed: the picture is
// drawn by the trace's twin in the GUI package, built with it, which gets the same command line.
// It lies beside this program in a build, and in the package's folder of helpers when installed.
int HandToTimelineHelper(char** argv)
{
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    CommandLine::ReportError(kProgram, "cannot find the timeline's helper: " + error.message());
    return Trace::kExitFailure;
  }
  const std::filesystem::path installed =
      (self.parent_path() / SLOTWATCH_TIMELINE_HELPER).lexically_normal();
  for (const std::filesystem::path& helper :
       {self.parent_path() / "slotwatch-trace-timeline", installed}) {
    if (::access(helper.c_str(), X_OK) != 0)
      continue;
    ::execv(helper.c_str(), argv);
    CommandLine::ReportError(kProgram,
                             "cannot run " + helper.string() + ": " + std::strerror(errno));
    return Trace::kExitFailure;
  }
  CommandLine::ReportError(kProgram, "--timeline draws with Qt, in the package slotwatch, which "
                                     "is not installed here (" +
                                         installed.string() + " is missing)");
  return Trace::kExitUsage;
}
#endif

} // namespace

std::string PortDevice(unsigned portNumber)
{
  return chosenDevice.empty() ? BuildPortDevice(portNumber) : chosenDevice;
}

int main(int argc, char** argv)
{
  const std::variant<TTraceMode, int> parsed =
      ParseTraceOptions(argc, argv, [](const std::string& path) -> std::optional<std::string> {
#if SLOTWATCH_TIMELINE
        try {
          Timeline::CheckFileName(path);
        } catch (const Timeline::ETimelineError& error) {
          return error.what();
        }
#else
        // The helper that draws it checks the name.
        (void)path;
#endif
        return std::nullopt;
      });
  if (const int* exit = std::get_if<int>(&parsed))
    return *exit;
  TTraceMode mode = std::get<TTraceMode>(parsed);
  // Declared before the run, so that it is closed after it however the run ends.
  TBoardScreen board(
      std::visit([](auto& options) { return options.Output.Filter.Timeslots; }, mode));
  std::visit(
      [&board](auto& options) {
        if (options.Output.Board)
          options.Output.Screen = &board;
      },
      mode);
  try {
    if (const auto* live = std::get_if<Trace::TLiveOptions>(&mode)) {
      chosenDevice = live->Device;
      return Trace::RunLive(kProgram, *live);
    }
    if (const auto* follow = std::get_if<Trace::TFollowOptions>(&mode))
      return Trace::RunFollow(kProgram, *follow);
    Trace::TReplayOptions replay = std::get<Trace::TReplayOptions>(mode);
    if (!replay.Timeline.empty()) {
#if SLOTWATCH_TIMELINE
      return ReplayToTimeline(replay);
#else
      return HandToTimelineHelper(argv);
#endif
    }
    return Trace::RunReplay(kProgram, replay);
  } catch (const std::exception& error) {
    // What the system refuses before anything runs: descriptors, signals, memory.
    board.Close();
    CommandLine::ReportError(kProgram, error.what());
    return Trace::kExitFailure;
  }
}
