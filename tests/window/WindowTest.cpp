// The window as a user meets it, on an X server: a recording opened and a call selected, a file
// that is not a recording, a recording followed while slotwatch-trace writes it, and a port
// watched by the window itself (served by slotwatch-unit --traffic), missing or unplugged.
#include "history/Views.h"
#include "trace/Output.h"
#include "window/CodesView.h"
#include "window/MainWindow.h"
#include "window/Tables.h"
#include "window/TimelineView.h"
#include "window/Translations.h"

#include "ChildProcess.h"
#include "Fixture.h"
#include "UnitProcess.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <unistd.h>

using namespace HistoryFixture;

namespace {

constexpr int kWaitMs = 15000;

QColor StateColour(Analysis::TLineState state)
{
  return QColor::fromRgb(static_cast<QRgb>(Timeline::StateRgb(state)));
}

// The programs that this process started and that still run, by name.
QStringList Children()
{
  QStringList names;
  const QString parent = QString::number(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line))
      continue;
    // pid (comm) state ppid ...
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos)
      continue;
    const QStringList rest = QString::fromStdString(line.substr(close + 2)).split(QLatin1Char(' '));
    if (rest.size() > 1 && rest[1] == parent)
      names << QString::fromStdString(line.substr(open + 1, close - open - 1));
  }
  return names;
}

// Waits for the window's next load to end.
bool NextLoad(TMainWindow& window)
{
  QSignalSpy loaded(&window, &TMainWindow::Loaded);
  return loaded.wait(kWaitMs);
}

} // namespace

class WindowTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void selectingACallMovesTheCursorCodesAndTimeline();
  void saysWhyAFileIsNotOpened();
  void exportsWhatIsInView_data();
  void exportsWhatIsInView();
  void followsARecordingBeingWritten();
  void watchesAPortAndRecordsIt();
  void stoppingAWatchShowsWhatWasRecorded();
  void saysWhenThePortFails_data();
  void saysWhenThePortFails();
  void comesUpInTheLocalesLanguage_data();
  void comesUpInTheLocalesLanguage();
  void readsOutTheTimeUnderTheMouse();
  void keysWorkWithoutAClickAndZoomAboutTheCursor();
  void walksToTheNextAndPrevious_data();
  void walksToTheNextAndPrevious();
  void bringsThePickedRowIntoView();
  void speaksOneLanguage_data();
  void speaksOneLanguage();
  void hasALegendKeysAndAbout();
  void offersThePortsWithTheirDevices();
  void updatesAGrownHistoryInPlace();
  void drawsAGrownHistoryAtItsOwnPace();

private:
  TestSupport::TTempDir FDir;
};

void WindowTest::initTestCase()
{
  qputenv("TZ", "UTC");
}

void WindowTest::selectingACallMovesTheCursorCodesAndTimeline()
{
  const QString path = QString::fromStdString((FDir.Path() / "calls.rec").string());
  WriteRecording(path.toStdString());
  TMainWindow window(Trace::TDecodeOptions{}, QString());
  window.resize(1300, 950);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  window.OpenRecording(path);
  QVERIFY(NextLoad(window));
  QCOMPARE(window.Message(), QString());
  // A finished recording opens whole, and its indicator is not the live one.
  QVERIFY(!window.Timeline()->Follow());
  QCOMPARE(window.Timeline()->FromUs(), 0);
  const QLabel* link = window.findChild<QLabel*>(QStringLiteral("link"));
  QCOMPARE(link->text(), QStringLiteral("В записи: блок отвечал"));
  QVERIFY2(!link->styleSheet().contains(QStringLiteral("#00ff00")), qPrintable(link->styleSheet()));
  QTableView* calls = window.CallsTable();
  QCOMPARE(calls->model()->rowCount(), 3);
  TCodesView* codes = window.Codes();
  QCOMPARE(codes->CellText(TDirection::Receive, 3), QStringLiteral("10"));
  QCOMPARE(codes->CellColour(TDirection::Receive, 3),
           StateColour(Analysis::TLineState::Idle).lighter(125));

  // The third call by start: timeslot 03, seized at 5 s, released at 6.2 s.
  calls->setCurrentIndex(calls->model()->index(2, 0));
  TTimelineView* timeline = window.Timeline();
  QCOMPARE(timeline->CursorUs(), 5 * kS);
  QVERIFY(timeline->FromUs() < 5 * kS && timeline->ToUs() > 6200 * kMs);
  QVERIFY(timeline->ToUs() - timeline->FromUs() < 3 * kS);
  QCOMPARE(codes->CellText(TDirection::Receive, 3), QStringLiteral("00"));
  QCOMPARE(codes->CellColour(TDirection::Receive, 3), StateColour(Analysis::TLineState::Seized));
  QCOMPARE(codes->CellColour(TDirection::Receive, 1), StateColour(Analysis::TLineState::Answered));

  // The drawing: the cursor's line where the layout puts 5 s.
  QTRY_VERIFY_WITH_TIMEOUT(!timeline->Rendering(), kWaitMs);
  const QImage picture = timeline->grab().toImage();
  const int x = static_cast<int>(*timeline->XOf(5 * kS));
  const int y = picture.height() / 2;
  QCOMPARE(QColor(picture.pixel(x, y)), QColor(Qt::black));
  const QImage codesPicture = codes->grab().toImage();
  const QRect cell = codes->CellRect(TDirection::Receive, 3);
  QCOMPARE(QColor(codesPicture.pixel(cell.left() + 4, cell.center().y())),
           StateColour(Analysis::TLineState::Seized));
  codesPicture.save(QString::fromStdString((FDir.Path() / "codes.png").string()));

  // The events list follows the cursor to the seizure.
  const QModelIndex current = window.EventsTable()->currentIndex();
  QVERIFY(current.isValid());
  QCOMPARE(current.siblingAtColumn(0).data().toString(), QStringLiteral("08:00:05.000"));

  // The statistics of the range in view, counted once their tab is shown.
  window.findChild<QTabWidget*>()->setCurrentWidget(window.StatisticsTable());
  const History::TRangeStatistics expected =
      History::Statistics(*window.Shown(), timeline->FromUs(), timeline->ToUs());
  QCOMPARE(expected.Total.Calls, 1u);
  QTableWidgetItem* total = window.StatisticsTable()->item(0, 1);
  QVERIFY(total);
  QCOMPARE(total->text(), QStringLiteral("1"));
}

