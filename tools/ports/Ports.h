// slotwatch-ports: which serial device is COM1 and which is COM2 for the Slotwatch monitors,
// which open /dev/slotwatch-com1 and /dev/slotwatch-com2, names that udev gives.
#pragma once

#include "ports/Udev.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

// Where the program looks and what it runs. The defaults are the system's; the tests point them
// at a made-up sysfs, a folder of their own and a udevadm that answers from recordings.
struct TContext {
  std::filesystem::path SysRoot = "/sys";
  std::filesystem::path RulesDir = "/etc/udev/rules.d";
  std::string Udevadm = "udevadm";
  uid_t Euid = 0;
};

// The rules file of the package, and of the same name in RulesDir the one that replaces it.
inline constexpr const char* kRulesName = "60-slotwatch.rules";
inline constexpr const char* kPackageRules = "/usr/lib/udev/rules.d/60-slotwatch.rules";

// A serial device that is present: a real port with a UART behind it, a USB or ACM adapter.
struct TSerialDevice {
  std::string Node; // /dev/ttyUSB0
  std::string Driver;
  std::string Description;
  std::vector<std::string> ById;
  std::vector<std::string> ByPath;
  std::vector<unsigned> Coms; // the COM names that udev gives it now
};

// The serial devices under SysRoot/class/tty, in the order of their names: those with a driver,
// except ports whose UART is missing (type 0). Asks udevadm about each.
std::vector<TSerialDevice> FindSerialDevices(const TContext& context);

// A device that does not exist, is not a serial device, or that no udev rule can name:
// exit status 2.
class EDeviceError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The rule that gives a COM number to a device, and what to tell the user about it.
struct TAssignment {
  std::string Rule;        // the rule line
  std::string Description; // for the comment above it and the messages
  std::string Note;        // what the user should know about how the device is recognised
  std::string Node;        // /dev/ttyUSB0
};
// Throws EDeviceError.
TAssignment AssignmentFor(const TContext& context, unsigned com, const std::string& devicePath);

// The rule that the package gives COM number `com` by default.
std::string DefaultRule(unsigned com);

// The rules file in /etc: the assignments of COM1 and COM2, an empty Rule where the default
// stays. Read back, an assignment has its Rule and Description only.
struct TRulesFile {
  TAssignment Coms[2];
  bool Empty() const { return Coms[0].Rule.empty() && Coms[1].Rule.empty(); }
};
TRulesFile ReadRulesFile(const std::filesystem::path& path);
std::string RenderRulesFile(const TRulesFile& rules);

// The program: argv as main gets it; returns the exit status.
int RunPorts(const TContext& context, int argc, const char* const* argv);
