// The poll cycle: requests the four blocks of signalling bytes in turn, gathers each 8-byte
// reply, and restarts the cycle when the unit falls silent.
#include "monitor/Main.h"

#include "serial/ComPort.h"

namespace {

constexpr unsigned kBaudRate = 9600;
constexpr std::uint8_t kReplySize = 8;
// Ticks of Timer1 (500 ms each) without a byte after which the link counts as lost.
constexpr std::uint8_t kSilentTicks = 3;

} // namespace

std::vector<std::uint8_t> Request;
std::vector<std::uint8_t> Reply;
std::uint8_t ReplyCount = 0;
std::uint8_t PollStep = 0;
std::uint8_t IdleTicks = 0;

void TForm1::FormCreate(QObject*)
{
  ClearCodes();
  IdleTicks = 0;
  PollStep = 0;
  Request.assign(4, 0);
  Reply.assign(kReplySize, 0);
  Port = new TComPort(PortNumber, kBaudRate);
  Port->FOnRead = [this](TReadThread* sender, const std::uint8_t* data, int last) {
    OnRead(sender, data, last);
  };
}

void SendRequest(std::uint8_t blockOffset)
{
  ReplyCount = 0;
  Request = {0xEE, 0x03, 0x71, blockOffset};
  // Without a port (opening it failed) there is nothing to write to; the watchdog goes on
  // showing the link as lost.
  if (Form1->Port)
    Form1->Port->Write(Request.data(), static_cast<int>(Request.size()) - 1);
}

void Poll()
{
  // Even steps send the request for block PollStep / 2; odd steps decode its reply and go on
  // at once with the next even step, so one call carries out at most two steps.
  for (;;) {
    const auto blockOffset = static_cast<std::uint8_t>(PollStep / 2 * 8);
    if (PollStep % 2 == 0) {
      SendRequest(blockOffset);
      ++PollStep;
      return;
    }
    DecodeBlock(blockOffset, std::span<const std::uint8_t, kReplySize>(Reply.data(), kReplySize));
    ShowCodes();
    PollStep = (PollStep + 1) % 8;
  }
}

void TForm1::OnRead(TReadThread*, const std::uint8_t* data, int last)
{
  const int count = last + 1;
  // Only the first 8 bytes since the request make the reply; later ones are counted, not kept.
  for (int i = 0; i < count && ReplyCount + i < kReplySize; ++i)
    Reply[ReplyCount + i] = data[i];
  ReplyCount = static_cast<std::uint8_t>(ReplyCount + count);
  if (ReplyCount == kReplySize)
    Poll();
  IdleTicks = 0;
  ShowLink(true);
}

void TForm1::Timer1_Timer(QObject*)
{
  ++IdleTicks;
  if (IdleTicks < kSilentTicks)
    return;
  ShowLink(false);
  IdleTicks = 0;
  PollStep = 0;
  Poll();
}
