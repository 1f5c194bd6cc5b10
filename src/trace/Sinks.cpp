/*
 * Fans each call of a block stream or a log stream out to the sinks added to a tee, synchronously
 * and in the order they were added. The tees keep plain pointers, so a sink must outlive the tee's
 * use of it.
 */
#include "trace/Sinks.h"

namespace Trace {

void TBlockTee::Session(const Recording::TSessionHeader& header)
{
  for (TBlockSink* sink : FSinks)
    sink->Session(header);
}

void TBlockTee::Block(const Recording::TBlockEntry& block)
{
  for (TBlockSink* sink : FSinks)
    sink->Block(block);
}

void TBlockTee::Link(const Recording::TLinkEntry& event)
{
  for (TBlockSink* sink : FSinks)
    sink->Link(event);
}

void TBlockTee::PollCount(const Recording::TPollCountEntry& count)
{
  for (TBlockSink* sink : FSinks)
    sink->PollCount(count);
}

void TBlockTee::Discards(const Recording::TDiscardEntry& discards)
{
  for (TBlockSink* sink : FSinks)
    sink->Discards(discards);
}

void TBlockTee::Polled(std::int64_t timeUs)
{
  for (TBlockSink* sink : FSinks)
    sink->Polled(timeUs);
}

// Works by exclusion: a kind added to the enum later counts as having a timeslot unless it is
// listed here.
bool TLogEvent::HasTimeslot() const
{
  switch (Kind) {
  case TEventKind::Session:
  case TEventKind::LinkLost:
  case TEventKind::LinkRegained:
  case TEventKind::PortFailed:
  case TEventKind::Discarded:
  case TEventKind::UnitFault: return false;
  default: return true;
  }
}

void TLogTee::Event(const TLogEvent& event)
{
  for (TLogSink* sink : FSinks)
    sink->Event(event);
}

void TLogTee::Clock(std::int64_t timeUs)
{
  for (TLogSink* sink : FSinks)
    sink->Clock(timeUs);
}

void TLogTee::Finish()
{
  for (TLogSink* sink : FSinks)
    sink->Finish();
}

} // namespace Trace
