// The line that tests start from.
#pragma once

#include "protocol/Protocol.h"

namespace TestSupport {

// A line at rest: every channel idle both ways (1 0 0 1), frame 0's alignment (0000) and the
// multiframe word (1011) as a line in order shows them.
inline TSignalling IdleLine()
{
  TSignalling line;
  line.Receive.fill(0x9);
  line.Transmit.fill(0x9);
  line.Receive[0] = line.Transmit[0] = 0x0;
  line.Receive[16] = line.Transmit[16] = 0xB;
  return line;
}

} // namespace TestSupport
