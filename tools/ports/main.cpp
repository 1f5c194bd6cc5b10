// slotwatch-ports: lists the serial devices and gives the names COM1 and COM2 to them.
#include "ports/Ports.h"

#include <cstdlib>
#include <unistd.h>

int main(int argc, char* argv[])
{
  TContext context;
  context.Euid = geteuid();
  // For the tests only: a made-up sysfs, rules folder and udevadm (see the man page).
  if (const char* sys = std::getenv("SLOTWATCH_PORTS_SYSFS"))
    context.SysRoot = sys;
  if (const char* rules = std::getenv("SLOTWATCH_PORTS_RULES_DIR"))
    context.RulesDir = rules;
  if (const char* udevadm = std::getenv("SLOTWATCH_PORTS_UDEVADM"))
    context.Udevadm = udevadm;
  return RunPorts(context, argc, argv);
}
