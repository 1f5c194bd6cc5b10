// slotwatch: the window for a line's history, from a recording or live from a port.
#include "cli/CommandLine.h"
#include "window/MainWindow.h"
#include "window/Translations.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr const char* kProgram = "slotwatch";

struct TOptions {
  std::string File;
  std::optional<unsigned> Port;
  std::string Device;
  std::string Record;
  std::string Variant; // the file given with --variant, which the window names
  Trace::TDecodeOptions Decode;
};

std::variant<TOptions, int> ParseOptions(int argc, char** argv)
{
  using CommandLine::Refuse;
  TOptions options;
  // A recording opened is decoded as it was recorded, but for what the user chooses.
  options.Decode.FollowRecorded = {true, true};
  CommandLine::TCommandLine app(
      kProgram, "Shows the codes, the R2 calls, the timeline and the statistics of an E1 line\n"
                "from a recording, or live from an ОРБИ-7 unit while recording it.");
  app.Argument("FILE", "a recording to open (slotwatch-trace --record)",
               [&options](const std::string& path) { options.File = path; });
  app.Value("--port", "1|2", "Watching a port", "poll the build's COM1 or COM2",
            [&options](const std::string& text) {
              if (text != "1" && text != "2")
                Refuse("--port takes 1 or 2, not '" + text + "'");
              options.Port = static_cast<unsigned>(std::stoul(text));
            });
  app.NonEmpty("--device", "PATH", "Watching a port", "poll the unit on this serial device",
               [&options](const std::string& path) { options.Device = path; });
  app.NonEmpty("--record", "FILE", "Watching a port",
               "record to this new file; default a dated file in\n$XDG_DATA_HOME/slotwatch",
               [&options](const std::string& path) { options.Record = path; });
  CommandLine::TDecodeChoice decoding;
  app.DecodeOptions("Decoding", decoding, Analysis::kDefaultPersistUs / 1000);
  if (const std::optional<int> exit = app.Parse(argc, argv))
    return *exit;
  if (decoding.PersistMs) {
    options.Decode.PersistUs = static_cast<std::int64_t>(*decoding.PersistMs) * 1000;
    options.Decode.FollowRecorded.Persist = false;
  }
  const bool port = options.Port || !options.Device.empty();
  if (options.Port && !options.Device.empty())
    return (CommandLine::ReportError(kProgram, "--port and --device cannot be combined"),
            CommandLine::kExitUsage);
  if (port && !options.File.empty())
    return (CommandLine::ReportError(kProgram, "a recording to open or a port to watch, not both"),
            CommandLine::kExitUsage);
  if (!options.Record.empty() && !port)
    return (CommandLine::ReportError(kProgram, "--record goes with --port or --device"),
            CommandLine::kExitUsage);
  if (decoding.Variant) {
    try {
      options.Decode.Variant = Analysis::VariantByName(*decoding.Variant);
      options.Decode.FollowRecorded.Variant = false;
      options.Variant = *decoding.Variant;
    } catch (const Analysis::EVariantError& error) {
      CommandLine::ReportError(kProgram, error.what());
      return CommandLine::kExitUsage;
    }
  }
  return options;
}

} // namespace

int main(int argc, char** argv)
{
  // A stop signal (a logout, a service manager, Ctrl+C in its terminal) closes the window as the
  // user would, so that a port's recording is closed whole. Blocked before any thread starts, so
  // that every thread leaves them to the descriptor.
  sigset_t stops;
  sigemptyset(&stops);
  for (const int stop : {SIGINT, SIGTERM, SIGHUP})
    sigaddset(&stops, stop);
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  const int stopFd = ::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);

  // Before any display is opened: --help, --version and a wrong option need none.
  const std::variant<TOptions, int> parsed = ParseOptions(argc, argv);
  if (const int* exit = std::get_if<int>(&parsed))
    return *exit;
  const TOptions& options = std::get<TOptions>(parsed);

  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("slotwatch"));
  QApplication::setApplicationName(QStringLiteral("slotwatch"));
  QApplication::setApplicationDisplayName(QStringLiteral("Slotwatch"));
  QApplication::setDesktopFileName(QStringLiteral("slotwatch"));

  const TTranslations translations{QLocale()};

  TMainWindow window(options.Decode, QString::fromStdString(options.Variant));
  std::unique_ptr<QSocketNotifier> stopped;
  if (stopFd >= 0) {
    stopped = std::make_unique<QSocketNotifier>(stopFd, QSocketNotifier::Read);
    QObject::connect(stopped.get(), &QSocketNotifier::activated, &window, [&window, stopFd] {
      signalfd_siginfo info;
      while (::read(stopFd, &info, sizeof info) == sizeof info) {
      }
      window.close();
      QApplication::quit();
    });
  }
  window.show();
  if (!options.File.empty()) {
    window.OpenRecording(QString::fromStdString(options.File));
  } else if (options.Port || !options.Device.empty()) {
    TPortRequest request;
    request.Port = options.Port;
    request.Device = QString::fromStdString(options.Device);
    request.Record = QString::fromStdString(options.Record);
    window.WatchPort(request);
  }
  return QApplication::exec();
}
