// The monitor's tests open their port on a pseudo-terminal, so that creating the window finds a
// serial device.
#include "PseudoTerminal.h"
#include "serial/ComPort.h"

std::string PortDevice(unsigned)
{
  static TestSupport::TPseudoTerminal line;
  return line.SlavePath();
}
