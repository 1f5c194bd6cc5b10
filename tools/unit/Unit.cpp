/*
 * Turns request bytes into timed reply bytes and works purely on the times its callers pass in.
 * Received bytes go through the parser; each completed request is checked against silence and a
 * full queue, then answered from live calls, a recording or a fixed pattern, possibly altered by a
 * fault. The reply is queued byte by byte with due times, which the caller learns from the queue's
 * front and collects once they have come. The line's free time, carried from reply to reply, keeps
 * replies from overlapping.
 */
#include "unit/Unit.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

std::string Hex(const std::uint8_t* data, std::size_t count)
{
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    // Exactly enough for a space, two digits and the terminating zero.
    char digits[4];
    std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", data[i]);
    text += digits;
  }
  return text;
}

// Checked before a reply is added, not after, so the queue may pass this by the reply accepted
// last.
constexpr std::size_t kMaxQueuedBytes = 1024;

} // namespace

TUnit::TUnit(const TUnitSettings& settings, TTime start, TLog log)
    : FSettings(settings), FStart(start), FLog(std::move(log)),
      // Faults draw from their own sequence so that turning one on leaves the calls alone.
      FRandom(settings.Seed ^ 0x9E3779B9u), FInboundFreeAt(start), FLineFreeAt(start)
{
  if (FSettings.Traffic)
    FTraffic = std::make_unique<TTraffic>(FSettings.Seed, start, FSettings.TrafficSettings);
  if (FSettings.Replay)
    FPlayback = std::make_unique<TPlayback>(FSettings.Replay, FSettings.ReplaySpeed,
                                            FSettings.ReplayLoop, start);
}

void TUnit::Receive(const std::uint8_t* data, std::size_t count, TTime now)
{
  const bool paced = FSettings.PaceRequests && !FSettings.FullSpeed;
  for (std::size_t i = 0; i < count; ++i) {
    TTime arrival = now;
    if (paced) {
      // Bytes handed over together are spread out: at 1,041,666 ns each, a four-byte request
      // arriving at once on an idle line completes about 4.17 ms after now. The reply is then
      // timed from that arrival, which may lie ahead of the caller's clock.
      arrival = std::max(now, FInboundFreeAt) + kByteTime;
      FInboundFreeAt = arrival;
    }
    if (const std::optional<std::uint8_t> offset = FParser.Feed(data[i])) {
      // Logged before the answer, so the log keeps the order of the line.
      LogNoise();
      Answer(*offset, arrival);
    }
  }
  LogNoise();
}

std::optional<TTime> TUnit::NextDue() const
{
  if (FQueue.empty())
    return std::nullopt;
  // The front is the earliest, since Send starts no reply before the previous one has left the
  // line.
  return FQueue.front().Due;
}

std::vector<std::uint8_t> TUnit::TakeDue(TTime now)
{
  std::vector<std::uint8_t> bytes;
  while (!FQueue.empty() && FQueue.front().Due <= now) {
    bytes.push_back(FQueue.front().Byte);
    FQueue.pop_front();
  }
  return bytes;
}

