// The window as it opens: every control of the layout, one row each, and the window around them.
#include <QFontInfo>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <memory>

#include "GuiTest.h"
#include "monitor/Main.h"
#include "serial/ComPort.h"

namespace {

// Font roles named by the rows and turned into pixel size, weight and colour in
// placesEveryControl. FNone belongs to the timer row, which is finished before fonts are looked
// at.
enum TFontTerm { FWindow, FHeading, FIndicator, FGrid, FCell, FNone };

// Labels whose size follows their text.
const QSize kAuto;

// Adds one row for placesEveryControl. The name does double duty: it is the data tag in the test
// output and the object name the test searches for. The text goes through fromUtf8 because
// captions are Cyrillic, while kind and parent are plain ASCII.
void Row(const char* name, const char* kind, const char* parent, QPoint position, QSize size,
         const char* text, TFontTerm font, bool visible, bool enabled)
{
  // The values must stream in the order and with the types of the addColumn calls in
  // placesEveryControl_data. The font term is cast because its column is declared as int.
  QTest::newRow(name) << QString::fromLatin1(kind) << QString::fromLatin1(parent) << position
                      << size << QString::fromUtf8(text) << int(font) << visible << enabled;
}

} // namespace

// Checks a freshly built window against a table of expected controls, then its frame, port label,
// start values, focus order and scrolling. Qt Test calls init before each test function and each
// data row, and cleanup after it, so no check sees changes made by another. FForm carries the
// window between these calls. A test that needs a differently built window calls cleanup itself
// and creates another one before it returns, because the closing cleanup reads through FForm
// again.
class LayoutTest : public QObject {
  Q_OBJECT

private slots:
  void init();
  void cleanup();
  // Qt Test pairs a function ending in _data with the slot of the same name and runs that slot
  // once per row.
  void placesEveryControl_data();
  void placesEveryControl();
  void holdsNoOtherControls();
  void framesTheWindow();
  void showsThePortLabelOfTheBuild_data();
  void showsThePortLabelOfTheBuild();
  void startsWithDefaultsAndRunningTimer();
  void tabsBetweenTheRadioGroupsOnly();
  void keepsCellsFromFocusAndInput();
  void scrollsWhenSmallerAndKeepsControlsWhenLarger();

private:
  // Builds the window for the given port number and leaves its timer stopped.
  void CreateForm(unsigned portNumber);

  // Owns the window but not the port the window points to; cleanup deletes that separately.
  std::unique_ptr<TForm1> FForm;
};

void LayoutTest::CreateForm(unsigned portNumber)
{
  // The new window is constructed before the assignment destroys a previous one, so an earlier
  // window has to go through cleanup first. Otherwise two would exist for a moment and the pointer
  // to the old port would be lost.
  FForm = std::make_unique<TForm1>(portNumber);
  // Several tests run the event loop while waiting for the window; a running timer could tick
  // there and change what they look at.
  FForm->Timer1->stop();
}

void LayoutTest::init()
{
  CreateForm(1);
}

void LayoutTest::cleanup()
{
  // The window never frees its port.
  delete FForm->Port;
  // Comes after the port is deleted, because the pointer to the port is read from the window.
  FForm.reset();
}

