// What the display routines put into a shown window: cells, number labels and the link
// indicator, and that unchanged contents are not painted again.
#include <QRadioButton>
#include <QTimer>
#include <array>
#include <memory>

#include "GuiTest.h"
#include "monitor/Main.h"
#include "serial/ComPort.h"

namespace {

using TBlock = std::array<std::uint8_t, 8>;

// The two upper-case hexadecimal digits that end the names of cells and labels: 10 gives "0A", as
// in E_In_0A.
QString Hex2(int index)
{
  return QStringLiteral("%1").arg(index, 2, 16, QLatin1Char('0')).toUpper();
}

// Counts the paint events of the controls it watches.
class TPaintCounter : public QObject {
public:
  explicit TPaintCounter(const QList<QWidget*>& controls)
  {
    for (QWidget* control : controls)
      control->installEventFilter(this);
  }
  int Count() const { return FCount; }
  void Reset() { FCount = 0; }

protected:
  // Adds one for a paint event and nothing for others. Returning false passes the event on, so the
  // control is still painted as usual.
  bool eventFilter(QObject*, QEvent* event) override
  {
    FCount += event->type() == QEvent::Paint;
    return false;
  }

private:
  int FCount = 0;
};

// Lets every update that a change asked for be painted.
void Settle()
{
  // Handling one event may post another, so a single pass could leave a repaint waiting and have
  // it counted in a later step.
  for (int round = 0; round < 3; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

} // namespace

Q_DECLARE_METATYPE(TBlock)

class DisplayTest : public QObject {
  Q_OBJECT

private slots:
  void init();
  void cleanup();
  void startsWithEmptyCellsAndUnitNumbers();
  void showsCodesInTheSelectedView_data();
  void showsCodesInTheSelectedView();
  void fillsAllCellsFromTheFirstReply_data();
  void fillsAllCellsFromTheFirstReply();
  void appliesViewChangeAtNextShowCodes();
  void ignoresIndexesAbove31();
  void showsLinkState_data();
  void showsLinkState();
  void numbersChannelsBothWays_data();
  void numbersChannelsBothWays();
  void relabelsOnlyWhenNumberingChanges();
  void repaintsNothingUnchanged();

private:
  QString Cell(const QString& name) const;
  QStringList AllCells() const;
  QString Label(int index) const;
  QRadioButton* Item(TRadioGroup* group, int index) const { return group->Button(index); }
  void Pick(TRadioGroup* group, int index);

  std::unique_ptr<TForm1> FForm;
};

void DisplayTest::init()
{
  FForm = std::make_unique<TForm1>(1);
  // The display is driven by hand here, not by the poll cycle.
  FForm->Timer1->stop();
  FForm->show();
  // A window that is not yet exposed gets no paint events, and the clicks and paint counts below
  // depend on it being really shown.
  QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
}

void DisplayTest::cleanup()
{
  // The window never frees its port.
  delete FForm->Port;
  // The port is deleted first, as its pointer is reached through the form.
  FForm.reset();
}

// A name without a cell gives a text that no cell shows, so a wrong name fails the comparison and
// is named in its message instead of crashing the test.
QString DisplayTest::Cell(const QString& name) const
{
  auto* cell = FForm->findChild<TEdit*>(name);
  return cell ? cell->text() : QStringLiteral("<no cell %1>").arg(name);
}

// The cells alternate: index n has its receive cell at 2n and its transmit cell at 2n + 1, 64
// texts in all.
QStringList DisplayTest::AllCells() const
{
  QStringList texts;
  for (int index = 0; index < 32; ++index)
    texts << Cell("E_In_" + Hex2(index)) << Cell("E_Out_" + Hex2(index));
  return texts;
}

// Expects an index from 0 to 31 that has a label: the pointer found is used unchecked.
QString DisplayTest::Label(int index) const
{
  return FForm->findChild<TLabel*>("L_" + Hex2(index))->text();
}

// Sends a mouse click, as a user would, so that the group's own click handling takes part. The
// point lies near the button's top left corner.
void DisplayTest::Pick(TRadioGroup* group, int index)
{
  QTest::mouseClick(Item(group, index), Qt::LeftButton, {}, QPoint(6, 7));
}

void DisplayTest::startsWithEmptyCellsAndUnitNumbers()
{
  QCOMPARE(AllCells(), QStringList(64, QString()));
  QCOMPARE(Label(0x00), QString());
  QCOMPARE(Label(0x01), QStringLiteral("01"));
  QCOMPARE(Label(0x0F), QStringLiteral("0F"));
  QCOMPARE(Label(0x10), QString());
  QCOMPARE(Label(0x1F), QStringLiteral("1F"));
  QCOMPARE(FForm->L_Connect->text(), QString());
}

void DisplayTest::showsCodesInTheSelectedView_data()
{
  QTest::addColumn<int>("view");
  QTest::addColumn<std::uint8_t>("offset");
  QTest::addColumn<TBlock>("block");
  QTest::addColumn<QStringList>("cells");
  QTest::addColumn<QStringList>("texts");
  // Byte 3 at offset 0x08 fills indexes 0x0B and 0x1B, with 0xA and 5: "10" and "01" in binary, by
  // their upper two bits. The third cell in each list is on the other direction's side and must
  // show the zero left by ClearCodes.
  const TBlock a5{0, 0, 0, 0xA5, 0, 0, 0, 0};
  const TBlock f0{0, 0, 0, 0, 0, 0, 0, 0xF0};
  const QStringList a5Cells{"E_In_0B", "E_In_1B", "E_Out_0B"};
  const QStringList f0Cells{"E_Out_0F", "E_Out_1F", "E_In_0F"};
  QTest::newRow("0xA5 at 0x08, BIN")
      << 0 << std::uint8_t(0x08) << a5 << a5Cells << QStringList{"10", "01", "00"};
  QTest::newRow("0xA5 at 0x08, HEX")
      << 1 << std::uint8_t(0x08) << a5 << a5Cells << QStringList{"A", "5", "0"};
  QTest::newRow("0xF0 at 0x18, BIN")
      << 0 << std::uint8_t(0x18) << f0 << f0Cells << QStringList{"11", "00", "00"};
  QTest::newRow("0xF0 at 0x18, HEX")
      << 1 << std::uint8_t(0x18) << f0 << f0Cells << QStringList{"F", "0", "0"};
}

void DisplayTest::showsCodesInTheSelectedView()
{
  QFETCH(int, view);
  QFETCH(std::uint8_t, offset);
  QFETCH(TBlock, block);
  QFETCH(QStringList, cells);
  QFETCH(QStringList, texts);
  FForm->G_View->SetItemIndex(view);
  // Without this the tables could still hold codes from an earlier row, as they are globals that
  // outlive the form.
  ClearCodes();
  DecodeBlock(offset, block);
  ShowCodes();
  for (int i = 0; i < cells.size(); ++i)
    QCOMPARE(Cell(cells[i]), texts[i]);
}

void DisplayTest::fillsAllCellsFromTheFirstReply_data()
{
  QTest::addColumn<int>("view");
  QTest::addColumn<QString>("text");
  QTest::newRow("BIN") << 0 << "00";
  QTest::newRow("HEX") << 1 << "0";
}

void DisplayTest::fillsAllCellsFromTheFirstReply()
{
  QFETCH(int, view);
  QFETCH(QString, text);
  FForm->G_View->SetItemIndex(view);
  ClearCodes();
  // Only one of the four blocks is decoded, yet all 64 cells must be filled: ShowCodes writes both
  // whole tables, and ClearCodes has set the rest to zero.
  DecodeBlock(0x00, TBlock{});
  ShowCodes();
  QCOMPARE(AllCells(), QStringList(64, text));
}

void DisplayTest::appliesViewChangeAtNextShowCodes()
{
  ClearCodes();
  DecodeBlock(0x08, TBlock{0, 0, 0, 0xA5, 0, 0, 0, 0});
  ShowCodes();
  QCOMPARE(Cell("E_In_0B"), QStringLiteral("10"));

  Pick(FForm->G_View, 1);
  // The selection changes with the click, but the cells keep their binary texts until ShowCodes
  // next runs.
  QCOMPARE(FForm->G_View->ItemIndex(), 1);
  QCOMPARE(Cell("E_In_0B"), QStringLiteral("10"));
  QCOMPARE(Cell("E_In_1B"), QStringLiteral("01"));

  ShowCodes();
  QCOMPARE(Cell("E_In_0B"), QStringLiteral("A"));
  QCOMPARE(Cell("E_In_1B"), QStringLiteral("5"));
}

void DisplayTest::ignoresIndexesAbove31()
{
  // 31 is the last valid index. 0x0C is 1100 and 0x04 is 0100, so the binary view shows "11" and
  // "01".
  ShowInCode(31, 0x0C);
  ShowOutCode(31, 0x04);
  QStringList expected(64, QString());
  // Index 31 stands at 2 x 31 = 62 for receive and at 63 for transmit.
  expected[62] = QStringLiteral("11");
  expected[63] = QStringLiteral("01");
  QCOMPARE(AllCells(), expected);

  // The first two indexes past the end and the largest a byte can hold. An index wrapped round to
  // a valid cell would show up as "10" there.
  for (std::uint8_t index : {32, 33, 255}) {
    ShowInCode(index, 0x08);
    ShowOutCode(index, 0x08);
  }
  QCOMPARE(AllCells(), expected);
}

void DisplayTest::showsLinkState_data()
{
  // The list holds the arguments of successive ShowLink calls; the last one decides the text and
  // colour, whatever came before it.
  QTest::addColumn<QList<bool>>("calls");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QColor>("colour");
  const QColor lime(0, 255, 0);
  const QColor red(255, 0, 0);
  QTest::newRow("connected") << QList<bool>{true} << "ЕСТЬ СОЕДИНЕНИЕ" << lime;
  QTest::newRow("lost") << QList<bool>{true, false} << "НЕТ СОЕДИНЕНИЯ" << red;
  QTest::newRow("lost twice") << QList<bool>{true, false, false} << "НЕТ СОЕДИНЕНИЯ" << red;
  QTest::newRow("absent from the start") << QList<bool>{false} << "НЕТ СОЕДИНЕНИЯ" << red;
  QTest::newRow("back again") << QList<bool>{false, true} << "ЕСТЬ СОЕДИНЕНИЕ" << lime;
}

void DisplayTest::showsLinkState()
{
  QFETCH(QList<bool>, calls);
  QFETCH(QString, text);
  QFETCH(QColor, colour);
  for (bool connected : calls)
    ShowLink(connected);
  QCOMPARE(FForm->L_Connect->text(), text);
  QCOMPARE(FForm->L_Connect->Color(), colour);
  QCOMPARE(FForm->L_Connect->geometry(), QRect(464, 8, 145, 17));
  QCOMPARE(FForm->L_Connect->palette().color(QPalette::WindowText), QColor(255, 255, 255));
  QVERIFY(FForm->L_Connect->font().bold());
}

void DisplayTest::numbersChannelsBothWays_data()
{
  QTest::addColumn<int>("index");
  QTest::addColumn<QString>("unit");
  QTest::addColumn<QString>("exchange");
  // In the exchange numbering, indexes 0x00 and 0x10 have no number. Up to 0x0F the number is the
  // index; beyond 0x10 it is one less, as index 0x10 is skipped: 0x11 is 17 and shows 16, 0x1F is
  // 31 and shows 30.
  QTest::newRow("00") << 0x00 << ""
                      << "";
  QTest::newRow("01") << 0x01 << "01"
                      << "1";
  QTest::newRow("09") << 0x09 << "09"
                      << "9";
  QTest::newRow("0A") << 0x0A << "0A"
                      << "10";
  QTest::newRow("0F") << 0x0F << "0F"
                      << "15";
  QTest::newRow("10") << 0x10 << ""
                      << "";
  QTest::newRow("11") << 0x11 << "11"
                      << "16";
  QTest::newRow("1A") << 0x1A << "1A"
                      << "25";
  QTest::newRow("1F") << 0x1F << "1F"
                      << "30";
}

void DisplayTest::numbersChannelsBothWays()
{
  QFETCH(int, index);
  QFETCH(QString, unit);
  QFETCH(QString, exchange);
  ClearCodes();
  DecodeBlock(0x00, TBlock{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
  ShowCodes();
  // Taken before the clicks, to show at the end that renumbering the channels leaves the codes in
  // the cells alone.
  const QStringList cells = AllCells();

  Pick(FForm->G_Num, 1);
  QCOMPARE(Label(index), exchange);
  Pick(FForm->G_Num, 0);
  QCOMPARE(Label(index), unit);
  QCOMPARE(AllCells(), cells);
}

void DisplayTest::relabelsOnlyWhenNumberingChanges()
{
  // A label changed behind the handler's back shows whether the handler ran.
  FForm->L_01->SetText(QStringLiteral("?"));
  // This item is already selected in a new form, so the click changes nothing and the handler must
  // not overwrite the "?".
  Pick(FForm->G_Num, 0);
  QCOMPARE(Label(0x01), QStringLiteral("?"));
  // The view group is switched there and back: neither change may reach the labels of the
  // numbering.
  Pick(FForm->G_View, 1);
  Pick(FForm->G_View, 0);
  QCOMPARE(Label(0x01), QStringLiteral("?"));
  Pick(FForm->G_Num, 1);
  QCOMPARE(Label(0x01), QStringLiteral("1"));
}

void DisplayTest::repaintsNothingUnchanged()
{
  const QList<QWidget*> watched{FForm->E_In_00, FForm->E_Out_1F, FForm->L_01, FForm->L_1F,
                                FForm->L_Connect};
  TPaintCounter paints(watched);
  Settle();

  ClearCodes();
  DecodeBlock(0x00, TBlock{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
  ShowCodes();
  ShowLink(true);
  Pick(FForm->G_Num, 1);
  Settle();
  // The count is a sum over the five watched controls, so this is a lower bound for all of them
  // together.
  QVERIFY(paints.Count() >= watched.size());

  // Follows a Settle, so the paints of the first fill are done and only those caused by the
  // refreshes below are counted.
  paints.Reset();
  for (int refresh = 0; refresh < 10; ++refresh) {
    ShowCodes();
    ShowLink(true);
    // Called directly, since a click on the item already selected would not run the handler.
    FForm->G_Num_Click(FForm->G_Num);
  }
  Settle();
  QCOMPARE(paints.Count(), 0);

  // A real change must still be painted; otherwise the zero above could come from a counter that
  // sees nothing. The same state given again must then paint nothing.
  ShowLink(false);
  Settle();
  QVERIFY(paints.Count() > 0);
  paints.Reset();
  ShowLink(false);
  Settle();
  QCOMPARE(paints.Count(), 0);
}

SLOTWATCH_GUI_TEST_MAIN(DisplayTest)
#include "DisplayTest.moc"
