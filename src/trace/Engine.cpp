#include "trace/Engine.h"

#include <poll.h>

namespace Trace {

using namespace std::chrono_literals;

namespace {

// How often the recording is asked whether its commit is due; it commits at most once a second.
constexpr std::chrono::milliseconds kCommitCheck{250};

} // namespace

void TEngineCounters::Block(const Recording::TBlockEntry& block)
{
  ++Kept;
  LastUs = std::max(LastUs, block.TimeUs);
}

void TEngineCounters::Link(const Recording::TLinkEntry& event)
{
  LastUs = std::max(LastUs, event.TimeUs);
}

void TEngineCounters::PollCount(const Recording::TPollCountEntry& count)
{
  Polled += count.Blocks;
  LastUs = std::max(LastUs, count.TimeUs);
}

void TEngineCounters::Discards(const Recording::TDiscardEntry& discards)
{
  Discarded += discards.OutOfStep + discards.WrongLength;
  LastUs = std::max(LastUs, discards.TimeUs);
}

void TEngineCounters::Event(const TLogEvent& event)
{
  switch (event.Kind) {
  case TEventKind::Code:
  case TEventKind::AlignmentLost:
  case TEventKind::AlignmentRegained:
  case TEventKind::AlarmOn:
  case TEventKind::AlarmOff: ++Changes[static_cast<std::size_t>(event.Direction)]; break;
  case TEventKind::LinkLost: ++LinkLosses; break;
  default: break;
  }
}

// Keeps what the pipeline passes in the current recording, if any, and the codes in force for
// the next one.
class TEngine::TRecorder : public TBlockSink {
public:
  void Use(Recording::TWriter* writer, std::int64_t sessionStartUs)
  {
    const bool swapped = FWriter != nullptr || FSessionRunning;
    FWriter = writer;
    FBaseUs = sessionStartUs;
    if (!FWriter || !swapped)
      return;
    for (const std::optional<Recording::TBlockEntry>& block : FInForce)
      if (block)
        FWriter->AddBlock({0, block->Offset, block->Bytes});
    // A unit silent, or a port gone, when the file starts: its replay must not take the codes
    // for live ones.
    if (FLinkDown)
      FWriter->AddLinkEvent({0, FLinkDown->Event, FLinkDown->Detail});
  }

  void Session(const Recording::TSessionHeader&) override
  {
    FInForce = {};
    FLinkDown.reset();
    FSessionRunning = true;
  }
  void Block(const Recording::TBlockEntry& block) override
  {
    if (Protocol::IsBlockOffset(block.Offset))
      FInForce[block.Offset / 8] = block;
    if (FWriter)
      FWriter->AddBlock({block.TimeUs - FBaseUs, block.Offset, block.Bytes});
  }
  void Link(const Recording::TLinkEntry& event) override
  {
    if (event.Event == Recording::TLinkEvent::Regained)
      FLinkDown.reset();
    else if (event.Event != Recording::TLinkEvent::UnitFault)
      FLinkDown = event;
    if (FWriter)
      FWriter->AddLinkEvent({event.TimeUs - FBaseUs, event.Event, event.Detail});
  }
  void PollCount(const Recording::TPollCountEntry& count) override
  {
    if (FWriter)
      FWriter->AddPollCount({count.TimeUs - FBaseUs, count.Blocks});
  }
  void Discards(const Recording::TDiscardEntry& discards) override
  {
    if (!FWriter)
      return;
    Recording::TDiscardEntry entry = discards;
    entry.TimeUs -= FBaseUs;
    FWriter->AddDiscards(entry);
  }
  void Call(const Analysis::TCallRecord& call)
  {
    if (!FWriter)
      return;
    Recording::TCallEntry entry = CallEntry(call);
    // Only the start and the end are times; the delays stay as they are. A call that began in
    // an earlier file keeps its real start, before this file's own.
    entry.StartUs -= FBaseUs;
    if (entry.EndUs)
      *entry.EndUs -= FBaseUs;
    FWriter->AddCall(entry);
  }

private:
  Recording::TWriter* FWriter = nullptr;
  std::int64_t FBaseUs = 0;
  bool FSessionRunning = false;
  std::array<std::optional<Recording::TBlockEntry>, 4> FInForce;
  std::optional<Recording::TLinkEntry> FLinkDown; // the last loss or failure not yet regained
};

class TEngine::TAnalysisTee : public Analysis::TSink {
public:
  void Add(Analysis::TSink& sink) { FSinks.push_back(&sink); }
  bool Empty() const { return FSinks.empty(); }

