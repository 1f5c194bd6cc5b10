#include "app/Application.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "serial/MainThread.h"

TApplication* Application = nullptr;

namespace {

// A kill, Ctrl+C in the terminal, and the hang-up of the terminal or session that started the
// program close the window as the user does, so the program ends with exit code 0.
constexpr int kClosingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The signal handler may only write: it wakes the main loop through this socket pair.
int signalSocket[2] = {-1, -1};

extern "C" void WakeOnSignal(int)
{
  const int savedErrno = errno;
  const char byte = 0;
  const ssize_t written = write(signalSocket[1], &byte, 1);
  static_cast<void>(written);
  errno = savedErrno;
}

// The file of the running executable, whatever name it was started under (a symbolic link,
// exec -a, an empty argv[0]); argv[0] only where /proc is not mounted.
QByteArray ExecutablePath(int argc, char* argv[])
{
  std::error_code error;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error)
    return argc > 0 && argv[0] ? QByteArray(argv[0]) : QByteArray();
  // The kernel marks an executable that was replaced or removed while it runs (an upgrade).
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted) && !std::filesystem::exists(path, error))
    path.resize(path.size() - kDeleted.size());
  return QByteArray::fromStdString(path);
}

} // namespace

// Calls from other threads wait here for the main thread. A counting eventfd rings once per
// call and a socket notifier runs one call per ring, so they run from the main loop and from
// the nested loop of an open box alike, in the order they were posted. It costs one write and
// one read per call, where a queued Qt event also has the main thread wake itself up again.
class TApplication::TPostedCalls {
public:
  TPostedCalls() : FDoorbell(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE))
  {
    if (FDoorbell < 0)
      throw std::system_error(errno, std::generic_category(), "Cannot create the call doorbell");
  }
  ~TPostedCalls() { close(FDoorbell); }
  TPostedCalls(const TPostedCalls&) = delete;
  TPostedCalls& operator=(const TPostedCalls&) = delete;

  int Doorbell() const { return FDoorbell; }

  // From any thread.
  void Post(MainThread::TCall call)
  {
    {
      const std::lock_guard lock(FMutex);
      FCalls.push_back(std::move(call));
    }
    const std::uint64_t one = 1;
    while (write(FDoorbell, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  // On the main thread, once per ring.
  void RunOne()
  {
    std::uint64_t ring;
    if (read(FDoorbell, &ring, sizeof ring) != sizeof ring)
      return;
    MainThread::TCall call;
    {
      const std::lock_guard lock(FMutex);
      if (FCalls.empty())
        return;
      call = std::move(FCalls.front());
      FCalls.pop_front();
    }
    Guarded(call);
  }

private:
  int FDoorbell;
  std::mutex FMutex;
  std::deque<MainThread::TCall> FCalls;
};

QString ApplicationTitle(const QString& executablePath)
{
  QString name = executablePath.mid(executablePath.lastIndexOf(QLatin1Char('/')) + 1);
  const qsizetype dot = name.indexOf(QLatin1Char('.'));
  if (dot >= 0)
    name.truncate(dot);
  if (name.isEmpty())
    return name;
  const qsizetype first = name.front().isHighSurrogate() ? 2 : 1;
  return name.left(first) + name.mid(first).toLower();
}

QString ErrorBoxText(const QString& message)
{
  if (!message.isEmpty() && message.back() > QLatin1Char('.'))
    return message + QLatin1Char('.');
  return message;
}

TApplication::TApplication(int argc, char* argv[])
{
  FProgramName = ExecutablePath(argc, argv);
  FTitle = ApplicationTitle(QFile::decodeName(FProgramName));
  FQtArgv[0] = FProgramName.data();

  // Controls and fonts are laid out in pixels: no scaling by the screen's resolution or by
  // Qt's scale factors, whatever the desktop asks for.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  qunsetenv("QT_SCALE_FACTOR");
  qunsetenv("QT_SCREEN_SCALE_FACTORS");
  QCoreApplication::setAttribute(Qt::AA_Use96Dpi);

  FQt = std::make_unique<QApplication>(FQtArgc, FQtArgv);
  // The program ends when its main form closes, not when its last window does: an error box
  // closed before the main form is shown must not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QCoreApplication::setApplicationName(FTitle);
  Application = this;
}

TApplication::~TApplication()
{
  MainThread::SetPoster({});
  delete FMainForm;
  if (FSignalNotifier) {
    for (int signal : kClosingSignals)
      std::signal(signal, SIG_DFL);
    close(signalSocket[0]);
    close(signalSocket[1]);
  }
  Application = nullptr;
}

void TApplication::Initialize()
{
  Guarded([this] { InstallPoster(); });
  Guarded([this] { InstallSignalHandlers(); });
}

void TApplication::InstallPoster()
{
  auto calls = std::make_shared<TPostedCalls>();
  auto* notifier = new QSocketNotifier(calls->Doorbell(), QSocketNotifier::Read, FQt.get());
  QObject::connect(notifier, &QSocketNotifier::activated, FQt.get(),
                   [calls = calls.get()] { calls->RunOne(); });
  // The poster shares the queue, so that a call posted while the application ends finds it.
  MainThread::SetPoster([calls](MainThread::TCall call) { calls->Post(std::move(call)); });
  FPostedCalls = std::move(calls);
}

void TApplication::InstallSignalHandlers()
{
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalSocket) != 0)
    throw std::system_error(errno, std::generic_category(), "Cannot create the signal socket");
  FSignalNotifier = new QSocketNotifier(signalSocket[0], QSocketNotifier::Read, FQt.get());
  QObject::connect(FSignalNotifier, &QSocketNotifier::activated, FQt.get(),
                   [this] { OnTerminationSignal(); });

  struct sigaction action = {};
  action.sa_handler = WakeOnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kClosingSignals)
    if (sigaction(signal, &action, nullptr) != 0)
      throw std::system_error(errno, std::generic_category(), "Cannot handle the closing signals");
}

void TApplication::OnTerminationSignal()
{
  char bytes[16];
  while (read(signalSocket[0], bytes, sizeof bytes) > 0) {
  }
  if (FMainForm)
    FMainForm->close();
  else
    Terminate();
}

void TApplication::Run()
{
  if (FMainForm && !FTerminated) {
    const QScreen* primary = QGuiApplication::primaryScreen();
    FMainForm->move(CentredPosition(primary->virtualGeometry(), primary->geometry().topLeft(),
                                    FMainForm->OuterSize()));
    FMainForm->show();
    QApplication::exec();
  }
  delete FMainForm;
  FMainForm = nullptr;
}

void TApplication::Terminate()
{
  FTerminated = true;
  QCoreApplication::exit(0);
}

void TApplication::HandleException(std::exception_ptr error) noexcept
{
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    ShowException(QString::fromUtf8(exception.what()));
  } catch (...) {
    ShowException(QStringLiteral("Unknown exception"));
  }
}

void TApplication::ShowException(const QString& message)
{
  if (FBoxOpen || FTerminated)
    return;
  const QScopedValueRollback<bool> boxOpen(FBoxOpen, true);
  const QPointer<QWidget> activeWindow = QApplication::activeWindow();
  const QPointer<QWidget> focused = QApplication::focusWidget();

  QMessageBox box(QMessageBox::Critical, FTitle, ErrorBoxText(message), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();

  if (activeWindow)
    activeWindow->activateWindow();
  if (focused)
    focused->setFocus(Qt::ActiveWindowFocusReason);
}
