// The stand-in controls: radio group selection and its click event, and the flat frames.
#include <QImage>
#include <QRadioButton>
#include <QSignalSpy>

#include <QPainter>

#include "GuiTest.h"
#include "app/Controls.h"

class ControlsTest : public QObject {
  Q_OBJECT

private slots:
  void init();
  void cleanup();
  void radioGroupClicksOnlyOnChange_data();
  void radioGroupClicksOnlyOnChange();
  void radioGroupSelectsByKeyboard();
  void radioGroupSetsItemWithoutClick();
  void radioGroupPlacesItemsSideBySide();
  void groupBoxDrawsFlatFrameWithCaption();
  void disabledEditKeepsEditColourInsideFlatBorder();
  void disabledEditShowsEachTextAsTheLineEditDrawsIt();
  void labelFitsItsText();

private:
  // Both pointers are set anew by init and are stale after cleanup, so a test must not keep either
  // beyond its own run.
  QWidget* FWindow = nullptr;
  TRadioGroup* FGroup = nullptr;
};

// Qt Test runs this before each test function and each data row, so every one starts with a new
// window and item 0 selected. The selection is made before a test attaches its spy, so it can't be
// counted as a click.
void ControlsTest::init()
{
  FWindow = new QWidget;
  FWindow->resize(200, 100);
  FGroup = new TRadioGroup(FWindow, {QStringLiteral("BIN"), QStringLiteral("HEX")});
  FGroup->setGeometry(9, 32, 160, 32);
  FGroup->SetItemIndex(0);
  FWindow->show();
  QVERIFY(QTest::qWaitForWindowExposed(FWindow));
}

void ControlsTest::cleanup()
{
  delete FWindow;
}

// The columns are the items clicked in order, the Click signals expected and the item selected at
// the end. Item 0 is selected at the start, so {1, 0} changes the selection twice, while the
// second click of {1, 1} changes nothing.
void ControlsTest::radioGroupClicksOnlyOnChange_data()
{
  QTest::addColumn<QList<int>>("clicked");
  QTest::addColumn<int>("clicks");
  QTest::addColumn<int>("selected");
  QTest::newRow("selected item") << QList<int>{0} << 0 << 0;
  QTest::newRow("other item") << QList<int>{1} << 1 << 1;
  QTest::newRow("other item twice") << QList<int>{1, 1} << 1 << 1;
  QTest::newRow("there and back") << QList<int>{1, 0} << 2 << 0;
}

void ControlsTest::radioGroupClicksOnlyOnChange()
{
  QFETCH(QList<int>, clicked);
  QFETCH(int, clicks);
  QFETCH(int, selected);
  QSignalSpy spy(FGroup, &TRadioGroup::Click);
  // The point is relative to the button, near its left edge.
  for (int item : clicked)
    QTest::mouseClick(FGroup->Button(item), Qt::LeftButton, {}, QPoint(6, 7));
  QCOMPARE(spy.size(), clicks);
  QCOMPARE(FGroup->ItemIndex(), selected);
  QVERIFY(FGroup->Button(selected)->isChecked());
}

// In a group of radio buttons an arrow key moves the focus and the selection together, so one key
// press must count as one click, as with the mouse.
void ControlsTest::radioGroupSelectsByKeyboard()
{
  QSignalSpy spy(FGroup, &TRadioGroup::Click);
  FGroup->Button(0)->setFocus();
  QTest::keyClick(FGroup->Button(0), Qt::Key_Right);
  QCOMPARE(FGroup->ItemIndex(), 1);
  QCOMPARE(spy.size(), 1);
}

// Setting the item from code moves the selection and the checked button, but must not look like an
// action of the user.
void ControlsTest::radioGroupSetsItemWithoutClick()
{
  QSignalSpy spy(FGroup, &TRadioGroup::Click);
  FGroup->SetItemIndex(1);
  QCOMPARE(FGroup->ItemIndex(), 1);
  QVERIFY(FGroup->Button(1)->isChecked());
  QCOMPARE(spy.size(), 0);
}

void ControlsTest::radioGroupPlacesItemsSideBySide()
{
  // The rows depend on the font, so they are computed from its height. With a line of 15 the
  // buttons start at y = 16 and are 12 high; for any font they end at 28, four pixels above the
  // bottom. Across, 8 + 75 = 83 is where the second one starts.
  const int line = FGroup->fontMetrics().height();
  QCOMPARE(FGroup->Button(0)->geometry(), QRect(8, line + 1, 75, 32 - line - 5));
  QCOMPARE(FGroup->Button(1)->geometry(), QRect(83, line + 1, 75, 32 - line - 5));
}

