// The engine's seam for the recorder service: a recording swapped for a new file mid-session
// makes a file that opens alone, with the codes in force at the swap; a call cut by a lost link
// counts once, as link-lost, in the log, the calls and the metrics.
#include "trace/Engine.h"
#include "ChildProcess.h"
#include "service/Metrics.h"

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

// What the engine's views see of the R2 analysis and its log.
class TAnalysisSeen : public Trace::TLogSink, public Analysis::TSink {
public:
  void Event(const Trace::TLogEvent& event) override
  {
    if (event.Kind == Trace::TEventKind::Anomaly)
      LoggedAnomalies.push_back(event.Detail.substr(0, event.Detail.find(':')));
  }
  void Anomaly(const Analysis::TAnomalyEvent& event) override { Anomalies.push_back(event.Kind); }
  void CallEnded(const Analysis::TCallRecord& call) override { Calls.push_back(call); }

  std::vector<std::string> LoggedAnomalies;
  std::vector<Analysis::TAnomaly> Anomalies;
  std::vector<Analysis::TCallRecord> Calls;
};

struct TLoss {
  const char* Name;
  TLinkEvent Event;
  std::int64_t CallEndUs; // where what is known of the line ends
};

void PrintTo(const TLoss& loss, std::ostream* out)
{
  *out << loss.Name;
}

class LinkLoss : public testing::TestWithParam<TLoss> {};

// Timeslot 01 answered when the unit falls silent or its port goes away at 3 s; at 5 s it
// answers again with the line idle (a unit started anew). The call ends where the line was last
// known, as link-lost, and the channel is taken up again from its codes: nothing unexpected.
TEST_P(LinkLoss, EndsTheCallUnderWayOnceInEveryCount)
{
  const TLoss& loss = GetParam();
  const TestSupport::TTempDir dir;
  const TSessionHeader header{"test", 1'800'000'000'000'000, "/dev/ttyS0", 1};
  {
    TWriter writer(dir.Path() / "line.rec", TOpenMode::Create, header);
    TSignalling line;
    line.Receive.fill(0b1001);
    line.Transmit.fill(0b1001);
    for (TCodes* codes : {&line.Receive, &line.Transmit}) {
      (*codes)[0] = 0x0;
      (*codes)[16] = 0xB;
    }
    const auto poll = [&](std::int64_t timeUs) {
      for (const std::uint8_t offset : Protocol::kBlockOffsets)
        writer.AddBlock({timeUs, offset, BlockAt(line, offset)});
    };
    poll(0);
    line.Receive[1] = 0b0001; // seized
    poll(1'000'000);
    line.Transmit[1] = 0b1101; // acknowledged
    poll(1'100'000);
    line.Transmit[1] = 0b0101; // answered
    poll(2'000'000);
    writer.AddLinkEvent({3'000'000, loss.Event, ""});
    writer.AddLinkEvent({5'000'000, TLinkEvent::Regained, ""});
    line.Receive[1] = 0b1001;
    line.Transmit[1] = 0b1001;
    poll(5'000'000);
    writer.AddPollCount({6'000'000, 120});
  }
  TReader reader(dir.Path() / "line.rec");
  Trace::TEngine engine(Trace::TDecodeOptions{}, nullptr);
  TAnalysisSeen seen;
  Service::TMetrics metrics(dir.Path() / "line.prom", "/dev/ttyS0", [](const std::string&) {});
  engine.ObserveLog(seen);
  engine.ObserveAnalysis(seen);
  engine.ObserveChanges(metrics);
  engine.ObserveAnalysis(metrics);
  engine.Replay(reader, [] { return true; });
  engine.Finish();

  ASSERT_EQ(seen.Calls.size(), 1u);
  const Analysis::TCallRecord& call = seen.Calls[0];
  EXPECT_EQ(call.Outcome, Analysis::TOutcome::Answered);
  EXPECT_EQ(call.EndUs, loss.CallEndUs);
  EXPECT_EQ(call.Anomalies, std::vector{Analysis::TAnomaly::LinkLost});
  EXPECT_EQ(seen.Anomalies, std::vector{Analysis::TAnomaly::LinkLost});
  EXPECT_EQ(seen.LoggedAnomalies, std::vector<std::string>{"link-lost"});
  const std::string text = metrics.Text({}, std::chrono::steady_clock::now());
  EXPECT_NE(text.find("kind=\"link-lost\"} 1\n"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Losses, LinkLoss,
                         testing::Values(
                             // Noticed 1.5 s after the last reply, which was the change at
                             // 2 s at the latest.
                             TLoss{"Silence", TLinkEvent::Lost, 2'000'000},
                             // Noticed at the next read or request, within a poll.
                             TLoss{"PortGone", TLinkEvent::PortFailed, 3'000'000}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
