// The trace against a fake unit on a pseudo-terminal that answers every request right, at the
// pace of a 9600-baud line, while the line brings bursts of noise, the unit sends some replies
// twice and one reply only after the trace's watchdog has restarted the cycle: nothing of it may
// show as a change, a call or a block filed under another offset, and every discard is counted.
#include "ChildProcess.h"
#include "PseudoTerminal.h"
#include "protocol/Protocol.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <map>
#include <poll.h>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr std::chrono::nanoseconds kByte{10'000'000'000LL / 9600};

// An idle line with frame 0 healthy: block 00 filed under 08 changes exactly two codes, which
// would pass as a glitch, and tells a false loss of alignment and an alarm.
TSignalling Truth()
{
  TSignalling state;
  state.Receive.fill(0x9);
  state.Transmit.fill(0x9);
  state.Receive[0] = state.Transmit[0] = 0x0;
  state.Receive[16] = state.Transmit[16] = 0xB;
  return state;
}

// The unit and the disturbed line, on its own thread. Phases by time since the start: clean,
// every 5th reply twice, one reply 1.6 s late, then bursts of noise.
class TFakeUnit {
public:
  TFakeUnit() : FThread([this] { Run(); }) {}
  ~TFakeUnit()
  {
    FStop = true;
    FThread.join();
  }

  const std::string& Path() const { return FPty.SlavePath(); }
  unsigned Noise() const { return FNoise; }
  unsigned Doubled() const { return FDoubled; }
  unsigned Late() const { return FLate; }

private:
  void Schedule(TClock::time_point at, const std::vector<std::uint8_t>& bytes, bool paced)
  {
    for (std::size_t i = 0; i < bytes.size(); ++i)
      FOut.emplace(paced ? at + kByte * static_cast<long>(i + 1) : at, bytes[i]);
  }

  void Answer(std::uint8_t offset, TClock::time_point now, TClock::duration elapsed)
  {
    ++FReplies;
    const TBlock block = BlockAt(FTruth, offset);
    std::vector<std::uint8_t> reply(block.begin(), block.end());
    TClock::time_point start = std::max(now + 4 * kByte, FLineFree);
    if (elapsed > 1500ms && elapsed < 3500ms && FReplies % 5 == 0) {
      reply.insert(reply.end(), block.begin(), block.end());
      ++FDoubled;
    }
    if (elapsed > 3500ms && FLate == 0) {
      start += 1600ms;
      ++FLate;
    }
    Schedule(start, reply, true);
    FLineFree = start + kByte * static_cast<long>(reply.size());
  }

  void Run()
  {
    std::mt19937 random(3);
    const TClock::time_point begin = TClock::now();
    TClock::time_point nextNoise = begin + 1500ms;
    std::vector<std::uint8_t> request;
    while (!FStop) {
      const TClock::time_point now = TClock::now();
      const TClock::duration elapsed = now - begin;
      const bool noisy = elapsed > 6000ms;
      if (noisy && now >= nextNoise) {
        std::vector<std::uint8_t> burst(1 + random() % 600);
        for (std::uint8_t& byte : burst)
          byte = static_cast<std::uint8_t>(random());
        Schedule(now, burst, false);
        ++FNoise;
        nextNoise = now + std::chrono::milliseconds(100 + random() % 300);
      }
      std::vector<std::uint8_t> due;
      while (!FOut.empty() && FOut.begin()->first <= now) {
        due.push_back(FOut.begin()->second);
        FOut.erase(FOut.begin());
      }
      if (!due.empty() && ::write(FPty.Master(), due.data(), due.size()) < 0)
        return;
      const TClock::time_point next = FOut.empty() ? now + 5ms : FOut.begin()->first;
      pollfd fd{FPty.Master(), POLLIN, 0};
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
      if (::poll(&fd, 1, static_cast<int>(std::clamp<long>(wait.count(), 0, 5))) > 0) {
        const std::vector<std::uint8_t> got = FPty.ReadQueued();
        request.insert(request.end(), got.begin(), got.end());
        // Requests are EE 03 71 xx; anything else is skipped byte by byte.
        while (request.size() >= 4) {
          if (!std::equal(Protocol::kRequestHead.begin(), Protocol::kRequestHead.end(),
                          request.begin())) {
            request.erase(request.begin());
            continue;
          }
          if (Protocol::IsBlockOffset(request[3]))
            Answer(request[3], TClock::now(), TClock::now() - begin);
          request.erase(request.begin(), request.begin() + 4);
        }
      }
    }
  }