  void StateChanged(const Analysis::TStateEvent& event) override
  {
    for (Analysis::TSink* sink : FSinks)
      sink->StateChanged(event);
  }
  void Anomaly(const Analysis::TAnomalyEvent& event) override
  {
    for (Analysis::TSink* sink : FSinks)
      sink->Anomaly(event);
  }
  void Metering(const Analysis::TMeteringEvent& event) override
  {
    for (Analysis::TSink* sink : FSinks)
      sink->Metering(event);
  }
  void CallEnded(const Analysis::TCallRecord& call) override
  {
    for (Analysis::TSink* sink : FSinks)
      sink->CallEnded(call);
  }

private:
  std::vector<Analysis::TSink*> FSinks;
};

// The change log behind a gate that StopLog closes.
class TEngine::TLogGate : public TBlockSink {
public:
  TLogGate(TBlockSink& next, const bool& stopped) : FNext(next), FStopped(stopped) {}

  void Session(const Recording::TSessionHeader& header) override
  {
    if (!FStopped)
      FNext.Session(header);
  }
  void Block(const Recording::TBlockEntry& block) override
  {
    if (!FStopped)
      FNext.Block(block);
  }
  void Link(const Recording::TLinkEntry& event) override
  {
    if (!FStopped)
      FNext.Link(event);
  }
  void PollCount(const Recording::TPollCountEntry& count) override
  {
    if (!FStopped)
      FNext.PollCount(count);
  }
  void Discards(const Recording::TDiscardEntry& discards) override
  {
    if (!FStopped)
      FNext.Discards(discards);
  }
  void Polled(std::int64_t timeUs) override
  {
    if (!FStopped)
      FNext.Polled(timeUs);
  }

private:
  TBlockSink& FNext;
  const bool& FStopped;
};

TEngine::TEngine(const TDecodeOptions& decode, std::unique_ptr<std::ofstream> calls)
    : FAnalysis(std::make_unique<TAnalysisTee>()), FDecoder(decode, std::move(calls), FLog),
      FChangeLog(FChanges), FLogGate(std::make_unique<TLogGate>(FChangeLog, FLogStopped)),
      FRecorder(std::make_unique<TRecorder>()), FConfirmer(FBlocks)
{
  FChanges.Add(FCounters);
  FDecoder.OnCall = [this](const Analysis::TCallRecord& call) { FRecorder->Call(call); };
}

TEngine::~TEngine() = default;

void TEngine::ObserveBlocks(TBlockSink& sink)
{
  FBlockViews.push_back(&sink);
}

void TEngine::ObserveChanges(TLogSink& sink)
{
  FChanges.Add(sink);
}

void TEngine::ObserveLog(TLogSink& sink)
{
  FLog.Add(sink);
}

void TEngine::ObserveAnalysis(Analysis::TSink& sink)
{
  FAnalysis->Add(sink);
}

// Once, when the first session starts: the recording first, so that it holds a block before any
// view can fail on it, and the change log last, after every view of the blocks.
void TEngine::Wire()
{
  if (FWired)
    return;
  FWired = true;
  FBlocks.Add(*FRecorder);
  FBlocks.Add(FCounters);
  for (TBlockSink* view : FBlockViews)
    FBlocks.Add(*view);
  FBlocks.Add(*FLogGate);
  FChanges.Add(FDecoder);
  if (!FAnalysis->Empty())
    FDecoder.Observe(*FAnalysis);
}

void TEngine::SetWriter(Recording::TWriter* writer, std::int64_t sessionStartUs)
{
  FWriter = writer;
  FRecorder->Use(writer, sessionStartUs);
}

void TEngine::Start(const Recording::TSessionHeader& header, std::unique_ptr<TPollPort> port,
                    TClock::time_point now)
{
  Wire();
  FPort = std::move(port);
  FPoller = std::make_unique<TPoller>(
      FConfirmer,
      [this](const Protocol::TRequest& request) {
        if (FPort)
          FPort->Write(request);
      },
      now);
  FNextCommit = now;
  FConfirmer.Session(header);
  FPoller->Start(now);
}

int TEngine::Descriptor() const
{
  return FPort ? FPort->Descriptor() : -1;
}

short TEngine::Events() const
{
  const bool watch = FPoller->ReadAt() == TClock::time_point::min();
  return static_cast<short>((watch ? POLLIN : 0) | (FPort && FPort->Pending() ? POLLOUT : 0));
}

TClock::time_point TEngine::NextDue() const
{
  // Without a port (it failed, and may be given back) nothing is polled: only the commit is due.
  TClock::time_point due = FPort ? FPoller->NextDue() : TClock::time_point::max();
  if (FPort && FPoller->ReadAt() != TClock::time_point::min())
    due = std::min(due, FPoller->ReadAt());
  return FWriter ? std::min(due, FNextCommit) : due;
}

void TEngine::Service(short revents, TClock::time_point now)
{
  if (FPort) {
    if ((revents & POLLOUT) != 0)
      FPort->SendPending();
    const TClock::time_point readAt = FPoller->ReadAt();
    const bool due = readAt != TClock::time_point::min() && now >= readAt;
    if ((revents & POLLIN) != 0 || due) {
      // Whatever has arrived, in as few reads as the buffer allows.
      std::array<std::uint8_t, 256> buffer;
      std::size_t got;
      do {
        got = FPort->Read(buffer);
        if (got != 0)
          FPoller->Arrival(&buffer[0], got, now);
      } while (got == buffer.size());
      FPoller->Read(now);
    } else if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      throw EComPortError("Error reading port " + FPort->Name());
    }
  }
  if (now >= FPoller->NextDue())
    FPoller->Tick(now);
  if (FWriter && now >= FNextCommit) {
    FNextCommit = now + kCommitCheck;
    FWriter->CommitIfDue(now);
  }
}

