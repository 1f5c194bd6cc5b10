// What the board gathers from the engine's views: who seized a channel, what the counts and
// the ratio leave out, and that a new session starts from nothing known.
#include "trace/Board.h"

#include <gtest/gtest.h>

namespace {

using Analysis::TCallDirection;
using Analysis::TLineState;
using Analysis::TOutcome;

// Both ends get the same code change, 1001 to 0001, so `by` in the cause is all that can tell the
// board an incoming call from an outgoing one.
Analysis::TStateEvent Seizure(unsigned timeslot, std::int64_t timeUs, TDirection by)
{
  Analysis::TStateEvent event;
  event.TimeUs = timeUs;
  event.Timeslot = timeslot;
  event.From = TLineState::Idle;
  event.To = TLineState::Seized;
  event.Cause = Analysis::TCodeChange{by, 0b1001, 0b0001};
  return event;
}

// Only the outcome is set, so whatever the board counts from this record rests on that field
// alone.
Analysis::TCallRecord Ended(TOutcome outcome)
{
  Analysis::TCallRecord call;
  call.Outcome = outcome;
  return call;
}

TEST(Board, ASeizureByTheFarEndIsIncomingAndByThisEndOutgoing)
{
  Trace::TBoard board;
  board.StateChanged(Seizure(1, 1'000'000, TDirection::Receive));
  board.StateChanged(Seizure(17, 2'000'000, TDirection::Transmit));
  // Channels() is indexed by timeslot, so timeslot 17 is entry 17, not its channel number.
  EXPECT_EQ(board.Channels()[1].Call, TCallDirection::Incoming);
  EXPECT_EQ(board.Channels()[1].CallSinceUs, 1'000'000);
  EXPECT_EQ(board.Channels()[17].Call, TCallDirection::Outgoing);
  EXPECT_EQ(board.Channels()[17].State, TLineState::Seized);

  // Back to idle, or a link lost (state unknown): no call under way any more.
  Analysis::TStateEvent idle;
  // No cause or time is given here: reaching Idle is enough to end the call.
  idle.Timeslot = 1;
  idle.From = TLineState::ClearForward;
  idle.To = TLineState::Idle;
  board.StateChanged(idle);
  // The copy keeps From at ClearForward although channel 17 was last Seized, so the call has to be
  // dropped on To alone.
  Analysis::TStateEvent lost = idle;
  lost.Timeslot = 17;
  lost.To = TLineState::Unknown;
  board.StateChanged(lost);
  EXPECT_FALSE(board.Channels()[1].Call);
  EXPECT_FALSE(board.Channels()[17].Call);
}

TEST(Board, TheRatioCountsCallsThatEndedNotBlockingNorCallsCutByTheEnd)
{
  Trace::TBoard board;
  // With no call ended the ratio is empty rather than 0, so check it before dereferencing.
  EXPECT_FALSE(board.Asr());
  for (const TOutcome outcome : {TOutcome::Answered, TOutcome::Answered, TOutcome::Unanswered,
                                 TOutcome::Failed, TOutcome::Blocked, TOutcome::InProgress})
    board.CallEnded(Ended(outcome));
  // Six calls go in; Blocked and InProgress drop out, leaving 4. Two of those are answered, so the
  // ratio is 2 / 4 = 50 percent, where counting all six would give 33.3.
  EXPECT_EQ(board.Calls(), 4u);
  EXPECT_EQ(board.Answered(), 2u);
  EXPECT_EQ(board.Failed(), 1u);
  EXPECT_DOUBLE_EQ(*board.Asr(), 50.0);
}

TEST(Board, ANewSessionForgetsTheLineButKeepsTheCounts)
{
  Trace::TBoard board;
  Trace::TLogEvent event;
  event.Kind = Trace::TEventKind::Session;
  event.UnixUs = 1'800'000'000'000'000;
  board.Event(event);
  event.Kind = Trace::TEventKind::Initial;
  event.Timeslot = 5;
  event.New = 0b1001;
  event.TimeUs = 10'000;
  board.Event(event);
  // The event is reused, so Timeslot, New and TimeUs carry over from the initial code.
  event.Kind = Trace::TEventKind::AlarmOn;
  board.Event(event);
  event.Kind = Trace::TEventKind::Anomaly;
  event.Detail = "glitch: receive 0001 for 50 ms, back to 1001";
  board.Event(event);
  board.CallEnded(Ended(TOutcome::Answered));
  EXPECT_EQ(board.Channels()[5].Receive, 0b1001);
  EXPECT_TRUE(board.DistantAlarm());
  // No link event was sent: the link counts as up from the other events of the session.
  EXPECT_EQ(board.Link(), Trace::TBoardLink::Up);

  // Cleared first, so that the second session, 100 s after the first, carries no timeslot, code or
  // detail left from the earlier events.
  event = {};
  event.Kind = Trace::TEventKind::Session;
  event.UnixUs = 1'800'000'100'000'000;
  board.Event(event);
  EXPECT_FALSE(board.Channels()[5].Receive);
  EXPECT_FALSE(board.DistantAlarm());
  EXPECT_EQ(board.Link(), Trace::TBoardLink::Unknown);
  EXPECT_EQ(board.SessionStartUnixUs(), 1'800'000'100'000'000);
  EXPECT_EQ(board.Calls(), 1u);
  ASSERT_EQ(board.Anomalies().size(), 1u);
  EXPECT_EQ(board.Anomalies()[0].Text, "glitch: receive 0001 for 50 ms, back to 1001");
}

} // namespace
