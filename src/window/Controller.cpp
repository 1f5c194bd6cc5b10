#include "window/Controller.h"

#include "window/Tables.h"

#include "history/Views.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <stdexcept>

namespace {

// A followed recording is read again after at least this many times its last reading took.
constexpr int kReloadRatio = 60;
// A watched line is shown again at most this often, as a followed recording is: each showing
// hands a copy of the history to the GUI thread and repaints what changed (codes, tables,
// labels), which twice a second cost a tenth of the window's share more.
constexpr std::chrono::milliseconds kLivePeriod{1000};

QString Text(const std::string& text)
{
  return QString::fromStdString(text);
}

// Writes text to path whole or not at all; throws std::runtime_error with the reason.
void SaveText(const QString& path, const std::string& text)
{
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), static_cast<qint64>(text.size())) !=
          static_cast<qint64>(text.size()) ||
      !file.commit())
    throw std::runtime_error(file.errorString().toStdString());
}

} // namespace

QString PortDevice(unsigned port)
{
  return QString::fromUtf8(port == 1 ? SLOTWATCH_COM1_DEVICE : SLOTWATCH_COM2_DEVICE);
}

QString RecordingsFolder()
{
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/slotwatch");
}

// A watch and the history that its thread builds; the thread alone touches the builder.
struct TWindowController::TWatching {
  quint64 Id = 0;
  History::TBuilder Builder;
  std::unique_ptr<History::TLineWatch> Watch;
};

TWindowController::TWindowController(const Trace::TDecodeOptions& decode,
                                     const QString& variantPath, QObject* parent)
    : QObject(parent), FDecode(decode), FVariantPath(variantPath)
{
  FGrowthTimer = new QTimer(this);
  FGrowthTimer->setInterval(1000);
  connect(FGrowthTimer, &QTimer::timeout, this, &TWindowController::CheckGrowth);
}

TWindowController::~TWindowController()
{
  Close();
  FExports.waitForDone();
}

void TWindowController::Close()
{
  // The recordings close before the window goes; their threads post to it no more.
  RetireWatch();
  FRetiring.clear();
  JoinLoader();
}

void TWindowController::JoinLoader()
{
  if (FStop)
    FStop->store(true);
  if (FLoader.joinable())
    FLoader.join();
}

void TWindowController::SetStatus(const QString& status)
{
  FStatus = status;
  emit StatusChanged(status);
}

void TWindowController::OpenRecording(const QString& path)
{
  RetireWatch();
  FPortName.clear();
  FPath = QFileInfo(path).absoluteFilePath();
  FHistory.reset();
  FFollower.reset();
  FGrowing = false;
  emit Message(QString(), false);
  FSeenSize = -1;
  emit Recent(FPath);
  emit SourceChanged();
  StartLoad();
}

void TWindowController::SetVariant(const Analysis::TVariant& variant, const QString& path)
{
  FDecode.Variant = variant;
  FDecode.FollowRecorded.Variant = false;
  FVariantPath = path;
  Reload();
}

void TWindowController::SetPersistUs(std::int64_t persistUs)
{
  FDecode.PersistUs = persistUs;
  FDecode.FollowRecorded.Persist = false;
  Reload();
}

void TWindowController::Reload()
{
  FFollower.reset();
  StartLoad();
}

