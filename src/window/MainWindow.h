// The Slotwatch window: a recording or a watched port, its codes, timeline, calls, events and
// statistics, all driven by one time cursor. What it shows comes from its controller; the window
// wires the views to it.
#pragma once

#include "window/Controller.h"
#include "window/Navigation.h"

#include <QMainWindow>

#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QScrollArea;
class QTableView;
class QTableWidget;
class QTimer;
class TCallsModel;
class TCodesView;
class TEventsModel;
class TTimelineView;

class TMainWindow : public QMainWindow {
  Q_OBJECT

public:
  // variantPath: empty for the built-in Q.421 variant.
  TMainWindow(const Trace::TDecodeOptions& decode, const QString& variantPath);
  ~TMainWindow() override;

  void OpenRecording(const QString& path) { FController->OpenRecording(path); }
  void WatchPort(const TPortRequest& request) { FController->WatchPort(request); }
  TWindowController* Controller() const { return FController; }

  // For the tests and the reader: what is shown.
  TTimelineView* Timeline() const { return FTimeline; }
  TCodesView* Codes() const { return FCodes; }
  QTableView* CallsTable() const { return FCallsTable; }
  QTableView* EventsTable() const { return FEventsTable; }
  QTableWidget* StatisticsTable() const { return FStatistics; }
  std::shared_ptr<const History::THistory> Shown() const { return FController->History(); }
  QString Message() const;
  QString RecordingPath() const { return FController->Path(); }
  bool Loading() const { return FController->Loading(); }

  // What is in view, written off the GUI thread as File > Export does; Exported tells the end.
  void ExportCallsTo(const QString& path);
  void ExportEventsTo(const QString& path);
  void ExportTimelineTo(const QString& path);

  // Whether a port is being watched (until its recording is closed).
  bool Watching() const { return FController->Watching(); }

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
  void Show(bool first);
  void CursorMoved(std::int64_t atUs);
  // The link indicator's text and colours.
  void SetLinkIndicator(const QString& text, const QString& style);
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
  void ExportCalls();
  void ExportEvents();
  void ExportTimeline();
  QString AskExport(const QString& title, const QString& filter, const QString& suffix);
  QWidget* BuildLegend();
  // Scrolls the timeline to timeslot's row, now or once the drawing under way is there.
  void RevealRow(unsigned timeslot);
  void GoTo(Navigation::TMarkKind kind, bool forward);
  void AskChannel();
  void AskTime();
  void ShowKeys();
  void ShowAbout();
  // Where file dialogs start: the folder last used, else the recordings' folder.
  QString StartFolder() const;
  void UpdateTitle();

  TWindowController* FController = nullptr;
  std::shared_ptr<const History::THistory> FHistory; // the one the views show

  TTimelineView* FTimeline = nullptr;
  QScrollArea* FScroll = nullptr;
  std::optional<unsigned> FPendingRow;
  int FCallsTop = -1; // the calls' row at the top of their table, while rows are inserted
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
