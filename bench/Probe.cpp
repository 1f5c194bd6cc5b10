// Linked into the monitor program that the benchmark and the fault tests run: the serial device
// comes from the environment, and a probe on an inherited descriptor reports what the window
// shows, so that the program itself is observed from outside without a display.
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

#include "monitor/Main.h"
#include "serial/ComPort.h"

std::string PortDevice(unsigned)
{
  const char* device = std::getenv("SLOTWATCH_TEST_DEVICE");
  return device ? device : "";
}

namespace {

long long MonotonicNanoseconds()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// Reports "shown <ns>" once the main window is shown, and "caption <caption>", "name <application
// name>" and "box <text>" for every error box; answers
// "state" with the link indicator's text and colour, the count of boxes and whether the window
// is shown, and "ok" by pressing OK on the open box.
class TProbe : public QObject {
public:
  explicit TProbe(int fd) : QObject(QCoreApplication::instance()), FFd(fd)
  {
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
      char chunk[256];
      const ssize_t got = read(FFd, chunk, sizeof chunk);
      if (got <= 0) {
        notifier->setEnabled(false);
        return;
      }
      FCommands.append(chunk, static_cast<int>(got));
      for (qsizetype end; (end = FCommands.indexOf('\n')) >= 0;) {
        Run(FCommands.left(end));
        FCommands.remove(0, end + 1);
      }
    });
    QCoreApplication::instance()->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override
  {
    if (event->type() != QEvent::Show)
      return false;
    if (auto* box = qobject_cast<QMessageBox*>(watched)) {
      ++FBoxes;
      Report("caption " + box->windowTitle().toUtf8());
      Report("name " + QCoreApplication::applicationName().toUtf8());
      Report("box " + box->text().toUtf8());
    } else if (Form1 && watched == static_cast<QObject*>(Form1) && !FShown) {
      FShown = true;
      Report("shown " + QByteArray::number(MonotonicNanoseconds()));
    }
    return false;
  }

private:
  void Run(const QByteArray& command)
  {
    if (command == "state") {
      QByteArray text;
      QByteArray colour = "none";
      if (Form1) {
        text = Form1->L_Connect->text().toUtf8();
        colour = Form1->L_Connect->Color().name().toUtf8();
      }
      Report("state " + text + '\t' + colour + '\t' + QByteArray::number(FBoxes) + '\t' +
             (FShown ? "1" : "0"));
    } else if (command == "ok") {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
        box->button(QMessageBox::Ok)->click();
    }
  }

  void Report(const QByteArray& line)
  {
    const QByteArray whole = line + '\n';
    const ssize_t written = write(FFd, whole.constData(), static_cast<size_t>(whole.size()));
    static_cast<void>(written);
  }

  int FFd;
  QByteArray FCommands;
  int FBoxes = 0;
  bool FShown = false;
};

void InstallProbe()
{
  if (const char* fd = std::getenv("SLOTWATCH_TEST_PROBE_FD"))
    new TProbe(std::atoi(fd));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
