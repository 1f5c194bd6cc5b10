/*
 * Builds the main window and ties its views to a controller that holds the recording or the port
 * being watched. New data arrives through the controller's HistoryChanged signal: Show keeps a
 * shared pointer to that history, hands it to the timeline and both tables, then refreshes what
 * depends on the cursor and on the visible range. The timeline's cursor and range are the state
 * shared by the rest: a cursor move refills the codes, the link label and the events selection,
 * while a range change recounts the statistics after a short delay. Menu commands either move the
 * timeline or pass a request to the controller. Construction has an order to keep, since the menus
 * connect to views and the saved settings are applied through menu actions.
 */
#include "window/MainWindow.h"

#include "history/Views.h"
#include "recording/Recording.h"
#include "trace/Output.h"
#include "window/CodesView.h"
#include "window/Navigation.h"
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
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPolygonF>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The limit on remembered paths: AddRecent puts the newest in front and drops from the end
// whatever goes beyond this.
constexpr int kRecentFiles = 8;

QString Text(const std::string& text)
{
  return QString::fromStdString(text);
}

// The channel filter's entries: all, then each speech timeslot.
void FillChannels(QComboBox* box)
{
  // This entry carries no data, unlike the timeslots below it. ChosenTimeslot reads the missing
  // data as no restriction, so an item added here without data would also mean all channels.
  box->addItem(QCoreApplication::translate("TMainWindow", "все каналы"));
  for (unsigned timeslot = 1; timeslot < 32; ++timeslot)
    if (IsSpeechTimeslot(timeslot))
      box->addItem(ChannelText(timeslot), timeslot);
}

// Gives the filters an empty optional for the entry without data, so that "all channels" cannot be
// mistaken for timeslot 0.
std::optional<unsigned> ChosenTimeslot(const QComboBox* box)
{
  const QVariant data = box->currentData();
  if (!data.isValid())
    return std::nullopt;
  return data.toUInt();
}

QString MeanMax(const Analysis::TDelayStats& stats)
{
  // With nothing counted there is no mean to show. The return here is also what allows the mean to
  // be dereferenced below without another test.
  if (!stats.Count)
    return QStringLiteral("–");
  return Text(Analysis::FormatDelay(*stats.MeanUs(), Trace::kPollCycleUs) + " / " +
              Analysis::FormatDelay(stats.MaxUs, Trace::kPollCycleUs));
}

} // namespace

// The order matters: the views are made first because BuildMenus connects actions to them, the
// menus come before the controller's signals because some of those lead to menu actions, and the
// settings are restored last so that the restored toggles reach the codes view through connections
// already made.
TMainWindow::TMainWindow(const Trace::TDecodeOptions& decode, const QString& variantPath)
    : FController(new TWindowController(decode, variantPath, this))
{
  setAcceptDrops(true);
  // These widgets are made without a parent. Each gets one when a layout, the scroll area or the
  // status bar takes it in, and is then deleted with the window.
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
                             "0: вся запись. F1: все клавиши"));
  hint->setWordWrap(true);
  hint->setMaximumWidth(260);
  side->addWidget(hint);
  side->addWidget(BuildLegend());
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
  FScroll = scroll;
  scroll->setWidget(FTimeline);
  // The timeline is stretched to the width of the viewport and scrolls vertically only when its
  // rows need more height. Moving sideways is a change of the time range shown, not a scroll,
  // hence no horizontal bar.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  auto* tabs = new QTabWidget;
  tabs->addTab(BuildCallsTab(), tr("Вызовы"));
  tabs->addTab(BuildEventsTab(), tr("События"));
  FStatistics = new QTableWidget;
  FStatistics->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FStatistics->verticalHeader()->setVisible(false);
  tabs->addTab(FStatistics, tr("Статистика"));
  // The statistics are counted when they can be seen: a watched line is shown every second.
  connect(tabs, &QTabWidget::currentChanged, this, [this] {
    // UpdateStatistics raises this flag when it is called while its tab is hidden, and the count
    // it put off is made here once a tab is switched. If the tab chosen is not the statistics, the
    // call just leaves the flag raised.
    if (FStatisticsStale)
      UpdateStatistics();
  });

  auto* splitter = new QSplitter(Qt::Vertical);
  splitter->setObjectName(QStringLiteral("splitter"));
  splitter->addWidget(topWidget);
  splitter->addWidget(scroll);
  splitter->addWidget(tabs);
  // Extra height goes to the timeline and the tabs in the ratio 3 to 2, while the top pane has no
  // stretch factor of its own. The sizes below are a starting point that a saved splitter state
  // replaces further down.
  splitter->setStretchFactor(1, 3);
  splitter->setStretchFactor(2, 2);
  splitter->setSizes({230, 420, 300});
  setCentralWidget(splitter);
  statusBar()->addWidget(FSourceLabel, 1);

  // Each range change starts this timer again, so dragging or zooming that reports a change every
  // few milliseconds leads to one count, 150 ms after the last change, instead of one for every
  // step.
  FStatisticsTimer = new QTimer(this);
  FStatisticsTimer->setSingleShot(true);
  FStatisticsTimer->setInterval(150);
  connect(FStatisticsTimer, &QTimer::timeout, this, &TMainWindow::UpdateStatistics);

  connect(FTimeline, &TTimelineView::CursorMoved, this, &TMainWindow::CursorMoved);
  connect(FTimeline, &TTimelineView::RangeChanged, this, [this] { FStatisticsTimer->start(); });
  // A row picked is brought into view once the drawing of its range (whose rows may be taller)
  // is there.
  connect(FTimeline, &TTimelineView::Rendered, this, [this] {
    // The row wanted is kept in FPendingRow by RevealRow while a drawing is under way. Calling it
    // again here either scrolls and clears the request, or leaves it waiting if another drawing
    // has already begun.
    if (FPendingRow)
      RevealRow(*FPendingRow);
  });

  // Has to come before the connections below: FStopPort and FFollow are used there, and AddRecent
  // fills a menu, all of which BuildMenus creates.
  BuildMenus();
  connect(FController, &TWindowController::HistoryChanged, this, &TMainWindow::Show);
  connect(FController, &TWindowController::Message, this, &TMainWindow::ShowMessage);
  connect(FController, &TWindowController::StatusChanged, FSourceLabel, &QLabel::setText);
  connect(FController, &TWindowController::SourceChanged, this, &TMainWindow::UpdateTitle);
  connect(FController, &TWindowController::Recent, this, &TMainWindow::AddRecent);
  // Ticking the action is enough: its toggled signal passes the change on to the timeline, so the
  // menu and the view agree.
  connect(FController, &TWindowController::FollowNewest, this,
          [this] { FFollow->setChecked(true); });
  connect(FController, &TWindowController::WatchingChanged, FStopPort, &QAction::setEnabled);
  connect(FController, &TWindowController::Loaded, this, &TMainWindow::Loaded);
  connect(FController, &TWindowController::WatchEnded, this, &TMainWindow::WatchEnded);
  connect(FController, &TWindowController::Exported, this, &TMainWindow::Exported);
  QSettings settings;
  restoreGeometry(settings.value(QStringLiteral("window/geometry")).toByteArray());
  splitter->restoreState(settings.value(QStringLiteral("window/splitter")).toByteArray());
  // Setting the check emits toggled only when the state changes, and that signal is what tells the
  // codes view. With the default of false nothing is sent and the view keeps its initial state.
  FHex->setChecked(settings.value(QStringLiteral("view/hex"), false).toBool());
  FExchange->setChecked(settings.value(QStringLiteral("view/exchangeNumbering"), false).toBool());
  // A default size is given only when no geometry was ever saved. Testing the key rather than the
  // restored bytes keeps this from overriding the user's own size.
  if (!settings.contains(QStringLiteral("window/geometry")))
    resize(1280, 900);
  UpdateTitle();
  // No history is set yet, so this puts the codes, the cursor label and the link label in their
  // empty state. The time passed plays no part then.
  CursorMoved(0);
  // The keys of the timeline work from the start, without a click in it first.
  FTimeline->setFocus();
}

