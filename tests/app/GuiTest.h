// Shared by the window tests: their main, and a way to look at the modal error box and press
// its OK button from inside its own event loop.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/Application.h"

// Offscreen unless the caller picked a platform, so the same binary also runs on a display.
#define SLOTWATCH_GUI_TEST_MAIN(TestClass)                                                         \
  int main(int argc, char* argv[])                                                                 \
  {                                                                                                \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                            \
      qputenv("QT_QPA_PLATFORM", "offscreen");                                                     \
    TApplication application(argc, argv);                                                          \
    Application->Initialize();                                                                     \
    TestClass test;                                                                                \
    return QTest::qExec(&test, argc, argv);                                                        \
  }

// What a test saw of an error box that AnswerNextBox answered.
struct TBoxSeen {
  bool opened = false;
  bool ready = false;
  bool answered = false;
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  Qt::WindowModality modality = Qt::NonModal;
  Qt::TextFormat format = Qt::AutoText;
};

// Watches for the next error box from inside its event loop: records it, runs whileOpen once,
// and presses OK as soon as ready() holds, or after two seconds so that a failing test cannot
// hang. Gives up when no box opens within two seconds.
inline std::shared_ptr<TBoxSeen> AnswerNextBox(std::function<bool()> ready = {},
                                               std::function<void()> whileOpen = {})
{
  auto seen = std::make_shared<TBoxSeen>();
  auto* poll = new QTimer(QCoreApplication::instance());
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, seen, ready, whileOpen, ticks = 0]() mutable {
    const bool late = ++ticks > 400;
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) {
      if (seen->opened || late) {
        poll->stop();
        poll->deleteLater();
      }
      return;
    }
    if (!seen->opened) {
      seen->opened = true;
      seen->title = box->windowTitle();
      seen->text = box->text();
      seen->icon = box->icon();
      seen->buttons = box->standardButtons();
      seen->modality = box->windowModality();
      seen->format = box->textFormat();
      if (whileOpen)
        whileOpen();
    }
    seen->ready = !ready || ready();
    if (seen->ready || late) {
      seen->answered = true;
      poll->stop();
      poll->deleteLater();
      box->button(QMessageBox::Ok)->click();
    }
  });
  poll->start();
  return seen;
}
