/*
 * Runs the serial port classes against a pseudo-terminal: the port opens the slave side as its
 * device, and the test plays the far end through the master side. Received bytes take a path
 * across threads: the port's read thread queues a hand-over in TCallQueue, and the port's FOnRead
 * handler runs when the test pumps that queue. Nothing therefore arrives unless a test pumps,
 * which some tests use to freeze a hand-over half way. Port numbers become device paths through
 * the global map devices, which the fixture resets before each test. The cases cover failed
 * opening, line settings, transfer both ways, a stalled line, a hang-up and destruction in
 * different thread states.
 */
#include "serial/ComPort.h"
#include "CallQueue.h"
#include "PseudoTerminal.h"
#include "serial/LineSettings.h"
#include "serial/PollPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using TestSupport::TCallQueue;
using TestSupport::TPseudoTerminal;

namespace {

// Backs PortDevice below. It is global because the port looks its device up by number and gets no
// reference to the fixture.
std::map<unsigned, std::string> devices;

// Long enough never to be reached when the code works, short enough to fail fast when not.
constexpr auto kWait = 5s;
// How long a test watches for something that must not happen.
constexpr auto kQuiet = 200ms;

Bytes ToBytes(std::string_view text)
{
  return Bytes(text.begin(), text.end());
}

// Bytes that differ from their neighbours, so that a lost, repeated or swapped block shows.
Bytes Pattern(std::size_t count)
{
  Bytes bytes(count);
  std::uint32_t state = 12345;
  for (auto& byte : bytes) {
    // Unsigned arithmetic wraps at 32 bits by definition. The byte is taken from bits 16 to 23,
    // since the lowest bits of such a generator repeat after a few steps. The fixed start value
    // gives the same bytes in every run.
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

// The iterator's own descriptor is counted too. That does no harm as long as two results of this
// function are compared with each other and not with a fixed number.
std::size_t OpenDescriptors()
{
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

std::chrono::nanoseconds ProcessCpuTime()
{
  // This clock adds up the processor time of every thread in the process, so a read thread that
  // loops shows here while threads that sleep add almost nothing.
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The monitor's port and the trace's open a device alike.
enum class TPortKind { Monitor, Poll };

// Tries to open the port and returns the error's text, or "(opened)" on success. The port is local
// to its branch, so a successful opening is closed again before the function returns.
std::string OpenMessage(TPortKind kind, unsigned portNumber, unsigned baudRate)
{
  try {
    if (kind == TPortKind::Monitor)
      TComPort port(portNumber, baudRate);
    else
      TPollPort port(PortDevice(portNumber), "COM" + std::to_string(portNumber), baudRate);
  } catch (const EComPortError& error) {
    return error.what();
  }
  return "(opened)";
}

// Another program that holds the device: a child process with the device open and locked.
class TLockingProcess {
public:
  // Returns only once the child has reported that it holds the lock, so the caller can try the
  // device at once. It throws when the pipes, the fork or the lock fail.
  explicit TLockingProcess(const std::string& path)
  {
    // The pipe ready carries one byte from child to parent. FRelease never carries data: the child
    // waits on it, and the closing of its write end is the signal to finish.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(FRelease, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2 failed");
    FChild = ::fork();
    // The child must close its copy of the write end of FRelease; with that copy open its read
    // would never see the end of the pipe. It leaves through _exit, so the exit handlers and
    // buffers inherited from the test program are not run a second time.
    if (FChild == 0) {
      ::close(ready[0]);
      ::close(FRelease[1]);
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      // The lock belongs to this separate opening of the device, so it conflicts with a lock the
      // test process asks for through an opening of its own.
      const char answer = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      if (::write(ready[1], &answer, 1) == 1) {
        char none;
        // Blocks until the parent closes its end, when read returns 0. A negative result with
        // EINTR is only an interrupting signal, and the wait goes on.
        while (::read(FRelease[0], &none, 1) < 0 && errno == EINTR) {
        }
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(FRelease[0]);
    char answer = 'n';
    // The parent has closed its own write end of ready, so if the child dies without answering,
    // read returns 0 here and does not wait for ever.
    const bool told = ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    if (FChild < 0 || !told || answer != 'y') {
      // A constructor that throws gets no destructor call, so the pipe end and the child have to
      // be released by hand.
      Release();
      throw std::runtime_error("the child could not lock the device");
    }
  }
  ~TLockingProcess() { Release(); }

private:
  // The close must come before waitpid: the child ends only after seeing the pipe closed, and
  // waiting first would block both sides. The test on FChild keeps waitpid from being called with
  // -1, which would mean any child.
  void Release()
  {
    ::close(FRelease[1]);
    if (FChild > 0)
      ::waitpid(FChild, nullptr, 0);
    FChild = -1;
  }

  int FRelease[2] = {-1, -1};
  pid_t FChild = -1;
};

} // namespace

// A number that is not in the map gives an empty path.
std::string PortDevice(unsigned portNumber)
{
  const auto found = devices.find(portNumber);
  return found == devices.end() ? std::string() : found->second;
}

class ComPortTest : public testing::Test {
protected:
  // The map outlives a single test, so entries for port 2 or altered paths from an earlier case
  // must go first. Port 1 is this test's own line.
  void SetUp() override
  {
    devices.clear();
    devices[1] = FLine.SlavePath();
  }

  std::unique_ptr<TComPort> Open() { return std::make_unique<TComPort>(1, 9600); }

  void Record(TComPort& port)
  {
    // The handler's last argument is the index of the last byte, not a count: last = 2 means three
    // bytes, hence the + 1. The bytes are copied so that they can be examined after the handler
    // has returned.
    port.FOnRead = [this](TReadThread* sender, const std::uint8_t* data, int last) {
      FSenders.push_back(sender);
      FBlocks.emplace_back(data, data + last + 1);
    };
  }

  Bytes Received() const
  {
    Bytes all;
    for (const Bytes& block : FBlocks)
      all.insert(all.end(), block.begin(), block.end());
    return all;
  }

  // Pumps hand-overs until count bytes have been received in all.
  bool Receive(std::size_t count)
  {
    return FLoop.PumpUntil([&] { return Received().size() >= count; }, kWait);
  }

  TCallQueue FLoop; // first: it outlives every port of a test
  TPseudoTerminal FLine;
  // One element per hand-over, in order of arrival; FSenders grows in step with it. Tests compare
  // the blocks themselves or, through Received, just the joined bytes.
  std::vector<Bytes> FBlocks;
  std::vector<TReadThread*> FSenders;
};

// What stands in the way of opening the device. With None the device is free, and the failure has
// to come from the settings asked for.
enum class THolder { None, NoDevice, NotTerminal, OtherPort, OtherProcess, ExclusiveMark };

struct TOpenFailure {
  const char* name;
  THolder holder;
  unsigned portNumber;
  unsigned baudRate;
  const char* message;
};

std::ostream& operator<<(std::ostream& out, const TOpenFailure& row)
{
  return out << row.name;
}

class OpenFailureTest : public ComPortTest, public testing::WithParamInterface<TOpenFailure> {};

TEST_P(OpenFailureTest, RaisesItsMessageAndLeavesNothingOpen)
{
  const TOpenFailure& failure = GetParam();
  // Port 2 leads to the same line as port 1, so a row can meet a held device under either number
  // and show that the message follows the number. NoDevice and NotTerminal replace the path for
  // their own port.
  devices[2] = FLine.SlavePath();
  std::unique_ptr<TComPort> otherPort;
  std::unique_ptr<TLockingProcess> otherProcess;
  int markedFd = -1;
  switch (failure.holder) {
  case THolder::None: break;
  case THolder::NoDevice: devices[failure.portNumber] = "/dev/slotwatch-no-such-tty"; break;
  case THolder::NotTerminal: devices[failure.portNumber] = "/dev/null"; break;
  case THolder::OtherPort: otherPort = Open(); break;
  case THolder::OtherProcess:
    otherProcess = std::make_unique<TLockingProcess>(FLine.SlavePath());
    break;
  case THolder::ExclusiveMark:
    // Root opens through TIOCEXCL, so only asking for the mark keeps it out.
    markedFd = ::open(FLine.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(markedFd, 0);
    ASSERT_EQ(::ioctl(markedFd, TIOCEXCL), 0);
    break;
  }

  for (const TPortKind kind : {TPortKind::Monitor, TPortKind::Poll}) {
    SCOPED_TRACE(kind == TPortKind::Monitor ? "the monitor's port" : "the trace's port");
    // Counted after the obstacle is in place, so its descriptors are in both counts and a
    // difference can only be one the failed opening left behind.
    const std::size_t descriptors = OpenDescriptors();
    EXPECT_EQ(OpenMessage(kind, failure.portNumber, failure.baudRate), failure.message);
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }

  if (markedFd >= 0) {
    int stillExclusive = 0;
    // The mark belongs to the terminal and not to one descriptor, so a failed opening that cleared
    // it on its way out would take it from the holder too.
    EXPECT_EQ(::ioctl(markedFd, TIOCGEXCL, &stillExclusive), 0);
    EXPECT_EQ(stillExclusive, 1) << "the other holder's mark was taken away";
    ::ioctl(markedFd, TIOCNXCL);
    ::close(markedFd);
  }
  // Here the device itself could be opened and only the baud rate was refused, so a lock or mark
  // left by the failure would make this second opening fail.
  if (failure.holder == THolder::None) {
    EXPECT_NO_THROW(Open()) << "the failed attempt left the device held";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ports, OpenFailureTest,
    testing::Values(
        TOpenFailure{"MissingDevice", THolder::NoDevice, 2, 9600, "Error opening port COM2"},
        TOpenFailure{"NotATerminal", THolder::NotTerminal, 1, 9600, "Error opening port COM1"},
        TOpenFailure{"HeldByAnotherPort", THolder::OtherPort, 1, 9600, "Error opening port COM1"},
        TOpenFailure{"LockedByAnotherProcess", THolder::OtherProcess, 2, 9600,
                     "Error opening port COM2"},
        TOpenFailure{"MarkedExclusive", THolder::ExclusiveMark, 1, 9600, "Error opening port COM1"},
        TOpenFailure{"UnsupportedBaudRate", THolder::None, 1, 12345,
                     "Error setting port COM1 state"}),
    [](const auto& info) { return info.param.name; });

struct TPresetLine {
  const char* name;
  bool flowAndHangUp; // CRTSCTS and HUPCL before the port is opened
  unsigned baudRate;
  speed_t speed;
};

std::ostream& operator<<(std::ostream& out, const TPresetLine& row)
{
  return out << row.name;
}

class SettingsTest : public ComPortTest, public testing::WithParamInterface<TPresetLine> {};

TEST_P(SettingsTest, LineIsTransparent8N1AndKeepsFlowControlAndHangUp)
{
  const TPresetLine& preset = GetParam();
  termios before{};
  ASSERT_EQ(tcgetattr(FLine.Slave(), &before), 0);
  // Starts from the opposite of what the port needs: input and output translation, line editing
  // and echo on, two stop bits, receiver off. A setting the port forgot to change then shows up
  // afterwards.
  before.c_iflag |= BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | IXON | IXOFF | IXANY;
  before.c_oflag |= OPOST | ONLCR;
  before.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE | ISIG | IEXTEN;
  before.c_cflag |= CSTOPB;
  before.c_cflag &= ~(CREAD | CLOCAL | CRTSCTS | HUPCL);
  if (preset.flowAndHangUp)
    before.c_cflag |= CRTSCTS | HUPCL;
  // With these values a read may return empty after half a second (5 tenths). The port has to
  // replace them by 1 and 0, so that a read waits for at least one byte.
  before.c_cc[VMIN] = 0;
  before.c_cc[VTIME] = 5;
  // Differs from both rates in the table, so the speed checks cannot pass by leaving the line as
  // it was.
  cfsetspeed(&before, B38400);
  // Terminal settings belong to the device, not to the descriptor. Set here through the test's own
  // descriptor, they are what the port finds, and its changes can be read back the same way.
  ASSERT_EQ(tcsetattr(FLine.Slave(), TCSANOW, &before), 0);

  TComPort port(1, preset.baudRate);

  termios after{};
  ASSERT_EQ(tcgetattr(FLine.Slave(), &after), 0);
  EXPECT_EQ(cfgetispeed(&after), preset.speed);
  EXPECT_EQ(cfgetospeed(&after), preset.speed);
  EXPECT_EQ(after.c_cflag & (CSIZE | PARENB | CSTOPB | CREAD | CLOCAL), CS8 | CREAD | CLOCAL);
  // These two bits are compared with their earlier state and not with a fixed value: the port must
  // neither set nor clear them, which is why the table has one row with them on and one with them
  // off.
  EXPECT_EQ(after.c_cflag & (CRTSCTS | HUPCL), before.c_cflag & (CRTSCTS | HUPCL));
  EXPECT_EQ(after.c_iflag &
                (BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | IXON | IXOFF | IXANY),
            0u);
  EXPECT_EQ(after.c_oflag & OPOST, 0u);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE |
                             ISIG | IEXTEN),
            0u);
  EXPECT_EQ(after.c_cc[VMIN], 1);
  EXPECT_EQ(after.c_cc[VTIME], 0);
}

INSTANTIATE_TEST_SUITE_P(Presets, SettingsTest,
                         testing::Values(TPresetLine{"FlowControlOn", true, 9600, B9600},
                                         TPresetLine{"FlowControlOff", false, 115200, B115200}),
                         [](const auto& info) { return info.param.name; });

// The 256 values include those a terminal may act on, such as 0x03, carriage return, line feed and
// the flow control codes 0x11 and 0x13.
TEST_F(ComPortTest, AllByteValuesPassBothWaysUnchanged)
{
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i)
    all[i] = static_cast<std::uint8_t>(i);
  auto port = Open();
  Record(*port);

  ASSERT_TRUE(FLine.Write(all));
  ASSERT_TRUE(Receive(all.size()));
  EXPECT_EQ(Received(), all);

  // Write takes the index of the last byte, like the handler: 255 for these 256 bytes.
  port->Write(all.data(), static_cast<int>(all.size()) - 1);
  EXPECT_EQ(FLine.Read(all.size(), kWait), all);
}

TEST_F(ComPortTest, BytesQueuedBeforeOpeningAreNeverHandedOver)
{
  // Raw, so that the slave counts the stale bytes as queued without waiting for a line end.
  ASSERT_TRUE(ConfigureLine(FLine.Slave(), 9600));
  ASSERT_TRUE(FLine.Write("stale"));
  int queued = 0;
  for (auto deadline = std::chrono::steady_clock::now() + kWait;
       queued < 5 && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms))
    ASSERT_EQ(::ioctl(FLine.Slave(), FIONREAD, &queued), 0);
  // Makes sure the stale bytes really are in the slave's queue; otherwise they could arrive after
  // the opening, and the test would blame the port for them.
  ASSERT_EQ(queued, 5);

  auto port = Open();
  Record(*port);
  ASSERT_TRUE(FLine.Write("fresh"));
  ASSERT_TRUE(Receive(5));
  FLoop.PumpFor(kQuiet);
  EXPECT_EQ(Received(), ToBytes("fresh"));
}

TEST_F(ComPortTest, ReplyInTwoPiecesArrivesAsTwoBlocksInOrder)
{
  auto port = Open();
  Record(*port);

  // Waiting for the first three bytes before sending more keeps the two pieces from merging into
  // one block. 0x11 and 0x13 would be swallowed if software flow control were still on.
  ASSERT_TRUE(FLine.Write(Bytes{0x11, 0x13, 0x22}));
  ASSERT_TRUE(Receive(3));
  ASSERT_TRUE(FLine.Write(Bytes{0x33, 0x44, 0x55, 0x66, 0x77}));
  ASSERT_TRUE(Receive(8));

  EXPECT_EQ(FBlocks, (std::vector<Bytes>{{0x11, 0x13, 0x22}, {0x33, 0x44, 0x55, 0x66, 0x77}}));
  ASSERT_EQ(FSenders.size(), 2u);
  EXPECT_NE(FSenders[0], nullptr);
  EXPECT_EQ(FSenders[0], FSenders[1]);
}

TEST_F(ComPortTest, QueuedBytesArriveWholeInBlocksOfAtMostSixteen)
{
  const Bytes sent = Pattern(100);
  auto port = Open();
  Record(*port);

  // With at most 16 bytes a block, 100 bytes need at least seven hand-overs. They come from one
  // write, so the thread must go on reading without new bytes to wake it. Where the blocks are
  // divided is left open.
  ASSERT_TRUE(FLine.Write(sent));
  ASSERT_TRUE(Receive(sent.size())) << "bytes left in the queue waited for a further arrival";
  EXPECT_EQ(Received(), sent);
  for (const Bytes& block : FBlocks) {
    EXPECT_GE(block.size(), 1u);
    EXPECT_LE(block.size(), 16u);
  }
}

TEST_F(ComPortTest, ArrivalsWithoutHandlerAreDroppedAndReceivingGoesOn)
{
  auto port = Open();
  ASSERT_TRUE(FLine.Write("d"));
  // Waits until the hand-over of "d" has run with no handler set. Setting the handler sooner could
  // let that byte into the record.
  ASSERT_TRUE(FLoop.PumpUntil([&] { return FLoop.Ran() == 1; }, kWait));

  Record(*port);
  ASSERT_TRUE(FLine.Write("kept"));
  ASSERT_TRUE(Receive(4));
  EXPECT_EQ(Received(), ToBytes("kept"));
}

TEST_F(ComPortTest, ThrowingHandlerEndsReceivingQuietlyAndWritesGoOn)
{
  auto port = Open();
  int calls = 0;
  port->FOnRead = [&](TReadThread*, const std::uint8_t*, int) {
    ++calls;
    throw std::runtime_error("handler failed");
  };

  ASSERT_TRUE(FLine.Write("a"));
  // The handler runs inside the pumping, so an exception the port let through would surface here
  // in the caller's loop.
  EXPECT_NO_THROW(FLoop.PumpUntil([&] { return calls == 1; }, kWait));
  ASSERT_TRUE(FLine.Write("bcd"));
  EXPECT_NO_THROW(FLoop.PumpFor(kQuiet));
  EXPECT_EQ(calls, 1);

  port->Write(ToBytes("ok").data(), 1);
  EXPECT_EQ(FLine.Read(2, kWait), ToBytes("ok"));
}

TEST_F(ComPortTest, NegativeLastIndexSendsNothing)
{
  auto port = Open();
  const Bytes ok = ToBytes("ok");
  EXPECT_NO_THROW(port->Write(ok.data(), -1));
  EXPECT_NO_THROW(port->Write(ok.data(), -100));
  port->Write(ok.data(), 1);
  // Asks for one byte more than expected, so the read waits out kQuiet and would also return a
  // stray byte sent by the negative calls.
  EXPECT_EQ(FLine.Read(3, kQuiet), ok);
}

TEST_F(ComPortTest, BlockLargerThanTheLineHoldsIsSentWholeWithoutBlockingOrAliasing)
{
  // Far more than the pseudo-terminal buffers, so that most of it waits in the port.
  const Bytes expected = Pattern(256 * 1024);
  Bytes block = expected;
  auto port = Open();

  port->Write(block.data(), static_cast<int>(block.size()) - 1);
  // Overwriting the caller's buffer right after Write shows whether the port kept its own copy; if
  // it still pointed here, 0xEE would turn up in what the far end reads.
  std::fill(block.begin(), block.end(), 0xEE);

  EXPECT_EQ(FLine.Read(expected.size(), 20s), expected);
  EXPECT_TRUE(FLine.Read(1, kQuiet).empty());
}

namespace {

// The requests differ only in their last byte, so that byte tells which of several got through.
Bytes RequestFor(std::uint8_t offset)
{
  return {0xEE, 0x03, 0x71, offset};
}

} // namespace

// How the line stops taking bytes: the driver holds the output back (as with hardware flow
// control and the unit switched off), so the bytes wait in the port's own queue; or the far end
// reads nothing, so they wait in the driver's.
enum class TStall { OutputSuspended, FarEndNotReading };

// Never part of a request.
constexpr std::uint8_t kFiller = 0x55;

struct TStalledLine {
  const char* name;
  TStall stall;
};

std::ostream& operator<<(std::ostream& out, const TStalledLine& row)
{
  return out << row.name;
}

class StalledLineTest : public ComPortTest, public testing::WithParamInterface<TStalledLine> {
protected:
  // Must follow the opening of the port, which puts the line into raw mode and discards what is
  // queued. An ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void Stall()
  {
    if (GetParam().stall == TStall::OutputSuspended) {
      ASSERT_EQ(tcflow(FLine.Slave(), TCOOFF), 0);
      return;
    }
    // The far end's line discipline takes 4 KiB; once it is full, whatever follows waits in
    // the driver's queue, which TCOFLUSH empties.
    const Bytes filler(8192, kFiller);
    ASSERT_EQ(::write(FLine.Slave(), filler.data(), filler.size()),
              static_cast<ssize_t>(filler.size()));
    int held = 0;
    for (auto deadline = std::chrono::steady_clock::now() + kWait;
         held < 4000 && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(1ms))
      ASSERT_EQ(::ioctl(FLine.Master(), FIONREAD, &held), 0);
    // Just under the 4 KiB the far end takes: from here on it counts as full, and a request
    // written next stays in the driver's queue.
    ASSERT_GE(held, 4000);
  }

  // Lets the line move again and returns everything that reaches the far end, filler left out.
  Bytes Resume()
  {
    if (GetParam().stall == TStall::OutputSuspended) {
      // EXPECT and not ASSERT, because the fatal form cannot be used in a function that returns a
      // value.
      EXPECT_EQ(tcflow(FLine.Slave(), TCOON), 0);
    }
    Bytes got;
    // Reads on until a whole kQuiet passes with nothing new, so a request that leaves late is
    // still caught.
    for (Bytes more; !(more = FLine.Read(65536, kQuiet)).empty();)
      got.insert(got.end(), more.begin(), more.end());
    std::erase(got, kFiller);
    return got;
  }
};

TEST_P(StalledLineTest, OnlyTheLastRequestLeavesOnceTheLineMoves)
{
  auto port = Open();
  ASSERT_NO_FATAL_FAILURE(Stall());
  // A later Write has to displace the request that has not left yet, wherever it is waiting. If
  // the port only queued them, all four would reach the far end after Resume.
  for (const std::uint8_t offset : {0x00, 0x08, 0x10, 0x18})
    port->Write(RequestFor(offset).data(), 3);

  EXPECT_EQ(Resume(), RequestFor(0x18));
}

TEST_P(StalledLineTest, DestroyingThePortReturnsAtOnceAndDropsWhatHasNotLeft)
{
  auto port = Open();
  ASSERT_NO_FATAL_FAILURE(Stall());
  port->Write(RequestFor(0x08).data(), 3);

  const auto start = std::chrono::steady_clock::now();
  port.reset();
  // Closing a terminal normally may wait for its output to drain, which cannot happen on a stalled
  // line. The limit shows that the port discards the request first.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(Resume(), Bytes());
}

INSTANTIATE_TEST_SUITE_P(Stalls, StalledLineTest,
                         testing::Values(TStalledLine{"OutputSuspended", TStall::OutputSuspended},
                                         TStalledLine{"FarEndNotReading",
                                                      TStall::FarEndNotReading}),
                         [](const auto& info) { return info.param.name; });

// What the port is doing when the far end goes away: waiting for input, taking in a stream, or
// holding output that the line has not accepted.
enum class TLineState { Idle, Receiving, SendingHeld };

struct THangUp {
  const char* name;
  TLineState state;
};

std::ostream& operator<<(std::ostream& out, const THangUp& row)
{
  return out << row.name;
}

class HangUpTest : public ComPortTest, public testing::WithParamInterface<THangUp> {};

TEST_P(HangUpTest, EndsTheThreadWithoutSpinningAndFailsLaterWrites)
{
  auto port = Open();
  Record(*port);
  const Bytes stream = Pattern(4096);

  switch (GetParam().state) {
  case TLineState::Idle: FLine.CloseMaster(); break;
  case TLineState::Receiving: {
    // The first half is handed over before the far end streams the rest and hangs up amid it:
    // that half must come whole, and of the rest what the line delivered before it went (what
    // was in flight goes with the line), in order.
    const std::size_t half = stream.size() / 2;
    ASSERT_TRUE(FLine.Write(std::span(stream).first(half)));
    ASSERT_TRUE(Receive(half));
    // Set by the far thread and read by the test thread, hence atomic. The test thread has to keep
    // pumping meanwhile, or the hand-overs would stall while the far end streams.
    std::atomic<bool> streamed{false};
    std::thread far([&] {
      // The second half is 2048 bytes, so it goes out in 32 writes of 64 with a pause after each.
      // That gives the port time to be reading when the line closes.
      for (std::size_t at = half; at < stream.size(); at += 64) {
        if (!FLine.Write(std::span(stream).subspan(at, 64)))
          break;
        std::this_thread::sleep_for(1ms);
      }
      FLine.CloseMaster();
      streamed = true;
    });
    FLoop.PumpUntil([&] { return streamed.load(); }, kWait);
    far.join();
    const Bytes got = Received();
    ASSERT_GE(got.size(), half);
    // Must be fatal: the comparison below reads as many bytes of stream as were received and would
    // run past its end if there were more.
    ASSERT_LE(got.size(), stream.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), stream.begin()));
    break;
  }
  case TLineState::SendingHeld:
    // Makes 64 writes of 4096 bytes with nobody reading at the far end, so output is still pending
    // when the master closes.
    for (std::size_t at = 0; at < 256 * 1024; at += stream.size())
      port->Write(stream.data(), static_cast<int>(stream.size()) - 1);
    FLine.CloseMaster();
    break;
  }

  const auto cpuBefore = ProcessCpuTime();
  FLoop.PumpFor(500ms);
  // A thread that kept polling the closed line would use close to the full 500 ms of processor
  // time, well over the limit of 100 ms.
  EXPECT_LT(ProcessCpuTime() - cpuBefore, 100ms) << "a thread spins on the dead line";

  try {
    // The failure must come from this call itself, as an exception; nothing is pumped here that
    // could report it later.
    port->Write(stream.data(), 3);
    ADD_FAILURE() << "a write on the dead line was reported as started";
  } catch (const EComPortError& error) {
    EXPECT_STREQ(error.what(), "Error writing port COM1");
  }
  port.reset();
}

INSTANTIATE_TEST_SUITE_P(States, HangUpTest,
                         testing::Values(THangUp{"Idle", TLineState::Idle},
                                         THangUp{"WhileReceiving", TLineState::Receiving},
                                         THangUp{"WhileWritesAreHeld", TLineState::SendingHeld}),
                         [](const auto& info) { return info.param.name; });

// Where the read thread stands when the port is destroyed: waiting for bytes, with a hand-over
// queued that nobody has run, or already finished because the handler threw.
enum class TThreadState { Waiting, HandingOver, Ended };

struct TDestroy {
  const char* name;
  TThreadState state;
};

std::ostream& operator<<(std::ostream& out, const TDestroy& row)
{
  return out << row.name;
}

class DestroyTest : public ComPortTest, public testing::WithParamInterface<TDestroy> {};

TEST_P(DestroyTest, ReturnsAndFreesTheDevice)
{
  auto port = Open();
  int calls = 0;
  port->FOnRead = [&](TReadThread*, const std::uint8_t*, int) {
    ++calls;
    if (GetParam().state == TThreadState::Ended)
      throw std::runtime_error("handler failed");
  };

  switch (GetParam().state) {
  case TThreadState::Waiting: break;
  case TThreadState::HandingOver:
    ASSERT_TRUE(FLine.Write("x"));
    // Watches the queue without pumping it, so the hand-over stays queued and the destructor meets
    // a thread in the middle of one. A destructor that waited for the hand-over to run would hang,
    // since this thread is the one that pumps.
    for (auto deadline = std::chrono::steady_clock::now() + kWait;
         FLoop.Waiting() == 0 && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(FLoop.Waiting(), 1u);
    break;
  case TThreadState::Ended:
    ASSERT_TRUE(FLine.Write("x"));
    ASSERT_TRUE(FLoop.PumpUntil([&] { return calls == 1; }, kWait));
    break;
  }
  // The count is 1 in the Ended case and 0 in the other two, so the check below compares with this
  // value and not with zero.
  const int callsBefore = calls;

  port.reset();
  // A hand-over that was still queued now runs after its port is gone: it must do nothing.
  FLoop.PumpFor(kQuiet);
  EXPECT_EQ(calls, callsBefore);

  // Fails with an exception if the old port still holds the device. The record must then be
  // exactly "y": an "x" left over from the first port would show up in front of it.
  auto again = Open();
  Record(*again);
  ASSERT_TRUE(FLine.Write("y"));
  ASSERT_TRUE(Receive(1));
  EXPECT_EQ(Received(), ToBytes("y"));
}

INSTANTIATE_TEST_SUITE_P(ThreadStates, DestroyTest,
                         testing::Values(TDestroy{"WhileWaiting", TThreadState::Waiting},
                                         TDestroy{"WhileHandingOver", TThreadState::HandingOver},
                                         TDestroy{"AfterEndingByItself", TThreadState::Ended}),
                         [](const auto& info) { return info.param.name; });