void TWindowController::StartLoad()
{
  if (FPath.isEmpty() || FWatching)
    return;
  if (FLoading) {
    FReloadWanted = true;
    return;
  }
  JoinLoader();
  FLoading = true;
  FReloadWanted = false;
  RememberFile();
  // A recording read to its end is read again whole when it changes (a new session added to it).
  const bool first = !FFollower;
  if (first) {
    FFollower = std::make_shared<History::TFollower>(FPath.toStdString(), FDecode);
    SetStatus(tr("Читаю %1…").arg(FPath));
  }
  const bool opening = !FHistory;
  const quint64 generation = ++FGeneration;
  FStop = std::make_shared<std::atomic<bool>>(false);
  // The reading owns what it uses; the controller's follower is not touched until it has ended.
  FLoader =
      std::thread([this, generation, first, opening, follower = FFollower, stop = FStop]() mutable {
        History::TFollower::TRead read;
        QString error;
        bool replaced = false;
        const auto start = std::chrono::steady_clock::now();
        try {
          read = follower->ReadOn(stop.get());
        } catch (const History::TFollower::EReplaced&) {
          replaced = true;
        } catch (const std::exception& failure) {
          error = QString::fromStdString(failure.what());
        }
        const auto took = std::chrono::steady_clock::now() - start;
        // A follower that the controller lets go is freed before what it read is shown.
        follower.reset();
        if (stop->load())
          return;
        QMetaObject::invokeMethod(
            this,
            [this, generation, first, opening, read = std::move(read), error, replaced, took] {
              if (generation != FGeneration)
                return;
              FLoading = false;
              // A growing recording is read on from where the last reading ended; the copy of what
              // is shown grows with it, so a long one is shown less often rather than costing more.
              // The first reading, of the whole file, says nothing of what reading on costs.
              std::chrono::steady_clock::duration wait = std::chrono::seconds(1);
              if (!first)
                wait = std::max(wait, took * kReloadRatio);
              FNextReload = std::chrono::steady_clock::now() + wait;
              if (replaced || !error.isEmpty())
                FFollower.reset(); // read whole again next time
              if (replaced) {
                FReloadWanted = true;
              } else if (!error.isEmpty()) {
                LoadFailed(error);
              } else {
                FGrowing = read.Growing;
                // The writer's end folds its log back into the file: nothing new to read for it.
                // A follower done holds the engine's state and the texts seen, no longer needed.
                if (FFollower->Done()) {
                  RememberFile();
                  FFollower.reset();
                }
                // A recording still being written opens on its newest part, as a live capture does.
                if (opening && FGrowing && read.History)
                  emit FollowNewest();
                if (read.History)
                  Show(read.History, !first);
                else if (FHistory)
                  UpdateStatus();
              }
              emit Loaded();
              if (FReloadWanted)
                StartLoad();
            },
            Qt::QueuedConnection);
      });
  if (!FGrowthTimer->isActive())
    FGrowthTimer->start();
}

void TWindowController::Show(std::shared_ptr<History::THistory> history, bool grown)
{
  const bool first = !FHistory;
  FGrown = grown && !first;
  FHistory = std::move(history);
  emit HistoryChanged(first);
  UpdateStatus();
}

void TWindowController::UpdateStatus()
{
  QString source = FPortName.isEmpty() ? FPath : tr("%1, запись в %2").arg(FPortName, FPath);
  source +=
      tr(" — %1 вызовов, %2 событий").arg(FHistory->Calls.size()).arg(FHistory->Events.size());
  if (FGrowing)
    source += tr(", запись растёт");
  SetStatus(source);
}

void TWindowController::LoadFailed(const QString& message)
{
  // A followed recording that cannot be read right now (its writer is between commits) keeps
  // what was shown; anything else says why nothing is.
  if (FHistory && FGrowing)
    return;
  FHistory.reset();
  FGrowthTimer->stop();
  emit HistoryChanged(true);
  emit Message(message, true);
  SetStatus(tr("Не открыто: %1").arg(FPath));
}

void TWindowController::CheckGrowth()
{
  if (FPath.isEmpty() || FWatching || std::chrono::steady_clock::now() < FNextReload)
    return;
  const qint64 size = FSeenSize;
  const QDateTime modified = FSeenModified;
  RememberFile();
  if (FSeenSize < 0 || (size == FSeenSize && modified == FSeenModified))
    return;
  StartLoad();
}

