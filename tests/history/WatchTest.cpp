// The watch of a port that the window runs on a thread of its own, without a window: against
// slotwatch-unit on a pseudo-terminal, it polls, hands the log to its views on its thread, and
// ends with the recording closed, however the watch ends. Built in the ThreadSanitizer preset.
#include "history/Watch.h"

#include "UnitProcess.h"
#include "recording/Recording.h"
#include "trace/Engine.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>

namespace {

using namespace std::chrono_literals;
using History::TLineWatch;
using History::TWatchEnd;
using UnitTestSupport::kPatience;

// What the watch's thread hands over, read by the test's thread.
class TSeen : public Trace::TLogSink {
public:
  void Event(const Trace::TLogEvent& event) override
  {
    const std::lock_guard lock(FMutex);
    // The codes in force as the line is first seen: one per timeslot and direction; once the
    // unit answers again after a gap, its codes come as changes from those before it.
    if (event.Kind == Trace::TEventKind::Initial ||
        (FRegained && event.Kind == Trace::TEventKind::Code))
      ++FCodes;
    if (event.Kind == Trace::TEventKind::LinkRegained)
      FRegained = true;
    FChanged.notify_all();
  }

  TLineWatch::THooks Hooks()
  {
    return {[this](Trace::TEngine& engine) { engine.ObserveLog(*this); },
            [this](TLineWatch::TClock::time_point) {
              const std::lock_guard lock(FMutex);
              ++FTicks;
              FChanged.notify_all();
            },
            [this](const TWatchEnd& end) {
              const std::lock_guard lock(FMutex);
              FEnds.push_back(end);
              FChanged.notify_all();
            }};
  }

  // Waits until done says yes, at most kPatience.
  template <class TDone> bool WaitFor(TDone done)
  {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, kPatience, [&] { return done(FCodes, FTicks, FEnds); });
  }

private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  unsigned FCodes = 0;
  bool FRegained = false;
  unsigned FTicks = 0;
  std::vector<TWatchEnd> FEnds;
};

bool Ended(unsigned, unsigned, const std::vector<TWatchEnd>& ends)
{
  return !ends.empty();
}

struct TRecorded {
  bool Live = true;
  unsigned Sessions = 0;
  unsigned Blocks = 0;
  std::vector<Recording::TLinkEvent> Links;
};

TRecorded ReadBack(const std::filesystem::path& path)
{
  Recording::TReader reader(path);
  TRecorded recorded;
  recorded.Live = reader.Live();
  reader.Read([&](const Recording::TEntry& entry) {
    if (std::holds_alternative<Recording::TSessionEntry>(entry))
      ++recorded.Sessions;
    else if (std::holds_alternative<Recording::TBlockEntry>(entry))
      ++recorded.Blocks;
    else if (const auto* link = std::get_if<Recording::TLinkEntry>(&entry))
      recorded.Links.push_back(link->Event);
    return true;
  });
  return recorded;
}

class WatchTest : public ::testing::Test {
protected:
  History::TWatchRequest Request(const std::string& device)
  {
    return {device, "COM2", std::nullopt, Dir.Path() / "watched.rec"};
  }

  UnitTestSupport::TTempDir Dir;
};

TEST_F(WatchTest, PollsTheUnitAndClosesTheRecordingWhenStopped)
{
  const std::filesystem::path link = Dir.Path() / "unit";
  UnitTestSupport::TUnitProcess unit({"--link", link.string(), "--traffic", "--seed", "3"},
                                     Dir.Path() / "unit.err");
  ASSERT_TRUE(UnitTestSupport::WaitForPty(link));
  TSeen seen;
  TLineWatch watch(Request(link.string()), Trace::TDecodeOptions{}, seen.Hooks(), 50ms);
  ASSERT_TRUE(seen.WaitFor([](unsigned codes, unsigned ticks, const std::vector<TWatchEnd>& ends) {
    return (codes >= 64 && ticks >= 2) || !ends.empty();
  }));
  watch.Stop();
  ASSERT_TRUE(seen.WaitFor(Ended));
  watch.Join();
  ASSERT_TRUE(seen.WaitFor([](unsigned codes, unsigned, const std::vector<TWatchEnd>& ends) {
    EXPECT_EQ(codes, 64u); // every timeslot's first code, both ways: 32 x 2, none twice
    EXPECT_EQ(ends.size(), 1u);
    EXPECT_FALSE(ends.front().Failed) << ends.front().Message;
    EXPECT_TRUE(ends.front().Recorded);
    return true;
  }));
  // A single file again, no writer left on it.
  const std::filesystem::path file = Dir.Path() / "watched.rec";
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
  const TRecorded recorded = ReadBack(file);
  EXPECT_FALSE(recorded.Live);
  EXPECT_EQ(recorded.Sessions, 1u);
  EXPECT_GE(recorded.Blocks, 4u);
}

