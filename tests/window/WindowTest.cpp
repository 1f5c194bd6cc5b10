// The window as a user meets it, on an X server: a recording opened and a call selected, a file
// that is not a recording, a recording followed while slotwatch-trace writes it, and a port
// watched by the window itself (served by slotwatch-unit --traffic), missing or unplugged.
#include "history/Views.h"
#include "window/CodesView.h"
#include "window/MainWindow.h"
#include "window/Tables.h"
#include "window/TimelineView.h"
#include "window/Translations.h"

#include "ChildProcess.h"
#include "Fixture.h"
#include "UnitProcess.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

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
  const std::int64_t first = window.Shown()->EndUs;
  QTRY_VERIFY_WITH_TIMEOUT(window.Shown()->EndUs > first + 1500 * kMs, kWaitMs);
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
  QCOMPARE(window.CallsTable()
               ->model()
               ->headerData(static_cast<int>(History::TCallColumn::Direction), Qt::Horizontal)
               .toString(),
           callsHeader);
  QCOMPARE(TCodesView::tr("ПР"), receiveRow);
}

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