void TEngine::PortFailed(const std::string& detail, TClock::time_point now)
{
  FPort.reset();
  FPoller->PortFailed(detail, now);
}

void TEngine::AttachPort(std::unique_ptr<TPollPort> port, TClock::time_point now)
{
  FPort = std::move(port);
  FPoller->Resume(now);
}

void TEngine::CountPolls(TClock::time_point now)
{
  FPoller->CountPolls(now);
}

void TEngine::FinishLive(TClock::time_point now)
{
  FPort.reset();
  FPoller->Finish(now);
  FConfirmer.Finish();
}

void TEngine::Replay(Recording::TReader& reader, const std::function<bool()>& keepGoing)
{
  Wire();
  // A reading may go on with the session that the one before ended in (a recording followed as
  // it grows): a session's length is added once it has ended, and ReplayedUs adds the current.
  reader.Read([&](const Recording::TEntry& entry) {
    if (const auto* session = std::get_if<Recording::TSessionEntry>(&entry)) {
      FReplayedUs += FCounters.LastUs;
      FCounters.LastUs = 0;
      FDecoder.NextSession(*session, reader.Path());
      FBlocks.Session(session->Header);
    } else if (const auto* block = std::get_if<Recording::TBlockEntry>(&entry)) {
      FBlocks.Block(*block);
    } else if (const auto* link = std::get_if<Recording::TLinkEntry>(&entry)) {
      FBlocks.Link(*link);
    } else if (const auto* count = std::get_if<Recording::TPollCountEntry>(&entry)) {
      FBlocks.PollCount(*count);
    } else if (const auto* discards = std::get_if<Recording::TDiscardEntry>(&entry)) {
      FBlocks.Discards(*discards);
    }
    return keepGoing();
  });
}

void TEngine::Finish()
{
  if (!FLogStopped)
    FChangeLog.Finish();
  FChanges.Finish();
}

} // namespace Trace
