// What the window works on, without widgets: the recording opened (read off the GUI thread and
// read on while it grows), the port watched (on a thread of its own, recording as it goes) and
// the exports. It owns the history shown and tells the views by signals; the main window only
// wires the views to it.
#pragma once

#include "history/History.h"
#include "history/Watch.h"
#include "timeline/Timeline.h"
#include "trace/Decode.h"

#include <QDateTime>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QTimer;

// What the window watches: a port that it polls itself, on a thread of its own, recording as it
// goes.
struct TPortRequest {
  std::optional<unsigned> Port; // the build's COM1 or COM2
  QString Device;               // or a device path
  QString Record;               // empty: a new dated file in the recordings' folder
};

// The device behind the build's COM1 or COM2.
QString PortDevice(unsigned port);
// Where the window's recordings go unless told otherwise.
QString RecordingsFolder();

class TWindowController : public QObject {
  Q_OBJECT

public:
  // variantPath: empty for the built-in Q.421 variant.
  TWindowController(const Trace::TDecodeOptions& decode, const QString& variantPath,
                    QObject* parent = nullptr);
  ~TWindowController() override;

  void OpenRecording(const QString& path);
  void WatchPort(const TPortRequest& request);
  // The watch ends, and its end is told by WatchEnded.
  void StopWatching();
  // Ends the watch and the reading before the window goes: the recording is closed on return.
  void Close();
  // Decodes again what is open, after another variant or persistence.
  void SetVariant(const Analysis::TVariant& variant, const QString& path);
  void SetPersistUs(std::int64_t persistUs);

  // Writes the calls or events at these rows of the history shown, with a start in [fromUs,
  // toUs), or the timeline of that range, off the GUI thread; Exported tells the end.
  void ExportCalls(const QString& path, std::vector<std::size_t> rows, std::int64_t fromUs,
                   std::int64_t toUs);
  void ExportEvents(const QString& path, std::vector<std::size_t> rows, std::int64_t fromUs,
                    std::int64_t toUs);
  void ExportTimeline(const QString& path, std::int64_t fromUs, std::int64_t toUs,
                      const Timeline::TOptions& options);

  std::shared_ptr<const History::THistory> History() const { return FHistory; }
  const Trace::TDecodeOptions& Decode() const { return FDecode; }
  QString Path() const { return FPath; }
  // The port watched, or was last watched for the recording open; empty for a file opened.
  QString PortName() const { return FPortName; }
  bool Loading() const { return FLoading; }
  bool Watching() const { return FWatching != nullptr; }
  // Whether a writer (the window's watch or another program) still adds to the recording.
  bool Growing() const { return FGrowing; }
  // Whether the history shown is the one shown before, read on: what it held is unchanged and
  // only added to.
  bool Grown() const { return FGrown; }
  // What the status bar says of the source.
  QString Status() const { return FStatus; }

signals:
  // The history shown is another one (none: nothing is shown); first: the first of its source.
  void HistoryChanged(bool first);
  // A message for the user; empty: none is due any more.
  void Message(const QString& text, bool error);
  void StatusChanged(const QString& status);
  // What is open changed (a file, a port): the title follows.
  void SourceChanged();
  // A growing source was opened: its newest part is what matters.
  void FollowNewest();
  // A recording worth finding again under File > Recent.
  void Recent(const QString& path);
  void WatchingChanged(bool watching);
  // A load has ended: shown, or refused with a message.
  void Loaded();
  // The watch of a port has ended and its recording is closed.
  void WatchEnded();
  // An export has been written, or has failed with a message.
  void Exported();

private:
  struct TWatching;
  void StartLoad();
  void Show(std::shared_ptr<History::THistory> history, bool grown);
  void LoadFailed(const QString& message);
  void UpdateStatus();
  void SetStatus(const QString& status);
  void CheckGrowth();
  void RetireWatch();
  void RememberFile();
  void Watched(quint64 id, const History::TWatchEnd& end,
               std::shared_ptr<History::THistory> history);
  void Export(const QString& path, std::function<void(const QString& path)> write);
  void JoinLoader();
  void Reload();

  Trace::TDecodeOptions FDecode;
  QString FVariantPath;
  QString FPath;
  std::shared_ptr<const History::THistory> FHistory;
  QString FStatus;
  bool FGrown = false;

  // Loading runs off the GUI thread; a newer load makes an older result stale. A recording that
  // grows is read on by the follower from where its last reading ended.
  std::shared_ptr<History::TFollower> FFollower;
  std::thread FLoader;
  std::shared_ptr<std::atomic<bool>> FStop;
  quint64 FGeneration = 0;
  bool FLoading = false;
  bool FReloadWanted = false;
  QTimer* FGrowthTimer = nullptr;
  qint64 FSeenSize = -1;
  QDateTime FSeenModified;
  bool FGrowing = false;
  std::chrono::steady_clock::time_point FNextReload;

  // The port watched, and those stopped whose recordings are still being closed.
  std::unique_ptr<TWatching> FWatching;
  std::vector<std::unique_ptr<TWatching>> FRetiring;
  quint64 FWatchId = 0;
  QString FPortName;

  // Exports are written here, off the GUI thread; the controller waits for them when it goes.
  QThreadPool FExports;
};
