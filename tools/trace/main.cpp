// slotwatch-trace: logs every change of the signalling of an E1 line, live from an ОРБИ-7 unit
// or from a recording.
#include "Options.h"

#include "serial/ComPort.h"

namespace {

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
  if (const auto* live = std::get_if<Trace::TLiveOptions>(&mode)) {
    chosenDevice = live->Device;
    return Trace::RunLive("slotwatch-trace", *live);
  }
  return Trace::RunReplay("slotwatch-trace", std::get<Trace::TReplayOptions>(mode));
}
