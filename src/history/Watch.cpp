#include "history/Watch.h"

#include "recording/Recording.h"
#include "serial/PollPort.h"
#include "trace/Engine.h"
#include "trace/PortProbe.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

#ifndef SLOTWATCH_VERSION
#define SLOTWATCH_VERSION "unknown"
#endif

namespace History {

namespace {

std::int64_t UnixMicrosNow()
{
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

} // namespace

TLineWatch::TLineWatch(const TWatchRequest& request, const Trace::TDecodeOptions& decode,
                       THooks hooks, std::chrono::milliseconds tickPeriod)
    : FRequest(request), FDecode(decode), FHooks(std::move(hooks)), FTickPeriod(tickPeriod)
{
  FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FWake < 0)
    throw std::runtime_error(std::string("cannot watch the port: ") + std::strerror(errno));
  FThread = std::thread([this] { Run(); });
}

TLineWatch::~TLineWatch()
{
  Stop();
  Join();
  ::close(FWake);
}

void TLineWatch::Stop()
{
  if (FStopped.exchange(true))
    return;
  const std::uint64_t one = 1;
  // The counter cannot overflow from one write; a failed write leaves the flag, seen within the
  // next wait's deadline.
  [[maybe_unused]] const ssize_t written = ::write(FWake, &one, sizeof one);
}

void TLineWatch::Join()
{
  if (FThread.joinable())
    FThread.join();
}

void TLineWatch::Run()
{
  TWatchEnd end;
  const auto ended = [this, &end] {
    if (FHooks.Ended)
      FHooks.Ended(end);
  };
  Recording::TSessionHeader header;
  header.ProgramVersion = SLOTWATCH_VERSION;
  header.StartUnixUs = UnixMicrosNow();
  header.Device = FRequest.Device;
  header.Port = FRequest.Port;

  // The port first: a port that cannot be had must not leave a new, empty recording behind.
  std::unique_ptr<TPollPort> port;
  try {
    port = std::make_unique<TPollPort>(FRequest.Device, FRequest.PortName, Protocol::kBaudRate);
  } catch (const EComPortError& error) {
    Trace::TPortDiagnosis diagnosis = Trace::DiagnosePort(FRequest.Device);
    if (diagnosis.Fault == Trace::TPortFault::Unknown)
      diagnosis.Message += " (" + std::string(error.what()) + ")";
    end = {true, diagnosis.Message, false};
    ended();
    return;
  }
  std::unique_ptr<Recording::TWriter> writer;
  try {
    writer =
        std::make_unique<Recording::TWriter>(FRequest.Record, Recording::TOpenMode::Create, header);
  } catch (const Recording::ERecordingError& error) {
    end = {true, error.what(), false};
    ended();
    return;
  }

  Trace::TEngine engine(FDecode, nullptr);
  if (FHooks.Observe)
    FHooks.Observe(engine);
  engine.SetWriter(writer.get());
  // What failed first is the message; the steps of the ending that fail after it add nothing.
  const auto fail = [&end](const std::string& message) {
    if (!end.Failed)
      end = {true, message, false};
  };
  try {
    TClock::time_point now = TClock::now();
    engine.Start(header, std::move(port), now);
    TClock::time_point nextTick = now + FTickPeriod;
    while (!FStopped.load()) {
      const TClock::time_point due = std::min(engine.NextDue(), nextTick);
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - TClock::now());
      pollfd waits[2] = {{engine.Descriptor(), engine.Events(), 0}, {FWake, POLLIN, 0}};
      const int timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 60'000));
      if (::poll(waits, 2, timeout) < 0 && errno != EINTR)
        throw std::runtime_error(std::string("cannot wait for the port: ") + std::strerror(errno));
      if (waits[1].revents != 0)
        break;
      now = TClock::now();
      engine.Service(waits[0].revents, now);
      if (now >= nextTick) {
        nextTick = now + FTickPeriod;
        if (FHooks.Tick)
          FHooks.Tick(now);
      }
    }
  } catch (const EComPortError&) {
    // The link says no more than that it failed: the device is looked at again to say why.
    const std::string message = Trace::DescribePortFailure(FRequest.Device);
    fail(message);
    try {
      engine.PortFailed(message, TClock::now());
    } catch (const Recording::ERecordingError&) {
      // The port's failure is the message; the recording failing too adds nothing.
      engine.SetWriter(nullptr);
    }
  } catch (const Recording::ERecordingError& error) {
    fail(error.what());
    engine.SetWriter(nullptr);
  } catch (const std::exception& error) {
    fail(error.what());
  }

  // However the session ended, its last blocks and counts go out as at a normal end, and the
  // calls under way as they stand.
  try {
    engine.FinishLive(TClock::now());
  } catch (const Recording::ERecordingError& error) {
    fail(error.what());
    engine.SetWriter(nullptr);
  }
  try {
    engine.Finish();
  } catch (const Recording::ERecordingError& error) {
    fail(error.what());
  }
  try {
    if (const std::optional<std::string> note = writer->Close(); note && !end.Failed)
      end.Message = *note;
    end.Recorded = true;
  } catch (const Recording::ERecordingError& error) {
    fail(error.what());
  }
  // Only the writer's end lets go of the file: a reader told of the end finds it done.
  engine.SetWriter(nullptr);
  writer.reset();
  end.Recorded = end.Recorded || std::filesystem::exists(FRequest.Record);
  ended();
}

} // namespace History