// The controller is a child object and would otherwise be destroyed by the QObject base, after
// this class's own part is gone. Closing it here ends its work while the window is still whole.
// After an ordinary close this is a second call, as closeEvent has made the first; a window
// destroyed without a close event relies on this one.
TMainWindow::~TMainWindow()
{
  FController->Close();
}

void TMainWindow::BuildMenus()
{
  QMenu* file = menuBar()->addMenu(tr("&Файл"));
  QAction* open = file->addAction(tr("&Открыть запись…"), this, [this] {
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Открыть запись"), StartFolder(),
                                     tr("Записи Slotwatch (*.rec *.slotwatch);;Все файлы (*)"));
    // A cancelled dialog returns an empty path, which has to leave the current recording open.
    if (!path.isEmpty())
      OpenRecording(path);
  });
  open->setShortcut(QKeySequence::Open);
  FRecentMenu = file->addMenu(tr("Недавние"));
  FillRecent();
  file->addAction(tr("Следить за &портом…"), this, &TMainWindow::AskForPort);
  FStopPort = file->addAction(tr("Остановить запись с порта"), FController,
                              &TWindowController::StopWatching);
  // Off until the controller reports a watch: the constructor connects WatchingChanged directly to
  // the enabled state of this action.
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
  // The two connections make the action and the timeline mirror each other, whichever side changes
  // first. They do not run in a circle because QAction emits toggled only when its state really
  // changes.
  connect(FFollow, &QAction::toggled, FTimeline, &TTimelineView::SetFollow);
  connect(FTimeline, &TTimelineView::FollowChanged, FFollow, &QAction::setChecked);
  QAction* zoomIn = view->addAction(tr("Крупнее"), FTimeline, &TTimelineView::ZoomIn);
  // Two keys for one command: on layouts where plus needs Shift, the unshifted key gives an equals
  // sign, which then zooms in as well.
  zoomIn->setShortcuts({QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal)});
  QAction* zoomOut = view->addAction(tr("Мельче"), FTimeline, &TTimelineView::ZoomOut);
  zoomOut->setShortcut(QKeySequence(Qt::Key_Minus));
  QAction* all = view->addAction(tr("Вся запись"), FTimeline, &TTimelineView::ShowAll);
  all->setShortcut(QKeySequence(Qt::Key_0));
  view->addSeparator();
  FHex = view->addAction(tr("Коды в HEX (иначе BIN)"));
  FHex->setCheckable(true);
  connect(FHex, &QAction::toggled, FCodes, &TCodesView::SetHex);
  FExchange = view->addAction(tr("Нумерация каналов АТС (иначе ОРБИ-7)"));
  FExchange->setCheckable(true);
  connect(FExchange, &QAction::toggled, FCodes, &TCodesView::SetExchangeNumbering);

  QMenu* analysis = menuBar()->addMenu(tr("&Анализ"));
  analysis->addAction(tr("Вариант сигнализации…"), this, &TMainWindow::ChooseVariant);
  // The empty path goes with the built-in variant, the same convention as for the path given to
  // the constructor.
  analysis->addAction(tr("Вариант Q.421 (встроенный)"), this,
                      [this] { FController->SetVariant(Analysis::ItuVariant(), QString()); });
  analysis->addAction(tr("Подавление дребезга…"), this, &TMainWindow::ChoosePersistence);

  QMenu* go = menuBar()->addMenu(tr("&Переход"));
  // Each kind of mark gets one key, plain for the next and with Shift for the previous: A seeks
  // the next anomaly, Shift+A the one before. The inner lambda copies kind and forward, since the
  // action lives on after this method has returned.
  const auto addGo = [this, go](const QString& text, Qt::Key key, Navigation::TMarkKind kind,
                                bool forward) {
    QAction* action = go->addAction(text, this, [this, kind, forward] { GoTo(kind, forward); });
    action->setShortcut(forward ? QKeySequence(key) : QKeySequence(Qt::SHIFT | key));
  };
  addGo(tr("Следующая аномалия"), Qt::Key_A, Navigation::TMarkKind::Anomaly, true);
  addGo(tr("Предыдущая аномалия"), Qt::Key_A, Navigation::TMarkKind::Anomaly, false);
  addGo(tr("Следующий неудачный вызов"), Qt::Key_C, Navigation::TMarkKind::FailedCall, true);
  addGo(tr("Предыдущий неудачный вызов"), Qt::Key_C, Navigation::TMarkKind::FailedCall, false);
  addGo(tr("Следующая потеря связи"), Qt::Key_L, Navigation::TMarkKind::LinkLoss, true);
  addGo(tr("Предыдущая потеря связи"), Qt::Key_L, Navigation::TMarkKind::LinkLoss, false);
  go->addSeparator();
  go->addAction(tr("К каналу…"), QKeySequence(Qt::Key_K), this, &TMainWindow::AskChannel);
  go->addAction(tr("Ко времени…"), QKeySequence(Qt::Key_G), this, &TMainWindow::AskTime);

  QMenu* help = menuBar()->addMenu(tr("&Справка"));
  help->addAction(tr("Клавиши"), QKeySequence(QKeySequence::HelpContents), this,
                  &TMainWindow::ShowKeys);
  help->addAction(tr("О программе"), this, &TMainWindow::ShowAbout);
}

