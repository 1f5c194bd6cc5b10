/*
 * Turns a port number into a device path.
 */
#include "serial/ComPort.h"

std::string PortDevice(unsigned portNumber)
{
  switch (portNumber) {
  case 1: return SLOTWATCH_COM1_DEVICE;
  case 2: return SLOTWATCH_COM2_DEVICE;
  // Port 3 gives /dev/ttyS2.
  default: return "/dev/ttyS" + std::to_string(portNumber - 1);
  }
}
