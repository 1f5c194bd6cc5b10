// The Slotwatch window: a recording or a watched port, its codes, timeline, calls, events and
// statistics, all driven by one time cursor.
#pragma once

#include "history/History.h"
#include "history/Watch.h"
#include "trace/Decode.h"

#include <QDateTime>
#include <QMainWindow>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QTableView;
class QTableWidget;
class QTimer;
class TCallsModel;
class TCodesView;
class TEventsModel;
class TTimelineView;

// What the window watches: a port that it polls itself, on a thread of its own, recording as it
// goes.
struct TPortRequest {
  std::optional<unsigned> Port; // the build's COM1 or COM2
  QString Device;               // or a device path
  QString Record;               // empty: a new dated file in the user's data folder
};

class TMainWindow : public QMainWindow {
  Q_OBJECT

public:
  // variantPath: empty for the built-in Q.421 variant.
  TMainWindow(const Trace::TDecodeOptions& decode, const QString& variantPath);
  ~TMainWindow() override;

  void OpenRecording(const QString& path);
  void WatchPort(const TPortRequest& request);

  // For the tests and the reader: what is shown.
  TTimelineView* Timeline() const { return FTimeline; }
  TCodesView* Codes() const { return FCodes; }
  QTableView* CallsTable() const { return FCallsTable; }
  QTableView* EventsTable() const { return FEventsTable; }
  QTableWidget* StatisticsTable() const { return FStatistics; }
  std::shared_ptr<const History::THistory> Shown() const { return FHistory; }
  QString Message() const;
  QString RecordingPath() const { return FPath; }
  bool Loading() const { return FLoading; }

  // What is in view, written off the GUI thread as File > Export does; Exported tells the end.
  void ExportCallsTo(const QString& path);
  void ExportEventsTo(const QString& path);
  void ExportTimelineTo(const QString& path);

  // Whether a port is being watched (until its recording is closed).
  bool Watching() const { return FWatching != nullptr; }

signals:
  // A load has ended: shown, or refused with a message.
  void Loaded();
  // The watch of a port has ended and its recording is closed.
  void WatchEnded();
  // An export has been written, or has failed with a message.
  void Exported();

protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  void BuildMenus();
  QWidget* BuildCallsTab();
  QWidget* BuildEventsTab();
  void StartLoad();
  void Show(std::shared_ptr<History::THistory> history);
  void LoadFailed(const QString& message);
  void UpdateGrowth();
  void CheckGrowth();
  void CursorMoved(std::int64_t atUs);
  void UpdateStatistics();
  void ApplyCallFilter();
  void ApplyEventFilter();
  void CallSelected();
  void ShowMessage(const QString& text, bool error);
  void AddRecent(const QString& path);
  void FillRecent();
  void ChooseVariant();
  void ChoosePersistence();
  void AskForPort();
  // Stop: the watch ends, and its end is shown; Retire: as Stop, for a watch replaced by
  // something else, whose end shows nothing.
  void StopWatching();
  void RetireWatch();
  void RememberFile();
  struct TWatching;
  void Watched(quint64 id, const History::TWatchEnd& end,
               std::shared_ptr<History::THistory> history);
  void ExportCalls();
  void ExportEvents();
  void ExportTimeline();
  QString AskExport(const QString& title, const QString& filter);
  // Builds and writes path off the GUI thread; the outcome comes as a message and Exported.
  void Export(const QString& path, std::function<void(const QString& path)> write);
  void UpdateTitle();
  void JoinLoader();

  Trace::TDecodeOptions FDecode;
  QString FVariantPath;
  QString FPath;
  std::shared_ptr<const History::THistory> FHistory;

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

  // Exports are written here, off the GUI thread; the window waits for them when it goes.
  QThreadPool FExports;

  TTimelineView* FTimeline = nullptr;
  TCodesView* FCodes = nullptr;
  QLabel* FCursorLabel = nullptr;
  QLabel* FLinkLabel = nullptr;
  QLabel* FMessage = nullptr;
  QLabel* FSourceLabel = nullptr;
  TCallsModel* FCallsModel = nullptr;
  QTableView* FCallsTable = nullptr;
  QComboBox* FCallChannel = nullptr;
  QComboBox* FCallDirection = nullptr;
  QComboBox* FCallOutcome = nullptr;
  QCheckBox* FCallAnomalies = nullptr;
  TEventsModel* FEventsModel = nullptr;
  QTableView* FEventsTable = nullptr;
  QComboBox* FEventChannel = nullptr;
  QComboBox* FEventDirection = nullptr;
  QComboBox* FEventKinds = nullptr;
  QTableWidget* FStatistics = nullptr;
  QTimer* FStatisticsTimer = nullptr;
  bool FStatisticsStale = false; // not counted again while hidden
  QMenu* FRecentMenu = nullptr;
  QAction* FFollow = nullptr;
  QAction* FHex = nullptr;
  QAction* FExchange = nullptr;
  QAction* FStopPort = nullptr;
};