// Fills a two-column grid, a swatch and its meaning on each line. The row counter is shared by the
// helper and the anomaly entry added by hand at the end, and it moves on after the text, so both
// cells of an entry land on the same line.
QWidget* TMainWindow::BuildLegend()
{
  auto* legend = new QWidget;
  legend->setObjectName(QStringLiteral("legend"));
  auto* grid = new QGridLayout(legend);
  grid->setContentsMargins(0, 6, 0, 0);
  grid->setVerticalSpacing(4);
  int row = 0;
  const auto add = [&](const QString& style, const QString& text) {
    auto* swatch = new QLabel;
    swatch->setFixedSize(22, 13);
    swatch->setStyleSheet(style);
    grid->addWidget(swatch, row, 0);
    grid->addWidget(new QLabel(text), row++, 1);
  };
  // The colours come from Timeline::StateRgb and the words from StateText, so a change in either
  // shows here too. A new state, however, has to be added to this list by hand.
  for (const Analysis::TLineState state :
       {Analysis::TLineState::Idle, Analysis::TLineState::Seized,
        Analysis::TLineState::Acknowledged, Analysis::TLineState::Answered,
        Analysis::TLineState::ClearBack, Analysis::TLineState::ClearForward,
        Analysis::TLineState::ReleaseGuard, Analysis::TLineState::Blocked,
        Analysis::TLineState::Unknown})
    add(QStringLiteral("background: %1; border: 1px solid #606060;")
            .arg(QColor::fromRgb(static_cast<QRgb>(Timeline::StateRgb(state))).name()),
        StateText(state));
  add(QStringLiteral("background: rgba(48, 48, 48, 110);"), tr("нет данных от блока"));
  // An anomaly's mark as the timeline draws it: a black triangle pointing down.
  QPixmap mark(22, 13);
  mark.fill(Qt::transparent);
  {
    // The painter lives in a block of its own because it must have finished with the pixmap before
    // the label takes it. The triangle is centred in the 22 pixel swatch: its base runs from x 5
    // to 17 and its tip is at 11.
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPolygon(QPolygonF({QPointF(5, 1), QPointF(17, 1), QPointF(11, 12)}));
  }
  auto* swatch = new QLabel;
  swatch->setPixmap(mark);
  grid->addWidget(swatch, row, 0);
  grid->addWidget(new QLabel(tr("аномалия")), row++, 1);
  return legend;
}

// Scrolls the timeline so that a channel's row is in view, at once or after the drawing under way.
// The request is stored first, so one made during a drawing is picked up by the Rendered handler,
// and a newer request replaces an older one still waiting.
void TMainWindow::RevealRow(unsigned timeslot)
{
  FPendingRow = timeslot;
  if (FTimeline->Rendering())
    return;
  FPendingRow.reset();
  // The point aimed at is the middle of the row, and the margin is half its height plus 40 pixels
  // to keep some of the neighbours visible. For a row from 100 to 130 the middle is 115 and the
  // margin 55, so 60 to 170 is brought into view. A timeslot without a row leaves the scroll
  // position as it is.
  if (const auto span = FTimeline->RowSpan(timeslot))
    FScroll->ensureVisible(0, (span->first + span->second) / 2, 0,
                           (span->second - span->first) / 2 + 40);
}

