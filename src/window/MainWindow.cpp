#include "window/MainWindow.h"

#include "history/Views.h"
#include "recording/Recording.h"
#include "trace/Output.h"
#include "window/CodesView.h"
#include "window/Tables.h"
#include "window/TimelineView.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QRadioButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <csignal>

namespace {

constexpr int kRecentFiles = 8;
// A followed recording is read again after at least this many times its last reading took.
constexpr int kReloadRatio = 60;
// A watched line is shown again at most this often: each showing repaints the whole window,
// which costs far more than the polling (about 1.5 % of a core a showing a second).
constexpr std::chrono::milliseconds kLivePeriod{500};

QString Text(const std::string& text)
{
  return QString::fromStdString(text);
}

// The channel filter's entries: all, then each speech timeslot.
void FillChannels(QComboBox* box)
{
  box->addItem(QCoreApplication::translate("TMainWindow", "все каналы"));
  for (unsigned timeslot = 1; timeslot < 32; ++timeslot)
    if (IsSpeechTimeslot(timeslot))
      box->addItem(ChannelText(timeslot), timeslot);
}

std::optional<unsigned> ChosenTimeslot(const QComboBox* box)
{
  const QVariant data = box->currentData();
  if (!data.isValid())
    return std::nullopt;
  return data.toUInt();
}

QString MeanMax(const Analysis::TDelayStats& stats)
{
  if (!stats.Count)
    return QStringLiteral("–");
  return Text(Analysis::FormatDelay(*stats.MeanUs(), Trace::kPollCycleUs) + " / " +
              Analysis::FormatDelay(stats.MaxUs, Trace::kPollCycleUs));
}

} // namespace

// A watch and the history that its thread builds; the thread alone touches the builder.
struct TMainWindow::TWatching {
  quint64 Id = 0;
  History::TBuilder Builder;
  std::unique_ptr<History::TLineWatch> Watch;
};

TMainWindow::TMainWindow(const Trace::TDecodeOptions& decode, const QString& variantPath)
    : FDecode(decode), FVariantPath(variantPath)
{
  setAcceptDrops(true);
  FTimeline = new TTimelineView;
  FCodes = new TCodesView;
  FCursorLabel = new QLabel;
  FCursorLabel->setObjectName(QStringLiteral("cursor"));
  FLinkLabel = new QLabel;
  FLinkLabel->setObjectName(QStringLiteral("link"));
  FLinkLabel->setAlignment(Qt::AlignCenter);
  FLinkLabel->setMinimumWidth(180);
  FMessage = new QLabel;
  FMessage->setObjectName(QStringLiteral("message"));
  FMessage->setWordWrap(true);
  FMessage->setVisible(false);
  FSourceLabel = new QLabel;

  auto* side = new QVBoxLayout;
  side->addWidget(FLinkLabel);
  auto* cursorTitle = new QLabel(tr("Курсор:"));
  side->addWidget(cursorTitle);
  side->addWidget(FCursorLabel);
  auto* hint = new QLabel(tr("Колесо, +/−: масштаб; перетаскивание, ←/→: сдвиг; щелчок: курсор; "
                             "0: вся запись"));
  hint->setWordWrap(true);
  hint->setMaximumWidth(260);
  side->addWidget(hint);
  side->addStretch();
  auto* top = new QHBoxLayout;
  top->addWidget(FCodes);
  top->addLayout(side);
  top->addStretch();
  auto* topWidget = new QWidget;
  auto* topColumn = new QVBoxLayout(topWidget);
  topColumn->addWidget(FMessage);
  topColumn->addLayout(top);

  auto* scroll = new QScrollArea;
  scroll->setWidget(FTimeline);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  auto* tabs = new QTabWidget;
  tabs->addTab(BuildCallsTab(), tr("Вызовы"));
  tabs->addTab(BuildEventsTab(), tr("События"));
  FStatistics = new QTableWidget;
  FStatistics->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FStatistics->verticalHeader()->setVisible(false);
  tabs->addTab(FStatistics, tr("Статистика"));
  // The statistics are counted when they can be seen: a watched line is shown twice a second.
  connect(tabs, &QTabWidget::currentChanged, this, [this] {
    if (FStatisticsStale)
      UpdateStatistics();
  });

  auto* splitter = new QSplitter(Qt::Vertical);
  splitter->setObjectName(QStringLiteral("splitter"));
  splitter->addWidget(topWidget);
  splitter->addWidget(scroll);
  splitter->addWidget(tabs);
  splitter->setStretchFactor(1, 3);
  splitter->setStretchFactor(2, 2);
  splitter->setSizes({230, 420, 300});
  setCentralWidget(splitter);
  statusBar()->addWidget(FSourceLabel, 1);

  FStatisticsTimer = new QTimer(this);
  FStatisticsTimer->setSingleShot(true);
  FStatisticsTimer->setInterval(150);
  connect(FStatisticsTimer, &QTimer::timeout, this, &TMainWindow::UpdateStatistics);
  FGrowthTimer = new QTimer(this);
  FGrowthTimer->setInterval(1000);
  connect(FGrowthTimer, &QTimer::timeout, this, &TMainWindow::CheckGrowth);

  connect(FTimeline, &TTimelineView::CursorMoved, this, &TMainWindow::CursorMoved);
  connect(FTimeline, &TTimelineView::RangeChanged, this, [this] { FStatisticsTimer->start(); });

  BuildMenus();
  QSettings settings;
  restoreGeometry(settings.value(QStringLiteral("window/geometry")).toByteArray());
  splitter->restoreState(settings.value(QStringLiteral("window/splitter")).toByteArray());
  FHex->setChecked(settings.value(QStringLiteral("view/hex"), false).toBool());
  FExchange->setChecked(settings.value(QStringLiteral("view/exchangeNumbering"), false).toBool());
  if (!settings.contains(QStringLiteral("window/geometry")))
    resize(1280, 900);
  UpdateTitle();
  CursorMoved(0);
}