void WindowTest::saysWhyAFileIsNotOpened()
{
  const std::filesystem::path path = FDir.Path() / "notes.rec";
  std::ofstream(path) << "not a recording\n";
  TMainWindow window(Trace::TDecodeOptions{}, QString());
  window.show();
  window.OpenRecording(QString::fromStdString(path.string()));
  QVERIFY(NextLoad(window));
  QVERIFY2(window.Message().contains(QStringLiteral("notes.rec")), qPrintable(window.Message()));
  QVERIFY(!window.Shown());
  QCOMPARE(window.CallsTable()->model()->rowCount(), 0);
}

void WindowTest::exportsWhatIsInView_data()
{
  QTest::addColumn<QString>("what");
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("starts");
  QTest::newRow("calls") << "calls"
                         << "calls.csv"
                         << "call,";
  QTest::newRow("events") << "events"
                          << "events.csv"
                          << "time,";
  QTest::newRow("timeline") << "timeline"
                            << "timeline.svg"
                            << "<?xml";
  QTest::newRow("into a missing folder") << "calls"
                                         << "no-such-folder/calls.csv"
                                         << "";
}

// Written off the GUI thread from what was in view when asked, or a message saying why not.
void WindowTest::exportsWhatIsInView()
{
  QFETCH(QString, what);
  QFETCH(QString, file);
  QFETCH(QString, starts);
  const QString recording = QString::fromStdString((FDir.Path() / "export.rec").string());
  if (!std::filesystem::exists(recording.toStdString()))
    WriteRecording(recording.toStdString());
  TMainWindow window(Trace::TDecodeOptions{}, QString());
  window.show();
  window.OpenRecording(recording);
  QVERIFY(NextLoad(window));
  const QString path = QString::fromStdString((FDir.Path() / "exports").string()) + "/" + file;
  std::filesystem::create_directories(FDir.Path() / "exports");
  QSignalSpy exported(&window, &TMainWindow::Exported);
  if (what == "calls")
    window.ExportCallsTo(path);
  else if (what == "events")
    window.ExportEventsTo(path);
  else
    window.ExportTimelineTo(path);
  QVERIFY(exported.wait(kWaitMs));
  if (starts.isEmpty()) {
    QVERIFY2(window.Message().contains(path), qPrintable(window.Message()));
    return;
  }
  QCOMPARE(window.Message(), QString());
  std::ifstream in(path.toStdString());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  QVERIFY2(text.rfind(starts.toStdString(), 0) == 0, text.substr(0, 80).c_str());
  // The calls as the table lists them, all of them in view.
  if (what == "calls")
    QCOMPARE(text,
             History::CallsCsv(*window.Shown(),
                               static_cast<TCallsModel*>(window.CallsTable()->model())->Rows()));
}