void TMainWindow::GoTo(Navigation::TMarkKind kind, bool forward)
{
  if (!FHistory)
    return;
  // The search starts from the cursor, and the cursor is then set on the mark found. That is what
  // makes a repeated key press step from one mark to the next instead of finding the same one.
  const auto mark = Navigation::Find(*FHistory, kind, FTimeline->CursorUs(), forward);
  if (!mark) {
    statusBar()->showMessage(forward ? tr("Дальше такого нет") : tr("Раньше такого нет"), 4000);
    return;
  }
  // Following is switched off before the range is moved, because the user has asked for a given
  // time and not for the newest part. The action in the menu follows through FollowChanged.
  FTimeline->SetFollow(false);
  FTimeline->Centre(mark->AtUs);
  FTimeline->SetCursor(mark->AtUs);
  // A mark need not belong to a channel. Without a timeslot the jump is in time alone and the
  // vertical position stays.
  if (mark->Timeslot)
    RevealRow(*mark->Timeslot);
}

void TMainWindow::AskChannel()
{
  if (!FHistory)
    return;
  // Two parallel lists: the name at an index belongs to the timeslot at the same index, so both
  // must be filled together. They are copies, which matters because the dialog runs an event loop
  // in which a watched line may bring a new history.
  QStringList channels;
  std::vector<unsigned> timeslots;
  for (const Timeline::TRow& row : FHistory->Timeline.Rows) {
    channels << ChannelText(row.Timeslot);
    timeslots.push_back(row.Timeslot);
  }
  if (channels.isEmpty())
    return;
  bool ok = false;
  const QString chosen =
      QInputDialog::getItem(this, tr("К каналу"), tr("Канал (таймслот):"), channels, 0, false, &ok);
  // The list is not editable, so the text returned is one of the names given and its index is
  // valid in both lists.
  if (ok)
    RevealRow(timeslots[static_cast<std::size_t>(channels.indexOf(chosen))]);
}

void TMainWindow::AskTime()
{
  if (!FHistory)
    return;
  bool ok = false;
  // The suggestion is the time of day cut from the cursor label. The date takes the first 10
  // characters and a separator the next, so 8 characters from index 11 are hours, minutes and
  // seconds. A change in the label's format has to be followed here.
  const QString text = QInputDialog::getText(
      this, tr("Ко времени"), tr("Время (ЧЧ:ММ[:СС] в день курсора или ГГГГ-ММ-ДД ЧЧ:ММ[:СС]):"),
      QLineEdit::Normal, FCursorLabel->text().mid(11, 8), &ok);
  if (!ok)
    return;
  const auto at = Navigation::ParseTime(*FHistory, text, FTimeline->CursorUs());
  // An empty result is text that could not be read as a time, while a value is checked against the
  // recording, whose very end is still accepted. The two cases get different messages. Times are
  // in microseconds from the start of the history, hence the lower bound of 0.
  if (!at || *at < 0 || *at > FHistory->EndUs) {
    ShowMessage(at ? tr("%1: вне записи").arg(text) : tr("%1: не время").arg(text), true);
    return;
  }
  FTimeline->SetFollow(false);
  FTimeline->Centre(*at);
  FTimeline->SetCursor(*at);
}

void TMainWindow::ShowKeys()
{
  QMessageBox box(this);
  box.setWindowTitle(tr("Клавиши"));
  box.setTextFormat(Qt::RichText);
  // Written by hand and not derived from the actions: a shortcut changed in BuildMenus has to be
  // changed here as well.
  const QList<std::pair<QString, QString>> keys = {
      {QStringLiteral("+ / −"), tr("крупнее / мельче, около курсора")},
      {tr("колесо мыши"), tr("крупнее / мельче, около мыши")},
      {QStringLiteral("0"), tr("вся запись")},
      {QStringLiteral("← / →, PgUp / PgDn"), tr("сдвиг на пятую часть / на экран")},
      {QStringLiteral("Home / End"), tr("начало / конец записи")},
      {QStringLiteral("F"), tr("следовать за новым")},
      {QStringLiteral("A / Shift+A"), tr("следующая / предыдущая аномалия")},
      {QStringLiteral("C / Shift+C"), tr("следующий / предыдущий неудачный вызов")},
      {QStringLiteral("L / Shift+L"), tr("следующая / предыдущая потеря связи")},
      {QStringLiteral("K"), tr("к каналу")},
      {QStringLiteral("G"), tr("ко времени")},
      {tr("щелчок"), tr("курсор в это время")},
      {QStringLiteral("Ctrl+O"), tr("открыть запись")},
  };
  QString text = QStringLiteral("<table cellspacing=4>");
  // Both texts are escaped because the box reads rich text. Passing them in one arg call fills
  // both places in a single pass, so a percent sign with a digit inside the first text would not
  // be taken for a place to fill.
  for (const auto& [key, meaning] : keys)
    text += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>")
                .arg(key.toHtmlEscaped(), meaning.toHtmlEscaped());
  box.setText(text + QStringLiteral("</table>"));
  box.exec();
}

void TMainWindow::ShowAbout()
{
  QMessageBox::about(
      this, tr("О программе"),
      tr("<p><b>Slotwatch %1</b></p><p>Сигнализация по выделенному каналу (CAS) потока E1: "
         "коды, вызовы R2, временная диаграмма и статистика, из записи или с блока ОРБИ-7.</p>"
         "<p>Свободная программа: GNU General Public License, версия 3 или более поздняя. "
         "Без каких-либо гарантий.</p>")
          .arg(QStringLiteral(SLOTWATCH_VERSION)));
}