void TUnit::Answer(std::uint8_t offset, TTime now)
{
  const std::uint8_t request[] = {0xEE, 0x03, 0x71, offset};
  std::string line = "request " + Hex(request, sizeof request) + ": ";

  if (Silent(now)) {
    if (FLog)
      FLog(line + "silent");
    return;
  }

  // A monitor that asks faster than the line carries the replies must not make the unit hoard
  // them without end; a real unit would not take the request off a full line either.
  if (FQueue.size() >= kMaxQueuedBytes) {
    if (FLog)
      FLog(line + "line busy, not answered");
    return;
  }

  // Counted only past the silence and full-line checks, so requests ignored there do not shift
  // which replies get faults. Counting comes before the Due checks, so the first reply is number 1
  // and DropEvery = 3 hits replies 3, 6 and 9.
  ++FReplies;
  const TFaults& faults = FSettings.Faults;
  if (Due(faults.DropEvery)) {
    if (FLog)
      FLog(line + "reply " + std::to_string(FReplies) + " dropped");
    return;
  }

  std::vector<std::uint8_t> bytes;
  if (Due(faults.GarbageEvery)) {
    const int count = std::uniform_int_distribution<int>(1, 24)(FRandom);
    for (int i = 0; i < count; ++i)
      bytes.push_back(
          static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(FRandom)));
    line += "garbage " + Hex(bytes.data(), bytes.size());
  } else {
    if (Due(faults.StrayEvery)) {
      bytes.push_back(
          static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(FRandom)));
      line += "stray byte " + Hex(bytes.data(), 1) + ", then ";
    }
    // As when a bit error in the request's offset byte makes the unit read 08 as 00.
    std::uint8_t source = offset;
    if (Due(faults.MisdirectEvery)) {
      source ^= 0x08;
      char text[40];
      std::snprintf(text, sizeof text, "the block of %02X instead: ", source);
      line += text;
    }
    // The state is taken when the request completes, so Delay and a busy line make the block older
    // by the time it arrives.
    const TBlock block = BlockAt(StateAt(now), source);
    bytes.insert(bytes.end(), block.begin(), block.end());
    line += Hex(block.data(), block.size());
    FAnswered.fetch_add(1, std::memory_order_relaxed);
  }
  if (faults.SplitSize != 0 && bytes.size() > faults.SplitSize)
    line += " in pieces of " + std::to_string(faults.SplitSize);
  if (FLog)
    FLog(line);

  Send(bytes, now + FSettings.Delay);
}

const TSignalling& TUnit::StateAt(TTime now)
{
  // Live calls take precedence over a recording, and a recording over the fixed pattern.
  if (FTraffic)
    return FTraffic->At(now);
  if (!FPlayback)
    return FSettings.Pattern;
  const TSignalling& state = FPlayback->At(now);
  if (FPlayback->Ended() && !FEndLogged && FLog)
    FLog("end of the recording: the last state is held");
  // Follows the playback's own state, so the end is logged once rather than at every later
  // request.
  FEndLogged = FPlayback->Ended();
  return state;
}

bool TUnit::Silent(TTime now) const
{
  if (FPlayback && FPlayback->Silent(now))
    return true;
  const TFaults& faults = FSettings.Faults;
  if (faults.SilenceEvery.count() <= 0 || now < FStart)
    return false;
  const auto elapsed = now - FStart;
  // The first period stays clear: with SilenceEvery 10 s and SilenceFor 2 s, the unit is silent
  // from 10 to 12 s, 20 to 22 s and so on.
  return elapsed >= faults.SilenceEvery && elapsed % faults.SilenceEvery < faults.SilenceFor;
}

bool TUnit::Due(unsigned every) const
{
  return every != 0 && FReplies % every == 0;
}

// A byte reaches the far end one byte time after the line is free for it.
void TUnit::Send(const std::vector<std::uint8_t>& bytes, TTime start)
{
  const std::chrono::nanoseconds byteTime =
      FSettings.FullSpeed ? std::chrono::nanoseconds(0) : kByteTime;
  const unsigned pieceSize = FSettings.Faults.SplitSize;
  TTime cursor = std::max(start, FLineFreeAt);
  std::size_t pieceStart = FQueue.size();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // With ten bytes and a piece size of 4, the gap falls before the bytes at index 4 and 8; none
    // follows the last piece.
    if (pieceSize != 0 && i != 0 && i % pieceSize == 0) {
      cursor += FSettings.Faults.SplitGap;
      pieceStart = FQueue.size();
    }
    cursor += byteTime;
    FQueue.push_back({cursor, bytes[i]});
    // A receive FIFO hands over what came in a row once its last byte is in.
    if (FSettings.WholeReplies)
      for (std::size_t k = pieceStart; k < FQueue.size(); ++k)
        FQueue[k].Due = cursor;
  }
  FLineFreeAt = cursor;
}

void TUnit::LogNoise()
{
  const std::vector<std::uint8_t> noise = FParser.TakeNoise();
  if (!noise.empty() && FLog)
    FLog("noise " + Hex(noise.data(), noise.size()));
}