void ControlsTest::groupBoxDrawsFlatFrameWithCaption()
{
  // A caption of spaces shows where the caption's background interrupts the frame.
  const QString caption = QStringLiteral("    ");
  TGroupBox box(nullptr, caption);
  box.resize(297, 81);
  const QImage image = box.grab().toImage();
  const QColor frame = WindowFrameColour(box.palette());
  const QColor background = box.palette().color(QPalette::Window);
  // The top edge runs through the middle of the caption line: a font height of 15 puts it at y =
  // 6. The caption covers x from 8 to captionEnd - 1.
  const int top = box.fontMetrics().height() / 2 - 1;
  const int captionEnd = 8 + box.fontMetrics().horizontalAdvance(caption);

  // The box is 297 by 81, so the last column is 296 and the last row 80. The points at 7 and
  // captionEnd are the frame's last pixel before the gap and its first after it.
  for (const QPoint& onFrame : {QPoint(0, top), QPoint(7, top), QPoint(captionEnd, top),
                                QPoint(296, top), QPoint(296, 40), QPoint(0, 80), QPoint(150, 80)})
    QCOMPARE(image.pixelColor(onFrame), frame);
  // The neighbours of the edges must be background, which proves the frame one pixel thick, and so
  // must both ends of the caption's gap.
  for (const QPoint& off : {QPoint(0, top - 1), QPoint(1, top + 1), QPoint(295, 79), QPoint(8, top),
                            QPoint(captionEnd - 1, top)})
    QCOMPARE(image.pixelColor(off), background);
}

void ControlsTest::disabledEditKeepsEditColourInsideFlatBorder()
{
  TEdit edit(nullptr);
  edit.resize(25, 19);
  edit.setEnabled(false);
  const QImage image = edit.grab().toImage();
  const QColor frame = WindowFrameColour(edit.palette());
  // The colour is taken from the Active group on purpose: the edit is disabled but must keep the
  // background of an enabled one.
  const QColor base = edit.palette().color(QPalette::Active, QPalette::Base);
  for (const QPoint& onBorder : {QPoint(0, 0), QPoint(24, 0), QPoint(0, 18), QPoint(24, 18)})
    QCOMPARE(image.pixelColor(onBorder), frame);
  for (const QPoint& inside : {QPoint(1, 1), QPoint(12, 9), QPoint(23, 17)})
    QCOMPARE(image.pixelColor(inside), base);
  QVERIFY(edit.palette().color(QPalette::Disabled, QPalette::Text) != base);
}

// A disabled edit draws each text once and then copies it: what it shows must stay what the
// line edit itself draws inside the flat border, also after its text changed.
void ControlsTest::disabledEditShowsEachTextAsTheLineEditDrawsIt()
{
  TEdit edit(FWindow);
  edit.setGeometry(0, 0, 25, 19);
  edit.setEnabled(false);
  QLineEdit plain(FWindow);
  plain.setGeometry(0, 0, 25, 19);
  plain.setEnabled(false);
  // The plain edit goes without a frame and takes over the margins, palette and font, so its text
  // lands on the same pixels; the border is painted on afterwards.
  plain.setFrame(false);
  plain.setTextMargins(edit.textMargins());
  plain.setPalette(edit.palette());
  plain.setFont(edit.font());

  const auto showsAsPlain = [&](const QString& text) {
    edit.SetText(text);
    plain.setText(text);
    QImage expected = plain.grab().toImage();
    QPainter frame(&expected);
    frame.setPen(WindowFrameColour(edit.palette()));
    // A one-pixel pen draws a rectangle one pixel wider and higher than its size, so it is shrunk
    // by one to keep the right and bottom edges inside the image.
    frame.drawRect(expected.rect().adjusted(0, 0, -1, -1));
    // The painter must be finished before the image is compared.
    frame.end();
    return edit.grab().toImage() == expected;
  };
  // "01" returns after other texts, so a copy kept from its first drawing is compared as well as a
  // new one. The empty text must clear what stood before.
  for (const char* text : {"01", "10", "", "F", "01", "11"})
    QVERIFY2(showsAsPlain(QString::fromLatin1(text)), text);

  // A look kept from before a change of colours must not come back.
  QPalette red = edit.palette();
  // The Disabled group is changed because the edit is disabled. "01" has already been drawn in the
  // old colour, so an outdated copy would show here.
  red.setColor(QPalette::Disabled, QPalette::Text, Qt::red);
  edit.setPalette(red);
  plain.setPalette(red);
  QVERIFY(showsAsPlain(QStringLiteral("01")));
}

void ControlsTest::labelFitsItsText()
{
  TLabel label(FWindow, QStringLiteral("01"));
  const QSize two = label.size();
  label.SetText(QStringLiteral("1"));
  QVERIFY(label.width() < two.width());
  QCOMPARE(label.size(), label.sizeHint());

  // From here on the size is fixed, so the new text must leave the geometry alone.
  label.SetAutoSize(false);
  label.setGeometry(0, 0, 145, 17);
  label.SetText(QStringLiteral("НЕТ СОЕДИНЕНИЯ"));
  QCOMPARE(label.size(), QSize(145, 17));
}

SLOTWATCH_GUI_TEST_MAIN(ControlsTest)
#include "ControlsTest.moc"
