// The monitor against a unit played by the test on the far end of a pseudo-terminal: the
// requests it writes, how it gathers and decodes the replies, and the silence watchdog.
// Timer1 is stopped; the test ticks it by hand.
#include <QRadioButton>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "GuiTest.h"
#include "PseudoTerminal.h"
#include "monitor/Main.h"
#include "serial/ComPort.h"
#include "serial/MainThread.h"

namespace {

using TBytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The line that serves COM1; none means the device is missing.
std::unique_ptr<TestSupport::TPseudoTerminal> Line;

const QString kLinkUp = QStringLiteral("ЕСТЬ СОЕДИНЕНИЕ");
const QString kLinkDown = QStringLiteral("НЕТ СОЕДИНЕНИЯ");

TBytes RequestFor(std::uint8_t offset)
{
  return {0xEE, 0x03, 0x71, offset};
}

// A reply whose every byte tells its block and position, so that each cell shows where its
// code came from.
TBytes ReplyFor(std::uint8_t offset)
{
  TBytes reply;
  for (std::uint8_t i = 0; i < 8; ++i)
    reply.push_back(static_cast<std::uint8_t>(((offset / 8 + 1) << 4 | (i + 8)) & 0xFF));
  return reply;
}

QString Hex2(int index)
{
  return QStringLiteral("%1").arg(index, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

std::string PortDevice(unsigned)
{
  return Line ? Line->SlavePath() : "/dev/slotwatch-test-missing-port";
}

class PollCycleTest : public QObject {
  Q_OBJECT

private slots:
  void init();
  void cleanup();

  void firstRequestGoesOutAtTheThirdTick();
  void pollsTheFourBlocksInAnEndlessCycle();
  void gathersRepliesFromTheirPieces_data();
  void gathersRepliesFromTheirPieces();
  void silentUnitGetsTheFirstRequestEveryThirdTick();
  void lateReplyIsTakenForTheFirstBlock();
  void unitThatNeverAnswersOneBlockLeavesItsCodesAlone();
  void countThatWrapsOntoEightDecodesAgain();
  void switchingViewOrNumberingTouchesNoPollState();
  void missingPortShowsTheErrorAndTheWatchdogRunsOn();
  void failedWriteInTheWatchdogIsShownAndTriedAgain();
  void failedWriteOnAnArrivalEndsTheReceiving();

private:
  void CreateWindow();
  void Tick(int times = 1);
  TBytes Written(std::chrono::milliseconds wait = 2s);
  void Send(const TBytes& bytes);
  void Answer(std::uint8_t offset);
  bool WaitFor(const std::function<bool()>& condition);
  QStringList Cells(const char* row) const;
  static QString Expected(const std::array<std::uint8_t, 32>& codes, int index);
  QStringList ExpectedCells(const std::array<std::uint8_t, 32>& codes) const;

  // Bytes sent by the unit, and bytes handed to OnRead.
  std::size_t FSent = 0;
  std::size_t FDelivered = 0;
};

void PollCycleTest::init()
{
  Line = std::make_unique<TestSupport::TPseudoTerminal>();
  // A program starts with its module state all zero; ReplyCount is the one field that
  // creating the window does not set.
  ReplyCount = 0;
  FSent = FDelivered = 0;
  CreateWindow();
}

void PollCycleTest::CreateWindow()
{
  new TForm1(1);
  Form1->Timer1->stop();
  if (Form1->Port) {
    // Counts what reaches the window, so that the test knows when an arrival has been handled.
    Form1->Port->FOnRead = [this](TReadThread* sender, const std::uint8_t* data, int last) {
      FDelivered += static_cast<std::size_t>(last) + 1;
      Form1->OnRead(sender, data, last);
    };
  }
  Form1->show();
  QVERIFY(QTest::qWaitForWindowExposed(Form1));
}

void PollCycleTest::cleanup()
{
  delete Form1->Port;
  delete Form1;
  Form1 = nullptr;
  Line.reset();
}

void PollCycleTest::Tick(int times)
{
  for (int i = 0; i < times; ++i)
    Guarded([] { Form1->Timer1_Timer(Form1->Timer1); });
}

// What the monitor has written to the unit so far, waiting until nothing more comes.
TBytes PollCycleTest::Written(std::chrono::milliseconds wait)
{
  QCoreApplication::processEvents();
  TBytes all = Line->Read(4, wait);
  while (true) {
    const TBytes more = Line->Read(1, 50ms);
    if (more.empty())
      return all;
    all.insert(all.end(), more.begin(), more.end());
  }
}

// Sends bytes as one arrival and waits until the monitor has been handed all of them.
void PollCycleTest::Send(const TBytes& bytes)
{
  FSent += bytes.size();
  QVERIFY(Line->Write(bytes));
  QVERIFY2(WaitFor([this] { return FDelivered == FSent; }),
           qPrintable(QStringLiteral("%1 of %2 bytes handed over").arg(FDelivered).arg(FSent)));
}

void PollCycleTest::Answer(std::uint8_t offset)
{
  Send(ReplyFor(offset));
}

bool PollCycleTest::WaitFor(const std::function<bool()>& condition)
{
  return QTest::qWaitFor(condition, 3000);
}

QStringList PollCycleTest::Cells(const char* row) const
{
  QStringList texts;
  for (int index = 0; index < 32; ++index)
    texts << Form1->findChild<TEdit*>(QStringLiteral("E_%1_%2").arg(row, Hex2(index)))->text();
  return texts;
}

QString PollCycleTest::Expected(const std::array<std::uint8_t, 32>& codes, int index)
{
  return Form1->G_View->ItemIndex() == 0 ? CodeToBin(codes[index]) : CodeToHex(codes[index]);
}

QStringList PollCycleTest::ExpectedCells(const std::array<std::uint8_t, 32>& codes) const
{
  QStringList texts;
  for (int index = 0; index < 32; ++index)
    texts << Expected(codes, index);
  return texts;
}

// Puts the 16 codes of one reply into a direction's table, from channel index base (0 or 8).
static void Decode(std::array<std::uint8_t, 32>& codes, const TBytes& reply, int base)
{
  for (int i = 0; i < 8; ++i) {
    codes[base + i] = reply[i] >> 4;
    codes[16 + base + i] = reply[i] & 0x0F;
  }
}

// The codes that the replies of ReplyFor put into one direction's table.
static std::array<std::uint8_t, 32> CodesOf(std::optional<std::uint8_t> low,
                                            std::optional<std::uint8_t> high)
{
  std::array<std::uint8_t, 32> codes{};
  for (const auto& offset : {low, high})
    if (offset)
      Decode(codes, ReplyFor(*offset), *offset % 16);
  return codes;
}

void PollCycleTest::firstRequestGoesOutAtTheThirdTick()
{
  Tick(2);
  QVERIFY(Written(300ms).empty());
  QCOMPARE(Form1->L_Connect->text(), QString());

  Tick();
  QCOMPARE(Form1->L_Connect->text(), kLinkDown);
  QCOMPARE(Written(), RequestFor(0x00));
  QCOMPARE(PollStep, std::uint8_t{1});
}

void PollCycleTest::pollsTheFourBlocksInAnEndlessCycle()
{
  Tick(3);
  QCOMPARE(Written(), RequestFor(0x00));

  const std::uint8_t cycle[] = {0x00, 0x08, 0x10, 0x18, 0x00, 0x08, 0x10, 0x18};
  for (std::size_t step = 0; step < std::size(cycle); ++step) {
    const std::uint8_t offset = cycle[step];
    const std::uint8_t next = cycle[(step + 1) % std::size(cycle)];
    Answer(offset);
    // The next request is written while the arrival that completed the reply is handled,
    // right after all cells were shown.
    QCOMPARE(PollStep, static_cast<std::uint8_t>(next / 4 + 1));
    QCOMPARE(Request, RequestFor(next));
    QCOMPARE(Written(), RequestFor(next));
    QCOMPARE(Form1->L_Connect->text(), kLinkUp);

    const bool receiveDone = step >= 1;
    const bool transmitStarted = step >= 2;
    QCOMPARE(Cells("In"),
             ExpectedCells(
                 CodesOf(0x00, receiveDone ? std::optional<std::uint8_t>(0x08) : std::nullopt)));
    QCOMPARE(Cells("Out"), ExpectedCells(CodesOf(
                               transmitStarted ? std::optional<std::uint8_t>(0x10) : std::nullopt,
                               step >= 3 ? std::optional<std::uint8_t>(0x18) : std::nullopt)));
    // Two ticks between replies never let the watchdog fire.
    Tick(2);
  }
  QCOMPARE(Form1->L_Connect->text(), kLinkUp);
}

void PollCycleTest::gathersRepliesFromTheirPieces_data()
{
  QTest::addColumn<QList<TBytes>>("arrivals");
  QTest::addColumn<TBytes>("writtenAfter");
  QTest::addColumn<std::uint8_t>("countAfter");
  QTest::addColumn<QString>("cellAfter");

  const TBytes reply = ReplyFor(0x00);
  const TBytes first3(reply.begin(), reply.begin() + 3);
  const TBytes last5(reply.begin() + 3, reply.end());
  TBytes strayAnd8 = {0x55};
  strayAnd8.insert(strayAnd8.end(), reply.begin(), reply.end());
  TBytes strayAnd7 = {0x55};
  strayAnd7.insert(strayAnd7.end(), reply.begin(), reply.begin() + 7);
  const TBytes eighth = {reply[7]};

  // E_In_00 shows the high nibble of the first byte of the block.
  QTest::newRow("3 then 5 bytes") << QList<TBytes>{first3, last5} << RequestFor(0x08)
                                  << std::uint8_t{0} << CodeToBin(reply[0] >> 4);
  QTest::newRow("a stray byte and 8 in one piece")
      << QList<TBytes>{strayAnd8} << TBytes{} << std::uint8_t{9} << QString();
  QTest::newRow("a stray byte and 7, then the eighth")
      << QList<TBytes>{strayAnd7, eighth} << RequestFor(0x08) << std::uint8_t{1}
      << CodeToBin(0x55 >> 4);
}

void PollCycleTest::gathersRepliesFromTheirPieces()
{
  QFETCH(QList<TBytes>, arrivals);
  QFETCH(TBytes, writtenAfter);
  QFETCH(std::uint8_t, countAfter);
  QFETCH(QString, cellAfter);

  Tick(3);
  QCOMPARE(Written(), RequestFor(0x00));
  Form1->L_Connect->setText(QString());

  for (const TBytes& piece : arrivals) {
    Send(piece);
    // Every piece is a sign of life.
    QCOMPARE(Form1->L_Connect->text(), kLinkUp);
    QCOMPARE(IdleTicks, std::uint8_t{0});
    Tick();
  }
  QCOMPARE(Written(300ms), writtenAfter);
  QCOMPARE(ReplyCount, countAfter);
  QCOMPARE(Cells("In").front(), cellAfter);

  if (writtenAfter.empty()) {
    // The cycle stands until the third tick after the last byte restarts it.
    Tick();
    QCOMPARE(Form1->L_Connect->text(), kLinkUp);
    Tick();
    QCOMPARE(Form1->L_Connect->text(), kLinkDown);
    QCOMPARE(Written(), RequestFor(0x00));
  }
}

void PollCycleTest::silentUnitGetsTheFirstRequestEveryThirdTick()
{
  for (int firing = 0; firing < 3; ++firing) {
    Tick(2);
    QVERIFY(Written(100ms).empty());
    Tick();
    QCOMPARE(Written(), RequestFor(0x00));
    QCOMPARE(Form1->L_Connect->text(), kLinkDown);
  }
  QCOMPARE(Cells("In"), QStringList(32, QString()));
  QCOMPARE(Cells("Out"), QStringList(32, QString()));
}

void PollCycleTest::lateReplyIsTakenForTheFirstBlock()
{
  Tick(3);
  QCOMPARE(Written(), RequestFor(0x00));
  Answer(0x00);
  QCOMPARE(Written(), RequestFor(0x08));

  // The reply to EE 03 71 08 comes only after the watchdog restarted the cycle.
  Tick(3);
  QCOMPARE(Written(), RequestFor(0x00));
  Answer(0x08);
  QCOMPARE(Written(), RequestFor(0x08));
  std::array<std::uint8_t, 32> codes{};
  Decode(codes, ReplyFor(0x08), 0);
  QCOMPARE(Cells("In"), ExpectedCells(codes));
}

void PollCycleTest::unitThatNeverAnswersOneBlockLeavesItsCodesAlone()
{
  for (int firing = 0; firing < 2; ++firing) {
    Tick(3);
    QCOMPARE(Written(), RequestFor(0x00));
    Answer(0x00);
    QCOMPARE(Written(), RequestFor(0x08));
    Answer(0x08);
    QCOMPARE(Written(), RequestFor(0x10));
    QCOMPARE(Cells("In"), ExpectedCells(CodesOf(0x00, 0x08)));
    QCOMPARE(Cells("Out"), ExpectedCells(CodesOf(std::nullopt, std::nullopt)));
  }
}

void PollCycleTest::countThatWrapsOntoEightDecodesAgain()
{
  Tick(3);
  QCOMPARE(Written(), RequestFor(0x00));
  const TBytes reply = ReplyFor(0x00);
  TBytes nine = reply;
  nine.push_back(0x77);
  Send(nine);
  QCOMPARE(ReplyCount, std::uint8_t{9});

  // 255 more bytes, in pieces with never three ticks between them, make the count land on 8.
  int left = 255;
  while (left > 0) {
    const int piece = std::min(left, 10);
    Send(TBytes(static_cast<std::size_t>(piece), 0x33));
    left -= piece;
    if (left > 0) {
      QVERIFY(Written(10ms).empty());
      Tick(2);
      QCOMPARE(Form1->L_Connect->text(), kLinkUp);
    }
  }
  // Past the wrap the count stood at 3, so the last 5 bytes went into Reply from position 3 on;
  // what Reply holds then is decoded as the block asked for.
  QCOMPARE(Written(), RequestFor(0x08));
  TBytes decoded(reply.begin(), reply.begin() + 3);
  decoded.resize(8, 0x33);
  std::array<std::uint8_t, 32> codes{};
  Decode(codes, decoded, 0);
  QCOMPARE(Cells("In"), ExpectedCells(codes));
}

void PollCycleTest::switchingViewOrNumberingTouchesNoPollState()
{
  Tick(3);
  QCOMPARE(Written(), RequestFor(0x00));
  Answer(0x00);
  QCOMPARE(Written(), RequestFor(0x08));
  Send({0x12, 0x34, 0x56});
  Tick();
  const auto state = std::make_tuple(PollStep, ReplyCount, IdleTicks);
  const QStringList cells = Cells("In");

  for (TRadioGroup* group : {Form1->G_View, Form1->G_Num})
    for (int item : {1, 0, 1}) {
      QTest::mouseClick(group->Button(item), Qt::LeftButton, {}, QPoint(6, 7));
      QCOMPARE(group->ItemIndex(), item);
    }
  QCOMPARE(std::make_tuple(PollStep, ReplyCount, IdleTicks), state);
  QVERIFY(Written(200ms).empty());
  QCOMPARE(Cells("In"), cells);

  // The link is lost; the codes stay on view.
  Tick(3);
  QCOMPARE(Form1->L_Connect->text(), kLinkDown);
  QCOMPARE(Cells("In"), cells);
}

void PollCycleTest::missingPortShowsTheErrorAndTheWatchdogRunsOn()
{
  cleanup();
  auto box = AnswerNextBox();
  CreateWindow();
  QVERIFY(box->opened);
  QCOMPARE(box->text, QStringLiteral("Error opening port COM1."));
  QCOMPARE(Form1->Port, nullptr);

  Tick(3);
  QCOMPARE(Form1->L_Connect->text(), kLinkDown);
  Tick(3);
  QCOMPARE(Form1->L_Connect->text(), kLinkDown);
  QCOMPARE(Cells("In"), QStringList(32, QString()));
  QCOMPARE(Cells("Out"), QStringList(32, QString()));
}

void PollCycleTest::failedWriteInTheWatchdogIsShownAndTriedAgain()
{
  Line->CloseMaster();
  for (int firing = 0; firing < 2; ++firing) {
    Tick(2);
    auto box = AnswerNextBox();
    Tick();
    QVERIFY(box->opened);
    QCOMPARE(box->text, QStringLiteral("Error writing port COM1."));
    QCOMPARE(Form1->L_Connect->text(), kLinkDown);
    QCOMPARE(PollStep, std::uint8_t{0});
    QCOMPARE(IdleTicks, std::uint8_t{0});
  }
}

void PollCycleTest::failedWriteOnAnArrivalEndsTheReceiving()
{
  Tick(3);
  QCOMPARE(Written(), RequestFor(0x00));

  // The reply is read, and its hand-over waits for the main thread while the line goes: the
  // read thread has read it once it posts the hand-over. No events are processed here, so the
  // hand-over cannot run before the line is gone.
  const MainThread::TPoster poster = MainThread::Poster();
  std::atomic<bool> posted{false};
  MainThread::SetPoster([&](MainThread::TCall call) {
    posted = true;
    poster(std::move(call));
  });
  QVERIFY(Line->Write(ReplyFor(0x00)));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!posted && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  MainThread::SetPoster(poster);
  QVERIFY2(posted, "the read thread never handed the reply over");
  Line->CloseMaster();

  // The failed write of EE 03 71 08 shows no box; the arrival leaves the link as it was.
  auto box = AnswerNextBox();
  QVERIFY(WaitFor([] { return PollStep == 2; }));
  QTest::qWait(100);
  QVERIFY(!box->opened);
  QCOMPARE(Form1->L_Connect->text(), kLinkDown);
  QCOMPARE(Cells("In"), ExpectedCells(CodesOf(0x00, std::nullopt)));
}

SLOTWATCH_GUI_TEST_MAIN(PollCycleTest)
#include "PollCycleTest.moc"
