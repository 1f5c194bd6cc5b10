// The window as a user meets it, on an X server: a recording opened and a call selected, a file
// that is not a recording, a recording followed while slotwatch-trace writes it, and a port
// watched (served by slotwatch-unit --traffic) or missing.
#include "window/CodesView.h"
#include "window/MainWindow.h"
#include "window/TimelineView.h"
#include "window/Translations.h"

#include "ChildProcess.h"
#include "Fixture.h"
#include "UnitProcess.h"

#include <QMenuBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <csignal>
#include <fstream>

using namespace HistoryFixture;

namespace {

constexpr int kWaitMs = 15000;

QColor StateColour(Analysis::TLineState state)
{
  return QColor::fromRgb(static_cast<QRgb>(Timeline::StateRgb(state)));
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
  void followsARecordingBeingWritten();
  void watchesAPortAndRecordsIt();
  void saysWhenThePortIsMissing();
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
  {
    TMainWindow window(Trace::TDecodeOptions{}, QString());
    window.resize(1300, 950);
    window.show();
    TPortRequest request;
    request.Device = QString::fromStdString(link.string());
    request.Record = QString::fromStdString(file.string());
    window.WatchPort(request);
    // The codes arrive, then calls (those still under way count as they stand).
    QTRY_VERIFY_WITH_TIMEOUT(window.Shown() && window.Codes()->CellText(TDirection::Receive, 1) !=
                                                   QStringLiteral("··"),
                             kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(window.CallsTable()->model()->rowCount() > 0, 2 * kWaitMs);
    // The latest codes, coloured by the state that the line is in now.
    QVERIFY(window.Codes()->CellColour(TDirection::Receive, 1) != QColor(Qt::white));
    QVERIFY(window.Timeline()->Follow());
    QVERIFY2(window.Message().contains(QString::fromStdString(file.string())),
             qPrintable(window.Message()));
    calls = window.Shown()->Calls.size();
    window.Timeline()->grab().save(QString::fromStdString((FDir.Path() / "watch.png").string()));
    // Closing the window ends the recording cleanly.
    window.close();
  }
  const auto recorded = History::Load(file, Trace::TDecodeOptions{});
  QVERIFY(recorded->Calls.size() >= calls);
}

void WindowTest::saysWhenThePortIsMissing()
{
  const std::filesystem::path device = FDir.Path() / "no-such-port";
  TMainWindow window(Trace::TDecodeOptions{}, QString());
  window.show();
  TPortRequest request;
  request.Device = QString::fromStdString(device.string());
  request.Record = QString::fromStdString((FDir.Path() / "never.rec").string());
  window.WatchPort(request);
  QTRY_VERIFY_WITH_TIMEOUT(window.Message().contains(QStringLiteral("no-such-port")) &&
                               window.Message().contains(QStringLiteral("прекращён")),
                           kWaitMs);
  QVERIFY(!std::filesystem::exists(FDir.Path() / "never.rec"));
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
  QCOMPARE(window.CallsTable()->model()->headerData(1, Qt::Horizontal).toString(), callsHeader);
  QCOMPARE(TCodesView::tr("ПР"), receiveRow);
}

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