void WindowTest::followsARecordingBeingWritten()
{
  const std::filesystem::path link = FDir.Path() / "follow-unit";
  const std::filesystem::path file = FDir.Path() / "followed.rec";
  UnitTestSupport::TUnitProcess unit({"--link", link.string(), "--traffic", "--seed", "5"},
                                     FDir.Path() / "follow-unit.err");
  QVERIFY(UnitTestSupport::WaitForPty(link));
  TestSupport::TChildProcess trace(SLOTWATCH_TRACE_PROGRAM,
                                   {"--device", link.string(), "--record", file.string()},
                                   FDir.Path() / "follow-trace.err");
  QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(file), kWaitMs);

  TMainWindow window(Trace::TDecodeOptions{}, QString());
  window.show();
  window.OpenRecording(QString::fromStdString(file.string()));
  QTRY_VERIFY_WITH_TIMEOUT(window.Shown() && window.Shown()->EndUs > 0, kWaitMs);
  // A file still being written opens following its newest part.
  QVERIFY(window.Timeline()->Follow());
  const std::int64_t first = window.Shown()->EndUs;
  QTRY_VERIFY_WITH_TIMEOUT(window.Shown()->EndUs > first + 1500 * kMs, kWaitMs);
  QCOMPARE(window.Timeline()->CursorUs(), window.Shown()->EndUs);
  // The timeline is drawn anew less often than the history grows, each time up to its end.
  QTRY_COMPARE_WITH_TIMEOUT(window.Timeline()->ToUs(), window.Shown()->EndUs, kWaitMs);
  QCOMPARE(window.Message(), QString());

  // The writer ends: the window ends with all it committed, as the trace reads it.
  trace.Signal(SIGTERM);
  QCOMPARE(trace.Exit(), 0);
  const auto final = History::Load(file, Trace::TDecodeOptions{});
  QTRY_COMPARE_WITH_TIMEOUT(window.Shown()->Events.size(), final->Events.size(), kWaitMs);
  QCOMPARE(window.Shown()->Calls.size(), final->Calls.size());
}

void WindowTest::watchesAPortAndRecordsIt()
{
  const std::filesystem::path link = FDir.Path() / "watch-unit";
  const std::filesystem::path file = FDir.Path() / "watched.rec";
  UnitTestSupport::TUnitProcess unit({"--link", link.string(), "--traffic", "--seed", "9"},
                                     FDir.Path() / "watch-unit.err");
  QVERIFY(UnitTestSupport::WaitForPty(link));
  std::size_t calls = 0;
  std::size_t events = 0;
  {
    TMainWindow window(Trace::TDecodeOptions{}, QString());
    window.resize(1300, 950);
    window.show();
    TPortRequest request;
    request.Device = QString::fromStdString(link.string());
    request.Record = QString::fromStdString(file.string());
    window.WatchPort(request);
    // The codes arrive, then calls, polled by the window itself: no program beside it.
    QTRY_VERIFY_WITH_TIMEOUT(window.Shown() && window.Codes()->CellText(TDirection::Receive, 1) !=
                                                   QStringLiteral("··"),
                             kWaitMs);
    QCOMPARE(Children(), QStringList{QStringLiteral("slotwatch-unit")});
    QTRY_VERIFY_WITH_TIMEOUT(window.CallsTable()->model()->rowCount() > 0, 2 * kWaitMs);
    // The latest codes, coloured by the state that the line is in now.
    QVERIFY(window.Codes()->CellColour(TDirection::Receive, 1) != QColor(Qt::white));
    QVERIFY(window.Timeline()->Follow());
    QVERIFY(window.Watching());
    QVERIFY2(window.Message().contains(QString::fromStdString(file.string())),
             qPrintable(window.Message()));
    calls = window.Shown()->Calls.size();
    events = window.Shown()->Events.size();
    window.grab().save(QString::fromStdString((FDir.Path() / "watch.png").string()));
    // Closing the window ends the recording cleanly.
    window.close();
  }
  // A single file again, that no writer holds, with all that was shown and more.
  QVERIFY(!std::filesystem::exists(file.string() + "-wal"));
  QVERIFY(!Recording::TReader(file).Live());
  const auto recorded = History::Load(file, Trace::TDecodeOptions{});
  QVERIFY(recorded->Calls.size() >= calls);
  QVERIFY(recorded->Events.size() >= events);
}

