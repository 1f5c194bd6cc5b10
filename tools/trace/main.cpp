// slotwatch-trace: logs every change of the signalling of an E1 line, live from an ОРБИ-7 unit
// or from a recording.
#include "Options.h"

#include "cli/CommandLine.h"
#include "serial/ComPort.h"

namespace {

constexpr const char* kProgram = "slotwatch-trace";

// The device that the serial link opens: the one the command line chose.
std::string chosenDevice;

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
    return Trace::RunReplay(kProgram, std::get<Trace::TReplayOptions>(mode));
  } catch (const std::exception& error) {
    // What the system refuses before anything runs: descriptors, signals, memory.
    CommandLine::ReportError(kProgram, error.what());
    return Trace::kExitFailure;
  }
}