TMainWindow::~TMainWindow()
{
  RetireWatch();
  // The recordings close before the window goes; their threads post to it no more.
  FWatching.reset();
  FRetiring.clear();
  FExports.waitForDone();
  JoinLoader();
}

void TMainWindow::JoinLoader()
{
  if (FStop)
    FStop->store(true);
  if (FLoader.joinable())
    FLoader.join();
}

void TMainWindow::BuildMenus()
{
  QMenu* file = menuBar()->addMenu(tr("&Файл"));
  QAction* open = file->addAction(tr("&Открыть запись…"), this, [this] {
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Открыть запись"), QString(),
                                     tr("Записи Slotwatch (*.rec *.slotwatch);;Все файлы (*)"));
    if (!path.isEmpty())
      OpenRecording(path);
  });
  open->setShortcut(QKeySequence::Open);
  FRecentMenu = file->addMenu(tr("Недавние"));
  FillRecent();
  file->addAction(tr("Следить за &портом…"), this, &TMainWindow::AskForPort);
  FStopPort = file->addAction(tr("Остановить запись с порта"), this, &TMainWindow::StopWatching);
  FStopPort->setEnabled(false);
  file->addSeparator();
  QMenu* exports = file->addMenu(tr("&Экспорт видимого"));
  exports->addAction(tr("Вызовы в CSV…"), this, &TMainWindow::ExportCalls);
  exports->addAction(tr("События в CSV…"), this, &TMainWindow::ExportEvents);
  exports->addAction(tr("Временную диаграмму в PNG или SVG…"), this, &TMainWindow::ExportTimeline);
  file->addSeparator();
  QAction* quit = file->addAction(tr("В&ыход"), this, &QWidget::close);
  quit->setShortcut(QKeySequence::Quit);

  QMenu* view = menuBar()->addMenu(tr("&Вид"));
  FFollow = view->addAction(tr("Следовать за &новым"));
  FFollow->setCheckable(true);
  FFollow->setShortcut(QKeySequence(Qt::Key_F));
  connect(FFollow, &QAction::toggled, FTimeline, &TTimelineView::SetFollow);
  connect(FTimeline, &TTimelineView::FollowChanged, FFollow, &QAction::setChecked);
  view->addAction(tr("Вся запись"), FTimeline, &TTimelineView::ShowAll);
  view->addSeparator();
  FHex = view->addAction(tr("Коды в HEX (иначе BIN)"));
  FHex->setCheckable(true);
  connect(FHex, &QAction::toggled, FCodes, &TCodesView::SetHex);
  FExchange = view->addAction(tr("Нумерация каналов АТС (иначе ОРБИ-7)"));
  FExchange->setCheckable(true);
  connect(FExchange, &QAction::toggled, FCodes, &TCodesView::SetExchangeNumbering);

  QMenu* analysis = menuBar()->addMenu(tr("&Анализ"));
  analysis->addAction(tr("Вариант сигнализации…"), this, &TMainWindow::ChooseVariant);
  analysis->addAction(tr("Вариант Q.421 (встроенный)"), this, [this] {
    FDecode.Variant = Analysis::ItuVariant();
    FVariantPath.clear();
    StartLoad();
  });
  analysis->addAction(tr("Подавление дребезга…"), this, &TMainWindow::ChoosePersistence);
}