QString TMainWindow::StartFolder() const
{
  // The folder last used, else where the window records.
  const QString last = QSettings().value(QStringLiteral("lastFolder")).toString();
  // The remembered folder may have been removed or its disk unmounted since, so it is tested at
  // each use. The home folder is the last resort and is returned untested.
  if (!last.isEmpty() && QFileInfo(last).isDir())
    return last;
  if (QFileInfo(RecordingsFolder()).isDir())
    return RecordingsFolder();
  return QDir::homePath();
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
  // Connected after the boxes are filled: the first item added to an empty box changes its current
  // index and would call ApplyCallFilter while FCallsModel has not been created yet.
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
  // Calls that end while the line is watched are inserted where they sort: the rows in view
  // stay where they are, so that a click hits the call that was aimed at.
  connect(FCallsModel, &QAbstractItemModel::rowsAboutToBeInserted, this,
          [this] { FCallsTop = FCallsTable->rowAt(0); });
  connect(FCallsModel, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) {
            // The row at the top was noted just before the insertion. With row 10 on top and rows
            // 3 to 4 inserted, it becomes row 12 and the table is scrolled to put it back on top.
            // Rows inserted below it need no correction, and an empty table gives -1, which is
            // skipped.
            if (FCallsTop >= 0 && first <= FCallsTop) {
              FCallsTop += last - first + 1;
              FCallsTable->scrollTo(FCallsModel->index(FCallsTop, 0),
                                    QAbstractItemView::PositionAtTop);
            }
          });
  FCallsTable->setSortingEnabled(true);
  FCallsTable->sortByColumn(History::CallTableColumn(History::TCallColumn::Start),
                            Qt::AscendingOrder);
  FCallsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  FCallsTable->setSelectionMode(QAbstractItemView::SingleSelection);
  FCallsTable->verticalHeader()->setVisible(false);
  FCallsTable->horizontalHeader()->setStretchLastSection(true);
  // The selection model belongs to the model set above. Setting a model gives the view a new
  // selection model, so this connection has to be made after setModel and made again if the model
  // is ever replaced.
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
  // The value is a mask of event groups that ApplyEventFilter turns into five bits. From the
  // lowest they are code changes, states, anomalies, calls and the link with the unit, so 0b11110
  // is everything except code changes.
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
  // Reacts to activation and not to a change of the current row, because CursorMoved itself
  // changes that row to follow the cursor. The row in the table is first translated through Rows,
  // as the filter makes it differ from the index in Events.
  connect(FEventsTable, &QTableView::activated, this, [this](const QModelIndex& index) {
    const std::size_t row = FEventsModel->Rows()[static_cast<std::size_t>(index.row())];
    FTimeline->SetFollow(false);
    FTimeline->SetCursor(FHistory->Events[row].AtUs);
  });
  column->addWidget(FEventsTable);
  return widget;
}

// Takes over the history the controller now shows. Holding a shared pointer keeps the data alive
// for the views and for later lookups, even when the controller has moved on to another one. The
// Grown flag tells the views that the earlier content is unchanged and was only added to.
void TMainWindow::Show(bool first)
{
  FHistory = FController->History();
  const std::shared_ptr<const History::THistory>& history = FHistory;
  FTimeline->SetHistory(history, FController->Grown());
  FCallsModel->SetHistory(history, FController->Grown());
  FEventsModel->SetHistory(history, FController->Grown());
  if (!history) {
    // With nothing to show the panels are reset rather than left with values of the previous
    // source.
    CursorMoved(0);
    UpdateStatistics();
    return;
  }
  // A history that arrives clears an earlier notice, but not an error, which the user may not have
  // read yet, and not while a port is watched, when histories keep arriving.
  if (!FController->Watching() && !FMessage->property("error").toBool())
    ShowMessage(QString(), false);
  // Three cases: when following, the cursor goes to the end; for a new source it goes to the first
  // time with known data; otherwise it stays where the user left it, and the panels are refreshed
  // directly because the history behind that same time may have changed.
  if (FFollow->isChecked())
    FTimeline->SetCursor(history->EndUs);
  else if (first)
    FTimeline->SetCursor(history->FirstKnownUs());
  else
    CursorMoved(FTimeline->CursorUs());
  UpdateStatistics();
}

