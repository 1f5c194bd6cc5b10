// slotwatch-trace --replay --timeline end to end: one call on channel 1 written as a recording,
// and the picture shows its states where the same layout puts them.
#include "recording/Recording.h"
#include "timeline/Timeline.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace Timeline;

namespace {

constexpr qint64 kS = 1'000'000;
constexpr qint64 kMs = 1'000;
constexpr std::int64_t kStartUnixUs = 1'797'321'600 * kS; // 2026-12-15 08:00:00 UTC
constexpr std::int64_t kEndUs = 10 * kS;

// R2 codes a b c d.
constexpr std::uint8_t kIdle = 0b1001;
constexpr std::uint8_t kSeized = 0b0001;
constexpr std::uint8_t kAcknowledged = 0b1101;
constexpr std::uint8_t kAnswered = 0b0101;

// An incoming call on timeslot 1: seized at 1 s, acknowledged at 1.2 s, answered at 3 s, cleared
// forward at 8 s and released at 8.3 s; every other channel idle throughout.
void WriteRecording(const std::string& path)
{
  TSignalling line;
  line.Receive.fill(kIdle);
  line.Transmit.fill(kIdle);
  for (TCodes* codes : {&line.Receive, &line.Transmit}) {
    (*codes)[0] = 0x0;
    (*codes)[16] = 0xB;
  }
  Recording::TSessionHeader header;
  header.ProgramVersion = "test";
  header.StartUnixUs = kStartUnixUs;
  header.Device = "test";
  Recording::TWriter writer(path, Recording::TOpenMode::Create, header);
  const auto poll = [&](std::int64_t timeUs) {
    for (const std::uint8_t offset : Protocol::kBlockOffsets)
      writer.AddBlock({timeUs, offset, BlockAt(line, offset)});
  };
  poll(0);
  const std::pair<std::int64_t, std::pair<TDirection, std::uint8_t>> changes[] = {
      {1000 * kMs, {TDirection::Receive, kSeized}},
      {1200 * kMs, {TDirection::Transmit, kAcknowledged}},
      {3000 * kMs, {TDirection::Transmit, kAnswered}},
      {8000 * kMs, {TDirection::Receive, kIdle}},
      {8300 * kMs, {TDirection::Transmit, kIdle}},
  };
  for (const auto& [timeUs, change] : changes) {
    line.Codes(change.first)[1] = change.second;
    poll(timeUs);
  }
  writer.AddPollCount({kEndUs, 800});
  writer.Commit();
}

QColor Majority(const QImage& image, const QRect& rect)
{
  std::map<QRgb, int> counts;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      ++counts[image.pixel(x, y) & 0xFFFFFF];
  return QColor::fromRgb(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                           return a.second < b.second;
                         })->first);
}

} // namespace

class TraceTimelineTest : public QObject {
  Q_OBJECT

private slots:
  void drawsTheReplayedCallWhereItHappened();
  void writesThePictureAndTheSummaryOfItsRangeOnly();
};

void TraceTimelineTest::drawsTheReplayedCallWhereItHappened()
{
  QTemporaryDir dir;
  const QString recording = dir.filePath("call.slotwatch");
  const QString picture = dir.filePath("call.png");
  WriteRecording(recording.toStdString());

  QProcess trace;
  trace.start(SLOTWATCH_TRACE_PROGRAM,
              {"--replay", recording, "--timeslot", "01", "--timeline", picture});
  QVERIFY(trace.waitForFinished(60000));
  QVERIFY2(trace.exitStatus() == QProcess::NormalExit && trace.exitCode() == 0,
           trace.readAllStandardError().constData());

  // The same range and row as the program's picture, for its layout.
  TModel model;
  model.StartUnixUs = kStartUnixUs;
  model.ToUs = kEndUs;
  model.Rows.resize(1);
  const TLayout layout(model, TOptions{});
  const QImage image(picture);
  QCOMPARE(image.size(), layout.Size());
  const QRectF band = layout.StateBand(0);
  const auto at = [&](std::int64_t us) {
    return QRect(static_cast<int>(layout.X(us)) - 2, static_cast<int>(band.top()) + 2, 5,
                 static_cast<int>(band.height()) - 4);
  };
  const auto colour = [](TLineState state) { return QColor::fromRgb(StateRgb(state)); };
  QCOMPARE(Majority(image, at(1100 * kMs)), colour(TLineState::Seized));
  QCOMPARE(Majority(image, at(2 * kS)), colour(TLineState::Acknowledged));
  QCOMPARE(Majority(image, at(5 * kS)), colour(TLineState::Answered));
  QCOMPARE(Majority(image, at(8150 * kMs)), colour(TLineState::ClearForward));
  // Idle from the start, where the analysis takes the line up: the thin bar in the middle.
  const auto middle = [&](std::int64_t us) {
    return QRect(static_cast<int>(layout.X(us)) - 2, static_cast<int>(band.center().y()) - 1, 5, 2);
  };
  QCOMPARE(Majority(image, middle(500 * kMs)), colour(TLineState::Idle));
}

// A picture is the output asked for: no log floods the terminal unless its format is named, and
// the summary counts what the picture's range holds.
void TraceTimelineTest::writesThePictureAndTheSummaryOfItsRangeOnly()
{
  QTemporaryDir dir;
  const QString recording = dir.filePath("call.slotwatch");
  WriteRecording(recording.toStdString());
  struct TCase {
    QStringList Args;
    bool Log;
    const char* Table; // the summary's line for channel 1, or what it says instead
  };
  const TCase cases[] = {
      {{}, false, "      1  01      1         1"},
      {{"--from", "2026-12-15T08:00:04Z", "--to", "2026-12-15T08:00:09Z"},
       false,
       "no calls and no blocking seen"},
      {{"--format", "csv"}, true, "      1  01      1         1"},
  };
  for (const TCase& c : cases) {
    QProcess trace;
    trace.start(SLOTWATCH_TRACE_PROGRAM,
                QStringList{"--replay", recording, "--timeline", dir.filePath("call.svg")} +
                    c.Args);
    QVERIFY(trace.waitForFinished(60000));
    const QByteArray errors = trace.readAllStandardError();
    QVERIFY2(trace.exitStatus() == QProcess::NormalExit && trace.exitCode() == 0,
             errors.constData());
    QCOMPARE(trace.readAllStandardOutput().isEmpty(), !c.Log);
    QVERIFY2(errors.contains(c.Table), errors.constData());
    // The summary's line says what its counts cover.
    QCOMPARE(errors.contains("kept; from 2026-12-15T"), c.Args.contains("--from"));
  }
}

QTEST_APPLESS_MAIN(TraceTimelineTest)
#include "TraceTimelineTest.moc"
