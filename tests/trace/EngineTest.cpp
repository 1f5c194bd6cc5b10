// The engine's seam for the recorder service: a recording swapped for a new file mid-session
// makes a file that opens alone, with the codes in force at the swap.
#include "trace/Engine.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Recording;
namespace fs = std::filesystem;

TBlock Filled(std::uint8_t byte)
{
  TBlock block;
  block.fill(byte);
  return block;
}

std::vector<TEntry> ReadAll(const fs::path& path)
{
  std::vector<TEntry> entries;
  TReader(path).Read([&](const TEntry& entry) {
    entries.push_back(entry);
    return true;
  });
  return entries;
}

TEST(Engine, ARecordingSwappedMidSessionOpensAloneWithTheCodesInForce)
{
  const TestSupport::TTempDir dir;
  const TSessionHeader header{"test", 1'800'000'000'000'000, "/dev/ttyS0", 1};
  {
    TWriter source(dir.Path() / "source.rec", TOpenMode::Create, header);
    source.AddBlock({1'000, 0x00, Filled(0x09)});
    source.AddBlock({2'000, 0x08, Filled(0x99)});
    source.AddBlock({3'000, 0x10, Filled(0x11)});
    source.AddBlock({9'000, 0x08, Filled(0x91)});
  }
  TReader reader(dir.Path() / "source.rec");
  Trace::TEngine engine(Trace::TDecodeOptions{}, nullptr);
  TWriter first(dir.Path() / "first.rec", TOpenMode::Create, header);
  engine.SetWriter(&first);
  TSessionHeader later = header;
  later.StartUnixUs += 5'000;
  std::unique_ptr<TWriter> second;
  std::size_t entries = 0;
  engine.Replay(reader, [&] {
    // After the session and three blocks: the next file starts 5 ms into the session.
    if (++entries == 4) {
      second = std::make_unique<TWriter>(dir.Path() / "second.rec", TOpenMode::Create, later);
      engine.SetWriter(second.get(), 5'000);
    }
    return true;
  });
  engine.Finish();
  second->Commit();
  first.Commit();

  const std::vector<TEntry> expected = {
      TSessionEntry{0, later},
      TBlockEntry{0, 0x00, Filled(0x09)},
      TBlockEntry{0, 0x08, Filled(0x99)},
      TBlockEntry{0, 0x10, Filled(0x11)},
      TBlockEntry{4'000, 0x08, Filled(0x91)},
  };
  std::vector<TEntry> got = ReadAll(dir.Path() / "second.rec");
  ASSERT_FALSE(got.empty());
  std::get<TSessionEntry>(got[0]).Id = 0;
  EXPECT_EQ(got, expected);
  EXPECT_EQ(ReadAll(dir.Path() / "first.rec").size(), 4u); // its session and the first three
}

} // namespace