void WindowTest::stoppingAWatchShowsWhatWasRecorded()
{
  const std::filesystem::path link = FDir.Path() / "stop-unit";
  const std::filesystem::path file = FDir.Path() / "stopped.rec";
  UnitTestSupport::TUnitProcess unit({"--link", link.string()}, FDir.Path() / "stop-unit.err");
  QVERIFY(UnitTestSupport::WaitForPty(link));
  TMainWindow window(Trace::TDecodeOptions{}, QString());
  window.show();
  TPortRequest request;
  request.Device = QString::fromStdString(link.string());
  request.Record = QString::fromStdString(file.string());
  window.WatchPort(request);
  QTRY_VERIFY_WITH_TIMEOUT(window.Shown() && !window.Shown()->Events.empty(), kWaitMs);
  QSignalSpy ended(&window, &TMainWindow::WatchEnded);
  QAction* stop = nullptr;
  for (QAction* action : window.menuBar()->actions().value(0)->menu()->actions())
    if (action->text() == QStringLiteral("Остановить запись с порта"))
      stop = action;
  QVERIFY(stop && stop->isEnabled());
  stop->trigger();
  QVERIFY(ended.wait(kWaitMs));
  QVERIFY(!window.Watching());
  QVERIFY(!stop->isEnabled());
  QVERIFY2(window.Message().contains(QStringLiteral("запись закончена")),
           qPrintable(window.Message()));
  // What is shown is the whole recording, closed.
  QVERIFY(!std::filesystem::exists(file.string() + "-wal"));
  QCOMPARE(window.Shown()->Events.size(),
           History::Load(file, Trace::TDecodeOptions{})->Events.size());
}

void WindowTest::saysWhenThePortFails_data()
{
  QTest::addColumn<bool>("unplugged");
  QTest::newRow("missing") << false;
  QTest::newRow("unplugged while watched") << true;
}

void WindowTest::saysWhenThePortFails()
{
  QFETCH(bool, unplugged);
  const std::filesystem::path device =
      FDir.Path() / (unplugged ? "unplugged-unit" : "no-such-port");
  const std::filesystem::path file = FDir.Path() / (unplugged ? "unplugged.rec" : "never.rec");
  std::optional<UnitTestSupport::TUnitProcess> unit;
  if (unplugged) {
    unit.emplace(std::vector<std::string>{"--link", device.string()},
                 FDir.Path() / "unplugged-unit.err");
    QVERIFY(UnitTestSupport::WaitForPty(device));
  }
  TMainWindow window(Trace::TDecodeOptions{}, QString());
  window.show();
  QSignalSpy ended(&window, &TMainWindow::WatchEnded);
  TPortRequest request;
  request.Device = QString::fromStdString(device.string());
  request.Record = QString::fromStdString(file.string());
  window.WatchPort(request);
  std::size_t events = 0;
  if (unplugged) {
    QTRY_VERIFY_WITH_TIMEOUT(window.Shown() && !window.Shown()->Events.empty(), kWaitMs);
    events = window.Shown()->Events.size();
    unit->Signal(SIGKILL);
  }
  QVERIFY(ended.wait(kWaitMs));
  const QString name = QString::fromStdString(device.filename().string());
  QVERIFY2(window.Message().contains(name) &&
               window.Message().contains(QStringLiteral("прекращён")),
           qPrintable(window.Message()));
  QCOMPARE(std::filesystem::exists(file), unplugged);
  if (!unplugged) {
    // Said in the window's language, and no recording is spoken of where none was made.
    QVERIFY2(window.Message().contains(QStringLiteral("нет такого устройства")),
             qPrintable(window.Message()));
    for (const QLabel* label : window.statusBar()->findChildren<QLabel*>())
      QVERIFY2(!label->text().contains(QStringLiteral("запись в")), qPrintable(label->text()));
  }
  if (unplugged) {
    // The link is shown lost, and what was recorded before stays in the file.
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("link"))->text(),
             QStringLiteral("НЕТ СОЕДИНЕНИЯ"));
    const auto recorded = History::Load(file, Trace::TDecodeOptions{});
    QVERIFY(recorded->Events.size() >= events);
    QVERIFY(recorded->LinkLostAt(recorded->EndUs));
  }
}

void WindowTest::comesUpInTheLocalesLanguage_data()
{
  QTest::addColumn<QString>("locale");
  QTest::addColumn<QString>("fileMenu");
  QTest::addColumn<QString>("callsHeader");
  QTest::addColumn<QString>("receiveRow");
  QTest::newRow("Russian") << "ru_RU"
                           << "&Файл"
                           << "Направление"
                           << "ПР";
  QTest::newRow("English") << "en_US"
                           << "&File"
                           << "Direction"
                           << "RX";
  QTest::newRow("English, British") << "en_GB"
                                    << "&File"
                                    << "Direction"
                                    << "RX";
}

void WindowTest::comesUpInTheLocalesLanguage()
{
  QFETCH(QString, locale);
  QFETCH(QString, fileMenu);
  QFETCH(QString, callsHeader);
  QFETCH(QString, receiveRow);
  const TTranslations translations{QLocale(locale)};
  TMainWindow window(Trace::TDecodeOptions{}, QString());
  window.show();
  QCOMPARE(window.menuBar()->actions().value(0)->text(), fileMenu);
  QCOMPARE(
      window.CallsTable()
          ->model()
          ->headerData(History::CallTableColumn(History::TCallColumn::Direction), Qt::Horizontal)
          .toString(),
      callsHeader);
  QCOMPARE(TCodesView::tr("ПР"), receiveRow);
}

