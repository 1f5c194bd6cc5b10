// Playing a recording back: the blocks the unit answers at known times, silences included.
#include "unit/Replay.h"
#include "recording/Recording.h"
#include "unit/Unit.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TBytes = std::vector<std::uint8_t>;
using Recording::TLinkEvent;

// States that differ in every byte, so a block from the wrong moment shows.
TSignalling State(std::uint8_t seed)
{
  TDump dump;
  for (unsigned i = 0; i < dump.size(); ++i)
    dump[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return FromDump(dump);
}

const TSignalling kA = State(0x10);
const TSignalling kB = State(0x20);
const TSignalling kC = State(0x30);
const TSignalling kD = State(0x40);

// state with the block at offset taken from other.
TSignalling With(TSignalling state, const TSignalling& other, std::uint8_t offset)
{
  StoreBlock(state, offset, BlockAt(other, offset));
  return state;
}

Recording::TBlockEntry Block(std::int64_t timeUs, const TSignalling& state, std::uint8_t offset)
{
  return {timeUs, offset, BlockAt(state, offset)};
}

// Two sessions as a trace records them: only blocks that changed, the link events and the
// counts of blocks polled.
std::vector<std::vector<Recording::TEntry>> Sessions()
{
  std::vector<Recording::TEntry> first;
  for (std::uint8_t offset : Protocol::kBlockOffsets)
    first.push_back(Block(100'000, kA, offset));
  first.push_back(Block(2'000'000, kB, 0x08));
  first.push_back(Recording::TLinkEntry{5'000'000, TLinkEvent::Lost, ""});
  first.push_back(Recording::TLinkEntry{6'000'000, TLinkEvent::Regained, ""});
  first.push_back(Block(6'500'000, kC, 0x10));
  first.push_back(Recording::TPollCountEntry{8'000'000, 300});

  std::vector<Recording::TEntry> second;
  for (std::uint8_t offset : Protocol::kBlockOffsets)
    second.push_back(Block(200'000, kD, offset));
  second.push_back(Block(1'000'000, kA, 0x18));
  second.push_back(Recording::TPollCountEntry{2'000'000, 80});
  return {first, second};
}

void WriteRecording(const fs::path& path)
{
  bool first = true;
  for (const std::vector<Recording::TEntry>& session : Sessions()) {
    Recording::TSessionHeader header;
    header.ProgramVersion = "test";
    header.Device = "/dev/ttyS0";
    Recording::TWriter writer(
        path, first ? Recording::TOpenMode::Create : Recording::TOpenMode::Append, header);
    first = false;
    for (const Recording::TEntry& entry : session) {
      if (const auto* block = std::get_if<Recording::TBlockEntry>(&entry))
        writer.AddBlock(*block);
      else if (const auto* link = std::get_if<Recording::TLinkEntry>(&entry))
        writer.AddLinkEvent(*link);
      else if (const auto* count = std::get_if<Recording::TPollCountEntry>(&entry))
        writer.AddPollCount(*count);
    }
    writer.Commit();
  }
}

class ReplayTest : public testing::Test {
protected:
  const TTime kStart{1h};

  void SetUp() override
  {
    WriteRecording(FDir.Path() / "day.slotwatch");
    FLine = std::make_shared<const TRecordedLine>(LoadRecording(FDir.Path() / "day.slotwatch"));
  }

  TUnit Make(double speed, bool loop)
  {
    TUnitSettings settings;
    settings.Replay = FLine;
    settings.ReplaySpeed = speed;
    settings.ReplayLoop = loop;
    settings.FullSpeed = true;
    return TUnit(settings, kStart, [this](std::string_view line) { FLog.emplace_back(line); });
  }

  // What the unit answers to a request for offset at that moment.
  TBytes Ask(TUnit& unit, std::uint8_t offset, std::chrono::milliseconds at)
  {
    const std::uint8_t request[] = {0xEE, 0x03, 0x71, offset};
    unit.Receive(request, sizeof request, kStart + at);
    TBytes bytes;
    while (const std::optional<TTime> due = unit.NextDue())
      for (std::uint8_t byte : unit.TakeDue(*due))
        bytes.push_back(byte);
    return bytes;
  }

  static TBytes Expected(const TSignalling& state, std::uint8_t offset)
  {
    const TBlock block = BlockAt(state, offset);
    return TBytes(block.begin(), block.end());
  }

  TestSupport::TTempDir FDir;
  std::shared_ptr<const TRecordedLine> FLine;
  std::vector<std::string> FLog;
};

TEST_F(ReplayTest, LaysTheSessionsOutOneAfterAnother)
{
  EXPECT_EQ(FLine->Sessions, 2u);
  EXPECT_EQ(FLine->DurationUs, 10'000'000);
  EXPECT_EQ(FLine->Initial, kA);
  ASSERT_EQ(FLine->Silences.size(), 1u);
  // The unit was last heard at 2.0 s; the poller counts a loss 1.5 s after the last byte.
  EXPECT_EQ(FLine->Silences[0].FromUs, 3'500'000);
  EXPECT_EQ(FLine->Silences[0].ToUs, 6'000'000);
}

// At speed 2 the recording's second s comes at the unit's second s / 2.
TEST_F(ReplayTest, AnswersTheRecordedCodesOfEachMoment)
{
  struct TRow {
    std::chrono::milliseconds At;
    std::uint8_t Offset;
    std::optional<TSignalling> State; // nothing: silent
  };
  const TSignalling b = With(kA, kB, 0x08);
  const TSignalling c = With(b, kC, 0x10);
  const TSignalling e = With(kD, kA, 0x18);
  const TRow rows[] = {
      {0ms, 0x08, kA}, // before the first block: the blocks as first recorded
      {999ms, 0x08, kA},
      {1000ms, 0x08, b},
      {1740ms, 0x00, b},
      {1760ms, 0x00, {}}, // silent from 3.5 s of the recording
      {2990ms, 0x10, {}},
      {3000ms, 0x10, b},
      {3300ms, 0x10, c},
      {4050ms, 0x00, c}, // the second session has begun, its blocks are not there yet
      {4100ms, 0x00, kD},
      {4600ms, 0x18, e},
      {60000ms, 0x18, e}, // past the end: the last state is held
  };
  TUnit unit = Make(2, false);
  for (const TRow& row : rows) {
    SCOPED_TRACE(testing::Message() << row.At.count() << " ms, block " << int(row.Offset));
    const TBytes answer = Ask(unit, row.Offset, row.At);
    if (row.State)
      EXPECT_EQ(answer, Expected(*row.State, row.Offset));
    else
      EXPECT_TRUE(answer.empty());
  }
  EXPECT_NE(std::find(FLog.begin(), FLog.end(), "end of the recording: the last state is held"),
            FLog.end());
}

TEST_F(ReplayTest, LoopStartsAgainFromTheFirstState)
{
  TUnit unit = Make(1, true);
  EXPECT_EQ(Ask(unit, 0x18, 9500ms), Expected(kA, 0x18));
  EXPECT_EQ(Ask(unit, 0x08, 10500ms), Expected(kA, 0x08));
  EXPECT_EQ(Ask(unit, 0x08, 12500ms), Expected(kB, 0x08));
  EXPECT_TRUE(Ask(unit, 0x08, 14000ms).empty());
  EXPECT_EQ(Ask(unit, 0x08, 21000ms), Expected(kA, 0x08));
}

TEST_F(ReplayTest, RefusesWhatIsNotARecordingToPlay)
{
  const fs::path text = FDir.Path() / "notes.txt";
  std::ofstream(text) << "not a recording";
  const fs::path empty = FDir.Path() / "empty.slotwatch";
  Recording::TWriter(empty, Recording::TOpenMode::Create, {}).Commit();
  for (const fs::path& path : {text, empty, FDir.Path() / "missing.slotwatch"}) {
    SCOPED_TRACE(path);
    try {
      LoadRecording(path);
      ADD_FAILURE() << "accepted";
    } catch (const Recording::ERecordingError& error) {
      EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
    }
  }
}

} // namespace
