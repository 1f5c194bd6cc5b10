// The timeline at a scale where calls are narrower than a few pixels (a day): each row shows the
// share of time busy, blocking, failed calls and counted anomalies, where the layout puts them.
#include "timeline/Timeline.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

using namespace Timeline;

namespace {

constexpr qint64 kS = 1'000'000;
constexpr qint64 kHour = 3600 * kS;
constexpr std::int64_t kStartUnixUs = 1'797'321'600 * kS; // 2026-12-15 08:00:00 UTC
constexpr QRgb kBusy = 0x4A4A4A;

// Timeslot 1 over a day: busy one minute in two for the first 12 hours, blocked from 12 to 13 h,
// idle after; a failed call at 18 h, and anomalies at 20 h, one every 10 s for 10 minutes.
TModel Day()
{
  TModel model;
  model.StartUnixUs = kStartUnixUs;
  model.ToUs = 24 * kHour;
  TRow& row = model.Rows.emplace_back();
  row.Timeslot = 1;
  for (std::int64_t at = 0; at < 12 * kHour; at += 120 * kS) {
    row.States.push_back({at, at + 60 * kS, TLineState::Answered});
    row.States.push_back({at + 60 * kS, at + 120 * kS, TLineState::Idle});
  }
  row.States.push_back({12 * kHour, 13 * kHour, TLineState::Blocked});
  row.States.push_back({13 * kHour, 24 * kHour, TLineState::Idle});
  row.Calls.push_back({18 * kHour, 18 * kHour + 5 * kS, "1", "failed"});
  for (std::int64_t at = 20 * kHour; at < 20 * kHour + 600 * kS; at += 10 * kS)
    row.Anomalies.push_back({at, "unexpected-signal: the same text"});
  return model;
}

} // namespace

class AggregateTest : public QObject {
  Q_OBJECT

private slots:
  void showsOccupancyBlockingAndFailedCalls();
};

void AggregateTest::showsOccupancyBlockingAndFailedCalls()
{
  const TModel model = Day();
  TOptions options;
  options.UtcOffsetSeconds = 0;
  const TLayout layout(model, options);
  QImage image(layout.Size(), QImage::Format_RGB32);
  {
    QPainter painter(&image);
    Draw(painter, model, options);
  }
  const QRectF band = layout.StateBand(0);
  const auto busyPixels = [&](std::int64_t atUs) {
    const int x = static_cast<int>(layout.X(atUs));
    int count = 0;
    for (int y = static_cast<int>(band.top()); y < static_cast<int>(band.bottom()); ++y)
      count += (image.pixel(x, y) & 0xFFFFFF) == kBusy;
    return count;
  };
  // Half the time busy: a bar half the band high; idle: none.
  QVERIFY2(std::abs(busyPixels(6 * kHour) - band.height() / 2) <= 2,
           qPrintable(QString::number(busyPixels(6 * kHour))));
  QCOMPARE(busyPixels(20 * kHour + 3600 * kS), 0);
  // Blocking: the band in blocked's colour, hatched.
  const int blockedX = static_cast<int>(layout.X(12 * kHour + 30 * 60 * kS));
  int vermillion = 0;
  for (int y = static_cast<int>(band.top()); y < static_cast<int>(band.bottom()); ++y)
    vermillion += (image.pixel(blockedX, y) & 0xFFFFFF) == StateRgb(TLineState::Blocked);
  QVERIFY(vermillion > band.height() / 3);
  // The failed call: a tick in the seizure's colour in the call lane.
  const QRectF lane = layout.CallLane(0);
  QCOMPARE(
      image.pixel(static_cast<int>(layout.X(18 * kHour)), static_cast<int>(lane.bottom()) - 2) &
          0xFFFFFF,
      StateRgb(TLineState::Seized));
  // Sixty anomalies within a few pixels: one mark with their count, not their text sixty times.
  QImage text(image.copy(QRect(static_cast<int>(layout.X(20 * kHour)) + 4,
                               static_cast<int>(lane.top()), 16, static_cast<int>(lane.height()))));
  bool inked = false;
  for (int y = 0; y < text.height(); ++y)
    for (int x = 0; x < text.width(); ++x)
      inked = inked || qGray(text.pixel(x, y)) < 100;
  QVERIFY(inked);
  const int wide = static_cast<int>(layout.X(20 * kHour + 600 * kS)) + 40;
  for (int y = static_cast<int>(lane.top()); y < static_cast<int>(lane.bottom()); ++y)
    for (int x = wide; x < wide + 200; ++x)
      QVERIFY2(qGray(image.pixel(x, y)) > 100 ||
                   (image.pixel(x, y) & 0xFFFFFF) == static_cast<QRgb>(0x56B4E9),
               "anomaly text drawn beyond the mark");
}

int main(int argc, char** argv)
{
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  AggregateTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "AggregateTest.moc"