namespace {

// A window on the fixture's recording, shown and loaded.
struct TOpened {
  explicit TOpened(const QString& path)
  {
    Window.resize(1300, 950);
    Window.show();
    Window.OpenRecording(path);
  }
  TMainWindow Window{Trace::TDecodeOptions{}, QString()};
};

QString FixturePath(const TestSupport::TTempDir& dir)
{
  const std::filesystem::path path = dir.Path() / "fixture.rec";
  if (!std::filesystem::exists(path))
    WriteRecording(path.string());
  return QString::fromStdString(path.string());
}

// The fixture with a second session of what the log words at length: a glitch, spare bits, a
// dual seizure, a seizure of a blocked channel, a signal out of place, replies discarded and the
// port failing.
QString WordyFixturePath(const TestSupport::TTempDir& dir)
{
  const std::filesystem::path path = dir.Path() / "wordy.rec";
  if (std::filesystem::exists(path))
    return QString::fromStdString(path.string());
  WriteRecording(path.string());
  TSignalling line = IdleLine();
  Recording::TSessionHeader header;
  header.ProgramVersion = "test";
  header.StartUnixUs = kStartUnixUs + 60 * kS;
  header.Device = "/dev/ttyUSB0";
  header.Port = 1;
  Recording::TWriter writer(path, Recording::TOpenMode::Append, header);
  const auto poll = [&](std::int64_t timeUs) {
    for (const std::uint8_t offset : Protocol::kBlockOffsets)
      writer.AddBlock({timeUs, offset, BlockAt(line, offset)});
  };
  poll(0);
  constexpr std::uint8_t kBlocked = 0b1101;
  const struct {
    std::int64_t TimeUs;
    unsigned Timeslot;
    TDirection Direction;
    std::uint8_t Code;
  } changes[] = {
      {1000 * kMs, 4, TDirection::Receive, kSeized}, // a glitch: back within 30 ms
      {1030 * kMs, 4, TDirection::Receive, kIdle},
      {2000 * kMs, 5, TDirection::Receive, 0b1011},  // spare bits
      {3000 * kMs, 6, TDirection::Receive, kSeized}, // both ends seize
      {3000 * kMs, 6, TDirection::Transmit, kSeized},
      {4000 * kMs, 7, TDirection::Transmit, kBlocked}, // blocked, then seized from the other end
      {5000 * kMs, 7, TDirection::Receive, kSeized},
      {6000 * kMs, 8, TDirection::Receive, kAnswered}, // answered out of the blue
  };
  for (const auto& change : changes) {
    line.Codes(change.Direction)[change.Timeslot] = change.Code;
    poll(change.TimeUs);
  }
  writer.AddDiscards({6500 * kMs, 2, 1, 7});
  writer.AddLinkEvent({7000 * kMs, Recording::TLinkEvent::PortFailed,
                       "the port /dev/ttyUSB0 is gone (unplugged?)"});
  writer.AddPollCount({8 * kS, 0});
  writer.Commit();
  return QString::fromStdString(path.string());
}

QAction* FindAction(QWidget* window, const QString& text)
{
  for (QAction* action : window->findChildren<QAction*>())
    if (action->text() == text)
      return action;
  return nullptr;
}

} // namespace

