/*
 * Gives tests a scratch folder and a child program whose output lands in files. The constructor
 * spawns the program and FPid holds it until Exit() reaps it; a program not reaped by then is
 * killed by the destructor. Errors() reads the file afresh, so it can also be used while the
 * program runs.
 */
#include "ChildProcess.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace TestSupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TTempDir::TTempDir()
{
  // An array, not a pointer to a literal: mkdtemp writes the chosen name over the X's.
  char pattern[] = "/tmp/slotwatch-test-XXXXXX";
  if (::mkdtemp(pattern) == nullptr)
    throw std::runtime_error("cannot make a folder under /tmp");
  FPath = pattern;
}

TTempDir::~TTempDir()
{
  // Kept for a look at what the programs wrote when a failure is hunted.
  if (std::getenv("SLOTWATCH_TEST_KEEP"))
    return;
  // The overload with an error code reports a failed removal there, since a destructor must not
  // throw.
  std::error_code ignored;
  fs::remove_all(FPath, ignored);
}

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& args,
                             fs::path errorsFile, const std::vector<std::string>& environment)
    : FErrorsFile(std::move(errorsFile))
{
  std::vector<std::string> command = args;
  command.insert(command.begin(), program);
  std::vector<char*> argv;
  // Pointers are taken only once command is complete: a later insertion could move the strings and
  // leave argv dangling.
  for (std::string& arg : command)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> variables = environment;
  std::vector<char*> envp;
  for (std::string& variable : variables)
    envp.push_back(variable.data());
  // The inherited variables come after the test's own, so a lookup that stops at the first match
  // finds the test's value.
  for (char** variable = environ; *variable; ++variable)
    envp.push_back(*variable);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, FErrorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // The program's log beside its errors: on the test's own output it would bury what failed.
  const std::string output = FErrorsFile.string() + ".out";
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int error = ::posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0)
    throw std::runtime_error("cannot start " + program);
}

TChildProcess::~TChildProcess()
{
  // Zero after Exit(); kill with pid 0 would signal this process's whole group.
  if (FPid > 0) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
}

void TChildProcess::Signal(int signal) const
{
  if (FPid > 0)
    ::kill(FPid, signal);
}

int TChildProcess::Exit()
{
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int status = 0;
  while (::waitpid(FPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline)
      return -1;
    std::this_thread::sleep_for(10ms);
  }
  // Once reaped, the number may be given to another process, so Signal() and the destructor must
  // not use it. After a timeout FPid stays, and the destructor still ends the program.
  FPid = 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string TChildProcess::Errors() const
{
  std::ifstream file(FErrorsFile);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

} // namespace TestSupport
