// Forms: where the main form first shows, its scroll bars, and the start and end of the
// program around it.
#include <QPointer>
#include <QScrollBar>
#include <csignal>
#include <stdexcept>

#include "GuiTest.h"

namespace {

// A form laid out like the monitor's, whose creation fails as opening a missing port does.
class TFailingForm : public TForm {
public:
  TFailingForm() : TForm({617, 313}, {625, 347})
  {
    auto* corner = new QWidget(Client());
    corner->setGeometry(600, 300, 9, 5);
    Guarded([] { throw std::runtime_error("Error opening port COM1"); });
  }
};

} // namespace

class FormTest : public QObject {
  Q_OBJECT

private slots:
  void centresOnVirtualDesktop_data();
  void centresOnVirtualDesktop();
  void scrollsWhenSmallerThanControls();
  void startsAfterFailedCreationAndEndsOnSigterm();
};

void FormTest::centresOnVirtualDesktop_data()
{
  QTest::addColumn<QRect>("desktop");
  QTest::addColumn<QPoint>("primary");
  QTest::addColumn<QPoint>("position");
  QTest::newRow("1024 x 768") << QRect(0, 0, 1024, 768) << QPoint(0, 0) << QPoint(199, 210);
  QTest::newRow("narrower than the window")
      << QRect(0, 0, 600, 400) << QPoint(0, 0) << QPoint(0, 26);
  QTest::newRow("lower than the window") << QRect(0, 0, 800, 300) << QPoint(0, 0) << QPoint(87, 0);
  QTest::newRow("odd remainder") << QRect(0, 0, 1280, 1024) << QPoint(0, 0) << QPoint(327, 338);
  QTest::newRow("two screens side by side")
      << QRect(0, 0, 3840, 1080) << QPoint(0, 0) << QPoint(1607, 366);
  QTest::newRow("primary on the right")
      << QRect(0, 0, 3840, 1080) << QPoint(1920, 0) << QPoint(3527, 366);
}

void FormTest::centresOnVirtualDesktop()
{
  QFETCH(QRect, desktop);
  QFETCH(QPoint, primary);
  QFETCH(QPoint, position);
  QCOMPARE(CentredPosition(desktop, primary, QSize(625, 347)), position);
}

void FormTest::scrollsWhenSmallerThanControls()
{
  TForm form({617, 313}, {625, 347});
  auto* control = new QWidget(form.Client());
  control->setGeometry(464, 8, 145, 297);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QVERIFY(!form.horizontalScrollBar()->isVisible());
  QVERIFY(!form.verticalScrollBar()->isVisible());

  form.resize(400, 200);
  QTRY_VERIFY(form.horizontalScrollBar()->isVisible());
  QVERIFY(form.verticalScrollBar()->isVisible());

  form.resize(900, 600);
  QTRY_VERIFY(!form.horizontalScrollBar()->isVisible());
  QVERIFY(!form.verticalScrollBar()->isVisible());
  QCOMPARE(control->geometry(), QRect(464, 8, 145, 297));
  QCOMPARE(form.Client()->geometry(), QRect(0, 0, 900, 600));
}

namespace {

bool FormVisible()
{
  for (QWidget* window : QApplication::topLevelWidgets())
    if (dynamic_cast<TForm*>(window) && window->isVisible())
      return true;
  return false;
}

} // namespace

void FormTest::startsAfterFailedCreationAndEndsOnSigterm()
{
  bool visibleBehindBox = true;
  const auto failure = AnswerNextBox({}, [&visibleBehindBox] { visibleBehindBox = FormVisible(); });
  TFailingForm* form = nullptr;
  Application->CreateForm(form);
  QCOMPARE(failure->text, QStringLiteral("Error opening port COM1."));
  QVERIFY(!visibleBehindBox);
  QCOMPARE(Application->MainForm(), form);

  // Once running, a later failure opens a box, and SIGTERM ends the program through it.
  bool shown = false;
  std::shared_ptr<TBoxSeen> later;
  QTimer::singleShot(0, [&] {
    shown = form->isVisible();
    later = AnswerNextBox([] { return false; }, [] { std::raise(SIGTERM); });
    Guarded([] { throw std::runtime_error("Error writing port COM1"); });
  });
  const QPointer<TFailingForm> watched(form);
  Application->Run();

  QVERIFY(shown);
  QVERIFY(later->opened);
  QVERIFY(!later->answered);
  QVERIFY(watched.isNull());
  QVERIFY(Application->Terminated());
}

SLOTWATCH_GUI_TEST_MAIN(FormTest)
#include "FormTest.moc"