// Faults: the watch ends by itself with a message naming the device, and keeps what it recorded.
TEST_F(WatchTest, EndsWithTheReasonWhenThePortFails)
{
  struct TCase {
    const char* Name;
    bool UnitThere;
    bool Unplugged;
  };
  for (const TCase& fault : {TCase{"missing", false, false}, TCase{"unplugged", true, true}}) {
    SCOPED_TRACE(fault.Name);
    const std::filesystem::path link = Dir.Path() / (std::string(fault.Name) + "-unit");
    const std::filesystem::path file = Dir.Path() / (std::string(fault.Name) + ".rec");
    std::optional<UnitTestSupport::TUnitProcess> unit;
    if (fault.UnitThere) {
      unit.emplace(std::vector<std::string>{"--link", link.string()}, Dir.Path() / "unit.err");
      ASSERT_TRUE(UnitTestSupport::WaitForPty(link));
    }
    TSeen seen;
    History::TWatchRequest request = Request(link.string());
    request.Record = file;
    TLineWatch watch(request, Trace::TDecodeOptions{}, seen.Hooks(), 50ms);
    if (fault.Unplugged) {
      ASSERT_TRUE(seen.WaitFor([](unsigned codes, unsigned, const std::vector<TWatchEnd>& ends) {
        return codes >= 62 || !ends.empty();
      }));
      unit->Signal(SIGKILL);
    }
    ASSERT_TRUE(seen.WaitFor(Ended));
    seen.WaitFor([&](unsigned, unsigned, const std::vector<TWatchEnd>& ends) {
      EXPECT_TRUE(ends.front().Failed);
      EXPECT_NE(ends.front().Message.find(link.filename().string()), std::string::npos)
          << ends.front().Message;
      EXPECT_EQ(ends.front().Recorded, fault.UnitThere);
      return true;
    });
    EXPECT_EQ(std::filesystem::exists(file), fault.UnitThere);
    if (fault.Unplugged) {
      const TRecorded recorded = ReadBack(file);
      EXPECT_FALSE(recorded.Live);
      EXPECT_GE(recorded.Blocks, 4u);
      EXPECT_EQ(recorded.Links, std::vector{Recording::TLinkEvent::PortFailed});
    }
  }
}

// Asked to wait for the port, the watch rides out a pulled adapter as the recorder does: the
// unit killed and started again on the same path, the session goes on in the same file, which
// tells the gap as the port's failure and the link regained.
TEST_F(WatchTest, WaitsForAPulledPortWhenAsked)
{
  const std::filesystem::path link = Dir.Path() / "unit";
  const std::vector<std::string> args = {"--link", link.string(), "--traffic", "--seed", "3"};
  std::optional<UnitTestSupport::TUnitProcess> unit;
  unit.emplace(args, Dir.Path() / "unit.err");
  ASSERT_TRUE(UnitTestSupport::WaitForPty(link));
  TSeen seen;
  History::TWatchRequest request = Request(link.string());
  request.WaitForPort = true;
  TLineWatch watch(request, Trace::TDecodeOptions{}, seen.Hooks(), 50ms);
  unsigned before = 0;
  ASSERT_TRUE(seen.WaitFor([&](unsigned codes, unsigned, const std::vector<TWatchEnd>& ends) {
    before = codes;
    return codes >= 64 || !ends.empty();
  }));
  unit.reset(); // ends the unit: its pseudo-terminal goes
  // and so does the device; the link left behind may lead to a pseudo-terminal that another
  // program now holds, which the unit would not take over.
  std::filesystem::remove(link);
  unit.emplace(args, Dir.Path() / "unit2.err");
  // The unit's codes again: many differ from those before the gap.
  ASSERT_TRUE(seen.WaitFor([&](unsigned codes, unsigned, const std::vector<TWatchEnd>& ends) {
    return codes >= before + 30 || !ends.empty();
  }));
  watch.Stop();
  ASSERT_TRUE(seen.WaitFor(Ended));
  watch.Join();
  seen.WaitFor([](unsigned, unsigned, const std::vector<TWatchEnd>& ends) {
    EXPECT_FALSE(ends.front().Failed) << ends.front().Message;
    return true;
  });
  const TRecorded recorded = ReadBack(Dir.Path() / "watched.rec");
  EXPECT_EQ(recorded.Sessions, 1u);
  EXPECT_EQ(recorded.Links,
            (std::vector{Recording::TLinkEvent::PortFailed, Recording::TLinkEvent::Regained}));
}

} // namespace
