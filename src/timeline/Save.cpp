#include "timeline/Timeline.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>

#include <memory>

namespace Timeline {

namespace {

// Text needs Qt's font database, which needs a QGuiApplication. A program without one (the
// trace has no window) gets an offscreen one for the time of the call, so no display is needed.
class TGuiScope {
public:
  TGuiScope()
  {
    if (QCoreApplication::instance()) {
      if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw ETimelineError("the timeline needs a QGuiApplication, not a QCoreApplication");
      return;
    }
    // The command line's -platform wins over QT_QPA_PLATFORM, so a display named in the
    // environment, or none, makes no difference. What the platform says about its setting up
    // (no XDG_RUNTIME_DIR for a program run from cron or by root) is of no use to the user.
    const QtMessageHandler previous = qInstallMessageHandler(IgnoreWarnings);
    FApplication = std::make_unique<QGuiApplication>(FArgc, FArgv);
    qInstallMessageHandler(previous);
  }

private:
  static void IgnoreWarnings(QtMsgType type, const QMessageLogContext& context,
                             const QString& message)
  {
    if (type == QtCriticalMsg || type == QtFatalMsg)
      qt_message_output(type, context, message);
  }

  char FName[18] = "slotwatch-picture";
  char FPlatformOption[10] = "-platform";
  char FPlatform[10] = "offscreen";
  char* FArgv[4] = {FName, FPlatformOption, FPlatform, nullptr};
  int FArgc = 3;
  std::unique_ptr<QGuiApplication> FApplication;
};

std::string Quoted(const std::filesystem::path& path)
{
  return "'" + path.string() + "'";
}

void Write(const std::filesystem::path& path, const QByteArray& bytes)
{
  QSaveFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    throw ETimelineError("cannot write the timeline to " + Quoted(path) + ": " +
                         file.errorString().toStdString());
}

} // namespace

void SaveSvg(const std::filesystem::path& path, const TModel& model, const TOptions& options)
{
  TGuiScope gui;
  const TLayout layout(model, options);
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  {
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(layout.Size());
    generator.setViewBox(QRect(QPoint(0, 0), layout.Size()));
    // One pixel of the layout is one unit of the SVG, and font pixel sizes stay as they are.
    generator.setResolution(96);
    generator.setTitle(QString::fromStdString(options.Title));
    QPainter painter(&generator);
    Draw(painter, model, options);
  }
  Write(path, buffer.data());
}

void SavePng(const std::filesystem::path& path, const TModel& model, const TOptions& options)
{
  TGuiScope gui;
  const TLayout layout(model, options);
  QImage image(layout.Size(), QImage::Format_RGB32);
  if (image.isNull())
    throw ETimelineError(
        "the timeline is too big for an image: " + std::to_string(layout.Size().width()) + " x " +
        std::to_string(layout.Size().height()) + " pixels");
  {
    QPainter painter(&image);
    Draw(painter, model, options);
  }
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG"))
    throw ETimelineError("cannot encode the timeline as PNG for " + Quoted(path));
  Write(path, buffer.data());
}

TFileKind CheckFileName(const std::filesystem::path& path)
{
  std::string extension = path.extension().string();
  for (char& c : extension)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".svg")
    return TFileKind::Svg;
  if (extension == ".png")
    return TFileKind::Png;
  throw ETimelineError("cannot write the timeline to " + Quoted(path) +
                       ": the name must end in .svg or .png");
}

void Save(const std::filesystem::path& path, const TModel& model, const TOptions& options)
{
  if (CheckFileName(path) == TFileKind::Svg)
    SaveSvg(path, model, options);
  else
    SavePng(path, model, options);
}

} // namespace Timeline
