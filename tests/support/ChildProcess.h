// A program run by a test, with its standard error kept in a file.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestSupport {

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

class TChildProcess {
public:
  // Starts program with args and the variables of environment added to this process's own;
  // its standard error goes to errorsFile, its standard output to errorsFile.out.
  TChildProcess(const std::string& program, const std::vector<std::string>& args,
                std::filesystem::path errorsFile, const std::vector<std::string>& environment = {});
  // Kills the program if it still runs.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Until the program has been waited for.
  pid_t Pid() const { return FPid; }
  void Signal(int signal) const;
  // The exit code, or -1 when the program did not end in time or ended by a signal.
  int Exit();
  std::string Errors() const;

private:
  std::filesystem::path FErrorsFile;
  pid_t FPid = 0;
};

} // namespace TestSupport