QWidget* TMainWindow::BuildCallsTab()
{
  auto* widget = new QWidget;
  auto* column = new QVBoxLayout(widget);
  auto* filters = new QHBoxLayout;
  FCallChannel = new QComboBox;
  FillChannels(FCallChannel);
  FCallDirection = new QComboBox;
  FCallDirection->addItem(tr("оба направления"));
  FCallDirection->addItem(DirectionText(Analysis::TCallDirection::Incoming),
                          static_cast<int>(Analysis::TCallDirection::Incoming));
  FCallDirection->addItem(DirectionText(Analysis::TCallDirection::Outgoing),
                          static_cast<int>(Analysis::TCallDirection::Outgoing));
  FCallOutcome = new QComboBox;
  FCallOutcome->addItem(tr("любой исход"));
  for (const Analysis::TOutcome outcome :
       {Analysis::TOutcome::Answered, Analysis::TOutcome::Unanswered, Analysis::TOutcome::Failed,
        Analysis::TOutcome::Blocked})
    FCallOutcome->addItem(OutcomeText(outcome), static_cast<int>(outcome));
  FCallAnomalies = new QCheckBox(tr("только с аномалиями"));
  for (QComboBox* box : {FCallChannel, FCallDirection, FCallOutcome}) {
    filters->addWidget(box);
    connect(box, &QComboBox::currentIndexChanged, this, &TMainWindow::ApplyCallFilter);
  }
  filters->addWidget(FCallAnomalies);
  connect(FCallAnomalies, &QCheckBox::toggled, this, &TMainWindow::ApplyCallFilter);
  filters->addStretch();
  column->addLayout(filters);

  FCallsModel = new TCallsModel(this);
  FCallsTable = new QTableView;
  FCallsTable->setObjectName(QStringLiteral("calls"));
  FCallsTable->setModel(FCallsModel);
  FCallsTable->setSortingEnabled(true);
  FCallsTable->sortByColumn(static_cast<int>(History::TCallColumn::Start), Qt::AscendingOrder);
  FCallsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  FCallsTable->setSelectionMode(QAbstractItemView::SingleSelection);
  FCallsTable->verticalHeader()->setVisible(false);
  FCallsTable->horizontalHeader()->setStretchLastSection(true);
  connect(FCallsTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          &TMainWindow::CallSelected);
  column->addWidget(FCallsTable);
  return widget;
}

