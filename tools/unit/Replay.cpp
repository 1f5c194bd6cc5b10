/*
 * Turns a recording into one continuous timeline and plays it back by clock time. LoadRecording
 * feeds the entries to TRecordedLineBuilder, whose Finish yields the changes, silences and total
 * length. TPlayback shares that line read-only, maps the current time to a place on it with
 * PlaceAt, and answers from there what the codes are and whether the unit was silent.
 */
#include "unit/Replay.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <type_traits>
#include <variant>

namespace {

// A poller counts the link as lost after this long without a byte, so the recorded unit fell
// silent this long before the recorded loss.
constexpr std::int64_t kPollerSilenceUs = 1'500'000;

// Maps 00, 08, 10, 18 to 0 to 3. The caller checks the offset first, which keeps the index inside
// FSeen.
std::size_t IndexOfOffset(std::uint8_t offset)
{
  return offset / 8;
}

} // namespace

void TRecordedLineBuilder::Add(const Recording::TEntry& entry)
{
  std::visit(
      [this](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Recording::TSessionEntry>) {
          if (FLine.Sessions != 0)
            EndSession();
          ++FLine.Sessions;
          // A session begins where the last one ended: after one that ended at 5 s, an entry at
          // 0.2 s lands at 5.2 s.
          FSessionStartUs = FSessionEndUs;
          FLastAnswerUs = FSessionStartUs;
        } else {
          const std::int64_t at = FSessionStartUs + std::max<std::int64_t>(e.TimeUs, 0);
          FSessionEndUs = std::max(FSessionEndUs, at);
          if constexpr (std::is_same_v<T, Recording::TBlockEntry>) {
            if (!Protocol::IsBlockOffset(e.Offset))
              return;
            FLine.Changes.push_back({at, e.Offset, e.Bytes});
            FLastAnswerUs = at;
            // Only the first sighting of a block goes into Initial, so playback has a code for it
            // even before its first change.
            if (!FSeen[IndexOfOffset(e.Offset)]) {
              FSeen[IndexOfOffset(e.Offset)] = true;
              StoreBlock(FLine.Initial, e.Offset, e.Bytes);
            }
          } else if constexpr (std::is_same_v<T, Recording::TLinkEntry>) {
            // A loss at 10 s starts the silence at 8.5 s, or at 9 s if the last reply came then. A
            // repeated loss does not move the start.
            if (e.Event == Recording::TLinkEvent::Lost) {
              if (!FSilentSince)
                FSilentSince = std::max(at - kPollerSilenceUs, FLastAnswerUs);
            } else if (FSilentSince && e.Event != Recording::TLinkEvent::UnitFault) {
              // Regained, or the port failed and the session ends with the silence.
              FLine.Silences.push_back({*FSilentSince, at});
              FSilentSince.reset();
              // Keeps a later silence from reaching back into this one; Silent relies on silences
              // that do not overlap.
              FLastAnswerUs = at;
            }
          }
        }
      },
      entry);
}

// Closes a silence still open at the session's end, so it does not run on into the next session.
void TRecordedLineBuilder::EndSession()
{
  if (FSilentSince) {
    FLine.Silences.push_back({*FSilentSince, FSessionEndUs});
    FSilentSince.reset();
  }
}

TRecordedLine TRecordedLineBuilder::Finish()
{
  EndSession();
  FLine.DurationUs = FSessionEndUs;
  // A late block of one session may come after an early block of the next only if a session's
  // times went back; keep the timeline in order all the same.
  std::stable_sort(FLine.Changes.begin(), FLine.Changes.end(),
                   [](const auto& a, const auto& b) { return a.AtUs < b.AtUs; });
  return std::move(FLine);
}

TRecordedLine LoadRecording(const std::filesystem::path& path)
{
  Recording::TReader reader(path);
  TRecordedLineBuilder builder;
  reader.Read([&builder](const Recording::TEntry& entry) {
    builder.Add(entry);
    return true;
  });
  TRecordedLine line = builder.Finish();
  if (line.Changes.empty())
    throw Recording::ERecordingError(Recording::TFault::Damaged,
                                     path.string() + " holds no reply of the unit to play back");
  return line;
}

// FState reads FLine, not the parameter, which has been moved from by then.
TPlayback::TPlayback(std::shared_ptr<const TRecordedLine> line, double speed, bool loop,
                     TTime start)
    : FLine(std::move(line)), FSpeed(speed), FLoop(loop), FStart(start), FState(FLine->Initial)
{}

// With a 10 s recording looped at speed 2, 12 s after the start is 24 s of recording: pass 2, at 4
// s.
TPlayback::TPlace TPlayback::PlaceAt(TTime now) const
{
  const double elapsedUs =
      std::chrono::duration<double, std::micro>(std::max(now - FStart, TTime::duration(0)))
          .count() *
      FSpeed;
  // Capped before the cast, because converting a double too large for the integer type is
  // undefined.
  const auto atUs = static_cast<std::int64_t>(
      std::min(elapsedUs, static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2)));
  if (!FLoop || FLine->DurationUs <= 0)
    return {0, atUs};
  return {static_cast<std::uint64_t>(atUs / FLine->DurationUs), atUs % FLine->DurationUs};
}

const TSignalling& TPlayback::At(TTime now)
{
  const TPlace place = PlaceAt(now);
  // Changes are applied going forward only, so a new pass or an earlier time starts over from
  // Initial.
  if (place.Pass != FPass || place.AtUs < FAtUs) {
    FState = FLine->Initial;
    FNext = 0;
    FPass = place.Pass;
  }
  FAtUs = place.AtUs;
  const std::vector<TRecordedLine::TChange>& changes = FLine->Changes;
  while (FNext < changes.size() && changes[FNext].AtUs <= place.AtUs) {
    StoreBlock(FState, changes[FNext].Offset, changes[FNext].Bytes);
    ++FNext;
  }
  FEnded = !FLoop && place.AtUs >= FLine->DurationUs;
  return FState;
}

bool TPlayback::Silent(TTime now) const
{
  const std::int64_t at = PlaceAt(now).AtUs;
  const std::vector<TRecordedLine::TSilence>& silences = FLine->Silences;
  // The first silence that ends after at; silences do not overlap and come in time order.
  const auto silence =
      std::upper_bound(silences.begin(), silences.end(), at,
                       [](std::int64_t time, const auto& s) { return time < s.ToUs; });
  // ToUs is exclusive: for a silence from 3 to 5 s, 3 s is silent and 5 s is not.
  return silence != silences.end() && silence->FromUs <= at;
}
