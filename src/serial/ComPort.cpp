#include "serial/ComPort.h"

#include "serial/MainThread.h"
#include "serial/PortAccess.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr short kLineGone = POLLHUP | POLLERR | POLLNVAL;

bool Signal(int eventFd)
{
  const std::uint64_t one = 1;
  ssize_t written;
  do {
    written = ::write(eventFd, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
  return written == sizeof one;
}

void Drain(int eventFd)
{
  std::uint64_t count;
  while (::read(eventFd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

} // namespace

TComPort::TComPort(unsigned portNumber, unsigned baudRate)
    : FPortName("COM" + std::to_string(portNumber)),
      FHandle(OpenPort(PortDevice(portNumber), FPortName, baudRate))
{
  try {
    FWriteEvent = TDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!FWriteEvent.Valid())
      throw EComPortError("Error creating write event");

    FReadThread = std::make_unique<TReadThread>(this);
    FSender = std::thread(&TComPort::SendPending, this);
  } catch (...) {
    ::ioctl(FHandle.Get(), TIOCNXCL);
    throw;
  }
}

TComPort::~TComPort()
{
  FReadThread.reset();
  {
    std::lock_guard lock(FWriteMutex);
    FClosing = true;
  }
  Signal(FWriteEvent.Get());
  FSender.join();
  // Closing a serial port waits until the driver has sent what it holds (up to 30 s by
  // default): on a stalled line that would hold up the end of the program and keep the port.
  ReleasePort(FHandle.Get());
}

void TComPort::Write(const std::uint8_t* data, int last)
{
  if (last < 0)
    return;
  const auto count = static_cast<std::size_t>(last) + 1;

  std::lock_guard lock(FWriteMutex);
  if (FWriteFailed)
    throw EComPortError("Error writing port " + FPortName);

  // The unit answers every request that reaches it, and a reply does not name its block: what
  // has not left of a block by the time the next one is written must never leave, neither from
  // our queue nor from the driver's, so that at most one request is outstanding.
  FPending.clear();
  if (!FlushQueues(FHandle.Get(), TCOFLUSH))
    throw EComPortError("Error writing port " + FPortName);

  const ssize_t written = WriteSome(FHandle.Get(), data, count);
  if (written < 0)
    throw EComPortError("Error writing port " + FPortName);
  const auto sent = static_cast<std::size_t>(written);
  if (sent == count)
    return;
  if (!Signal(FWriteEvent.Get()))
    throw EComPortError("Error writing port " + FPortName);
  FPending.assign(data + sent, data + count);
}

// Runs on the sender thread: waits until the port takes more of the pending bytes, or until
// Write or the destructor signals the write event.
void TComPort::SendPending()
{
  for (;;) {
    bool waiting;
    {
      std::lock_guard lock(FWriteMutex);
      if (FClosing)
        return;
      waiting = !FPending.empty();
    }
    // A negative descriptor is ignored: with nothing to send, a hang-up must not wake us.
    pollfd fds[] = {{FWriteEvent.Get(), POLLIN, 0}, {waiting ? FHandle.Get() : -1, POLLOUT, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      std::lock_guard lock(FWriteMutex);
      FWriteFailed = true;
      FPending.clear();
      return;
    }
    if (fds[0].revents != 0)
      Drain(FWriteEvent.Get());
    if (fds[1].revents != 0) {
      std::lock_guard lock(FWriteMutex);
      if ((fds[1].revents & kLineGone) != 0 || !FlushPending()) {
        FWriteFailed = true;
        FPending.clear();
      }
    }
  }
}

// Called with FWriteMutex held; false when the port refuses the bytes for good.
bool TComPort::FlushPending()
{
  while (!FPending.empty()) {
    const ssize_t written = WriteSome(FHandle.Get(), FPending.data(), FPending.size());
    if (written < 0)
      return false;
    if (written == 0)
      return true;
    FPending.erase(FPending.begin(), FPending.begin() + written);
  }
  return true;
}

// One hand-over at a time is outstanding: the receive thread reads no further bytes into its
// buffer until the main thread has run it. The posted call holds this record, not the thread,
// so it may run after the port is gone.
struct TReadThread::THandOver {
  enum TState { Finished, Outstanding, Released };

  TReadThread* thread;
  // Released once the port is being destroyed; set and read on the main thread, except that
  // the receive thread waits on it.
  std::atomic<int> state{Finished};
  std::exception_ptr error; // written before state becomes Finished

  explicit THandOver(TReadThread* owner) : thread(owner) {}

  // On the main thread.
  void Run()
  {
    if (state.load(std::memory_order_acquire) == Released)
      return;
    std::exception_ptr raised;
    try {
      thread->DoRead();
    } catch (...) {
      raised = std::current_exception();
    }
    error = raised;
    state.store(Finished, std::memory_order_release);
    // A system call only when the receive thread already waits for it.
    state.notify_one();
  }
};

TReadThread::TReadThread(TComPort* port)
    : FPort(port), FReadEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      FHandOver(std::make_shared<THandOver>(this))
{
  if (!FReadEvent.Valid())
    throw EComPortError("Error creating read event");
  FThread = std::thread(&TReadThread::Execute, this);
}

TReadThread::~TReadThread()
{
  FTerminated = true;
  Signal(FReadEvent.Get());
  FHandOver->state.store(THandOver::Released, std::memory_order_release);
  FHandOver->state.notify_one();
  FThread.join();
}

// Any failure, a hang-up or an exception of the receive event's handler ends the thread
// without a message; the port stays open for writing.
void TReadThread::Execute()
{
  try {
    while (!FTerminated) {
      if (!WaitForArrival() || !AwaitHandOver())
        return;

      // At most what the buffer holds: bytes beyond it stay queued, and the next wait returns
      // at once for them. Reading without asking for the count first saves a system call.
      ssize_t got;
      do {
        got = ::read(FPort->FHandle.Get(), FBuffer.data(), FBuffer.size());
      } while (got < 0 && errno == EINTR);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        continue;
      // With VMIN 1 on a non-blocking descriptor, 0 is a hang-up, not an empty queue.
      if (got <= 0)
        throw EComPortError("Error reading port " + FPort->FPortName);
      FBytesRead = static_cast<std::uint32_t>(got);

      Synchronize();
    }
  } catch (...) {
  }
}

// False when the thread is to stop.
bool TReadThread::WaitForArrival()
{
  pollfd fds[] = {{FPort->FHandle.Get(), POLLIN, 0}, {FReadEvent.Get(), POLLIN, 0}};
  int result;
  do {
    result = ::poll(fds, 2, -1);
  } while (result < 0 && errno == EINTR);
  if (result < 0 || (fds[0].revents & kLineGone) != 0)
    throw EComPortError("Error waiting port " + FPort->FPortName + " event");
  return fds[1].revents == 0;
}

// Has DoRead run on the main thread with the bytes of this pass.
void TReadThread::Synchronize()
{
  FHandOver->state.store(THandOver::Outstanding, std::memory_order_relaxed);
  MainThread::Post([handOver = FHandOver] { handOver->Run(); });
}

// Waits until the hand-over of the last pass has ended, before the buffer is filled again;
// rethrows what the receive event raised. False when the port is being destroyed. Waiting
// here, after the next arrival, rather than right after posting spares the main thread from
// waking this thread at every hand-over: it is seldom still running when more bytes come.
bool TReadThread::AwaitHandOver()
{
  int state;
  while ((state = FHandOver->state.load(std::memory_order_acquire)) == THandOver::Outstanding)
    FHandOver->state.wait(THandOver::Outstanding, std::memory_order_acquire);
  if (state == THandOver::Released)
    return false;
  if (FHandOver->error)
    std::rethrow_exception(FHandOver->error);
  return true;
}

// On the main thread, while the receive thread reads nothing into its buffer.
void TReadThread::DoRead()
{
  if (!FPort->FOnRead)
    return;
  // A copy, so that the handler may replace FOnRead while it runs.
  const TComReadEvent onRead = FPort->FOnRead;
  const std::vector<std::uint8_t> block(FBuffer.begin(), FBuffer.begin() + FBytesRead);
  onRead(this, block.data(), static_cast<int>(block.size()) - 1);
}