// Refreshes everything that depends on the cursor's time. Besides the timeline's signal it is
// called by Show and ApplyEventFilter, when the time is the same but the data or the rows behind
// it are not.
void TMainWindow::CursorMoved(std::int64_t atUs)
{
  if (!FHistory) {
    FCodes->SetCells({}, false);
    FCursorLabel->setText(QStringLiteral("–"));
    SetLinkIndicator(tr("НЕТ ДАННЫХ"), QStringLiteral("background: #d0d0d0; padding: 4px;"));
    return;
  }
  // The cells start from their defaults, and the loop sets just what is known. A cell without any
  // change up to the cursor therefore keeps its default age.
  TCodesView::TCells cells{};
  for (const TDirection direction : {TDirection::Receive, TDirection::Transmit})
    for (unsigned timeslot = 0; timeslot < 32; ++timeslot) {
      TCodesView::TCell& cell = cells[static_cast<std::size_t>(direction)][timeslot];
      cell.Code = FHistory->CodeAt(direction, timeslot, atUs);
      // The line state describes a channel and not a direction, so both directions of a speech
      // timeslot get the same one. The remaining timeslots carry a code alone.
      if (IsSpeechTimeslot(timeslot))
        cell.State = FHistory->StateAt(timeslot, atUs);
      // The age is how long the code has stood at the cursor: with the cursor at 5 000 000 µs and
      // the last change at 3 200 000 it is 1 800 000 µs.
      if (const auto changed = FHistory->LastChange(direction, timeslot, atUs))
        cell.AgeUs = atUs - *changed;
    }
  const bool lost = FHistory->LinkLostAt(atUs);
  FCodes->SetCells(cells, lost);
  // Cursor times count from the start of the history, so that start is added to get the clock
  // time. The first 23 characters reach to the milliseconds: 10 for the date, a separator, 8 for
  // the time, a point and 3 digits.
  FCursorLabel->setText(Text(Trace::IsoTime(FHistory->FirstStartUnixUs + atUs)).left(23));
  if (!FController->PortName().isEmpty()) {
    // A port that this window polls: the monitor's live indicator.
    SetLinkIndicator(lost ? tr("НЕТ СОЕДИНЕНИЯ") : tr("ЕСТЬ СОЕДИНЕНИЕ"),
                     lost ? QStringLiteral("background: #ff0000; padding: 4px;")
                          : QStringLiteral("background: #00ff00; padding: 4px;"));
  } else {
    // A recording: what it holds at the cursor, in the past tense and without the live colours.
    SetLinkIndicator(
        lost ? tr("В записи: блок молчал") : tr("В записи: блок отвечал"),

        lost ? QStringLiteral("background: #f0dcd8; border: 1px dashed #804040; padding: 4px;")
             : QStringLiteral("background: #e4e8f0; border: 1px dashed #506080; padding: 4px;"));
  }
  // The events list follows the cursor.
  const int row = FEventsModel->RowAt(atUs);
  // A negative row means there is none to select, and the table then keeps its selection and
  // position.
  if (row >= 0) {
    const QModelIndex index = FEventsModel->index(row, 0);
    FEventsTable->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                               QItemSelectionModel::Rows);
    FEventsTable->scrollTo(index, QAbstractItemView::PositionAtCenter);
  }
}

void TMainWindow::SetLinkIndicator(const QString& text, const QString& style)
{
  // A style sheet set again restyles the label, which a live line would pay at every showing.
  FLinkLabel->setText(text);
  if (FLinkLabel->styleSheet() != style)
    FLinkLabel->setStyleSheet(style);
}

// Counts over the range the timeline shows, not over the whole recording, and rebuilds the table
// from nothing. It is reached from the timer, from Show and from a switch of tabs.
void TMainWindow::UpdateStatistics()
{
  // Visibility is asked relative to this window, so a table on a hidden tab is stale, while one on
  // the current tab is filled even before the window itself is on screen.
  FStatisticsStale = !FStatistics->isVisibleTo(this);
  if (FStatisticsStale)
    return;
  // Clearing removes the headers along with the items, so they are set again on each pass.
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
  // The rows hold pointers into stats, which must therefore outlive them. The total is put first,
  // and the code below relies on that position.
  std::vector<std::pair<QString, const History::TStatistics*>> rows = {{tr("всего"), &stats.Total}};
  for (unsigned timeslot = 1; timeslot < 32; ++timeslot) {
    const History::TStatistics& channel = stats.Channels[timeslot];
    // Channels with no calls, no blocked time and no anomalies in the range are left out, so the
    // table stays short on a line where few channels are used.
    if (channel.Calls || channel.BlockedUs || channel.Anomalies)
      rows.emplace_back(ChannelText(timeslot), &channel);
  }
  FStatistics->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const History::TStatistics& s = *rows[static_cast<std::size_t>(r)].second;
    // Losses of the link are shown for the total alone, which is row 0. The cell is left blank in
    // the channels' rows so that it does not read as a count of zero.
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

// Builds the filter afresh from all the controls, whichever of them changed. An entry without data
// leaves its field unset, and that field then does not restrict the calls.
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
  // The rows have changed under the selection, so the event that belongs to the cursor is looked
  // up again in the filtered list.
  CursorMoved(FTimeline->CursorUs());
}

// Runs when the current row changes, by mouse or by keyboard, and shows that call on the timeline.
// The index is invalid when no row is current, as after the table has been emptied.
void TMainWindow::CallSelected()
{
  const QModelIndex index = FCallsTable->currentIndex();
  if (!FHistory || !index.isValid())
    return;
  const History::TCall& call =
      FHistory->Calls[FCallsModel->Rows()[static_cast<std::size_t>(index.row())]];
  const std::int64_t begin = call.BeginUs();
  // A call still in progress has no end and is taken to last until the end of the history: one
  // begun at 2 000 000 µs in a history that ends at 9 000 000 is shown up to 9 000 000.
  const std::int64_t end = call.EndUs().value_or(FHistory->EndUs);
  FTimeline->SetFollow(false);
  // A very short call is widened to the smallest range the timeline can show, counted from its
  // beginning, so the range passed cannot be empty.
  FTimeline->Reveal(begin, std::max(end, begin + TTimelineView::kMinRangeUs));
  FTimeline->SetCursor(begin);
  RevealRow(call.Record.Timeslot);
}

// Gives the text only while the label is really on screen. Before the window is shown the answer
// is empty, even if a message has been set.
QString TMainWindow::Message() const
{
  return FMessage->isVisible() ? FMessage->text() : QString();
}

