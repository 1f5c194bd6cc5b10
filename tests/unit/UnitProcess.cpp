/*
 * Runs the unit program as a child process and polls until its symlink points to a
 * pseudo-terminal.
 */
#include "UnitProcess.h"

#include <thread>

namespace UnitTestSupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TUnitProcess::TUnitProcess(const std::vector<std::string>& args, fs::path errorsFile)
    : TChildProcess(SLOTWATCH_UNIT_PROGRAM, args, std::move(errorsFile))
{}

bool WaitForPty(const fs::path& link)
{
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::error_code error;
  // A failed read yields an empty path, so a link not yet created just means another try.
  while (!fs::read_symlink(link, error).string().starts_with("/dev/pts/")) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

} // namespace UnitTestSupport
