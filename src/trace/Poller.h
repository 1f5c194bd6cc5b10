// The trace's side of the exchange with the unit: the cycle of four requests, the assembly of
// 8-byte replies from the bytes that arrive, and the watchdog that restarts the cycle when the
// unit falls silent. No I/O of its own: the caller writes the requests and feeds the arrivals,
// so the same logic runs on the serial link and in the tests.
#pragma once

#include "trace/Sinks.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace Trace {

using TClock = std::chrono::steady_clock;

// Nothing for this long after the last byte: the unit counts as silent and the cycle restarts.
constexpr std::chrono::milliseconds kSilence{1500};
// How often the count of polled blocks goes to the sink.
constexpr std::chrono::minutes kPollCountPeriod{1};

// A reply does not name its block: the trace knows which request it answers by its timing on a
// 9600-baud line, 10 bits a byte. The request takes 4 byte times to reach the unit and each
// reply byte one more, so a reply's first byte cannot come before 5 byte times (5.2 ms) nor its
// 8th before 12 (12.5 ms) after the request was written; bytes that come sooner belong to
// something else.
constexpr std::chrono::nanoseconds kByteTime{10'000'000'000LL / Protocol::kBaudRate};
constexpr std::chrono::microseconds kEarly{5000};
constexpr std::chrono::microseconds kReplyEarliest{12'000};
// A unit answers at once; a USB adapter hands bytes over some milliseconds late. A reply that
// ends later than this after its request may be the answer to an earlier one.
constexpr std::chrono::milliseconds kReplyLatest{200};
// Out of step, the trace asks nothing until the line has been quiet this long, so that
// whatever the unit still had to send has come; then it asks for block 0x00 alone and takes
// the answer only once the line is quiet again after it, so that its length is known. An answer
// is judged no sooner than kReplyLatest after its request: a unit or an adapter may pause within
// a reply, and its second part must not be taken for the start of the next answer (see QuietAt).
constexpr std::chrono::milliseconds kQuiet{50};
// Replies longer than 8 bytes in a row, with no block gone on between them, before the poller
// counts itself out of step.
constexpr unsigned kDropsBeforeProbing = 4;
// Requests that bytes follow sooner than kEarly, or a whole reply sooner than kReplyEarliest,
// with no block passed on since, before the trouble is told.
constexpr unsigned kEarlyBeforeTrouble = 8;
// A unit whose replies come a byte at a time need not wake the trace for each byte: the poller
// asks for the port to be read when the reply's last byte is due, and watches it byte by byte
// only from then on. For kTailCheckReplies after a discard it also asks for a read before
// kEarly, for the tail of the reply before; on a clean line such a tail still shows, as more
// than 8 bytes at the next read, only at the cost of a wait out of step.
constexpr std::chrono::microseconds kTailCheck{4'000};
constexpr std::chrono::microseconds kReplyDue{12'800};
constexpr unsigned kTailCheckReplies = 1000;
// A unit or an adapter that pauses within its replies may pause as long before the rest of an
// answer longer than 8 bytes: bytes that came after the next request, later than kEarly, would be
// taken for the start of its reply, and every reply after them would be shifted as much. From a
// unit seen to pause kEarly or longer, the 8th byte is taken only once the line has been quiet for
// the longest such pause and kEarly more; the next request waits as long. Bytes within that quiet
// are the rest of a longer answer: it is dropped with the blocks held, as a tail is, and the next
// request goes out once the line is quiet.
// A unit that paused once (its host held it up, an adapter's timer ran out mid-reply) is not
// polled so slowly for good: its pause is forgotten after kPauseMemory replies taken without one.
constexpr unsigned kPauseMemory = 64;
// What the unit does wrong is told in the log (and kept in the recording) once it has lasted this
// long, and its end likewise: a host or unit held up for a moment is no fault of the unit. The
// status line and the summary say it as it stands.
constexpr std::chrono::seconds kFaultLasts{2};
// How many blocks wait for the replies after them to come in step before they go on. A stray
// byte shifts the reply it came with; when the reply's last byte is late, the shift carries
// into the next block too, and the byte that gives it away comes only after that one.
constexpr std::size_t kHeldBlocks = 2;
// A unit seen to answer promptly (a reply since the last restart ended within kPrompt) that sends
// no byte for a request within kNoAnswer did not answer it: the trace asks again once, then moves
// on to the next block, rather than wait for a silence that would restart the cycle at the same
// request each time. Should the answer still come, late, it meets the next one as extra bytes
// (the trace asks one request at a time for a while: kCarefulReplies). From a unit whose replies
// since the restart came later, an answer after a request not answered may be the late answer to
// it: the trace waits for a silence as before.
constexpr std::chrono::milliseconds kPrompt{50};
constexpr std::chrono::milliseconds kNoAnswer = kPrompt + kQuiet;
// After bytes too early for any reply or a request not answered, each reply is judged once the
// line is quiet after it, and the next request waits for that (a lower rate, but a reply is
// never cut by the next request nor run into by the one before). The trace goes back to asking
// at once after this many replies in a row with neither.
constexpr unsigned kCarefulReplies = 8;
// The rest of an answer too short may still come, later than a reply may take: the unit or its
// host held up between the halves. After such an answer nothing is asked until the line has been
// quiet this long after it, so that a late rest comes while no request is out and is no start of
// the next answer (which would frame every reply after it half a reply off).
constexpr std::chrono::milliseconds kRestLatest{500};

class TPoller {
public:
  // Writes one request; throws EComPortError when the port refuses it.
  using TWrite = std::function<void(const Protocol::TRequest&)>;

  TPoller(TBlockSink& sink, TWrite write, TClock::time_point start);

  // Writes the first request at once rather than after a first silence.
  void Start(TClock::time_point now);

  // Bytes as they arrived, count at least 1. In step, the reply is the 8 bytes after the
  // request, taken when the 8th comes at a time that fits it (kReplyEarliest, kReplyLatest),
  // and the next request is written at once, or once the line is quiet after it from a unit that
  // pauses within its replies (see Settles). Bytes too early for that request are the tail of
  // the reply before, which was longer: the blocks held back are dropped and counted as
  // discarded, and the answer to the request is awaited as before. Anything else puts the
  // poller out of step: more than 8 bytes at once, a reply too soon or too late, a reply
  // shorter than 8 followed by quiet, kDropsBeforeProbing tails in a row. Out of step, the blocks
  // still held back are dropped and counted as discarded with the reply in doubt, and nothing
  // is asked until the line is quiet (kQuiet). Then one request for block 0x00: its answer is
  // taken when it is 8 bytes that fit its request and nothing follows them within kQuiet;
  // otherwise it is discarded, of the wrong length when it was not 8 bytes, and asked again.
  // The last kHeldBlocks blocks go on only once the replies after them came in step.
  void Arrival(const std::uint8_t* data, std::size_t count, TClock::time_point now);

  // When Tick must run next.
  TClock::time_point NextDue() const;
  // When the port needs reading next: TClock::time_point::min() while every arrival counts as
  // it comes; else the bytes may wait in the port until then, and Read tells that it was read.
  TClock::time_point ReadAt() const { return FReadAt; }
  void Read(TClock::time_point now);
  // The watchdog: after kSilence without a byte the link counts as lost (once per silence) and
  // the cycle restarts at block 0x00; the blocks held back go on, unless they were taken so soon
  // after a restart that a late answer cannot be ruled out, then they are dropped. Also the
  // quiet that ends a reply or a wait out of step, and every kPollCountPeriod the counts of
  // blocks and discards.
  void Tick(TClock::time_point now);

  // The port failed: the link event goes out, with detail, and nothing more is polled.
  void PortFailed(const std::string& detail, TClock::time_point now);
  // A port again after PortFailed: the cycle starts over at block 0x00; the first byte that
  // comes regains the link.
  void Resume(TClock::time_point now);
  // The count of blocks polled since the last one goes out now, with the discards, as before a
  // recording moves to a new file, so that each file counts its own; the next comes at its usual
  // minute.
  void CountPolls(TClock::time_point now);
  // Hands over the blocks still held back (see Tick) and the last counts.
  void Finish(TClock::time_point now);

  std::uint64_t Blocks() const { return FBlocks; }
  // The unit answers and a reply was taken since it did: bytes alone (noise, replies that cannot
  // be placed) do not make a link.
  bool LinkUp() const { return FLink == TLink::Up && FTakenSinceUp; }
  // What the unit does wrong while the trace cannot follow it, for the status line and the
  // summary: the blocks it does not answer while it answers others, or bytes that come before
  // any reply could; empty when nothing is known to be wrong.
  std::string Trouble() const;
  // What of it lasts: the blocks not answered, bytes always too soon, noise before every reply
  // (not a reply of the wrong length now and then). It goes to the sink as a link event when it
  // changes, empty once it is over, so that the log and the recording say it once.
  std::string Fault() const;
  // Replies discarded in the session, out of step and of the wrong length, and the length of
  // the last one of the wrong length (0: none yet).
  std::uint64_t OutOfStep() const { return FOutOfStep; }
  std::uint64_t WrongLength() const { return FWrongLength; }
  unsigned LastWrongLength() const { return FLastLength; }
  // Whether the unit's last answer was of the wrong length, with no block taken since.
  bool AnswersWrongLength() const { return FWrongNow; }

private:
  enum class TLink { Unknown, Up, Down };
  enum class TStep {
    InStep,  // each reply taken as its 8th byte comes
    Waiting, // out of step: nothing asked until the line is quiet
    Probing, // one request at a time, answered when the line is quiet after it
  };

  void Send(unsigned index, TClock::time_point now);
  void Probe(TClock::time_point now);
  // The request outstanding brought no answer that can be taken: it is asked once more, then the
  // next block is.
  void AskOnward(TClock::time_point now);
  void NoAnswer(TClock::time_point now);
  bool FitsRequest(TClock::time_point completed) const;
  // The longest pause within the reply outstanding or one taken lately (see kPauseMemory).
  TClock::duration Pause() const { return std::max(FLongestGap, FPause); }
  bool Settles() const { return Pause() >= kEarly; }
  void Take(TClock::time_point completed, TClock::time_point now);
  // Drops the blocks held back and counts them, with inDoubt replies more, as out of step.
  void Drop(TClock::time_point now, std::uint64_t inDoubt);
  void OutOfStepNow(TClock::time_point now);
  // An answer too short was discarded: wait for its rest (kRestLatest), then ask onward or, in
  // step, start again at block 0x00.
  void AwaitRest(bool onward);
  bool AwaitsQuiet() const;
  bool AwaitsAnswer() const;
  TClock::time_point QuietAt() const;
  void Quiet(TClock::time_point now);
  void Discarded(TClock::time_point now);
  void ReportDiscards(TClock::time_point now);
  void SettleOne();
  void Settle(TClock::time_point now);
  void TellFault(TClock::time_point now);
  // The fault told, the discards and the polls counted go on once no block held back is older
  // than they are: the log and what follows the clock stay in time order.
  void PassDue();
  // The minute's count, with the discards, once the blocks held back before it have gone on.
  void CountDue(TClock::time_point now);
  unsigned FaultKey() const; // tells faults apart without building their text
  void Bytes(const std::uint8_t* data, std::size_t count, TClock::time_point now);
  void Due(TClock::time_point now);
  std::int64_t Micros(TClock::time_point time) const;

  TBlockSink& FSink;
  TWrite FWrite;
  TClock::time_point FStart;

  TStep FStep = TStep::Probing;
  unsigned FIndex = 0;    // of the request outstanding, in Protocol::kBlockOffsets
  std::size_t FCount = 0; // bytes counted for it
  TBlock FReply{};
  TClock::time_point FRequestAt;
  TClock::time_point FCompletedAt; // the arrival of its 8th byte
  unsigned FPieces = 0;            // arrivals that brought its bytes
  bool FPiecewise = false;         // the unit's replies come in pieces, not whole
  TClock::duration FLongestGap{};  // of silence between two arrivals of its bytes (see Arrival)
  bool FPausing = false;           // a reply taken came with a pause of kQuiet / 2 in it
  TClock::duration FPause{};       // the longest in a reply taken lately (kPauseMemory)
  unsigned FWithoutPause = 0;      // replies taken since the last with a pause of kEarly
  bool FEnding = false;            // the answer outstanding is longer than 8 bytes: await quiet
  bool FRestDue = false;           // waiting: no byte since an answer too short (AwaitRest)
  bool FOnwardAfterWait = false;   // waiting: ask onward, not from block 0x00, once quiet
  unsigned FTailChecks = 0;        // replies still to be checked for a tail
  TClock::time_point FReadAt = TClock::time_point::min();
  TClock::time_point FLastByte;
  TClock::time_point FLastSign; // the last byte, or the last restart of the cycle
  // The blocks held back, oldest first: a ring of its own, so that no reply allocates.
  class THeld {
  public:
    bool empty() const { return FCount == 0; }
    std::size_t size() const { return FCount; }
    const Recording::TBlockEntry& front() const { return FItems[FFirst]; }
    void push_back(const Recording::TBlockEntry& block)
    {
      FItems[(FFirst + FCount++) % kHeldBlocks] = block;
    }
    void pop_front()
    {
      FFirst = (FFirst + 1) % kHeldBlocks;
      --FCount;
    }
    void clear() { FCount = 0; }

  private:
    std::array<Recording::TBlockEntry, kHeldBlocks> FItems{};
    std::size_t FFirst = 0;
    std::size_t FCount = 0;
  };
  THeld FHeld;
  std::size_t FTakenSinceProbe = 0;
  unsigned FDropsInARow = 0;
  TLink FLink = TLink::Unknown;
  bool FTakenSinceUp = false;
  bool FFailed = false;
  // Offsets whose request met a silence without a byte, by index, since a reply to each was taken.
  std::array<bool, 4> FUnanswered{};
  bool FSawEarly = false;    // bytes came within kEarly of the request outstanding
  bool FAskedAgain = false;  // the request outstanding asks a second time for its block
  bool FQuietBefore = false; // the line was quiet for kQuiet when it went out
  bool FPrompt = false;      // a reply since the last restart came within kPrompt
  bool FCareful = false;     // replies judged at quiet, one request at a time (kCarefulReplies)
  unsigned FCleanInARow = 0; // replies taken in a row with no early bytes, none asked again
  unsigned FNoisyInARow = 0; // replies taken in a row after bytes too early for them
  unsigned FEarlyInARow = 0; // requests answered too soon (kEarlyBeforeTrouble), none taken since

  std::uint64_t FBlocks = 0;
  std::uint64_t FBlocksCounted = 0;
  TClock::time_point FNextCount;

  unsigned FToldFault = 0; // the fault last told to the sink, by FaultKey
  unsigned FSeenFault = 0; // the fault as it stands, by FaultKey, since FSeenFaultSince
  TClock::time_point FSeenFaultSince;
  std::optional<Recording::TLinkEntry> FFaultDue; // told, waiting for older blocks to go on
  std::deque<std::variant<Recording::TDiscardEntry, Recording::TPollCountEntry>> FCountsDue;

  std::uint64_t FOutOfStep = 0;
  std::uint64_t FWrongLength = 0;
  unsigned FLastLength = 0;
  bool FWrongNow = false;
  Recording::TDiscardEntry FUnreported; // since the last report
  std::optional<TClock::time_point> FLastReport;
};

// Passes on the codes that the unit holds, not what a disturbed serial line makes of them. The
// first block of an offset goes on when two readings in a row are equal. After that, a reading
// that changes at most kAtOnce codes of its block goes on at once: a bit that flips on the E1
// line for a moment is a glitch worth seeing. One that changes more is what garbage of exactly
// eight bytes or a reply framed wrongly looks like; of it, only the codes that the next reading
// of the offset shows too go on. A reading that equals what another offset holds is what a reply
// to a request garbled on its way (08 read as 00) looks like: it goes on only if the next reading
// of its offset shows it again, else it is discarded and counted as out of step. So does one that
// equals its offset's block shifted by a byte (a block of eight equal bytes changed in its first
// or last byte only): what a stray or lost byte that the framing could not see makes of a reply
// on an idle line, which would otherwise pass as a change of one or two codes. Two readings on
// both sides of a silence are in a row too (a unit that drops a reply now and then must not hide
// the blocks after it for good), but what they confirm dates from the second.
//
// A change dates from the reading that first showed it. While a reading waits for the next one
// of its offset, whatever comes after it waits too, so that everything goes on in time order;
// a reading that no later one of its offset decides within kSilence is dropped.
constexpr unsigned kAtOnce = 2;

class TConfirmer : public TBlockSink {
public:
  explicit TConfirmer(TBlockSink& next) : FNext(next) {}

  void Session(const Recording::TSessionHeader& header) override;
  void Block(const Recording::TBlockEntry& block) override;
  void Link(const Recording::TLinkEntry& event) override;
  void PollCount(const Recording::TPollCountEntry& count) override;
  void Discards(const Recording::TDiscardEntry& discards) override;
  void Polled(std::int64_t timeUs) override;
  // The readings still waiting are dropped, what waited behind them goes on.
  void Finish();

  // Readings discarded in the session as replies that could not be placed: another offset's
  // codes, their own shifted, or more changes than the next reading showed too.
  std::uint64_t Unplaced() const { return FUnplaced; }
  // A block went on since the link was last lost: what the unit sends is followed.
  bool Following() const { return FFollowing; }
  // A reading waits for the next one of its offset, and whatever came after it (a poll count
  // among it) waits behind it.
  bool Holding() const { return !FQueue.empty(); }

private:
  enum class TDoubt : std::uint8_t {
    Initial,     // the first reading of the offset
    Many,        // changes more than kAtOnce codes
    Misdirected, // shows another offset's block
    Shifted      // shows its own block shifted by a byte
  };
  struct TPolled {
    std::int64_t TimeUs = 0;
    bool Confirms = false; // the reading shows its offset's confirmed block
  };
  struct TWaiting {}; // a reading not yet decided: nothing goes on past it
  // std::monostate: a reading that waited and went nowhere.
  using TItem =
      std::variant<std::monostate, TWaiting, Recording::TBlockEntry, TPolled, Recording::TLinkEntry,
                   Recording::TPollCountEntry, Recording::TDiscardEntry>;

  struct TOffset {
    std::optional<TBlock> Confirmed;
    std::optional<Recording::TBlockEntry> Previous;
    bool BeforeSilence = false; // Previous came before the last silence
    TItem* Waiting = nullptr;   // Previous, undecided, in FQueue
    TDoubt Doubt = TDoubt::Initial;
  };

  void Evaluate(TOffset& offset, const Recording::TBlockEntry& block,
                const std::optional<Recording::TBlockEntry>& previous, bool acrossSilence);
  void Decide(TOffset& offset, const Recording::TBlockEntry& next);
  void Wait(TOffset& offset, TDoubt doubt);
  void Undecided(TOffset& offset); // drops the reading that waits
  void Expire(std::int64_t nowUs);
  bool ShowsAnother(const TOffset& offset, const TBlock& bytes) const;
  void CountUnplaced(std::int64_t timeUs);
  void Put(TItem item);
  void Flush();

  TBlockSink& FNext;
  std::array<TOffset, 4> FOffsets;
  std::deque<TItem> FQueue; // what waits behind a reading not yet decided, oldest first
  std::uint64_t FUnplaced = 0;
  bool FFollowing = false;
  std::uint64_t FUnreported = 0; // unplaced readings not yet counted in a discards entry
  std::optional<std::int64_t> FLastReportUs;
};

} // namespace Trace
