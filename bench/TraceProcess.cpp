/*
 * Starts a program and hands out its CPU time, peak memory and exit code by way of its process id.
 * That id is the only state: it is positive from the start until Wait has collected the exit
 * status, then -1. Readings must therefore be taken before Stop or Wait.
 */
#include "TraceProcess.h"

#include "Harness.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace Bench {

TTraceProcess::TTraceProcess(const std::string& program, const std::vector<std::string>& args)
{
  std::vector<std::string> command = args;
  command.insert(command.begin(), program);
  // These pointers lead into the strings of command, which must stay unchanged until the spawn is
  // done.
  std::vector<char*> argv;
  for (std::string& arg : command)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int error = ::posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0)
    throw std::runtime_error("cannot start " + program);
}

TTraceProcess::~TTraceProcess()
{
  // Waiting after the kill reaps the child, which would otherwise stay a zombie.
  if (FPid > 0) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
}

std::chrono::nanoseconds TTraceProcess::CpuTime() const
{
  return Harness::CpuTimeOf(FPid);
}

long TTraceProcess::PeakRssKiB() const
{
  return Harness::StatusKiBOf(FPid, "VmHWM:");
}

int TTraceProcess::Wait(std::chrono::milliseconds patience)
{
  const auto deadline = std::chrono::steady_clock::now() + patience;
  int status = 0;
  while (::waitpid(FPid, &status, WNOHANG) == 0) {
    // On a timeout FPid is kept, so the destructor can still kill the program.
    if (std::chrono::steady_clock::now() > deadline)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FPid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int TTraceProcess::Stop(std::chrono::milliseconds patience)
{
  if (FPid > 0)
    ::kill(FPid, SIGTERM);
  return Wait(patience);
}

} // namespace Bench