void TMainWindow::ShowMessage(const QString& text, bool error)
{
  FMessage->setText(text);
  // Show reads this property to decide whether a message may be cleared by new data. An empty text
  // is not recorded as an error, whatever the flag says.
  FMessage->setProperty("error", error && !text.isEmpty());
  FMessage->setStyleSheet(error ? QStringLiteral("background: #ffd0c0; padding: 6px;")
                                : QStringLiteral("background: #fff4c0; padding: 6px;"));
  FMessage->setVisible(!text.isEmpty());
}

void TMainWindow::AddRecent(const QString& path)
{
  QSettings settings;
  settings.setValue(QStringLiteral("lastFolder"), QFileInfo(path).absolutePath());
  QStringList recent = settings.value(QStringLiteral("recentFiles")).toStringList();
  // Removing the path before putting it in front keeps the list free of duplicates: a file opened
  // again moves to the top. A new path added to a full list of 8 makes 9, and the oldest is
  // dropped.
  recent.removeAll(path);
  recent.prepend(path);
  while (recent.size() > kRecentFiles)
    recent.removeLast();
  settings.setValue(QStringLiteral("recentFiles"), recent);
  FillRecent();
}

// Rebuilds the menu from the settings, at the start and after each change by AddRecent. Each
// action copies its path, as the loop's reference is gone by the time the action is chosen. An
// empty list disables the menu.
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
  const QString path = QFileDialog::getOpenFileName(this, tr("Вариант сигнализации"), StartFolder(),
                                                    tr("Варианты (*.toml);;Все файлы (*)"));
  if (path.isEmpty())
    return;
  try {
    // The file is read before the controller is told of it. A variant that cannot be loaded
    // throws, its reason is shown, and what is open stays decoded as before.
    const Analysis::TVariant variant = Analysis::LoadVariant(path.toStdString());
    // Cleared before the variant is passed on, so a message that decoding again may bring is not
    // wiped out.
    ShowMessage(QString(), false);
    FController->SetVariant(variant, path);
  } catch (const Analysis::EVariantError& error) {
    ShowMessage(Text(error.what()), true);
  }
}

void TMainWindow::ChoosePersistence()
{
  // A recording is decoded as it was recorded until a value is chosen here: that one is shown.
  const Trace::TDecodeOptions& decode = FController->Decode();
  std::int64_t persistUs = decode.PersistUs;
  if (const auto shown = Shown();
      decode.FollowRecorded.Persist && shown && shown->RecordedPersistUs)
    persistUs = *shown->RecordedPersistUs;
  bool ok = false;
  // The controller works in microseconds and the dialog in milliseconds: 20 000 µs is offered as
  // 20, and 20 confirmed is passed back as 20 000. Cancelling leaves the decoding untouched.
  const int ms = QInputDialog::getInt(
      this, tr("Подавление дребезга"),
      tr("Смена кода, вернувшаяся за это время, — дребезг (мс, 0 — без подавления):"),
      static_cast<int>(persistUs / 1000), 0, 60000, 10, &ok);
  if (ok)
    FController->SetPersistUs(ms * 1000LL);
}