void WindowTest::readsOutTheTimeUnderTheMouse()
{
  TOpened opened(FixturePath(FDir));
  QVERIFY(NextLoad(opened.Window));
  TTimelineView* timeline = opened.Window.Timeline();
  QTRY_VERIFY_WITH_TIMEOUT(!timeline->Rendering(), kWaitMs);
  timeline->SetCursor(5 * kS);
  const int x = static_cast<int>(*timeline->XOf(3 * kS));
  QMouseEvent move(QEvent::MouseMove, QPointF(x, timeline->height() / 3.0),
                   timeline->mapToGlobal(QPointF(x, timeline->height() / 3.0)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(timeline, &move);
  const auto readout = [timeline, x] {
    return QString::fromStdString(
        Trace::TimeOfDay(kStartUnixUs + *timeline->TimeAt(x)).substr(0, 12));
  };
  QTRY_VERIFY(timeline->Readout().startsWith(QStringLiteral("08:00:0")));
  QCOMPARE(timeline->Readout(), readout());
  // The box is drawn in its own light colour even with the cursor's line in view.
  const QImage picture = timeline->grab().toImage();
  bool light = false;
  for (int py = 0; py < picture.height() && !light; ++py)
    for (int px = x; px < std::min(picture.width(), x + 120) && !light; ++px)
      light = QColor(picture.pixel(px, py)) == QColor(255, 255, 224);
  QVERIFY(light);
  // A zoom about the cursor moves the time under the mouse: the readout says the new one.
  const QString before = timeline->Readout();
  timeline->ZoomIn();
  QVERIFY(timeline->Readout() != before);
  QCOMPARE(timeline->Readout(), readout());
}

void WindowTest::keysWorkWithoutAClickAndZoomAboutTheCursor()
{
  TOpened opened(FixturePath(FDir));
  QVERIFY(NextLoad(opened.Window));
  TTimelineView* timeline = opened.Window.Timeline();
  // The focus elsewhere, as after a click in a table (which selects its first call).
  opened.Window.CallsTable()->setFocus();
  opened.Window.activateWindow();
  QTRY_VERIFY_WITH_TIMEOUT(opened.Window.isActiveWindow(), kWaitMs);
  timeline->ShowAll();
  timeline->SetCursor(9 * kS);
  const std::int64_t span = timeline->ToUs() - timeline->FromUs();
  QTest::keyClick(opened.Window.CallsTable(), Qt::Key_Plus);
  QCOMPARE(timeline->ToUs() - timeline->FromUs(), span / 2);
  // The cursor stays where it was on the screen: at 9 s of 10, near the right.
  QVERIFY(timeline->FromUs() <= 9 * kS && 9 * kS <= timeline->ToUs());
  QCOMPARE(timeline->ToUs(), timeline->FromUs() + span / 2);
  QVERIFY(timeline->FromUs() > span / 4);
  QTest::keyClick(opened.Window.CallsTable(), Qt::Key_Minus);
  QCOMPARE(timeline->ToUs() - timeline->FromUs(), span);
  QTest::keyClick(opened.Window.CallsTable(), Qt::Key_Plus);
  QTest::keyClick(opened.Window.CallsTable(), Qt::Key_0);
  QCOMPARE(timeline->FromUs(), 0);
  QCOMPARE(timeline->ToUs(), opened.Window.Shown()->EndUs);
}

void WindowTest::walksToTheNextAndPrevious_data()
{
  QTest::addColumn<QString>("action");
  QTest::addColumn<qint64>("fromUs");
  QTest::addColumn<qint64>("expectedUs"); // -1: nothing there, the cursor stays
  // The fixture: one failed call (02, seized at 2 s) with an acknowledge timeout, a silence of
  // the unit from 9 s.
  QTest::newRow("next failed call") << "Следующий неудачный вызов" << qint64(0) << qint64(2 * kS);
  QTest::newRow("previous failed call")
      << "Предыдущий неудачный вызов" << qint64(10 * kS) << qint64(2 * kS);
  QTest::newRow("no failed call after it")
      << "Следующий неудачный вызов" << qint64(2 * kS) << qint64(-1);
  QTest::newRow("next link loss") << "Следующая потеря связи" << qint64(0) << qint64(9 * kS);
  QTest::newRow("previous link loss") << "Предыдущая потеря связи" << qint64(9 * kS) << qint64(-1);
}

void WindowTest::walksToTheNextAndPrevious()
{
  QFETCH(QString, action);
  QFETCH(qint64, fromUs);
  QFETCH(qint64, expectedUs);
  TOpened opened(FixturePath(FDir));
  QVERIFY(NextLoad(opened.Window));
  TTimelineView* timeline = opened.Window.Timeline();
  timeline->SetCursor(fromUs);
  QAction* go = FindAction(&opened.Window, action);
  QVERIFY(go);
  go->trigger();
  QCOMPARE(timeline->CursorUs(), expectedUs < 0 ? fromUs : expectedUs);
  QVERIFY(timeline->FromUs() <= timeline->CursorUs() && timeline->CursorUs() <= timeline->ToUs());
}

void WindowTest::bringsThePickedRowIntoView()
{
  TOpened opened(FixturePath(FDir));
  QVERIFY(NextLoad(opened.Window));
  // A timeline too low for its rows: the row of the call picked is scrolled to.
  opened.Window.findChild<QSplitter*>(QStringLiteral("splitter"))->setSizes({230, 60, 600});
  QScrollArea* scroll = opened.Window.findChild<QScrollArea*>();
  TTimelineView* timeline = opened.Window.Timeline();
  QTRY_VERIFY_WITH_TIMEOUT(!timeline->Rendering(), kWaitMs);
  QTableView* calls = opened.Window.CallsTable();
  calls->setCurrentIndex(calls->model()->index(2, 0)); // timeslot 03
  QTRY_VERIFY_WITH_TIMEOUT(!timeline->Rendering(), kWaitMs);
  const auto span = timeline->RowSpan(3);
  QVERIFY(span);
  const int top = scroll->verticalScrollBar()->value();
  const int height = scroll->viewport()->height();
  QVERIFY2(top <= (span->first + span->second) / 2 &&
               (span->first + span->second) / 2 <= top + height,
           qPrintable(QStringLiteral("row %1-%2, view %3+%4")
                          .arg(span->first)
                          .arg(span->second)
                          .arg(top)
                          .arg(height)));
}

void WindowTest::speaksOneLanguage_data()
{
  QTest::addColumn<QString>("locale");
  QTest::newRow("Russian") << "ru_RU";
  QTest::newRow("English") << "en_US";
}

// Every text that the window shows on a recording, in its menus, labels, tables and the
// timeline's words, is in the interface's language: no word of the other one.
void WindowTest::speaksOneLanguage()
{
  QFETCH(QString, locale);
  const bool russian = locale.startsWith(QStringLiteral("ru"));
  const TTranslations translations{QLocale(locale)};
  TOpened opened(WordyFixturePath(FDir));
  QVERIFY(NextLoad(opened.Window));
  QStringList texts;
  for (const QAction* action : opened.Window.findChildren<QAction*>())
    texts << action->text();
  for (const QLabel* label : opened.Window.findChildren<QLabel*>())
    texts << label->text();
  for (const QTabWidget* tabs : opened.Window.findChildren<QTabWidget*>())
    for (int i = 0; i < tabs->count(); ++i)
      texts << tabs->tabText(i);
  for (const QComboBox* box : opened.Window.findChildren<QComboBox*>())
    for (int i = 0; i < box->count(); ++i)
      texts << box->itemText(i);
  for (QTableView* table : {opened.Window.CallsTable(), opened.Window.EventsTable()}) {
    const QAbstractItemModel* model = table->model();
    for (int c = 0; c < model->columnCount(); ++c) {
      texts << model->headerData(c, Qt::Horizontal).toString();
      for (int r = 0; r < model->rowCount(); ++r)
        texts << model->index(r, c).data().toString();
    }
  }
  for (const char* word : {"link lost", "timeslot · channel", "%1 channels", "failed", "idle"})
    texts << QCoreApplication::translate("Timeline", word);
  texts << QCoreApplication::translate("QPlatformTheme", "Cancel");
  // Names that stay as they are in both: programs, formats, standards, the unit's own name.
  const QRegularExpression kept(QStringLiteral(
      "Slotwatch|slotwatch|COM\\d|CSV|PNG|SVG|HEX|BIN|ASR|Q\\.421|R2|CAS|E1|ОРБИ-7|АТС|ПР|ПЕР|"
      "GNU General Public "
      "License|(?:^|\\s)/\\S*|Ctrl|Shift|PgUp|PgDn|Home|End|F1|/dev/\\S*|\\*\\.\\w+|"
      "\\b[A-Z]\\b|\\bms\\b|\\bmin\\b|\\bs\\b|\\bUTC\\b|ЧЧ|ММ|СС|ГГГГ|ДД|"
      // The device that the fixture's first session names.
      "^test$"));
  const QRegularExpression foreign(russian ? QStringLiteral("[A-Za-z]{2,}")
                                           : QStringLiteral("[А-Яа-яЁё]"));
  QStringList wrong;
  for (QString text : texts) {
    text.remove(QLatin1Char('&'));
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    const QString bare = QString(text).remove(kept);
    if (bare.contains(foreign))
      wrong << text;
  }
  wrong.removeDuplicates();
  QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(" | "))));
}

