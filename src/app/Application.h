// The application object: the one QApplication, the application title, the error box, the
// hand-over of calls to the main thread and the end of the program with its main window.
#pragma once

#include <QString>
#include <exception>
#include <memory>
#include <utility>

#include "app/Forms.h"

class QApplication;
class QSocketNotifier;

// The title that an executable's path gives: its file name without the directory and without
// everything from the first "." on, every character after the first turned to lower case.
QString ApplicationTitle(const QString& executablePath);

// What the error box shows for a message: a full stop is appended when the last character
// comes after "." in the character set.
QString ErrorBoxText(const QString& message);

class TApplication {
public:
  // The title comes from the executable's file, not from argv[0]. Qt is handed the executable's
  // path only: the program takes no command line.
  TApplication(int argc, char* argv[]);
  ~TApplication();

  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Installs the main-thread poster and makes SIGTERM, SIGINT and SIGHUP close the main window.
  void Initialize();

  // Creates a form; the first one created becomes the main form.
  template <class TFormClass, class... Args>
  void CreateForm(TFormClass*& reference, Args&&... args);

  // Shows the main form centred and runs the event loop until the main form is closed,
  // then destroys the main form.
  void Run();

  // Ends every running event loop, the nested loop of an open error box included.
  void Terminate();
  bool Terminated() const { return FTerminated; }

  // Shows an exception that escaped an event handler; never throws.
  void HandleException(std::exception_ptr error) noexcept;

  // The error box. While one is open, further messages are dropped: a failure that repeats
  // at every timer tick must not stack boxes.
  void ShowException(const QString& message);

  const QString& Title() const { return FTitle; }
  TForm* MainForm() const { return FMainForm; }

private:
  class TPostedCalls;

  void InstallPoster();
  void InstallSignalHandlers();
  void OnTerminationSignal();

  QString FTitle;
  QByteArray FProgramName;
  int FQtArgc = 1;
  char* FQtArgv[2] = {};
  // Before FQt: its notifier watches the queue's doorbell, so it goes first.
  std::shared_ptr<TPostedCalls> FPostedCalls;
  std::unique_ptr<QApplication> FQt;
  QSocketNotifier* FSignalNotifier = nullptr;
  TForm* FMainForm = nullptr;
  bool FTerminated = false;
  bool FBoxOpen = false;
};

extern TApplication* Application;

// The one way an event reaches the program's handlers: an exception that escapes the handler
// is shown in the error box and goes no further, since Qt cannot carry one through its loop.
template <class Handler> void Guarded(Handler&& handler) noexcept
{
  try {
    std::forward<Handler>(handler)();
  } catch (...) {
    Application->HandleException(std::current_exception());
  }
}

template <class TFormClass, class... Args>
void TApplication::CreateForm(TFormClass*& reference, Args&&... args)
{
  reference = new TFormClass(std::forward<Args>(args)...);
  if (!FMainForm)
    FMainForm = reference;
}
