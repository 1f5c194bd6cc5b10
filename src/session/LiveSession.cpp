#include "session/LiveSession.h"

#include "protocol/Protocol.h"
#include "serial/PollPort.h"
#include "service/PortWatch.h"
#include "time/Time.h"
#include "trace/Output.h"
#include "trace/PortProbe.h"

#include <poll.h>

#ifndef SLOTWATCH_VERSION
#define SLOTWATCH_VERSION "unknown"
#endif

namespace Session {

namespace {

using namespace std::chrono_literals;

// A port waited for is tried again at most this often when its watch wakes, and this often in
// any case, should an event have been missed.
constexpr auto kPortRetryMin = 1s;
constexpr auto kPortRetry = 30s;

} // namespace

TLiveSession::TLiveSession(const TSessionSettings& settings, const Trace::TDecodeOptions& decode,
                           std::unique_ptr<std::ofstream> calls,
                           std::function<void(const std::string&)> report)
    : FSettings(settings), FReport(std::move(report)), FEngine(decode, std::move(calls))
{
  FHeader.ProgramVersion = SLOTWATCH_VERSION;
  FHeader.StartUnixUs = Time::NowUnixUs();
  FHeader.Device = settings.Device;
  FHeader.Port = settings.Port;
  FHeader.Decoding = Trace::RecordedDecoding(decode);
}

TLiveSession::~TLiveSession() = default;

void TLiveSession::Report(const std::string& text) const
{
  if (FReport)
    FReport(text);
}

std::optional<std::string> TLiveSession::OpenPort()
{
  try {
    FPort = std::make_unique<TPollPort>(FSettings.Device, FSettings.PortName, Protocol::kBaudRate);
    return std::nullopt;
  } catch (const EComPortError& error) {
    Trace::TPortDiagnosis diagnosis = Trace::DiagnosePort(FSettings.Device);
    if (diagnosis.Fault == Trace::TPortFault::Unknown)
      diagnosis.Message += " (" + std::string(error.what()) + ")";
    if (!FSettings.WaitForPort)
      return diagnosis.Message;
    FMissing = diagnosis.Message;
    return std::nullopt;
  }
}

void TLiveSession::Record(const std::filesystem::path& file, Recording::TOpenMode mode)
{
  FWriter = std::make_unique<Recording::TWriter>(file, mode, FHeader);
  FEngine.SetWriter(FWriter.get());
}

void TLiveSession::Start(TClock::time_point now)
{
  FEngine.Start(FHeader, std::move(FPort), now);
  if (!FMissing.empty()) {
    FEngine.PortFailed(FMissing, now);
    StartWaiting(FMissing, now);
    FNextPortTry = now; // the port may have come between the first try and the watch
  }
}

TLiveSession::TWait TLiveSession::Wait() const
{
  if (FWatch)
    return {FWatch->Descriptor(), POLLIN, std::min(FNextPortTry, FEngine.NextDue())};
  return {FEngine.Descriptor(), FEngine.Events(), FEngine.NextDue()};
}

void TLiveSession::Step(short revents, TClock::time_point now)
{
  try {
    if (!FWatch) {
      FEngine.Service(revents, now);
      return;
    }
    if (revents != 0 && FWatch->Drain())
      FNextPortTry = std::min(FNextPortTry, std::max(now, FLastPortTry + kPortRetryMin));
    // The recording's commit, which runs on while the port is away.
    FEngine.Service(0, now);
    if (now >= FNextPortTry)
      TryPort(now); // a port that fails again at once is lost again
  } catch (const EComPortError&) {
    if (!FSettings.WaitForPort)
      throw;
    PortLost(now);
  }
}

// The link says no more than that it failed: the device is looked at again to say why.
void TLiveSession::PortLost(TClock::time_point now)
{
  const std::string message = Trace::DescribePortFailure(FSettings.Device);
  FEngine.PortFailed(message, now);
  StartWaiting(message, now);
}

void TLiveSession::StartWaiting(const std::string& why, TClock::time_point now)
{
  Report(why + "; waiting for it");
  FWatch = std::make_unique<Service::TPortWatch>(FSettings.Device);
  FLastPortTry = now - 1h;
  FNextPortTry = now + kPortRetryMin;
}

void TLiveSession::TryPort(TClock::time_point now)
{
  FLastPortTry = now;
  FNextPortTry = now + kPortRetry;
  std::unique_ptr<TPollPort> again;
  try {
    again = std::make_unique<TPollPort>(FSettings.Device, FSettings.PortName, Protocol::kBaudRate);
  } catch (const EComPortError&) {
    return;
  }
  FWatch.reset();
  FEngine.AttachPort(std::move(again), now);
  Report(FSettings.Device + " is back; polling again");
}

TSessionEnd TLiveSession::Finish(const std::exception_ptr& error)
{
  TSessionEnd end;
  const auto fail = [&end](TFailure failure, const std::string& message, int errorNumber = 0) {
    if (end.Failure != TFailure::None)
      return;
    end.Failure = failure;
    end.Message = message;
    end.Errno = errorNumber;
  };
  // The file the session writes now (its own, or a ring's): closed at the end even when the
  // steps before fail on it.
  Recording::TWriter* const writer = FEngine.Writer();
  FWatch.reset();

  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const EComPortError&) {
      const std::string message = Trace::DescribePortFailure(FSettings.Device);
      fail(TFailure::Port, message);
      try {
        FEngine.PortFailed(message, TClock::now());
      } catch (const Recording::ERecordingError&) {
        FEngine.SetWriter(nullptr);
      } catch (const Trace::EOutputError&) {
        FEngine.StopLog();
      }
    } catch (const Recording::ERecordingError& failure) {
      fail(TFailure::Recording, failure.what());
      FEngine.SetWriter(nullptr);
    } catch (const Trace::EOutputError& failure) {
      fail(TFailure::Output, failure.what(), failure.Errno);
      FEngine.StopLog();
    } catch (const std::exception& failure) {
      fail(TFailure::Other, failure.what());
    }
  }

  // However the session ended, its last blocks and counts go out as at a normal end, and the
  // calls under way as they stand; what the log cannot take still goes to the recording.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      FEngine.FinishLive(TClock::now());
      break;
    } catch (const Trace::EOutputError& failure) {
      fail(TFailure::Output, failure.what(), failure.Errno);
      FEngine.StopLog();
    } catch (const Recording::ERecordingError& failure) {
      fail(TFailure::Recording, failure.what());
      FEngine.SetWriter(nullptr);
    }
  }
  try {
    FEngine.Finish();
  } catch (const Trace::EOutputError& failure) {
    fail(TFailure::Output, failure.what(), failure.Errno);
  } catch (const Recording::ERecordingError& failure) {
    fail(TFailure::Recording, failure.what());
  }

  if (writer) {
    end.Recorded = writer->Path();
    try {
      end.Note = writer->Close();
      end.Closed = true;
    } catch (const Recording::ERecordingError& failure) {
      fail(TFailure::Recording, failure.what());
    }
  }
  // Only the writer's end lets go of the file: a reader told of the end finds it done.
  FEngine.SetWriter(nullptr);
  FWriter.reset();
  return end;
}

} // namespace Session