void WindowTest::hasALegendKeysAndAbout()
{
  TMainWindow window(Trace::TDecodeOptions{}, QString());
  window.show();
  QStringList legend;
  for (const QLabel* label :
       window.findChild<QWidget*>(QStringLiteral("legend"))->findChildren<QLabel*>())
    legend << label->text();
  for (const auto state :
       {Analysis::TLineState::Idle, Analysis::TLineState::Seized, Analysis::TLineState::Answered,
        Analysis::TLineState::Blocked, Analysis::TLineState::Unknown})
    QVERIFY2(legend.contains(StateText(state)), qPrintable(legend.join(QStringLiteral(", "))));
  for (const auto& [action, expected] :
       {std::pair{QStringLiteral("Клавиши"), QStringLiteral("следующая / предыдущая аномалия")},
        std::pair{QStringLiteral("О программе"), QStringLiteral("GNU General Public License")}}) {
    QString shown;
    QTimer::singleShot(0, &window, [&shown] {
      QTRY_VERIFY(QApplication::activeModalWidget());
      QWidget* box = QApplication::activeModalWidget();
      for (const QLabel* label : box->findChildren<QLabel*>())
        shown += label->text();
      static_cast<QDialog*>(box)->accept();
    });
    QAction* help = FindAction(&window, action);
    QVERIFY(help);
    help->trigger();
    QVERIFY2(shown.contains(expected), qPrintable(shown));
    if (action == QStringLiteral("О программе"))
      QVERIFY2(shown.contains(QStringLiteral(SLOTWATCH_VERSION)), qPrintable(shown));
  }
}

