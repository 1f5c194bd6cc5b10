#include "trace/ChangeLog.h"

#include <algorithm>

namespace Trace {

namespace {

// The timeslots of a block in ascending order, as a reader scans a row of the monitor.
std::array<unsigned, 16> TimeslotsOfBlock(std::uint8_t offset)
{
  std::array<unsigned, 16> timeslots{};
  for (unsigned i = 0; i < 8; ++i) {
    const auto [high, low] = TimeslotsOfByte(offset, i);
    timeslots[i] = high;
    timeslots[8 + i] = low;
  }
  return timeslots;
}

TLogEvent WithKind(TLogEvent event, TEventKind kind)
{
  event.Kind = kind;
  return event;
}

bool Aligned(std::uint8_t code)
{
  return code == kAlignmentPattern;
}

bool Alarm(std::uint8_t code)
{
  return (code & kDistantAlarmBit) != 0;
}

} // namespace

void TChangeLog::Session(const Recording::TSessionHeader& header)
{
  LetOut(FLastUs);
  FLastUs = 0;
  FStartUnixUs = header.StartUnixUs;
  FCodes = {};
  FKnown = {};
  TLogEvent event = At(TEventKind::Session, 0);
  event.Detail = header.Device;
  if (header.Port)
    event.Detail += " (COM" + std::to_string(*header.Port) + ")";
  // A recording appended to holds more than one: each after the first says its number there.
  if (++FSessions > 1)
    event.Detail += ", session " + std::to_string(FSessions);
  FSink.Event(event);
}

TLogEvent TChangeLog::At(TEventKind kind, std::int64_t timeUs) const
{
  TLogEvent event;
  event.Kind = kind;
  event.TimeUs = timeUs;
  event.UnixUs = FStartUnixUs + timeUs;
  return event;
}

void TChangeLog::Block(const Recording::TBlockEntry& block)
{
  if (!Protocol::IsBlockOffset(block.Offset))
    return;
  const TDirection direction = DirectionOfBlock(block.Offset);
  TSignalling updated = FCodes;
  StoreBlock(updated, block.Offset, block.Bytes);
  const TCodes& before = FCodes.Codes(direction);
  const TCodes& after = updated.Codes(direction);

  LetOutOverdue(block.TimeUs);
  TLogEvent base = At(TEventKind::Code, block.TimeUs);
  base.Direction = direction;
  FLastUs = std::max(FLastUs, block.TimeUs);
  bool& known = FKnown[block.Offset / 8];
  if (known && !FWaiting.empty() && updated != FCodes)
    LetOut(block.TimeUs); // the codes in force before this change come first
  for (unsigned timeslot : TimeslotsOfBlock(block.Offset)) {
    if (!known) {
      TLogEvent event = base;
      event.Kind = TEventKind::Initial;
      event.Timeslot = timeslot;
      event.New = after[timeslot];
      FWaiting.push_back(event);
      // At the start only what is wrong is told; a sound frame 0 shows in its Initial lines.
      if (timeslot == 0 && !Aligned(after[0]))
        FWaiting.push_back(WithKind(event, TEventKind::AlignmentLost));
      if (timeslot == 16 && Alarm(after[16]))
        FWaiting.push_back(WithKind(event, TEventKind::AlarmOn));
    } else if (before[timeslot] != after[timeslot]) {
      Change(base, timeslot, before[timeslot], after[timeslot]);
    }
  }
  known = true;
  FCodes = updated;
  if (std::all_of(FKnown.begin(), FKnown.end(), [](bool k) { return k; }))
    LetOut(block.TimeUs);
  FSink.Clock(block.TimeUs);
}

void TChangeLog::LetOut(std::int64_t timeUs)
{
  if (FWaiting.empty())
    return;
  std::stable_sort(FWaiting.begin(), FWaiting.end(), [](const TLogEvent& a, const TLogEvent& b) {
    return a.Timeslot != b.Timeslot ? a.Timeslot < b.Timeslot : a.Direction < b.Direction;
  });
  for (TLogEvent& event : FWaiting) {
    event.TimeUs = timeUs;
    event.UnixUs = FStartUnixUs + timeUs;
    FSink.Event(event);
  }
  FWaiting.clear();
}

void TChangeLog::PollCount(const Recording::TPollCountEntry& count)
{
  Polled(count.TimeUs);
}

void TChangeLog::Polled(std::int64_t timeUs)
{
  FLastUs = std::max(FLastUs, timeUs);
  LetOutOverdue(timeUs);
  FSink.Clock(timeUs);
}

// A block that does not come keeps the others' codes back a second at most. They go out dated
// at that second, whatever entry comes first after it: live a poll, in a replay (whose polls are
// counted once a minute) the next entry of any kind, so that both tell the same.
void TChangeLog::LetOutOverdue(std::int64_t timeUs)
{
  if (!FWaiting.empty() && timeUs - FWaiting.front().TimeUs >= kLongestWaitUs)
    LetOut(FWaiting.front().TimeUs + kLongestWaitUs);
}

void TChangeLog::Finish()
{
  LetOut(FLastUs);
}

// Frame 0's codes are told by what they mean; a change of the spare bits alone is not one.
void TChangeLog::Change(const TLogEvent& base, unsigned timeslot, std::uint8_t oldCode,
                        std::uint8_t newCode)
{
  TLogEvent event = base;
  event.Timeslot = timeslot;
  event.Old = oldCode;
  event.New = newCode;
  if (timeslot == 0) {
    if (Aligned(oldCode) == Aligned(newCode))
      return;
    event.Kind = Aligned(newCode) ? TEventKind::AlignmentRegained : TEventKind::AlignmentLost;
  } else if (timeslot == 16) {
    if (Alarm(oldCode) == Alarm(newCode))
      return;
    event.Kind = Alarm(newCode) ? TEventKind::AlarmOn : TEventKind::AlarmOff;
  }
  FSink.Event(event);
}

void TChangeLog::Link(const Recording::TLinkEntry& entry)
{
  FLastUs = std::max(FLastUs, entry.TimeUs);
  LetOutOverdue(entry.TimeUs);
  LetOut(entry.TimeUs);
  TEventKind kind = TEventKind::LinkLost;
  switch (entry.Event) {
  case Recording::TLinkEvent::Lost: kind = TEventKind::LinkLost; break;
  case Recording::TLinkEvent::Regained: kind = TEventKind::LinkRegained; break;
  case Recording::TLinkEvent::PortFailed: kind = TEventKind::PortFailed; break;
  case Recording::TLinkEvent::UnitFault: kind = TEventKind::UnitFault; break;
  }
  TLogEvent event = At(kind, entry.TimeUs);
  event.Detail = entry.Detail;
  FSink.Event(event);
}

std::string DiscardDetail(const Recording::TDiscardEntry& entry)
{
  std::string text;
  if (entry.OutOfStep != 0)
    text = std::to_string(entry.OutOfStep) + " out of step";
  if (entry.WrongLength != 0) {
    if (!text.empty())
      text += ", ";
    text += std::to_string(entry.WrongLength) + " of the wrong length";
    if (entry.ReplyBytes != 0)
      text += " (" + std::to_string(entry.ReplyBytes) + " bytes, not 8)";
  }
  return text;
}

void TChangeLog::Discards(const Recording::TDiscardEntry& entry)
{
  FLastUs = std::max(FLastUs, entry.TimeUs);
  LetOutOverdue(entry.TimeUs);
  LetOut(entry.TimeUs);
  TLogEvent event = At(TEventKind::Discarded, entry.TimeUs);
  event.Detail = DiscardDetail(entry);
  FSink.Event(event);
}

} // namespace Trace