void TWindowController::WatchPort(const TPortRequest& request)
{
  RetireWatch();
  JoinLoader();
  FLoading = false;
  ++FGeneration; // a reading still under way shows nothing now
  FFollower.reset();
  QString path = request.Record;
  if (path.isEmpty()) {
    const QString folder = RecordingsFolder();
    if (!QDir().mkpath(folder)) {
      emit Message(tr("Не удалось создать папку %1").arg(folder), true);
      return;
    }
    const QString name = request.Port ? QStringLiteral("com%1").arg(*request.Port)
                                      : QFileInfo(request.Device).fileName();
    path = folder + QStringLiteral("/") +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HHmmss")) +
           QStringLiteral("-") + name + QStringLiteral(".rec");
  }
  FPortName = request.Port ? QStringLiteral("COM%1").arg(*request.Port) : request.Device;
  FPath = QFileInfo(path).absoluteFilePath();
  FHistory.reset();
  emit HistoryChanged(true);
  FGrowing = true;
  FSeenSize = -1;

  History::TWatchRequest watch;
  watch.Device =
      request.Port ? PortDevice(*request.Port).toStdString() : request.Device.toStdString();
  watch.PortName = FPortName.toStdString();
  watch.Port = request.Port;
  watch.Record = FPath.toStdString();
  auto watching = std::make_unique<TWatching>();
  watching->Id = ++FWatchId;
  History::TBuilder& builder = watching->Builder;
  const quint64 id = watching->Id;
  History::TLineWatch::THooks hooks;
  hooks.Observe = [&builder](Trace::TEngine& engine) { builder.Observe(engine); };
  // What is shown is a copy of the history, made at most as often as keeps its cost to a small
  // share of a core: a long watch is shown less often rather than costing more.
  hooks.Tick = [this, &builder, id,
                next = History::TLineWatch::TClock::time_point()](auto now) mutable {
    if (now < next)
      return;
    const auto start = History::TLineWatch::TClock::now();
    std::shared_ptr<History::THistory> history = builder.Snapshot();
    const auto took = History::TLineWatch::TClock::now() - start;
    next = now + std::max<History::TLineWatch::TClock::duration>(kLivePeriod, took * kReloadRatio);
    QMetaObject::invokeMethod(
        this,
        [this, id, history = std::move(history)] {
          if (FWatching && FWatching->Id == id)
            Show(history, true);
        },
        Qt::QueuedConnection);
  };
  hooks.Ended = [this, &builder, id](const History::TWatchEnd& end) {
    std::shared_ptr<History::THistory> history = builder.Take();
    QMetaObject::invokeMethod(
        this, [this, id, end, history = std::move(history)] { Watched(id, end, history); },
        Qt::QueuedConnection);
  };
  try {
    watching->Watch = std::make_unique<History::TLineWatch>(watch, FDecode, std::move(hooks));
  } catch (const std::exception& error) {
    // No thread to watch with (the system's limits): nothing was opened.
    emit Message(tr("%1: опрос прекращён. %2").arg(FPortName, Text(error.what())), true);
    SetStatus(tr("%1: опрос прекращён, ничего не записано").arg(FPortName));
    return;
  }
  FWatching = std::move(watching);
  emit SourceChanged();
  emit WatchingChanged(true);
  emit FollowNewest();
  emit Message(tr("%1: опрос блока, запись в %2").arg(FPortName, FPath), false);
  SetStatus(tr("%1: запись в %2").arg(FPortName, FPath));
}

