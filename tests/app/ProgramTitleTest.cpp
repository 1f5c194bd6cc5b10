// The application title of the real program, however it is started: it comes from the
// executable's file, so a symbolic link, exec -a or an empty argv[0] change nothing.
#include "ChildProcess.h"
#include "Harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>

namespace {

using namespace std::chrono_literals;
using Harness::TClock;

const std::string kProgram = SLOTWATCH_PROBED_MONITOR;
// The file name, slotwatch-com1-probed, with its first character kept as it is.
const std::string kTitle = "slotwatch-com1-probed";

enum class TStartedAs { Itself, SymbolicLink, ExecA, EmptyArgv0 };

struct TStart {
  const char* name;
  TStartedAs as;
};

void PrintTo(const TStart& start, std::ostream* out)
{
  *out << start.name;
}

class ProgramTitle : public testing::TestWithParam<TStart> {};

TEST_P(ProgramTitle, ErrorBoxCaptionAndApplicationNameComeFromTheExecutable)
{
  const TestSupport::TTempDir dir;
  std::string program = kProgram;
  std::optional<std::string> argv0;
  switch (GetParam().as) {
  case TStartedAs::Itself: break;
  case TStartedAs::SymbolicLink:
    program = dir.Path() / "Другое.имя";
    std::filesystem::create_symlink(kProgram, program);
    break;
  case TStartedAs::ExecA: argv0 = "/usr/bin/SOMETHING-ELSE.EXE"; break;
  case TStartedAs::EmptyArgv0: argv0 = ""; break;
  }

  // A missing port gives the error box at start.
  Harness::TMonitorProcess monitor(program, "/dev/slotwatch-no-such-port", argv0);
  const auto deadline = TClock::now() + 10s;
  EXPECT_EQ(monitor.WaitForReport("caption ", deadline).value_or("(no box)"), kTitle);
  EXPECT_EQ(monitor.WaitForReport("name ", deadline).value_or("(no box)"), kTitle);
  EXPECT_EQ(monitor.WaitForReport("box ", deadline).value_or("(no box)"),
            "Error opening port COM1.");
  monitor.PressOk();
  EXPECT_EQ(monitor.Stop(10s), 0);
}

INSTANTIATE_TEST_SUITE_P(Starts, ProgramTitle,
                         testing::Values(TStart{"Itself", TStartedAs::Itself},
                                         TStart{"ThroughASymbolicLink", TStartedAs::SymbolicLink},
                                         TStart{"WithExecA", TStartedAs::ExecA},
                                         TStart{"WithAnEmptyArgv0", TStartedAs::EmptyArgv0}),
                         [](const testing::TestParamInfo<TStart>& info) {
                           return info.param.name;
                         });

} // namespace