void LayoutTest::placesEveryControl_data()
{
  // QFETCH finds these columns by name and type, so a renamed or retyped column has to change in
  // placesEveryControl as well.
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("parent");
  QTest::addColumn<QPoint>("position");
  QTest::addColumn<QSize>("size");
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("font");
  QTest::addColumn<bool>("visible");
  QTest::addColumn<bool>("enabled");

  // Positions are relative to the parent named in the row, so controls inside a group box count
  // from that box's corner. A size of kAuto means the control must have its own size hint.
  Row("Label1", "TLabel", "Form1", {8, 8}, kAuto, "Блок ОРБИ-7", FHeading, true, true);
  Row("Label3", "TLabel", "Form1", {128, 8}, kAuto, "26.04.2005", FHeading, true, true);
  Row("Fyf", "TLabel", "Form1", {8, 32}, kAuto, "Анализатор потока Е1", FHeading, true, true);
  Row("L_Connect", "TLabel", "Form1", {464, 8}, {145, 17}, "", FIndicator, true, true);
  Row("GroupBox1", "TGroupBox", "Form1", {8, 56}, {297, 81}, "АЛ0", FWindow, true, true);
  Row("GroupBox2", "TGroupBox", "Form1", {312, 56}, {297, 81}, "АЛ1", FWindow, true, true);
  Row("GroupBox3", "TGroupBox", "Form1", {8, 144}, {297, 81}, "АЛ2", FWindow, true, true);
  Row("GroupBox4", "TGroupBox", "Form1", {312, 144}, {297, 81}, "АЛ3", FWindow, true, true);
  Row("GroupBox5", "TGroupBox", "Form1", {8, 232}, {601, 73}, "Установки", FWindow, true, true);
  // Only name, kind and parent matter for the timer; the test returns before it reads the other
  // values.
  Row("Timer1", "QTimer", "Form1", {}, {}, "", FNone, true, true);
  // This label opens empty, as L_10 does in GroupBox3; the other labels of the grid show the two
  // hex digits of their name.
  Row("L_00", "TLabel", "GroupBox1", {40, 12}, kAuto, "", FGrid, true, true);
  Row("L_01", "TLabel", "GroupBox1", {72, 12}, kAuto, "01", FGrid, true, true);
  Row("L_02", "TLabel", "GroupBox1", {104, 12}, kAuto, "02", FGrid, true, true);
  Row("L_03", "TLabel", "GroupBox1", {136, 12}, kAuto, "03", FGrid, true, true);
  Row("L_04", "TLabel", "GroupBox1", {168, 12}, kAuto, "04", FGrid, true, true);
  // From here the labels stand at 201, 233 and 265, one pixel right of the cells below them at
  // 200, 232 and 264. Positions are compared exactly, so evening out the grid makes these rows
  // fail.
  Row("L_05", "TLabel", "GroupBox1", {201, 12}, kAuto, "05", FGrid, true, true);
  Row("L_06", "TLabel", "GroupBox1", {233, 12}, kAuto, "06", FGrid, true, true);
  Row("L_07", "TLabel", "GroupBox1", {265, 12}, kAuto, "07", FGrid, true, true);
  // Cells repeat every 32 pixels and are 25 wide, which leaves a gap of 7. They open empty and
  // disabled; keepsCellsFromFocusAndInput checks what that means for the user.
  Row("E_In_00", "TEdit", "GroupBox1", {40, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_01", "TEdit", "GroupBox1", {72, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_02", "TEdit", "GroupBox1", {104, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_03", "TEdit", "GroupBox1", {136, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_04", "TEdit", "GroupBox1", {168, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_05", "TEdit", "GroupBox1", {200, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_06", "TEdit", "GroupBox1", {232, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_07", "TEdit", "GroupBox1", {264, 30}, {25, 19}, "", FCell, true, false);
  Row("E_Out_00", "TEdit", "GroupBox1", {40, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_01", "TEdit", "GroupBox1", {72, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_02", "TEdit", "GroupBox1", {104, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_03", "TEdit", "GroupBox1", {136, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_04", "TEdit", "GroupBox1", {168, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_05", "TEdit", "GroupBox1", {200, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_06", "TEdit", "GroupBox1", {232, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_07", "TEdit", "GroupBox1", {264, 54}, {25, 19}, "", FCell, true, false);
  Row("I", "TLabel", "GroupBox1", {8, 36}, kAuto, "ПР", FGrid, true, true);
  Row("Label2", "TLabel", "GroupBox1", {8, 60}, kAuto, "ПЕР", FGrid, true, true);
  Row("L_08", "TLabel", "GroupBox2", {40, 8}, kAuto, "08", FGrid, true, true);
  Row("L_09", "TLabel", "GroupBox2", {72, 8}, kAuto, "09", FGrid, true, true);
  Row("L_0A", "TLabel", "GroupBox2", {104, 8}, kAuto, "0A", FGrid, true, true);
  Row("L_0B", "TLabel", "GroupBox2", {136, 8}, kAuto, "0B", FGrid, true, true);
  Row("L_0C", "TLabel", "GroupBox2", {168, 8}, kAuto, "0C", FGrid, true, true);
  Row("L_0D", "TLabel", "GroupBox2", {200, 8}, kAuto, "0D", FGrid, true, true);
  Row("L_0E", "TLabel", "GroupBox2", {232, 8}, kAuto, "0E", FGrid, true, true);
  Row("L_0F", "TLabel", "GroupBox2", {264, 8}, kAuto, "0F", FGrid, true, true);
  // The cell rows of this box stand at 32 and 56, two pixels lower than the 30 and 54 of the other
  // three boxes.
  Row("E_In_08", "TEdit", "GroupBox2", {40, 32}, {25, 19}, "", FCell, true, false);
  Row("E_In_09", "TEdit", "GroupBox2", {72, 32}, {25, 19}, "", FCell, true, false);
  Row("E_In_0A", "TEdit", "GroupBox2", {104, 32}, {25, 19}, "", FCell, true, false);
  Row("E_In_0B", "TEdit", "GroupBox2", {136, 32}, {25, 19}, "", FCell, true, false);
  Row("E_In_0C", "TEdit", "GroupBox2", {168, 32}, {25, 19}, "", FCell, true, false);
  Row("E_In_0D", "TEdit", "GroupBox2", {200, 32}, {25, 19}, "", FCell, true, false);
  Row("E_In_0E", "TEdit", "GroupBox2", {232, 32}, {25, 19}, "", FCell, true, false);
  Row("E_In_0F", "TEdit", "GroupBox2", {264, 32}, {25, 19}, "", FCell, true, false);
  Row("E_Out_08", "TEdit", "GroupBox2", {40, 56}, {25, 19}, "", FCell, true, false);
  Row("E_Out_09", "TEdit", "GroupBox2", {72, 56}, {25, 19}, "", FCell, true, false);
  Row("E_Out_0A", "TEdit", "GroupBox2", {104, 56}, {25, 19}, "", FCell, true, false);
  Row("E_Out_0B", "TEdit", "GroupBox2", {136, 56}, {25, 19}, "", FCell, true, false);
  Row("E_Out_0C", "TEdit", "GroupBox2", {168, 56}, {25, 19}, "", FCell, true, false);
  Row("E_Out_0D", "TEdit", "GroupBox2", {200, 56}, {25, 19}, "", FCell, true, false);
  Row("E_Out_0E", "TEdit", "GroupBox2", {232, 56}, {25, 19}, "", FCell, true, false);
  Row("E_Out_0F", "TEdit", "GroupBox2", {264, 56}, {25, 19}, "", FCell, true, false);
  Row("Label6", "TLabel", "GroupBox2", {8, 36}, kAuto, "ПР", FGrid, true, true);
  Row("Label7", "TLabel", "GroupBox2", {8, 60}, kAuto, "ПЕР", FGrid, true, true);
  Row("L_10", "TLabel", "GroupBox3", {40, 8}, kAuto, "", FGrid, true, true);
  Row("L_11", "TLabel", "GroupBox3", {72, 8}, kAuto, "11", FGrid, true, true);
  Row("L_12", "TLabel", "GroupBox3", {104, 8}, kAuto, "12", FGrid, true, true);
  Row("L_13", "TLabel", "GroupBox3", {136, 8}, kAuto, "13", FGrid, true, true);
  Row("L_14", "TLabel", "GroupBox3", {168, 8}, kAuto, "14", FGrid, true, true);
  Row("L_15", "TLabel", "GroupBox3", {200, 8}, kAuto, "15", FGrid, true, true);
  Row("L_16", "TLabel", "GroupBox3", {232, 8}, kAuto, "16", FGrid, true, true);
  Row("L_17", "TLabel", "GroupBox3", {264, 8}, kAuto, "17", FGrid, true, true);
  Row("E_In_10", "TEdit", "GroupBox3", {40, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_11", "TEdit", "GroupBox3", {72, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_12", "TEdit", "GroupBox3", {104, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_13", "TEdit", "GroupBox3", {136, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_14", "TEdit", "GroupBox3", {168, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_15", "TEdit", "GroupBox3", {200, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_16", "TEdit", "GroupBox3", {232, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_17", "TEdit", "GroupBox3", {264, 30}, {25, 19}, "", FCell, true, false);
  Row("E_Out_10", "TEdit", "GroupBox3", {40, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_11", "TEdit", "GroupBox3", {72, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_12", "TEdit", "GroupBox3", {104, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_13", "TEdit", "GroupBox3", {136, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_14", "TEdit", "GroupBox3", {168, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_15", "TEdit", "GroupBox3", {200, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_16", "TEdit", "GroupBox3", {232, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_17", "TEdit", "GroupBox3", {264, 54}, {25, 19}, "", FCell, true, false);
  // At 40 instead of the 36 used for the same caption in the other boxes.
  Row("Label10", "TLabel", "GroupBox3", {8, 40}, kAuto, "ПР", FGrid, true, true);
  Row("Label13", "TLabel", "GroupBox3", {8, 60}, kAuto, "ПЕР", FGrid, true, true);
  Row("L_18", "TLabel", "GroupBox4", {40, 8}, kAuto, "18", FGrid, true, true);
  Row("L_19", "TLabel", "GroupBox4", {72, 8}, kAuto, "19", FGrid, true, true);
  Row("L_1A", "TLabel", "GroupBox4", {104, 8}, kAuto, "1A", FGrid, true, true);
  Row("L_1B", "TLabel", "GroupBox4", {136, 8}, kAuto, "1B", FGrid, true, true);
  Row("L_1C", "TLabel", "GroupBox4", {168, 8}, kAuto, "1C", FGrid, true, true);
  Row("L_1D", "TLabel", "GroupBox4", {200, 8}, kAuto, "1D", FGrid, true, true);
  Row("L_1E", "TLabel", "GroupBox4", {232, 8}, kAuto, "1E", FGrid, true, true);
  Row("L_1F", "TLabel", "GroupBox4", {264, 8}, kAuto, "1F", FGrid, true, true);
  Row("E_In_18", "TEdit", "GroupBox4", {40, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_19", "TEdit", "GroupBox4", {72, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_1A", "TEdit", "GroupBox4", {104, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_1B", "TEdit", "GroupBox4", {136, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_1C", "TEdit", "GroupBox4", {168, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_1D", "TEdit", "GroupBox4", {200, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_1E", "TEdit", "GroupBox4", {232, 30}, {25, 19}, "", FCell, true, false);
  Row("E_In_1F", "TEdit", "GroupBox4", {264, 30}, {25, 19}, "", FCell, true, false);
  Row("E_Out_18", "TEdit", "GroupBox4", {40, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_19", "TEdit", "GroupBox4", {72, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_1A", "TEdit", "GroupBox4", {104, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_1B", "TEdit", "GroupBox4", {136, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_1C", "TEdit", "GroupBox4", {168, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_1D", "TEdit", "GroupBox4", {200, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_1E", "TEdit", "GroupBox4", {232, 54}, {25, 19}, "", FCell, true, false);
  Row("E_Out_1F", "TEdit", "GroupBox4", {264, 54}, {25, 19}, "", FCell, true, false);
  Row("Label22", "TLabel", "GroupBox4", {8, 36}, kAuto, "ПР", FGrid, true, true);
  Row("Label23", "TLabel", "GroupBox4", {8, 60}, kAuto, "ПЕР", FGrid, true, true);
  Row("Label4", "TLabel", "GroupBox5", {8, 20}, kAuto, "Отображение сигнальных битов", FGrid, true,
      true);
  // For a radio group the text column lists its items joined by a bar, so this row expects the two
  // items BIN and HEX in that order.
  Row("G_View", "TRadioGroup", "GroupBox5", {9, 32}, {160, 32}, "BIN|HEX", FWindow, true, true);
  Row("Label5", "TLabel", "GroupBox5", {264, 20}, kAuto, "Нумерация каналов потока", FGrid, true,
      true);
  Row("G_Num", "TRadioGroup", "GroupBox5", {264, 32}, {161, 33}, "ОРБИ-7|АТС", FWindow, true, true);
  Row("Label8", "TLabel", "GroupBox5", {488, 20}, kAuto, "Подключение", FGrid, true, true);
  Row("L_COM1", "TLabel", "GroupBox5", {488, 48}, kAuto, "COM 1", FWindow, true, true);
  // Shares its place with L_COM1, so only one of the two may show. init builds the window for port
  // 1, hence this one is hidden, though still enabled.
  Row("L_COM2", "TLabel", "GroupBox5", {488, 48}, kAuto, "COM 2", FWindow, false, true);
}

// Finds the control by the row's name, then compares type, parent, geometry, state, text and
// finally the font and colour in use.
void LayoutTest::placesEveryControl()
{
  QFETCH(QString, kind);
  QFETCH(QString, parent);
  QFETCH(QPoint, position);
  QFETCH(QSize, size);
  QFETCH(QString, text);
  QFETCH(int, font);
  QFETCH(bool, visible);
  QFETCH(bool, enabled);

  const QString name = QString::fromLatin1(QTest::currentDataTag());
  // The search covers all levels below the window, so a second object of the same name anywhere in
  // it fails the row.
  const auto matches = FForm->findChildren<QObject*>(name);
  QCOMPARE(matches.size(), 1);
  QObject* control = matches.front();
  QCOMPARE(QString::fromLatin1(control->metaObject()->className()), kind);

  // A timer has no geometry or font, and it hangs on the window itself, whereas the widgets of
  // Form1 are children of its Client().
  if (auto* timer = qobject_cast<QTimer*>(control)) {
    QCOMPARE(timer->parent(), FForm.get());
    return;
  }
  auto* widget = static_cast<QWidget*>(control);
  QWidget* expectedParent =
      parent == QLatin1String("Form1") ? FForm->Client() : FForm->findChild<QWidget*>(parent);
  QVERIFY(expectedParent);
  QCOMPARE(widget->parentWidget(), expectedParent);
  QCOMPARE(widget->pos(), position);
  // A default QSize is -1 by -1 and so not valid, which is how kAuto selects the size hint. The
  // hint depends on the font, so no fixed numbers would hold for these labels.
  QCOMPARE(widget->size(), size.isValid() ? size : widget->sizeHint());
  // The window is not shown in this test, so isVisible() would be false throughout. isHidden()
  // tells whether the control itself was hidden.
  QCOMPARE(!widget->isHidden(), visible);
  QCOMPARE(widget->isEnabled(), enabled);

  if (auto* label = qobject_cast<TLabel*>(widget))
    QCOMPARE(label->text(), text);
  else if (auto* edit = qobject_cast<TEdit*>(widget))
    QCOMPARE(edit->text(), text);
  else if (auto* radioGroup = qobject_cast<TRadioGroup*>(widget))
    QCOMPARE(radioGroup->Items().join(QLatin1Char('|')), text);
  else if (auto* groupBox = qobject_cast<TGroupBox*>(widget))
    QCOMPARE(groupBox->Caption(), text);

  // Pixel heights; faces that stand in for MS Sans Serif and Courier.
  const bool mono = font == FGrid || font == FCell;
  // Heading 16, grid and cell 13, window and indicator 11. With the weight below, FGrid comes out
  // as 13 regular, FCell as 13 bold and FIndicator as 11 bold.
  const int pixels = font == FHeading ? 16 : mono ? 13 : 11;
  const bool bold = font == FHeading || font == FIndicator || font == FCell;
  const QColor colour = font == FHeading     ? QColor(0, 0, 255)
                        : font == FIndicator ? QColor(255, 255, 255)
                                             : FForm->palette().color(QPalette::WindowText);
  // The buttons of a radio group are widgets with fonts and palettes of their own, so they are
  // checked along with the group.
  QList<QWidget*> drawn{widget};
  if (auto* radioGroup = qobject_cast<TRadioGroup*>(widget))
    drawn << radioGroup->Button(0) << radioGroup->Button(1);
  for (QWidget* part : drawn) {
    // QFontInfo describes the font that was really matched on this machine, where part->font()
    // would only repeat what was asked for.
    const QFontInfo face(part->font());
    const QStringList faces = mono ? QStringList{"Liberation Mono", "DejaVu Sans Mono"}
                                   : QStringList{"Liberation Sans", "DejaVu Sans"};
    QVERIFY2(faces.contains(face.family()), qPrintable(face.family()));
    QCOMPARE(face.pixelSize(), pixels);
    QCOMPARE(face.bold(), bold);
    // The Active group is named explicitly because the cells are disabled, and their palette would
    // otherwise answer with the disabled colour.
    QCOMPARE(part->palette().color(QPalette::Active, QPalette::WindowText), colour);
  }
}

// Closes the gap placesEveryControl leaves: that test proves each listed name exists, this one
// that the window has no further named objects. Unnamed objects and Qt's own, whose names start
// with qt_, are left out.
void LayoutTest::holdsNoOtherControls()
{
  QStringList names;
  for (QObject* child : FForm->findChildren<QObject*>())
    if (!child->objectName().isEmpty() && !child->objectName().startsWith(QLatin1String("qt_")))
      names << child->objectName();
  // One for each row of placesEveryControl_data, the timer included. A new control needs a row
  // there and a higher number in both comparisons here.
  QCOMPARE(names.size(), 121);
  names.removeDuplicates();
  QCOMPARE(names.size(), 121);
}

void LayoutTest::framesTheWindow()
{
  QCOMPARE(FForm->windowTitle(), QStringLiteral("ОРБИ-7 E1"));
  // The E of the title is Latin, the Е of the heading Cyrillic.
  QCOMPARE(FForm->windowTitle().at(7), QLatin1Char('E'));
  // Position 18 follows from the heading's words: 10 letters, a space, 6 letters and a space come
  // before it.
  QCOMPARE(FForm->Fyf->text().at(18), QChar(0x0415));
  QCOMPARE(FForm->size(), QSize(617, 313));
  // The frame adds 8 pixels to the width and 34 to the height of the 617 by 313 inside it.
  QCOMPARE(FForm->OuterSize(), QSize(625, 347));
  // This is where the controls end: GroupBox5 reaches 8 + 601 = 609 across and 232 + 73 = 305
  // down. Moving or enlarging an outer control changes this size, and with it the point where
  // scroll bars appear.
  QCOMPARE(FForm->Client()->minimumSizeHint(), QSize(609, 305));
  QCOMPARE(FForm->windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});
  QVERIFY(FForm->windowFlags() & Qt::WindowMinMaxButtonsHint);
  const QFontInfo face(FForm->font());
  QCOMPARE(face.pixelSize(), 11);
  QVERIFY(!face.bold());
  // The global pointer must name the window just created.
  QCOMPARE(Form1, FForm.get());
}

void LayoutTest::showsThePortLabelOfTheBuild_data()
{
  QTest::addColumn<unsigned>("port");
  QTest::addColumn<bool>("com1");
  QTest::addColumn<bool>("com2");
  // The u suffix is needed because the column holds unsigned and Qt Test insists on the exact
  // type.
  QTest::newRow("slotwatch-com1") << 1u << true << false;
  QTest::newRow("slotwatch-com2") << 2u << false << true;
}

void LayoutTest::showsThePortLabelOfTheBuild()
{
  QFETCH(unsigned, port);
  QFETCH(bool, com1);
  QFETCH(bool, com2);
  // init has already built a window for port 1; it and its port have to go before another is made.
  cleanup();
  CreateForm(port);
  QCOMPARE(FForm->PortNumber, port);
  FForm->show();
  // Here the window is really on screen, so isVisible() can be used and reports what the user
  // would see.
  QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
  QCOMPARE(FForm->L_COM1->isVisible(), com1);
  QCOMPARE(FForm->L_COM2->isVisible(), com2);
}

void LayoutTest::startsWithDefaultsAndRunningTimer()
{
  cleanup();
  // Builds the window directly, since CreateForm would stop the timer whose running state is
  // checked next.
  FForm = std::make_unique<TForm1>(1);
  QVERIFY(FForm->Timer1->isActive());
  // At 500 ms a tick, the three silent ticks after which PollCycleTest expects the first request
  // again last 1.5 seconds.
  QCOMPARE(FForm->Timer1->interval(), 500);
  QCOMPARE(FForm->G_View->ItemIndex(), 0);
  QVERIFY(FForm->G_View->Button(0)->isChecked());
  QCOMPARE(FForm->G_Num->ItemIndex(), 0);
  QVERIFY(FForm->G_Num->Button(0)->isChecked());
  QCOMPARE(FForm->L_Connect->Color(), QColor(255, 0, 0));
  QCOMPARE(FForm->L_Connect->alignment(), Qt::AlignHCenter | Qt::AlignTop);
}

// Walks the focus with the keyboard. With one stop in each radio group, Tab must alternate between
// the two and wrap around at the end.
void LayoutTest::tabsBetweenTheRadioGroupsOnly()
{
  FForm->show();
  FForm->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
  QWidget* view = FForm->G_View->Button(0);
  QWidget* numbering = FForm->G_Num->Button(0);
  // Retried because the focus may arrive a little after the window becomes active. It must start
  // on the first group, as the steps below count from there.
  QTRY_COMPARE(QApplication::focusWidget(), view);

  // Three steps from view: the first leaves the group, the second wraps around past the last stop,
  // the third shows that the round repeats.
  const QList<QWidget*> forward{numbering, view, numbering};
  for (QWidget* next : forward) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), next);
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  QCOMPARE(QApplication::focusWidget(), view);

  // The selected item of a group is the one that takes the focus.
  QTest::mouseClick(FForm->G_Num->Button(1), Qt::LeftButton, {}, QPoint(6, 7));
  // The click has put the focus on the second item of G_Num, so one Tab wraps to view and the next
  // must come back to that item, not to Button(0).
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), view);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), FForm->G_Num->Button(1));
}

// Tries three ways into each cell, a mouse click, setFocus and typed keys, and expects the focus
// to stay where it was and the cell to stay empty.
void LayoutTest::keepsCellsFromFocusAndInput()
{
  FForm->show();
  FForm->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
  // Taken before the loop, so that each cell is compared with the original focus and not with what
  // an earlier cell left behind.
  QWidget* focused = QApplication::focusWidget();
  for (TEdit* cell : FForm->findChildren<TEdit*>()) {
    QCOMPARE(cell->focusPolicy(), Qt::NoFocus);
    // The click goes to the native window at the cell's position, so Qt routes it as it would a
    // user's click instead of handing it straight to the cell.
    QTest::mouseClick(FForm->windowHandle(), Qt::LeftButton, {},
                      cell->mapTo(FForm.get(), cell->rect().center()));
    cell->setFocus();
    // Sent to the cell itself, without regard to focus, so the text check does not merely pass
    // because the keys went elsewhere.
    QTest::keyClicks(cell, QStringLiteral("11"));
    QCOMPARE(QApplication::focusWidget(), focused);
    QCOMPARE(cell->text(), QString());
  }
}

void LayoutTest::scrollsWhenSmallerAndKeepsControlsWhenLarger()
{
  FForm->show();
  QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
  // At its opening size of 617 by 313 the window has room for the 609 by 305 that the controls
  // need.
  QVERIFY(!FForm->horizontalScrollBar()->isVisible());
  QVERIFY(!FForm->verticalScrollBar()->isVisible());
  // Smaller than the controls need in both directions, so both scroll bars are due.
  FForm->resize(500, 250);
  // Retried because the bars may be updated only after the resize has been processed by the event
  // loop.
  QTRY_VERIFY(FForm->horizontalScrollBar()->isVisible());
  QVERIFY(FForm->verticalScrollBar()->isVisible());
  FForm->resize(800, 500);
  QTRY_VERIFY(!FForm->horizontalScrollBar()->isVisible());
  // These two reach the right and bottom edges of the layout, where stretching or anchoring would
  // show. They must keep the numbers of their rows in placesEveryControl_data.
  QCOMPARE(FForm->L_Connect->geometry(), QRect(464, 8, 145, 17));
  QCOMPARE(FForm->GroupBox5->geometry(), QRect(8, 232, 601, 73));
}

// Because the class with Q_OBJECT is defined in a .cpp file, the moc output has to be included
// below, after the class; without it the program does not link.
SLOTWATCH_GUI_TEST_MAIN(LayoutTest)
#include "LayoutTest.moc"
