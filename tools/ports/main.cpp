// slotwatch-ports: lists the serial devices and gives the names COM1 and COM2 to them.
#include "ports/Ports.h"

#include <cstdlib>
#include <unistd.h>

int main(int argc, char* argv[])
{
  TContext context;
  context.Euid = geteuid();
#ifdef SLOTWATCH_PORTS_TEST_ENVIRONMENT
  // The tests' build only, never installed: a made-up sysfs, rules folder and udevadm. The
  // installed program, run as root, must not let the environment choose what it runs or writes.
  if (const char* sys = std::getenv("SLOTWATCH_PORTS_SYSFS"))
    context.SysRoot = sys;
  if (const char* rules = std::getenv("SLOTWATCH_PORTS_RULES_DIR"))
    context.RulesDir = rules;
  if (const char* udevadm = std::getenv("SLOTWATCH_PORTS_UDEVADM"))
    context.Udevadm = udevadm;
#endif
  return RunPorts(context, argc, argv);
}
