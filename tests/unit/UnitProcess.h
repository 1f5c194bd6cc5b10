// The slotwatch-unit program run by a test, with its standard error kept in a file.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace UnitTestSupport {

// Long enough never to be reached when the code works.
constexpr std::chrono::seconds kPatience{10};

// A fresh folder under /tmp, removed with everything in it.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }

private:
  std::filesystem::path FPath;
};

class TUnitProcess {
public:
  // Starts the program with args; its standard error goes to errorsFile.
  TUnitProcess(const std::vector<std::string>& args, std::filesystem::path errorsFile);
  // Kills the program if it still runs.
  ~TUnitProcess();
  TUnitProcess(const TUnitProcess&) = delete;
  TUnitProcess& operator=(const TUnitProcess&) = delete;

  void Signal(int signal) const;
  // The exit code, or -1 when the program did not end in time or ended by a signal.
  int Exit();
  std::string Errors() const;

private:
  std::filesystem::path FErrorsFile;
  pid_t FPid = 0;
};

// Waits until link leads to a pseudo-terminal.
bool WaitForPty(const std::filesystem::path& link);

} // namespace UnitTestSupport