QWidget* TMainWindow::BuildEventsTab()
{
  auto* widget = new QWidget;
  auto* column = new QVBoxLayout(widget);
  auto* filters = new QHBoxLayout;
  FEventChannel = new QComboBox;
  FillChannels(FEventChannel);
  FEventDirection = new QComboBox;
  FEventDirection->addItem(tr("оба направления"));
  FEventDirection->addItem(tr("приём"), static_cast<int>(TDirection::Receive));
  FEventDirection->addItem(tr("передача"), static_cast<int>(TDirection::Transmit));
  FEventKinds = new QComboBox;
  FEventKinds->addItem(tr("все события"), 0b11111);
  FEventKinds->addItem(tr("без смен кодов"), 0b11110);
  FEventKinds->addItem(tr("только состояния"), 0b00010);
  FEventKinds->addItem(tr("только аномалии"), 0b00100);
  FEventKinds->addItem(tr("только вызовы"), 0b01000);
  FEventKinds->addItem(tr("только связь с блоком"), 0b10000);
  for (QComboBox* box : {FEventChannel, FEventDirection, FEventKinds}) {
    filters->addWidget(box);
    connect(box, &QComboBox::currentIndexChanged, this, &TMainWindow::ApplyEventFilter);
  }
  filters->addStretch();
  column->addLayout(filters);
  FEventsModel = new TEventsModel(this);
  FEventsTable = new QTableView;
  FEventsTable->setObjectName(QStringLiteral("events"));
  FEventsTable->setModel(FEventsModel);
  FEventsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  FEventsTable->setSelectionMode(QAbstractItemView::SingleSelection);
  FEventsTable->verticalHeader()->setVisible(false);
  FEventsTable->horizontalHeader()->setStretchLastSection(true);
  connect(FEventsTable, &QTableView::activated, this, [this](const QModelIndex& index) {
    const std::size_t row = FEventsModel->Rows()[static_cast<std::size_t>(index.row())];
    FTimeline->SetFollow(false);
    FTimeline->SetCursor(FHistory->Events[row].AtUs);
  });
  column->addWidget(FEventsTable);
  return widget;
}

void TMainWindow::OpenRecording(const QString& path)
{
  RetireWatch();
  FPortName.clear();
  FPath = QFileInfo(path).absoluteFilePath();
  FHistory.reset();
  FFollower.reset();
  FGrowing = false;
  ShowMessage(QString(), false);
  FSeenSize = -1;
  AddRecent(FPath);
  UpdateTitle();
  StartLoad();
}

