// The slotwatch-unit program run by a test.
#pragma once

#include "ChildProcess.h"

namespace UnitTestSupport {

using TestSupport::kPatience;
using TestSupport::TTempDir;

class TUnitProcess : public TestSupport::TChildProcess {
public:
  // Starts slotwatch-unit with args; its standard error goes to errorsFile.
  TUnitProcess(const std::vector<std::string>& args, std::filesystem::path errorsFile);
};

// Waits until link leads to a pseudo-terminal.
bool WaitForPty(const std::filesystem::path& link);

} // namespace UnitTestSupport
