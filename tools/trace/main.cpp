// slotwatch-trace: logs every change of the signalling of an E1 line, live from an ОРБИ-7 unit
// or from a recording.
#include "Options.h"

#include "cli/CommandLine.h"
#include "serial/ComPort.h"

#if SLOTWATCH_TIMELINE
#include "TimelineSink.h"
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
#endif

} // namespace

std::string PortDevice(unsigned portNumber)
{
  return chosenDevice.empty() ? BuildPortDevice(portNumber) : chosenDevice;
}

int main(int argc, char** argv)
{
  const std::variant<TTraceMode, int> parsed = ParseTraceOptions(argc, argv);
  if (const int* exit = std::get_if<int>(&parsed))
    return *exit;
  const TTraceMode& mode = std::get<TTraceMode>(parsed);
  try {
    if (const auto* live = std::get_if<Trace::TLiveOptions>(&mode)) {
      chosenDevice = live->Device;
      return Trace::RunLive(kProgram, *live);
    }
    Trace::TReplayOptions replay = std::get<Trace::TReplayOptions>(mode);
#if SLOTWATCH_TIMELINE
    if (!replay.Timeline.empty())
      return ReplayToTimeline(replay);
#endif
    return Trace::RunReplay(kProgram, replay);
  } catch (const std::exception& error) {
    // What the system refuses before anything runs: descriptors, signals, memory.
    CommandLine::ReportError(kProgram, error.what());
    return Trace::kExitFailure;
  }
}