void TMainWindow::StartLoad()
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
    FSourceLabel->setText(tr("Читаю %1…").arg(FPath));
  }
  const quint64 generation = ++FGeneration;
  FStop = std::make_shared<std::atomic<bool>>(false);
  // The reading owns what it uses; the window's follower is not touched until it has ended.
  FLoader = std::thread([this, generation, first, follower = FFollower, stop = FStop]() mutable {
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
    // A follower that the window lets go is freed before what it read is shown.
    follower.reset();
    if (stop->load())
      return;
    QMetaObject::invokeMethod(
        this,
        [this, generation, first, read = std::move(read), error, replaced, took] {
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
            if (read.History)
              Show(read.History);
            else if (FHistory)
              UpdateGrowth();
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

void TMainWindow::Show(std::shared_ptr<History::THistory> history)
{
  const bool first = !FHistory;
  FHistory = history;
  if (!FWatching && !FMessage->property("error").toBool())
    ShowMessage(QString(), false);
  FTimeline->SetHistory(history);
  FCallsModel->SetHistory(history);
  FEventsModel->SetHistory(history);
  if (FFollow->isChecked())
    FTimeline->SetCursor(history->EndUs);
  else if (first)
    FTimeline->SetCursor(history->FirstKnownUs());
  else
    CursorMoved(FTimeline->CursorUs());
  UpdateStatistics();
  UpdateGrowth();
}

void TMainWindow::UpdateGrowth()
{
  QString source = FPortName.isEmpty() ? FPath : tr("%1, запись в %2").arg(FPortName, FPath);
  source +=
      tr(" — %1 вызовов, %2 событий").arg(FHistory->Calls.size()).arg(FHistory->Events.size());
  if (FGrowing)
    source += tr(", запись растёт");
  FSourceLabel->setText(source);
}

void TMainWindow::LoadFailed(const QString& message)
{
  // A followed recording that cannot be read right now (its writer is between commits) keeps
  // what was shown; anything else says why nothing is.
  if (FHistory && FGrowing)
    return;
  FHistory.reset();
  FTimeline->SetHistory(nullptr);
  FCallsModel->SetHistory(nullptr);
  FEventsModel->SetHistory(nullptr);
  FGrowthTimer->stop();
  ShowMessage(message, true);
  FSourceLabel->setText(tr("Не открыто: %1").arg(FPath));
}

void TMainWindow::CheckGrowth()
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

void TMainWindow::CursorMoved(std::int64_t atUs)
{
  if (!FHistory) {
    FCodes->SetCells({}, false);
    FCursorLabel->setText(QStringLiteral("–"));
    FLinkLabel->setText(tr("НЕТ ДАННЫХ"));
    FLinkLabel->setStyleSheet(QStringLiteral("background: #d0d0d0; padding: 4px;"));
    return;
  }
  TCodesView::TCells cells{};
  for (const TDirection direction : {TDirection::Receive, TDirection::Transmit})
    for (unsigned timeslot = 0; timeslot < 32; ++timeslot) {
      TCodesView::TCell& cell = cells[static_cast<std::size_t>(direction)][timeslot];
      cell.Code = FHistory->CodeAt(direction, timeslot, atUs);
      if (IsSpeechTimeslot(timeslot))
        cell.State = FHistory->StateAt(timeslot, atUs);
      if (const auto changed = FHistory->LastChange(direction, timeslot, atUs))
        cell.AgeUs = atUs - *changed;
    }
  const bool lost = FHistory->LinkLostAt(atUs);
  FCodes->SetCells(cells, lost);
  FCursorLabel->setText(Text(Trace::IsoTime(FHistory->FirstStartUnixUs + atUs)).left(23));
  FLinkLabel->setText(lost ? tr("НЕТ СОЕДИНЕНИЯ") : tr("ЕСТЬ СОЕДИНЕНИЕ"));
  FLinkLabel->setStyleSheet(lost ? QStringLiteral("background: #ff0000; padding: 4px;")
                                 : QStringLiteral("background: #00ff00; padding: 4px;"));
  // The events list follows the cursor.
  const int row = FEventsModel->RowAt(atUs);
  if (row >= 0) {
    const QModelIndex index = FEventsModel->index(row, 0);
    FEventsTable->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                               QItemSelectionModel::Rows);
    FEventsTable->scrollTo(index, QAbstractItemView::PositionAtCenter);
  }
}

void TMainWindow::UpdateStatistics()
{
  FStatisticsStale = !FStatistics->isVisibleTo(this);
  if (FStatisticsStale)
    return;
  FStatistics->clear();
  const QStringList headers = {tr("Канал (ТС)"),         tr("Вызовы"),
                               tr("Отвечено"),           tr("ASR, %"),
                               tr("Подтв. ср/макс, мс"), tr("Ответ ср/макс, мс"),
                               tr("Блокировка, с"),      tr("Аномалии"),
                               tr("Потери связи")};
  FStatistics->setColumnCount(static_cast<int>(headers.size()));
  FStatistics->setHorizontalHeaderLabels(headers);
  if (!FHistory) {
    FStatistics->setRowCount(0);
    return;
  }
  const History::TRangeStatistics stats =
      History::Statistics(*FHistory, FTimeline->FromUs(), FTimeline->ToUs());
  std::vector<std::pair<QString, const History::TStatistics*>> rows = {{tr("всего"), &stats.Total}};
  for (unsigned timeslot = 1; timeslot < 32; ++timeslot) {
    const History::TStatistics& channel = stats.Channels[timeslot];
    if (channel.Calls || channel.BlockedUs || channel.Anomalies)
      rows.emplace_back(ChannelText(timeslot), &channel);
  }
  FStatistics->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const History::TStatistics& s = *rows[static_cast<std::size_t>(r)].second;
    const QStringList values = {rows[static_cast<std::size_t>(r)].first,
                                QString::number(s.Calls),
                                QString::number(s.Answered),
                                QString::fromStdString(s.AsrPercent()),
                                MeanMax(s.Acknowledge),
                                MeanMax(s.Answer),
                                QString::fromStdString(Analysis::BlockedSeconds(s.BlockedUs)),
                                QString::number(s.Anomalies),
                                r == 0 ? QString::number(s.LinkLosses) : QString()};
    for (int c = 0; c < static_cast<int>(values.size()); ++c)
      FStatistics->setItem(r, c, new QTableWidgetItem(values[c]));
  }
  FStatistics->resizeColumnsToContents();
}

void TMainWindow::ApplyCallFilter()
{
  History::TCallFilter filter;
  filter.Timeslot = ChosenTimeslot(FCallChannel);
  if (FCallDirection->currentData().isValid())
    filter.Direction = static_cast<Analysis::TCallDirection>(FCallDirection->currentData().toInt());
  if (FCallOutcome->currentData().isValid())
    filter.Outcome = static_cast<Analysis::TOutcome>(FCallOutcome->currentData().toInt());
  filter.AnomaliesOnly = FCallAnomalies->isChecked();
  FCallsModel->SetFilter(filter);
}

void TMainWindow::ApplyEventFilter()
{
  History::TEventFilter filter;
  filter.Timeslot = ChosenTimeslot(FEventChannel);
  if (FEventDirection->currentData().isValid())
    filter.Direction = static_cast<TDirection>(FEventDirection->currentData().toInt());
  filter.Groups = std::bitset<5>(FEventKinds->currentData().toUInt());
  FEventsModel->SetFilter(filter);
  CursorMoved(FTimeline->CursorUs());
}

void TMainWindow::CallSelected()
{
  const QModelIndex index = FCallsTable->currentIndex();
  if (!FHistory || !index.isValid())
    return;
  const History::TCall& call =
      FHistory->Calls[FCallsModel->Rows()[static_cast<std::size_t>(index.row())]];
  const std::int64_t begin = call.BeginUs();
  const std::int64_t end = call.EndUs().value_or(FHistory->EndUs);
  FTimeline->SetFollow(false);
  FTimeline->Reveal(begin, std::max(end, begin + TTimelineView::kMinRangeUs));
  FTimeline->SetCursor(begin);
}

QString TMainWindow::Message() const
{
  return FMessage->isVisible() ? FMessage->text() : QString();
}

void TMainWindow::ShowMessage(const QString& text, bool error)
{
  FMessage->setText(text);
  FMessage->setProperty("error", error && !text.isEmpty());
  FMessage->setStyleSheet(error ? QStringLiteral("background: #ffd0c0; padding: 6px;")
                                : QStringLiteral("background: #fff4c0; padding: 6px;"));
  FMessage->setVisible(!text.isEmpty());
}

void TMainWindow::AddRecent(const QString& path)
{
  QSettings settings;
  QStringList recent = settings.value(QStringLiteral("recentFiles")).toStringList();
  recent.removeAll(path);
  recent.prepend(path);
  while (recent.size() > kRecentFiles)
    recent.removeLast();
  settings.setValue(QStringLiteral("recentFiles"), recent);
  FillRecent();
}

void TMainWindow::FillRecent()
{
  FRecentMenu->clear();
  const QStringList recent = QSettings().value(QStringLiteral("recentFiles")).toStringList();
  for (const QString& path : recent)
    FRecentMenu->addAction(path, this, [this, path] { OpenRecording(path); });
  FRecentMenu->setEnabled(!recent.isEmpty());
}

void TMainWindow::ChooseVariant()
{
  const QString path = QFileDialog::getOpenFileName(this, tr("Вариант сигнализации"), QString(),
                                                    tr("Варианты (*.toml);;Все файлы (*)"));
  if (path.isEmpty())
    return;
  try {
    FDecode.Variant = Analysis::LoadVariant(path.toStdString());
    FVariantPath = path;
    ShowMessage(QString(), false);
  } catch (const Analysis::EVariantError& error) {
    ShowMessage(Text(error.what()), true);
    return;
  }
  FFollower.reset();
  StartLoad();
}

void TMainWindow::ChoosePersistence()
{
  bool ok = false;
  const int ms = QInputDialog::getInt(
      this, tr("Подавление дребезга"),
      tr("Смена кода, вернувшаяся за это время, — дребезг (мс, 0 — без подавления):"),
      static_cast<int>(FDecode.PersistUs / 1000), 0, 60000, 10, &ok);
  if (!ok)
    return;
  FDecode.PersistUs = ms * 1000LL;
  FFollower.reset();
  StartLoad();
}

void TMainWindow::AskForPort()
{
  QDialog dialog(this);
  dialog.setWindowTitle(tr("Следить за портом"));
  auto* form = new QFormLayout(&dialog);
  auto* com1 = new QRadioButton(QStringLiteral("COM1"));
  auto* com2 = new QRadioButton(QStringLiteral("COM2"));
  auto* other = new QRadioButton(tr("устройство:"));
  auto* device = new QLineEdit(QStringLiteral("/dev/ttyUSB0"));
  auto* record = new QLineEdit;
  record->setPlaceholderText(
      tr("новый файл в %1")
          .arg(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/slotwatch")));
  com1->setChecked(true);
  form->addRow(com1);
  form->addRow(com2);
  form->addRow(other, device);
  form->addRow(tr("Записывать в:"), record);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  if (dialog.exec() != QDialog::Accepted)
    return;
  TPortRequest request;
  if (com1->isChecked())
    request.Port = 1;
  else if (com2->isChecked())
    request.Port = 2;
  else
    request.Device = device->text();
  request.Record = record->text();
  WatchPort(request);
}

void TMainWindow::WatchPort(const TPortRequest& request)
{
  RetireWatch();
  JoinLoader();
  FLoading = false;
  ++FGeneration; // a reading still under way shows nothing now
  FFollower.reset();
  QString path = request.Record;
  if (path.isEmpty()) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/slotwatch");
    if (!QDir().mkpath(folder)) {
      ShowMessage(tr("Не удалось создать папку %1").arg(folder), true);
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
  FGrowing = true;
  FSeenSize = -1;

  History::TWatchRequest watch;
  watch.Device = request.Port ? (*request.Port == 1 ? SLOTWATCH_COM1_DEVICE : SLOTWATCH_COM2_DEVICE)
                              : request.Device.toStdString();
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
            Show(history);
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
    ShowMessage(tr("%1: опрос прекращён. %2").arg(FPortName, Text(error.what())), true);
    return;
  }
  FWatching = std::move(watching);
  FStopPort->setEnabled(true);
  FFollow->setChecked(true);
  ShowMessage(tr("%1: опрос блока, запись в %2").arg(FPortName, FPath), false);
  FSourceLabel->setText(tr("%1: запись в %2").arg(FPortName, FPath));
  UpdateTitle();
}

void TMainWindow::Watched(quint64 id, const History::TWatchEnd& end,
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
  FStopPort->setEnabled(false);
  FGrowing = false;
  RememberFile(); // shown whole from the watch: not read again
  if (end.Recorded && history->HasSession) {
    AddRecent(FPath);
    Show(history);
  }
  // After the history, which clears what was said while it was being watched.
  if (end.Failed)
    ShowMessage(tr("%1: опрос прекращён. %2").arg(FPortName, Text(end.Message)), true);
  else
    ShowMessage(tr("%1: запись закончена, %2").arg(FPortName, FPath) +
                    (end.Message.empty() ? QString() : QStringLiteral(". ") + Text(end.Message)),
                false);
  emit WatchEnded();
}

void TMainWindow::StopWatching()
{
  if (!FWatching)
    return;
  // The thread ends the session and closes the recording; its end is told by Watched.
  FWatching->Watch->Stop();
  FStopPort->setEnabled(false);
}

void TMainWindow::RetireWatch()
{
  StopWatching();
  if (FWatching)
    FRetiring.push_back(std::move(FWatching));
}

void TMainWindow::RememberFile()
{
  const QFileInfo info(FPath);
  const QFileInfo wal(FPath + QStringLiteral("-wal"));
  FSeenSize = info.exists() ? info.size() + (wal.exists() ? wal.size() : 0) : -1;
  FSeenModified = std::max(info.lastModified(), wal.exists() ? wal.lastModified() : QDateTime());
}

void TMainWindow::Export(const QString& path, std::function<void(const QString& path)> write)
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
            ShowMessage(tr("Не удалось записать %1: %2").arg(path, error), true);
          else
            FSourceLabel->setText(tr("Записано: %1").arg(path));
          emit Exported();
        },
        Qt::QueuedConnection);
  });
}