// Asks for a port and a place to record, then starts the watch. The dialog lives on the stack and
// runs to its end here, which is why its handlers may capture local variables by reference.
void TMainWindow::AskForPort()
{
  QDialog dialog(this);
  dialog.setWindowTitle(tr("Следить за портом"));
  dialog.setMinimumWidth(640);
  auto* form = new QFormLayout(&dialog);
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  // The ports by the names the user knows, with the device each one is in this build.
  auto* com1 = new QRadioButton(QStringLiteral("COM1 (%1)").arg(PortDevice(1)));
  auto* com2 = new QRadioButton(QStringLiteral("COM2 (%1)").arg(PortDevice(2)));
  auto* other = new QRadioButton(tr("Устройство:"));
  auto* device = new QLineEdit(QStringLiteral("/dev/ttyUSB0"));
  auto* browseDevice = new QPushButton(tr("Выбрать…"));
  auto* deviceRow = new QHBoxLayout;
  deviceRow->addWidget(device, 1);
  deviceRow->addWidget(browseDevice);
  auto* record = new QLineEdit;
  record->setPlaceholderText(tr("новый файл с датой в %1").arg(RecordingsFolder()));
  auto* browseRecord = new QPushButton(tr("Выбрать…"));
  auto* recordRow = new QHBoxLayout;
  recordRow->addWidget(record, 1);
  recordRow->addWidget(browseRecord);
  // The three radio buttons end up with the dialog as their common parent, which makes them
  // exclusive: checking one unchecks the others, so exactly one source is chosen.
  com1->setChecked(true);
  form->addRow(com1);
  form->addRow(com2);
  form->addRow(other, deviceRow);
  form->addRow(tr("Записывать в:"), recordRow);
  // Typing a device selects its radio button. The signal is sent for edits by the user and not for
  // setText, so the handler of the browse button below has to check the button itself.
  connect(device, &QLineEdit::textEdited, other, [other] { other->setChecked(true); });
  connect(browseDevice, &QPushButton::clicked, &dialog, [&] {
    const QString path =
        QFileDialog::getOpenFileName(&dialog, tr("Последовательный порт"), QStringLiteral("/dev"));
    if (!path.isEmpty()) {
      device->setText(path);
      other->setChecked(true);
    }
  });
  connect(browseRecord, &QPushButton::clicked, &dialog, [&] {
    // The suggested name joins the current date and time with the source chosen at that moment:
    // -com1, -com2, or the last part of the device path, so /dev/ttyUSB0 gives a name that ends in
    // -ttyUSB0.rec.
    const QString name =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HHmmss")) +
        (com1->isChecked()   ? QStringLiteral("-com1")
         : com2->isChecked() ? QStringLiteral("-com2")
                             : QStringLiteral("-") + QFileInfo(device->text()).fileName()) +
        QStringLiteral(".rec");
    const QString path = QFileDialog::getSaveFileName(&dialog, tr("Записывать в"),
                                                      StartFolder() + QStringLiteral("/") + name,
                                                      tr("Записи Slotwatch (*.rec *.slotwatch)"));
    if (!path.isEmpty())
      record->setText(path);
  });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  dialog.adjustSize();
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

// Returns the path to write to, or an empty string when the user cancels, which the callers take
// as nothing to export. The folder is remembered only when a file was chosen.
QString TMainWindow::AskExport(const QString& title, const QString& filter, const QString& suffix)
{
  // Beside the recording, or where the last export went, named after the recording.
  QSettings settings;
  const QFileInfo recording(FController->Path());
  QString folder = settings.value(QStringLiteral("exportFolder")).toString();
  if (folder.isEmpty() || !QFileInfo(folder).isDir())
    folder = recording.absolutePath();
  // Only the last extension is taken off the recording's name before the suffix is added: line.rec
  // becomes line-calls.csv, and a.b.rec becomes a.b-calls.csv.
  const QString path = QFileDialog::getSaveFileName(
      this, title, folder + QStringLiteral("/") + recording.completeBaseName() + suffix, filter);
  if (!path.isEmpty())
    settings.setValue(QStringLiteral("exportFolder"), QFileInfo(path).absolutePath());
  return path;
}

void TMainWindow::ExportCalls()
{
  if (FHistory)
    if (const QString path =
            AskExport(tr("Экспорт вызовов"), tr("CSV (*.csv)"), QStringLiteral("-calls.csv"));
        !path.isEmpty())
      ExportCallsTo(path);
}

void TMainWindow::ExportCallsTo(const QString& path)
{
  // What is exported is what is seen: the rows left by the table's filter, further limited to the
  // time range of the timeline. The controller does the writing and reports the end through
  // Exported.
  FController->ExportCalls(path, FCallsModel->Rows(), FTimeline->FromUs(), FTimeline->ToUs());
}
void TMainWindow::ExportEvents()
{
  if (FHistory)
    if (const QString path =
            AskExport(tr("Экспорт событий"), tr("CSV (*.csv)"), QStringLiteral("-events.csv"));
        !path.isEmpty())
      ExportEventsTo(path);
}

void TMainWindow::ExportEventsTo(const QString& path)
{
  FController->ExportEvents(path, FEventsModel->Rows(), FTimeline->FromUs(), FTimeline->ToUs());
}
void TMainWindow::ExportTimeline()
{
  // A history without rows has no diagram to draw, so the user is not asked for a file at all.
  if (FHistory && !FHistory->Timeline.Rows.empty())
    if (const QString path = AskExport(tr("Экспорт временной диаграммы"),
                                       tr("PNG (*.png);;SVG (*.svg)"), QStringLiteral(".png"));
        !path.isEmpty())
      ExportTimelineTo(path);
}

void TMainWindow::ExportTimelineTo(const QString& path)
{
  // The view's own drawing options go along with its range, so the picture is made with the
  // settings in use on screen.
  FController->ExportTimeline(path, FTimeline->FromUs(), FTimeline->ToUs(), FTimeline->Options());
}
// A watched port goes before the file name, because a watch records to a file and so may have
// both. For line.rec the window title becomes "line.rec — Slotwatch", while the timeline gets the
// name alone.
void TMainWindow::UpdateTitle()
{
  QString title = QStringLiteral("Slotwatch");
  QString what;
  if (!FController->PortName().isEmpty())
    what = FController->PortName();
  else if (!FController->Path().isEmpty())
    what = QFileInfo(FController->Path()).fileName();
  if (!what.isEmpty())
    title = what + QStringLiteral(" — ") + title;
  setWindowTitle(title);
  FTimeline->SetTitle(what.isEmpty() ? QStringLiteral("Slotwatch") : what);
}

void TMainWindow::closeEvent(QCloseEvent* event)
{
  // The recording is closed before the window goes: the thread has only to end the session
  // and fold the file's log back.
  FController->Close();
  QSettings settings;
  // The keys written here have to match those the constructor reads. The presence of the geometry
  // key is also what stops the default size from being applied at the next start.
  settings.setValue(QStringLiteral("window/geometry"), saveGeometry());
  // The splitter is a local variable of the constructor and not a member, so it is found again by
  // the object name given to it there.
  if (auto* splitter = findChild<QSplitter*>(QStringLiteral("splitter")))
    settings.setValue(QStringLiteral("window/splitter"), splitter->saveState());
  settings.setValue(QStringLiteral("view/hex"), FHex->isChecked());
  settings.setValue(QStringLiteral("view/exchangeNumbering"), FExchange->isChecked());
  event->accept();
}

void TMainWindow::dragEnterEvent(QDragEnterEvent* event)
{
  // The drag has to be accepted here for the drop to be delivered. Taking the value at 0 is valid
  // for an empty list too: it yields an empty URL, which is not a local file.
  if (event->mimeData()->hasUrls() && event->mimeData()->urls().value(0).isLocalFile())
    event->acceptProposedAction();
}

void TMainWindow::dropEvent(QDropEvent* event)
{
  const QList<QUrl> urls = event->mimeData()->urls();
  // Of several files dropped together the first is opened and the rest are ignored, in keeping
  // with the test made when the drag entered.
  if (!urls.isEmpty() && urls.first().isLocalFile())
    OpenRecording(urls.first().toLocalFile());
}
