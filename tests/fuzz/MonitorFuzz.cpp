// Feeds the monitor's entries random arrivals of random sizes, watchdog ticks and switches of
// G_View and G_Num, and checks after each what must always hold: PollStep stays in 0 to 7,
// every request written is one of the four, an entry writes exactly one request when it
// completes a reply or fires the watchdog and none otherwise, and every cell is empty or shows
// a text of the view that was selected when the cells were last refreshed.
#include <QApplication>
#include <QRadioButton>
#include <QTimer>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <span>
#include <unistd.h>
#include <vector>

#include "PseudoTerminal.h"
#include "app/Application.h"
#include "monitor/Channels.h"
#include "monitor/Main.h"
#include "serial/ComPort.h"

namespace {

// Written by the fuzzer on the port's own side after each entry: every request the entry wrote
// reaches the far end ahead of it.
constexpr std::uint8_t kMarker = 0x5A;

TestSupport::TPseudoTerminal* Line = nullptr;

[[noreturn]] void Fail(const char* what)
{
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void Check(bool holds, const char* what)
{
  if (!holds)
    Fail(what);
}

// Everything the monitor wrote since the last call.
std::vector<std::uint8_t> Written()
{
  // The terminal may refuse a byte for a moment while it moves the earlier ones on.
  for (int attempt = 0;; ++attempt) {
    const ssize_t put = ::write(Line->Slave(), &kMarker, 1);
    if (put == 1)
      break;
    if (put < 0 && errno != EINTR && errno != EAGAIN)
      Fail(std::strerror(errno));
    if (attempt == 100)
      Fail("cannot write the marker");
    pollfd slave{Line->Slave(), POLLOUT, 0};
    ::poll(&slave, 1, 50);
  }
  std::vector<std::uint8_t> bytes;
  for (;;) {
    pollfd master{Line->Master(), POLLIN, 0};
    if (::poll(&master, 1, 5000) != 1)
      Fail("the marker never reached the far end");
    std::uint8_t chunk[256];
    const ssize_t got = ::read(Line->Master(), chunk, sizeof chunk);
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] == kMarker && i + 1 == got)
        return bytes;
      bytes.push_back(chunk[i]);
    }
  }
}

bool IsBinText(const QString& text)
{
  return text.size() == 2 && (text[0] == u'0' || text[0] == u'1') &&
         (text[1] == u'0' || text[1] == u'1');
}

bool IsHexText(const QString& text)
{
  return text.size() == 1 && QStringLiteral("0123456789ABCDEF").contains(text[0]);
}

// Takes bytes from the front of the input; zeros once it is used up.
class TInput {
public:
  TInput(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
  bool Empty() const { return FAt >= FSize; }
  std::uint8_t Next() { return FAt < FSize ? FData[FAt++] : 0; }
  std::span<const std::uint8_t> Take(std::size_t count)
  {
    const std::size_t available = std::min(count, FSize - std::min(FAt, FSize));
    const std::span<const std::uint8_t> taken(FData + FAt, available);
    FAt += available;
    return taken;
  }

private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FAt = 0;
};

void Select(TRadioGroup* group, int item)
{
  // A click on the item, as the user makes it: G_Num's handler runs only when the item changes.
  group->Button(item)->click();
}

} // namespace

std::string PortDevice(unsigned)
{
  return Line->SlavePath();
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  Line = new TestSupport::TPseudoTerminal();
  static TApplication application(*argc, *argv);
  Application->Initialize();
  Application->CreateForm(Form1, 1u);
  if (!Form1->Port)
    Fail("the monitor could not open its port");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  TInput input(data, size);

  // Any state that the entries can leave behind, and the window as it opens.
  ClearCodes();
  for (std::size_t index = 0; index < InCells.size(); ++index) {
    (Form1->*InCells[index])->setText(QString());
    (Form1->*OutCells[index])->setText(QString());
  }
  PollStep = input.Next() % 8;
  ReplyCount = input.Next();
  IdleTicks = input.Next() % 3;
  const std::uint8_t settings = input.Next();
  Form1->G_View->SetItemIndex(settings & 1);
  Form1->G_Num->SetItemIndex((settings >> 1) & 1);
  Form1->G_Num_Click(Form1->G_Num);
  Written();

  bool refreshed = false;
  int viewAtRefresh = 0;
  while (!input.Empty()) {
    const std::uint8_t stepBefore = PollStep;
    const std::uint8_t countBefore = ReplyCount;
    const std::uint8_t ticksBefore = IdleTicks;
    bool expectRequest = false;

    switch (input.Next() % 4) {
    case 0:
    case 1: {
      // Up to 32 bytes, so the count also jumps past 8 and wraps at 256.
      const std::span<const std::uint8_t> bytes = input.Take(1 + input.Next() % 32);
      if (bytes.empty())
        break;
      expectRequest = static_cast<std::uint8_t>(countBefore + bytes.size()) == 8;
      if (expectRequest && stepBefore % 2 == 1) {
        refreshed = true;
        viewAtRefresh = Form1->G_View->ItemIndex();
      }
      Form1->OnRead(nullptr, bytes.data(), static_cast<int>(bytes.size()) - 1);
      break;
    }
    case 2:
      expectRequest = ticksBefore == 2;
      Form1->Timer1_Timer(Form1->Timer1);
      break;
    case 3: {
      const std::uint8_t choice = input.Next();
      Select((choice & 1) ? Form1->G_Num : Form1->G_View, (choice >> 1) & 1);
      Check(PollStep == stepBefore && ReplyCount == countBefore && IdleTicks == ticksBefore,
            "a switch of the view or the numbering changed the poll state");
      break;
    }
    }

    Check(PollStep <= 7, "PollStep out of 0 to 7");
    const std::vector<std::uint8_t> written = Written();
    Check(written.size() == (expectRequest ? 4u : 0u),
          "not exactly one request per completed reply or watchdog firing, none otherwise");
    if (expectRequest) {
      const std::uint8_t offset = written[3];
      Check(written[0] == 0xEE && written[1] == 0x03 && written[2] == 0x71 &&
                (offset == 0x00 || offset == 0x08 || offset == 0x10 || offset == 0x18),
            "a request other than the four");
      Check(PollStep % 2 == 1 && offset == (PollStep - 1) * 4,
            "the request written is not the one of the step that waits for its reply");
    }

    for (std::size_t index = 0; index < InCells.size(); ++index) {
      for (const QString& text :
           {(Form1->*InCells[index])->text(), (Form1->*OutCells[index])->text()}) {
        if (!refreshed)
          Check(text.isEmpty(), "a cell filled before any reply was decoded");
        else
          Check(viewAtRefresh == 0 ? IsBinText(text) : IsHexText(text),
                "a cell outside the alphabet of its view");
      }
    }
  }
  return 0;
}
