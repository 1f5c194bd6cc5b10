// What slotwatch-ports learns from udevadm, and the udev rules it reads and writes.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A program that could not be run, or a file that could not be written: exit status 1.
class ESystemError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TProgramResult {
  int Status = 0; // the exit status; 128 + the signal when a signal ended it
  std::string Out;
  std::string Err;
};

// Runs argv[0] (found on PATH) with the arguments of argv, never through a shell, and waits for
// it. Throws ESystemError when it cannot be started.
TProgramResult RunProgram(const std::vector<std::string>& argv);

// `udevadm info --query=property`: one KEY=value a line.
using TProperties = std::map<std::string, std::string>;
TProperties ParseProperties(const std::string& text);

// `udevadm info --attribute-walk`: the device, then each parent, as the keys a rule would match
// (KERNELS, SUBSYSTEMS, DRIVERS, ATTRS{name}). The device's own block is stored under the same
// names as its parents' (KERNEL as KERNELS, ATTR{x} as ATTRS{x}), as udev's matching of the
// S-keys also starts at the device.
using TAttributeBlock = std::map<std::string, std::string>;
std::vector<TAttributeBlock> ParseAttributeWalk(const std::string& text);

// One key of a udev rule: KEY{Attribute}Operator"Value".
struct TRuleKey {
  std::string Key;
  std::string Attribute;
  std::string Operator;
  std::string Value;
  bool operator==(const TRuleKey&) const = default;
};

// The keys of one rule line; nothing for a comment or an empty line. Throws std::invalid_argument
// for a line that is not a rule.
std::optional<std::vector<TRuleKey>> ParseRuleLine(const std::string& line);

// Whether text can stand between the double quotes of a udev match as itself: printable ASCII
// without quotes, backslashes and the characters of udev's patterns (* ? [ ] |), not empty and
// without spaces at either end, which udev trims from attributes.
bool IsLiteralRuleValue(const std::string& text);

// text with every control character and every byte outside ASCII shown as '?', for a terminal
// or a comment line.
std::string Printable(const std::string& text);
