// The engine's seam for rotation: a recording given a new file mid-session. Replayed from a
// recording so that every time is exact: the new file opens with the codes in force and the
// unit's silence, and a call that spans the swap lands whole in the new file, its start before
// the file's own and its delays as they were.
#include "ChildProcess.h"
#include "trace/Engine.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

namespace fs = std::filesystem;
using TestSupport::TTempDir;

constexpr std::int64_t kMs = 1000;

// Receive blocks carry timeslots 0-15 in their high nibbles, 16-31 in their low ones. Idle is
// 1001 everywhere; timeslot 0 holds the alignment 0000, timeslot 16 x y x x = 1011.
TBlock Block(std::uint8_t offset, std::uint8_t channel1 = 0x9)
{
  TBlock bytes;
  bytes.fill(0x99);
  if (offset % 16 == 0)
    bytes[0] = 0x0B;
  if (offset % 16 == 0)
    bytes[1] = static_cast<std::uint8_t>(channel1 << 4 | 0x9);
  return bytes;
}

Recording::TSessionHeader Header()
{
  Recording::TSessionHeader header;
  header.ProgramVersion = "test";
  header.StartUnixUs = 1'781'500'000'000'000;
  header.Device = "/dev/ttyUSB0";
  return header;
}

// One column of a query on a recording, as text.
std::vector<std::string> Query(const fs::path& file, const std::string& sql)
{
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

TEST(WriterSwap, ANewFileOpensAloneAndACallThatSpansItLandsWholeInIt)
{
  const TTempDir dir;
  // An incoming call on channel 1: seized at 1 s, acknowledged at 1.1 s, answered at 2 s, cleared
  // forward at 3 s and released at 3.1 s; then the unit falls silent at 5 s.
  const fs::path source = dir.Path() / "source.rec";
  {
    Recording::TWriter writer(source, Recording::TOpenMode::Create, Header());
    for (const std::uint8_t offset : Protocol::kBlockOffsets)
      writer.AddBlock({0, offset, Block(offset)});
    writer.AddBlock({1000 * kMs, 0x00, Block(0x00, 0x1)});
    writer.AddBlock({1100 * kMs, 0x10, Block(0x10, 0xD)});
    writer.AddBlock({2000 * kMs, 0x10, Block(0x10, 0x5)});
    writer.AddBlock({3000 * kMs, 0x00, Block(0x00, 0x9)});
    writer.AddBlock({3100 * kMs, 0x10, Block(0x10, 0x9)});
    writer.AddLinkEvent({5000 * kMs, Recording::TLinkEvent::Lost, {}});
    writer.AddPollCount({6000 * kMs, 480});
  }

  const std::vector<fs::path> files = {dir.Path() / "1.rec", dir.Path() / "2.rec",
                                       dir.Path() / "3.rec"};
  const std::vector<std::int64_t> starts = {0, 1500 * kMs, 5500 * kMs};
  // The entry after which each file takes over: the acknowledgement, the silence.
  const std::vector<std::int64_t> after = {0, 1100 * kMs, 5000 * kMs};
  std::vector<std::unique_ptr<Recording::TWriter>> writers;
  for (std::size_t i = 0; i < files.size(); ++i) {
    Recording::TSessionHeader header = Header();
    header.StartUnixUs += starts[i];
    writers.push_back(
        std::make_unique<Recording::TWriter>(files[i], Recording::TOpenMode::Create, header));
  }

  Trace::TEngine engine(Trace::TDecodeOptions{}, nullptr);
  engine.SetWriter(writers[0].get());
  std::size_t current = 0;
  Recording::TReader reader(source);
  engine.Replay(reader, [&] {
    if (current + 1 < files.size() && engine.Counters().LastUs >= after[current + 1]) {
      ++current;
      engine.SetWriter(writers[current].get(), starts[current]);
    }
    return true;
  });
  engine.Finish();
  writers.clear();

  // Each later file starts with the four blocks in force; the last with the silence as well.
  for (std::size_t i = 1; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].string());
    EXPECT_EQ(Query(files[i], "SELECT count(*) FROM blocks WHERE time_us = 0"),
              std::vector<std::string>{"4"});
  }
  EXPECT_EQ(Query(files[2], "SELECT time_us || ' ' || event FROM link_events"),
            std::vector<std::string>{"0 lost"});
  // Replaying the second file alone: channel 1 is seized and acknowledged from its first block.
  EXPECT_EQ(
      Query(files[1], "SELECT hex(bytes) FROM blocks WHERE time_us = 0 AND block_offset = 16"),
      std::vector<std::string>{"0BD9999999999999"});

  // The call is in the file where it ended, with its real start 0.5 s before the file's, and its
  // delays (acknowledgement 100 ms, answer 900 ms after it) untouched.
  EXPECT_EQ(Query(files[0], "SELECT count(*) FROM calls"), std::vector<std::string>{"0"});
  EXPECT_EQ(Query(files[1], "SELECT start_us || ' ' || acknowledge_us || ' ' || answer_us || ' ' "
                            "|| conversation_us || ' ' || end_us || ' ' || outcome FROM calls"),
            std::vector<std::string>{"-500000 100000 900000 1000000 1500000 answered"});
}

} // namespace
