/*
 * Plays a fixed script of code changes into a recording. One line state is kept in memory; each
 * change is applied to it, and a block for every offset in Protocol::kBlockOffsets is then written
 * from it, so a poll carries the full state and not only what changed. The link events, a last
 * poll and the closing poll count follow the script.
 */
#include "Fixture.h"

#include "recording/Recording.h"

namespace HistoryFixture {

namespace {

struct TChange {
  std::int64_t TimeUs;
  unsigned Timeslot;
  TDirection Direction;
  std::uint8_t Code;
};

} // namespace

TSignalling IdleLine()
{
  TSignalling line;
  line.Receive.fill(kIdle);
  line.Transmit.fill(kIdle);
  for (TCodes* codes : {&line.Receive, &line.Transmit}) {
    (*codes)[0] = 0x0;
    (*codes)[16] = 0xB;
  }
  return line;
}

void WriteRecording(const std::string& path, const std::function<void()>& midway)
{
  TSignalling line = IdleLine();
  Recording::TSessionHeader header;
  header.ProgramVersion = "test";
  header.StartUnixUs = kStartUnixUs;
  header.Device = "test";
  Recording::TWriter writer(path, Recording::TOpenMode::Create, header);
  // Takes the line by reference: each call writes the codes as they stand at that moment.
  const auto poll = [&](std::int64_t timeUs) {
    for (const std::uint8_t offset : Protocol::kBlockOffsets)
      writer.AddBlock({timeUs, offset, BlockAt(line, offset)});
  };
  poll(0);
  const TChange changes[] = {
      {1000 * kMs, 1, TDirection::Receive, kSeized},
      {1200 * kMs, 1, TDirection::Transmit, kAcknowledged},
      {2000 * kMs, 2, TDirection::Transmit, kSeized},
      {3000 * kMs, 1, TDirection::Transmit, kAnswered},
      {4000 * kMs, 2, TDirection::Transmit, kIdle},
      {5000 * kMs, 3, TDirection::Receive, kSeized},
      {5100 * kMs, 3, TDirection::Transmit, kAcknowledged},
      {6000 * kMs, 3, TDirection::Receive, kIdle},
      {6200 * kMs, 3, TDirection::Transmit, kIdle},
      {8000 * kMs, 1, TDirection::Receive, kIdle},
      {8300 * kMs, 1, TDirection::Transmit, kIdle},
  };
  for (const TChange& change : changes) {
    // Comes before the 5 s change is applied, so the commit ends with the poll at 4 s.
    if (midway && change.TimeUs == 5000 * kMs) {
      writer.Commit();
      midway();
    }
    line.Codes(change.Direction)[change.Timeslot] = change.Code;
    poll(change.TimeUs);
  }
  writer.AddLinkEvent({9000 * kMs, Recording::TLinkEvent::Lost, ""});
  writer.AddLinkEvent({9500 * kMs, Recording::TLinkEvent::Regained, ""});
  poll(9500 * kMs);
  writer.AddPollCount({10 * kS, 800});
  writer.Commit();
}

} // namespace HistoryFixture
