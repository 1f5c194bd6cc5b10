// The error box: its text, its look, one box at a time, focus afterwards, and the event loop
// that keeps running behind it.
#include <QLineEdit>
#include <stdexcept>
#include <thread>
#include <vector>

#include "GuiTest.h"
#include "serial/MainThread.h"

// The tests call AnswerNextBox before they cause the failure, because Guarded does not return
// until the box has been dealt with. What the box looked like is read from the returned record
// afterwards.
class ErrorBoxTest : public QObject {
  Q_OBJECT

private slots:
  void appendsFullStopAfterCharactersAboveIt_data();
  void appendsFullStopAfterCharactersAboveIt();
  void showsEscapedExceptionInCriticalBox_data();
  void showsEscapedExceptionInCriticalBox();
  void dropsFailuresWhileBoxIsOpen();
  void returnsFocusAfterOk();
  void showsFailureOfPostedCall();
  void keepsDispatchingTicksAndPostedCallsWhileOpen();
};

// The rule compares the last character with the full stop, code 0x2E. A slash, 0x2F, is just above
// it and gets one; a hyphen, 0x2D, is just below and does not, nor do the space, "!" and ")". An
// empty message stays empty.
void ErrorBoxTest::appendsFullStopAfterCharactersAboveIt_data()
{
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("shown");
  QTest::newRow("letter") << "Error opening port COM1"
                          << "Error opening port COM1.";
  QTest::newRow("digit") << "port 2"
                         << "port 2.";
  QTest::newRow("full stop") << "Done."
                             << "Done.";
  QTest::newRow("exclamation mark") << "Stop!"
                                    << "Stop!";
  QTest::newRow("closing parenthesis") << "(COM1)"
                                       << "(COM1)";
  QTest::newRow("space") << "trailing "
                         << "trailing ";
  QTest::newRow("hyphen, just below") << "a-"
                                      << "a-";
  QTest::newRow("slash, just above") << "a/"
                                     << "a/.";
  QTest::newRow("Cyrillic") << "Нет порта"
                            << "Нет порта.";
  QTest::newRow("empty") << ""
                         << "";
}

void ErrorBoxTest::appendsFullStopAfterCharactersAboveIt()
{
  QFETCH(QString, message);
  QFETCH(QString, shown);
  QCOMPARE(ErrorBoxText(message), shown);
}

void ErrorBoxTest::showsEscapedExceptionInCriticalBox_data()
{
  QTest::addColumn<bool>("standard");
  QTest::addColumn<QString>("text");
  QTest::newRow("std::exception") << true << "Error opening port COM1.";
  QTest::newRow("anything else") << false << "Unknown exception.";
}

void ErrorBoxTest::showsEscapedExceptionInCriticalBox()
{
  QFETCH(bool, standard);
  QFETCH(QString, text);
  const auto seen = AnswerNextBox();
  Guarded([standard] {
    if (standard)
      throw std::runtime_error("Error opening port COM1");
    // An int has no what() to show, so the box must fall back on its fixed text.
    throw 7;
  });

  QVERIFY(seen->opened);
  QCOMPARE(seen->text, text);
  QCOMPARE(seen->title, Application->Title());
  // The literal is compared too, so that an empty or wrong application title can't pass by
  // agreeing with itself.
  QCOMPARE(seen->title, QStringLiteral("Errorboxtest"));
  QCOMPARE(seen->icon, QMessageBox::Critical);
  QCOMPARE(seen->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(seen->modality, Qt::ApplicationModal);
  // Plain text keeps a message with angle brackets from being read as markup.
  QCOMPARE(seen->format, Qt::PlainText);
}

void ErrorBoxTest::dropsFailuresWhileBoxIsOpen()
{
  int boxesOpen = 0;
  // The second failure is raised from inside the first box's event loop. The count then takes in
  // visible message boxes alone, as topLevelWidgets also lists hidden windows; a box of its own
  // for the second failure would make it 2.
  const auto first = AnswerNextBox({}, [&boxesOpen] {
    Guarded([] { throw std::runtime_error("second"); });
    for (QWidget* window : QApplication::topLevelWidgets())
      boxesOpen += qobject_cast<QMessageBox*>(window) && window->isVisible();
  });
  Guarded([] { throw std::runtime_error("first"); });
  QCOMPARE(first->text, QStringLiteral("first."));
  QCOMPARE(boxesOpen, 1);

  // A failure after the first box has closed must be shown again. Its text also proves that
  // "second" was dropped and not kept for later.
  const auto later = AnswerNextBox();
  Guarded([] { throw std::runtime_error("later"); });
  QCOMPARE(later->text, QStringLiteral("later."));
}

void ErrorBoxTest::returnsFocusAfterOk()
{
  QWidget window;
  // The first edit is there so that the focus could go astray: a window that merely focused its
  // first field again would fail the test.
  new QLineEdit(&window);
  auto* second = new QLineEdit(&window);
  second->move(0, 30);
  window.show();
  window.activateWindow();
  // Qt reports a focus widget for the active window, so the window has to be active before the
  // focus is set.
  QVERIFY(QTest::qWaitForWindowActive(&window));
  second->setFocus();
  QTRY_COMPARE(QApplication::focusWidget(), second);

  const auto seen = AnswerNextBox();
  Guarded([] { throw std::runtime_error("failure"); });
  QVERIFY(seen->opened);
  // The window system may give the activation back some time after the box closes, hence the
  // waiting comparison.
  QTRY_COMPARE(QApplication::activeWindow(), &window);
  QCOMPARE(QApplication::focusWidget(), second);
}

void ErrorBoxTest::showsFailureOfPostedCall()
{
  const auto seen = AnswerNextBox();
  // Post returns before the call has run; it runs when QTRY_VERIFY processes events. No Guarded
  // surrounds it here, so the dispatch of posted calls has to catch the exception itself.
  MainThread::Post([] { throw std::runtime_error("posted"); });
  QTRY_VERIFY(seen->opened);
  QCOMPARE(seen->text, QStringLiteral("posted."));
}

void ErrorBoxTest::keepsDispatchingTicksAndPostedCallsWhileOpen()
{
  std::vector<int> order;
  int ticks = 0;
  QTimer timer;
  timer.setInterval(10);
  connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start();

  std::thread sender;
  // The condition needs three posted calls and three ticks, which can arrive only if the box's own
  // event loop delivers them, as the main thread is held inside Guarded.
  const auto seen = AnswerNextBox([&] { return order.size() == 3 && ticks >= 3; });
  Guarded([&] {
    // The thread merely posts. The calls run on the main thread, like the ticks and the condition,
    // so order and ticks need no lock.
    sender = std::thread([&order] {
      for (int call = 0; call < 3; ++call)
        MainThread::Post([&order, call] { order.push_back(call); });
    });
    throw std::runtime_error("failure");
  });
  // The join comes before the checks because a failing check returns at once, and destroying a
  // thread that is still joinable ends the program.
  sender.join();

  QVERIFY(seen->ready);
  // Calls posted from one thread must run in the order in which they were posted.
  QCOMPARE(order, (std::vector<int>{0, 1, 2}));
}

SLOTWATCH_GUI_TEST_MAIN(ErrorBoxTest)
#include "ErrorBoxTest.moc"