namespace {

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

QString TMainWindow::AskExport(const QString& title, const QString& filter)
{
  return QFileDialog::getSaveFileName(this, title, QString(), filter);
}

void TMainWindow::ExportCalls()
{
  if (FHistory)
    if (const QString path = AskExport(tr("Экспорт вызовов"), tr("CSV (*.csv)")); !path.isEmpty())
      ExportCallsTo(path);
}

void TMainWindow::ExportCallsTo(const QString& path)
{
  if (!FHistory)
    return;
  Export(path, [history = FHistory, rows = FCallsModel->Rows(), from = FTimeline->FromUs(),
                to = FTimeline->ToUs()](const QString& path) {
    std::vector<std::size_t> shown;
    for (const std::size_t row : rows) {
      const std::int64_t begin = history->Calls[row].BeginUs();
      if (begin >= from && begin < to)
        shown.push_back(row);
    }
    SaveText(path, History::CallsCsv(*history, shown));
  });
}

void TMainWindow::ExportEvents()
{
  if (FHistory)
    if (const QString path = AskExport(tr("Экспорт событий"), tr("CSV (*.csv)")); !path.isEmpty())
      ExportEventsTo(path);
}

void TMainWindow::ExportEventsTo(const QString& path)
{
  if (!FHistory)
    return;
  Export(path, [history = FHistory, rows = FEventsModel->Rows(), from = FTimeline->FromUs(),
                to = FTimeline->ToUs()](const QString& path) {
    std::vector<std::size_t> shown;
    for (const std::size_t row : rows) {
      const std::int64_t at = history->Events[row].AtUs;
      if (at >= from && at < to)
        shown.push_back(row);
    }
    SaveText(path, History::EventsCsv(*history, shown));
  });
}

void TMainWindow::ExportTimeline()
{
  if (FHistory && !FHistory->Timeline.Rows.empty())
    if (const QString path =
            AskExport(tr("Экспорт временной диаграммы"), tr("PNG (*.png);;SVG (*.svg)"));
        !path.isEmpty())
      ExportTimelineTo(path);
}

void TMainWindow::ExportTimelineTo(const QString& path)
{
  if (!FHistory || FHistory->Timeline.Rows.empty())
    return;
  Export(path, [history = FHistory, from = FTimeline->FromUs(), to = FTimeline->ToUs(),
                options = FTimeline->Options()](const QString& path) {
    Timeline::Save(path.toStdString(), History::Slice(history->Timeline, from, to), options);
  });
}

void TMainWindow::UpdateTitle()
{
  QString title = QStringLiteral("Slotwatch");
  QString what;
  if (!FPortName.isEmpty())
    what = FPortName;
  else if (!FPath.isEmpty())
    what = QFileInfo(FPath).fileName();
  if (!what.isEmpty())
    title = what + QStringLiteral(" — ") + title;
  setWindowTitle(title);
  FTimeline->SetTitle(what.isEmpty() ? QStringLiteral("Slotwatch") : what);
}

void TMainWindow::closeEvent(QCloseEvent* event)
{
  // The recording is closed before the window goes: the thread has only to end the session
  // and fold the file's log back.
  RetireWatch();
  FRetiring.clear();
  JoinLoader();
  QSettings settings;
  settings.setValue(QStringLiteral("window/geometry"), saveGeometry());
  if (auto* splitter = findChild<QSplitter*>(QStringLiteral("splitter")))
    settings.setValue(QStringLiteral("window/splitter"), splitter->saveState());
  settings.setValue(QStringLiteral("view/hex"), FHex->isChecked());
  settings.setValue(QStringLiteral("view/exchangeNumbering"), FExchange->isChecked());
  event->accept();
}

void TMainWindow::dragEnterEvent(QDragEnterEvent* event)
{
  if (event->mimeData()->hasUrls() && event->mimeData()->urls().value(0).isLocalFile())
    event->acceptProposedAction();
}

void TMainWindow::dropEvent(QDropEvent* event)
{
  const QList<QUrl> urls = event->mimeData()->urls();
  if (!urls.isEmpty() && urls.first().isLocalFile())
    OpenRecording(urls.first().toLocalFile());
}