void TWindowController::Watched(quint64 id, const History::TWatchEnd& end,
                                std::shared_ptr<History::THistory> history)
{
  // The thread has nothing left to do but return.
  const auto retired = std::find_if(FRetiring.begin(), FRetiring.end(),
                                    [id](const auto& watching) { return watching->Id == id; });
  if (retired != FRetiring.end()) {
    FRetiring.erase(retired);
    return;
  }
  if (!FWatching || FWatching->Id != id)
    return;
  FWatching.reset();
  emit WatchingChanged(false);
  FGrowing = false;
  RememberFile(); // shown whole from the watch: not read again
  const bool shown = end.Recorded && history->HasSession;
  if (shown) {
    emit Recent(FPath);
    Show(history, true);
  }
  // After the history, which clears what was said while it was being watched.
  if (end.Failed)
    emit Message(tr("%1: опрос прекращён. %2").arg(FPortName, PortMessageText(Text(end.Message))),
                 true);
  else
    emit Message(tr("%1: запись закончена, %2").arg(FPortName, FPath) +
                     (end.Message.empty() ? QString() : QStringLiteral(". ") + Text(end.Message)),
                 false);
  // A file that was never made is not spoken of as a recording.
  if (!end.Recorded || !QFileInfo::exists(FPath))
    SetStatus(tr("%1: опрос прекращён, ничего не записано").arg(FPortName));
  else if (!shown)
    SetStatus(tr("%1: записано в %2").arg(FPortName, FPath));
  emit WatchEnded();
}

void TWindowController::StopWatching()
{
  if (!FWatching)
    return;
  // The thread ends the session and closes the recording; its end is told by Watched.
  FWatching->Watch->Stop();
  emit WatchingChanged(false);
}

void TWindowController::RetireWatch()
{
  StopWatching();
  if (FWatching)
    FRetiring.push_back(std::move(FWatching));
}

void TWindowController::RememberFile()
{
  const QFileInfo info(FPath);
  const QFileInfo wal(FPath + QStringLiteral("-wal"));
  FSeenSize = info.exists() ? info.size() + (wal.exists() ? wal.size() : 0) : -1;
  FSeenModified = std::max(info.lastModified(), wal.exists() ? wal.lastModified() : QDateTime());
}

void TWindowController::Export(const QString& path, std::function<void(const QString& path)> write)
{
  FExports.start([this, path, write = std::move(write)] {
    QString error;
    try {
      write(path);
    } catch (const std::exception& failure) {
      error = Text(failure.what());
    }
    QMetaObject::invokeMethod(
        this,
        [this, path, error] {
          if (!error.isEmpty())
            emit Message(tr("Не удалось записать %1: %2").arg(path, error), true);
          else
            SetStatus(tr("Записано: %1").arg(path));
          emit Exported();
        },
        Qt::QueuedConnection);
  });
}

void TWindowController::ExportCalls(const QString& path, std::vector<std::size_t> rows,
                                    std::int64_t fromUs, std::int64_t toUs)
{
  if (!FHistory)
    return;
  Export(path, [history = FHistory, rows = std::move(rows), fromUs, toUs](const QString& path) {
    std::vector<std::size_t> shown;
    for (const std::size_t row : rows) {
      const std::int64_t begin = history->Calls[row].BeginUs();
      if (begin >= fromUs && begin < toUs)
        shown.push_back(row);
    }
    SaveText(path, History::CallsCsv(*history, shown));
  });
}

void TWindowController::ExportEvents(const QString& path, std::vector<std::size_t> rows,
                                     std::int64_t fromUs, std::int64_t toUs)
{
  if (!FHistory)
    return;
  Export(path, [history = FHistory, rows = std::move(rows), fromUs, toUs](const QString& path) {
    std::vector<std::size_t> shown;
    for (const std::size_t row : rows) {
      const std::int64_t at = history->Events[row].AtUs;
      if (at >= fromUs && at < toUs)
        shown.push_back(row);
    }
    SaveText(path, History::EventsCsv(*history, shown));
  });
}

void TWindowController::ExportTimeline(const QString& path, std::int64_t fromUs, std::int64_t toUs,
                                       const Timeline::TOptions& options)
{
  if (!FHistory || FHistory->Timeline.Rows.empty())
    return;
  Export(path, [history = FHistory, fromUs, toUs, options](const QString& path) {
    Timeline::Save(path.toStdString(), History::Slice(history->Timeline, fromUs, toUs), options);
  });
}