void WindowTest::offersThePortsWithTheirDevices()
{
  TMainWindow window(Trace::TDecodeOptions{}, QString());
  window.show();
  QStringList ports;
  QStringList buttons;
  int width = 0;
  QTimer::singleShot(0, &window, [&] {
    QTRY_VERIFY(QApplication::activeModalWidget());
    QWidget* dialog = QApplication::activeModalWidget();
    width = dialog->width();
    for (const QRadioButton* radio : dialog->findChildren<QRadioButton*>())
      ports << radio->text();
    for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
      buttons << button->text();
    static_cast<QDialog*>(dialog)->reject();
  });
  FindAction(&window, QStringLiteral("Следить за &портом…"))->trigger();
  QVERIFY(ports.contains(QStringLiteral("COM1 (%1)").arg(PortDevice(1))));
  QVERIFY(ports.contains(QStringLiteral("COM2 (%1)").arg(PortDevice(2))));
  QCOMPARE(buttons.count(QStringLiteral("Выбрать…")), 2);
  QVERIFY(width >= 640);
  QVERIFY(!window.Watching());
}

// A followed recording or a watched port grows: the rows shown stay, the new ones are added.
void WindowTest::updatesAGrownHistoryInPlace()
{
  const auto whole = History::Load(FixturePath(FDir).toStdString(), Trace::TDecodeOptions{});
  QCOMPARE(whole->Calls.size(), 3u);
  auto part = std::make_shared<History::THistory>(*whole);
  part->Calls.resize(1);
  part->Events.resize(whole->Events.size() / 2);

  TCallsModel calls;
  TEventsModel events;
  calls.SetHistory(part);
  events.SetHistory(part);
  const std::size_t first = calls.Rows().at(0);
  QSignalSpy callsReset(&calls, &QAbstractItemModel::modelReset);
  QSignalSpy eventsReset(&events, &QAbstractItemModel::modelReset);
  QSignalSpy callsInserted(&calls, &QAbstractItemModel::rowsInserted);
  QSignalSpy eventsInserted(&events, &QAbstractItemModel::rowsInserted);
  const QPersistentModelIndex kept = calls.index(0, 0);
  calls.SetHistory(whole, true);
  events.SetHistory(whole, true);
  QCOMPARE(callsReset.count(), 0);
  QCOMPARE(eventsReset.count(), 0);
  QVERIFY(callsInserted.count() > 0);
  QCOMPARE(eventsInserted.count(), 1);
  // The same rows as a table built afresh, and the row kept still the same call.
  QCOMPARE(calls.Rows(), History::SelectCalls(*whole, History::TCallFilter{}));
  QCOMPARE(events.Rows(), History::SelectEvents(*whole, History::TEventFilter{}));
  QCOMPARE(calls.Rows().at(static_cast<std::size_t>(kept.row())), first);
  // A history that is not the one before, grown, is shown afresh.
  calls.SetHistory(part, true);
  QCOMPARE(callsReset.count(), 1);
  QCOMPARE(calls.Rows(), History::SelectCalls(*part, History::TCallFilter{}));
}

// A watched line is shown twice a second; its timeline is drawn anew only once the last drawing
// is kGrownRedrawMs old, then up to the newest moment. Another history is drawn at once.
void WindowTest::drawsAGrownHistoryAtItsOwnPace()
{
  const auto whole = History::Load(FixturePath(FDir).toStdString(), Trace::TDecodeOptions{});
  auto part = std::make_shared<History::THistory>(*whole);
  part->EndUs = whole->EndUs / 2;
  TTimelineView view;
  view.resize(800, 400);
  view.show();
  QSignalSpy rendered(&view, &TTimelineView::Rendered);
  view.SetFollow(true);
  const auto drawn = std::chrono::steady_clock::now();
  view.SetHistory(part);
  QVERIFY(rendered.wait(kWaitMs));
  QCOMPARE(view.ToUs(), part->EndUs);
  rendered.clear();

  // Grown at once after a drawing: the one shown stays, with its range, until it is due.
  view.SetHistory(whole, true);
  view.SetCursor(whole->EndUs);
  QCOMPARE(view.ToUs(), part->EndUs);
  QCOMPARE(view.CursorUs(), whole->EndUs);
  QVERIFY(!view.Rendering());
  // The first picture may be drawn again meanwhile (the view shown, resized): its range stays.
  QTRY_COMPARE_WITH_TIMEOUT(view.ToUs(), whole->EndUs, kWaitMs);
  QVERIFY(std::chrono::steady_clock::now() - drawn >=
          std::chrono::milliseconds(TTimelineView::kGrownRedrawMs));

  // Not grown (another recording, another variant): drawn at once.
  rendered.clear();
  view.SetHistory(part);
  QVERIFY(view.Rendering());
  QCOMPARE(view.ToUs(), part->EndUs);
}

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
