#include "ChildProcess.h"
#include "Fixture.h"
#include "unit/Traffic.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace Recording;
using namespace RecordingTest;
using TestSupport::TTempDir;

constexpr TBlock kIdle = {0x0B, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99};
constexpr TBlock kSeized = {0x0B, 0x99, 0x99, 0x99, 0x99, 0x19, 0x99, 0x99};
constexpr TBlock kAnswered = {0x0B, 0x99, 0x99, 0x99, 0x99, 0x59, 0x99, 0x99};

// Session ids are the file's business; the test compares everything else.
std::vector<std::int64_t> TakeSessionIds(std::vector<TEntry>& entries)
{
  std::vector<std::int64_t> ids;
  for (TEntry& entry : entries) {
    if (auto* session = std::get_if<TSessionEntry>(&entry))
      ids.push_back(std::exchange(session->Id, 0));
  }
  return ids;
}

TEST(Recording, EveryKindOfEntryReadsBackInTimeOrderSessionBySession)
{
  const TTempDir dir;
  const std::filesystem::path path = dir.Path() / "line.rec";
  {
    TWriter writer(path, TOpenMode::Create, Header(1));
    writer.AddBlock({1'000, 0x00, kIdle});
    writer.AddBlock({13'500, 0x08, kIdle}); // the same bytes at another offset
    writer.AddBlock({51'000, 0x00, kIdle}); // unchanged: not kept
    writer.AddBlock({63'500, 0x08, kSeized});
    writer.AddBlock({101'000, 0x00, kSeized});
    writer.AddLinkEvent({2'000'000, TLinkEvent::Lost, ""});
    // The first block after the silence and the event it causes carry the same time.
    writer.AddBlock({3'000'000, 0x10, kAnswered});
    writer.AddLinkEvent({3'000'000, TLinkEvent::Regained, ""});
    // The minute's count is stamped after a block that is written later.
    writer.AddPollCount({60'000'000, 1'180});
    writer.AddBlock({59'990'000, 0x18, kAnswered});
  }
  {
    TWriter writer(path, TOpenMode::Append, Header(std::nullopt));
    // A new session starts from nothing: its first block is kept though the last one
    // recorded for that offset had the same bytes.
    writer.AddBlock({500, 0x00, kSeized});
    writer.AddBlock({400, 0x08, kIdle}); // earlier than the block before: kept at its time
    writer.AddLinkEvent({800, TLinkEvent::PortFailed, "the device was unplugged"});
    // The first count of discards adds its table to a file that had none.
    writer.AddDiscards({800, 2, 1, 9});
    writer.AddPollCount({800, 3}); // the last, partial count
  }

  std::vector<TEntry> entries = ReadAll(path);
  const std::vector<std::int64_t> sessions = TakeSessionIds(entries);
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_LT(sessions[0], sessions[1]);
  const std::vector<TEntry> expected = {
      TSessionEntry{0, Header(1)},
      TBlockEntry{1'000, 0x00, kIdle},
      TBlockEntry{13'500, 0x08, kIdle},
      TBlockEntry{63'500, 0x08, kSeized},
      TBlockEntry{101'000, 0x00, kSeized},
      TLinkEntry{2'000'000, TLinkEvent::Lost, ""},
      TBlockEntry{3'000'000, 0x10, kAnswered},
      TLinkEntry{3'000'000, TLinkEvent::Regained, ""},
      TBlockEntry{59'990'000, 0x18, kAnswered},
      TPollCountEntry{60'000'000, 1'180},
      TSessionEntry{0, Header(std::nullopt)},
      TBlockEntry{500, 0x00, kSeized},
      TBlockEntry{500, 0x08, kIdle},
      TLinkEntry{800, TLinkEvent::PortFailed, "the device was unplugged"},
      TDiscardEntry{800, 2, 1, 9},
      TPollCountEntry{800, 3},
  };
  EXPECT_EQ(entries, expected);

  int handed = 0;
  TReader(path).Read([&](const TEntry&) { return ++handed < 3; });
  EXPECT_EQ(handed, 3);
}

// Ten minutes of the simulated unit's traffic, polled as the poll cycle does.
TEST(Recording, TheBlockOfEveryPollRebuildsFromTheKeptBlocks)
{
  const TTempDir dir;
  const std::filesystem::path path = dir.Path() / "traffic.rec";
  TTraffic traffic(11, TTime{});
  std::vector<TBlockEntry> polled;
  {
    TWriter writer(path, TOpenMode::Create, Header());
    for (std::int64_t cycle = 0; cycle < 10 * 60 * 20; ++cycle) {
      for (std::size_t k = 0; k < Protocol::kBlockOffsets.size(); ++k) {
        const std::int64_t timeUs = cycle * 50'000 + static_cast<std::int64_t>(k) * 12'500;
        const TSignalling& state = traffic.At(TTime{} + std::chrono::microseconds(timeUs));
        polled.push_back(
            {timeUs, Protocol::kBlockOffsets[k], BlockAt(state, Protocol::kBlockOffsets[k])});
        writer.AddBlock(polled.back());
      }
    }
  }

  std::vector<TBlockEntry> kept;
  for (const TEntry& entry : ReadAll(path)) {
    if (const auto* block = std::get_if<TBlockEntry>(&entry))
      kept.push_back(*block);
  }
  EXPECT_LT(kept.size(), polled.size() / 10);

  TSignalling state;
  std::size_t next = 0;
  for (const TBlockEntry& poll : polled) {
    for (; next < kept.size() && kept[next].TimeUs <= poll.TimeUs; ++next)
      StoreBlock(state, kept[next].Offset, kept[next].Bytes);
    ASSERT_EQ(BlockAt(state, poll.Offset), poll.Bytes) << "at " << poll.TimeUs << " us";
  }
  EXPECT_EQ(next, kept.size());
}

// A recording being written is read up to its last commit; the writer leaves a single file,
// and reading it changes nothing on disk.
TEST(Recording, AReaderSeesTheCommittedEntriesAndLeavesTheFileAsItWas)
{
  const TTempDir dir;
  const std::filesystem::path path = dir.Path() / "line.rec";
  {
    TWriter writer(path, TOpenMode::Create, Header());
    writer.AddBlock({1'000, 0x00, kIdle});
    writer.Commit();
    writer.AddBlock({2'000, 0x00, kSeized});
    EXPECT_EQ(ReadAll(path).size(), 2u);
    writer.CommitIfDue(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    EXPECT_EQ(ReadAll(path).size(), 3u);
    EXPECT_GT(writer.SizeOnDisk(), std::filesystem::file_size(path));
  }
  EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{"line.rec"});

  const std::string before = Contents(path);
  const auto modified = std::filesystem::last_write_time(path);
  EXPECT_EQ(ReadAll(path).size(), 3u);
  EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{"line.rec"});
  EXPECT_EQ(Contents(path), before);
  EXPECT_EQ(std::filesystem::last_write_time(path), modified);
}

} // namespace
