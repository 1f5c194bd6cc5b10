// The example queries of docs/recording.md, run with the stock sqlite3 shell on the small
// recording that the document describes: each must print the output shown under it.
#include "ChildProcess.h"
#include "Fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using namespace Recording;
using namespace RecordingTest;
using TestSupport::TTempDir;
namespace fs = std::filesystem;

struct TChange {
  std::int64_t TimeUs;
  TDirection Direction;
  unsigned Timeslot;
  std::uint8_t Code;
};

// The document's example: 70 s of a line in service from 10:00:00 UTC, a call on channel 5
// that the far end makes and answers, one on channel 17 (timeslot 18) that we make and clear
// before an answer, the unit silent from 10:00:28.5 to 10:00:33, and a new seizure of channel 5
// at 10:01:05.
const TChange kChanges[] = {
    {1'000'000, TDirection::Receive, 5, 0b0001},   {1'150'000, TDirection::Transmit, 5, 0b1101},
    {2'000'000, TDirection::Transmit, 18, 0b0001}, {2'200'000, TDirection::Receive, 18, 0b1101},
    {4'000'000, TDirection::Transmit, 5, 0b0101},  {9'000'000, TDirection::Transmit, 18, 0b1001},
    {9'200'000, TDirection::Receive, 18, 0b1001},  {20'000'000, TDirection::Receive, 5, 0b1001},
    {20'300'000, TDirection::Transmit, 5, 0b1001}, {65'000'000, TDirection::Receive, 5, 0b0001},
};
constexpr std::int64_t kSilentFromUs = 28'500'000;
constexpr std::int64_t kSilentToUs = 33'000'000;
constexpr std::int64_t kEndUs = 70'000'000;

void MakeExample(const fs::path& path)
{
  TSignalling line;
  for (unsigned timeslot = 1; timeslot < 32; ++timeslot) {
    line.Receive[timeslot] = line.Transmit[timeslot] = timeslot == 16 ? 0b1011 : 0b1001;
  }
  TWriter writer(path, TOpenMode::Create, Header(1));
  std::size_t applied = 0;
  std::uint64_t polled = 0;
  bool silent = false;
  for (std::int64_t cycleUs = 0; cycleUs < kEndUs; cycleUs += 50'000) {
    if (cycleUs == 60'000'000) {
      writer.AddPollCount({cycleUs, polled});
      polled = 0;
    }
    for (std::size_t k = 0; k < Protocol::kBlockOffsets.size(); ++k) {
      const std::int64_t timeUs = cycleUs + static_cast<std::int64_t>(k) * 12'500;
      for (; applied < std::size(kChanges) && kChanges[applied].TimeUs <= timeUs; ++applied) {
        const TChange& change = kChanges[applied];
        line.Codes(change.Direction)[change.Timeslot] = change.Code;
      }
      if (timeUs >= kSilentFromUs && timeUs < kSilentToUs) {
        if (!silent && timeUs >= kSilentFromUs + 1'500'000) {
          writer.AddLinkEvent({timeUs, TLinkEvent::Lost, ""});
          silent = true;
        }
        continue;
      }
      if (silent) {
        writer.AddLinkEvent({timeUs, TLinkEvent::Regained, ""});
        silent = false;
      }
      const std::uint8_t offset = Protocol::kBlockOffsets[k];
      writer.AddBlock({timeUs, offset, BlockAt(line, offset)});
      ++polled;
    }
  }
  writer.AddPollCount({kEndUs, polled});
}

struct TExample {
  std::string Sql;
  std::string Output;
};

// Each fenced sql block of the document with the text block that follows it.
std::vector<TExample> Examples(const fs::path& document)
{
  std::ifstream in(document);
  std::vector<TExample> examples;
  std::string line;
  std::string* into = nullptr;
  bool expectOutput = false;
  while (std::getline(in, line)) {
    if (into == nullptr && line == "```sql") {
      examples.emplace_back();
      into = &examples.back().Sql;
      expectOutput = false;
    } else if (into == nullptr && line == "```text" && expectOutput) {
      into = &examples.back().Output;
      expectOutput = false;
    } else if (into != nullptr && line == "```") {
      expectOutput = into == &examples.back().Sql;
      into = nullptr;
    } else if (into != nullptr) {
      *into += line + "\n";
    } else if (!line.empty()) {
      expectOutput = false;
    }
  }
  return examples;
}

std::string WithoutTrailingSpaces(const std::string& text)
{
  std::istringstream lines(text);
  std::string line;
  std::string result;
  while (std::getline(lines, line)) {
    line.erase(line.find_last_not_of(' ') + 1);
    result += line + "\n";
  }
  return result;
}

// What `sqlite3 -header -column FILE < query` prints, in UTC.
std::string RunShell(const fs::path& file, const fs::path& query)
{
  const std::string command = "TZ=UTC '" SLOTWATCH_SQLITE3_SHELL "' -bail -header -column '" +
                              file.string() + "' < '" + query.string() + "' 2>&1";
  FILE* shell = ::popen(command.c_str(), "r");
  if (shell == nullptr)
    return "cannot start " SLOTWATCH_SQLITE3_SHELL;
  std::string output;
  char chunk[4096];
  while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, shell))
    output.append(chunk, got);
  ::pclose(shell);
  return output;
}

TEST(RecordingQueries, TheDocumentedQueriesPrintWhatTheDocumentShows)
{
  const TTempDir dir;
  const fs::path file = dir.Path() / "line.rec";
  MakeExample(file);
  const std::vector<TExample> examples = Examples(SLOTWATCH_RECORDING_DOC);
  ASSERT_GE(examples.size(), 5u);
  for (const TExample& example : examples) {
    SCOPED_TRACE(example.Sql);
    ASSERT_FALSE(example.Output.empty()) << "no output shown under the query";
    const fs::path query = dir.Path() / "query.sql";
    WriteFile(query, example.Sql);
    EXPECT_EQ(WithoutTrailingSpaces(RunShell(file, query)), WithoutTrailingSpaces(example.Output));
  }
}

} // namespace