  TestSupport::TPseudoTerminal FPty;
  const TSignalling FTruth = Truth();
  std::multimap<TClock::time_point, std::uint8_t> FOut;
  TClock::time_point FLineFree{};
  unsigned FReplies = 0;
  std::atomic<unsigned> FNoise{0}, FDoubled{0}, FLate{0};
  std::atomic<bool> FStop{false};
  std::thread FThread; // last: runs once the rest exists
};

std::vector<std::string> Lines(const fs::path& file)
{
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::size_t CountEvent(const std::vector<std::string>& lines, const std::string& event)
{
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find("," + event + ",") != std::string::npos;
  });
}

std::vector<std::vector<std::string>> Query(const fs::path& file, const char* sql)
{
  sqlite3* db = nullptr;
  std::vector<std::vector<std::string>> rows;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << file;
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sql;
  while (statement && sqlite3_step(statement) == SQLITE_ROW) {
    rows.emplace_back();
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const unsigned char* text = sqlite3_column_text(statement, i);
      rows.back().push_back(text ? reinterpret_cast<const char*>(text) : "");
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

TEST(TraceFramingTest, NoiseRepeatedAndLateRepliesShowNoChangeAndAreCountedAsDiscarded)
{
  TestSupport::TTempDir dir;
  TFakeUnit unit;
  const fs::path recording = dir.Path() / "line.slotwatch";
  const fs::path out = dir.Path() / "trace.csv";
  TestSupport::TChildProcess trace(
      "/bin/sh",
      {"-c", "exec \"$0\" \"$@\" >\"$SLOTWATCH_TEST_OUT\"", SLOTWATCH_TRACE_PROGRAM, "--device",
       unit.Path(), "--format", "csv", "--record", recording.string()},
      dir.Path() / "trace.err", {"SLOTWATCH_TEST_OUT=" + out.string()});
  std::this_thread::sleep_for(9500ms);
  trace.Signal(SIGINT);
  ASSERT_EQ(trace.Exit(), 0) << trace.Errors();
  EXPECT_GT(unit.Noise(), 10u);
  EXPECT_GT(unit.Doubled(), 3u);
  EXPECT_EQ(unit.Late(), 1u);

  const std::vector<std::string> lines = Lines(out);
  EXPECT_EQ(CountEvent(lines, "initial"), 64u);
  for (const char* event : {"code", "alignment-lost", "alignment-regained", "alarm-on", "alarm-off",
                            "anomaly", "call", "metering"})
    EXPECT_EQ(CountEvent(lines, event), 0u) << event;
  EXPECT_GE(CountEvent(lines, "discarded"), 1u);
  EXPECT_NE(trace.Errors().find("replies discarded"), std::string::npos) << trace.Errors();

  // The recording holds the unit's blocks only, and counts what was discarded.
  const TSignalling truth = Truth();
  const auto blocks = Query(recording, "SELECT block_offset, hex(bytes) FROM blocks");
  EXPECT_EQ(blocks.size(), 4u); // one of each offset: the codes never changed
  for (const auto& block : blocks) {
    const TBlock expected = BlockAt(truth, static_cast<std::uint8_t>(std::stoi(block[0])));
    char hex[17];
    for (std::size_t i = 0; i < expected.size(); ++i)
      std::snprintf(hex + 2 * i, 3, "%02X", expected[i]);
    EXPECT_EQ(block[1], hex) << "block " << block[0];
  }
  const auto discards =
      Query(recording, "SELECT sum(out_of_step) + sum(wrong_length) FROM discards");
  ASSERT_EQ(discards.size(), 1u);
  EXPECT_GT(std::stoll("0" + discards[0][0]), 0);
  // What the summary says was polled is what the recording says.
  const auto polled = Query(recording, "SELECT blocks_polled FROM session_info");
  ASSERT_EQ(polled.size(), 1u);
  EXPECT_NE(trace.Errors().find(", " + polled[0][0] + " blocks, "), std::string::npos)
      << trace.Errors();
}

} // namespace
