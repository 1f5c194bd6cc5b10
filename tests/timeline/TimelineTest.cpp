// The timeline picture: its time axis, the colours where a small known line must show them in
// the PNG and in the SVG as another renderer draws it, merging, the model builder and errors.
// Runs without a QGuiApplication of its own, as the trace does: the saving makes one.
#include "timeline/ModelBuilder.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <map>

using namespace Timeline;

namespace {

constexpr qint64 kS = 1'000'000;
constexpr qint64 kMs = 1'000;
constexpr qint64 kDayUs = 86'400 * kS;
constexpr qint64 kMonthUs = 2'629'746 * kS; // a mean Gregorian month, as the axis spaces them
// 2026-12-15 08:00:00 UTC
constexpr std::int64_t kStartUnixUs = 1'797'321'600 * kS;

TOptions Utc(int width = 1600)
{
  TOptions options;
  options.Width = width;
  options.UtcOffsetSeconds = 0;
  return options;
}

// Timeslot 1: idle from before the range, seized, answered, blocked beyond its end, and an
// anomaly. Timeslot 17: state unknown until 30 s, then clear-back. Timeslot 2: spans shorter
// than a pixel (at 40 ms a pixel): mostly answered between 1 and 2 s, idle with one 5 ms block
// between 3 and 4 s, and a 20 ms seizure between two wide spans at 12.5 s. The unit is silent
// from 40 to 45 s.
TModel KnownModel()
{
  TModel model;
  model.StartUnixUs = kStartUnixUs;
  model.FromUs = 0;
  model.ToUs = 60 * kS;
  TRow one;
  one.Timeslot = 1;
  one.States = {{-10 * kS, 10 * kS, TLineState::Idle},
                {10 * kS, 20 * kS, TLineState::Seized},
                {20 * kS, 50 * kS, TLineState::Answered},
                {50 * kS, 70 * kS, TLineState::Blocked}};
  one.Codes[0] = {{10 * kS, 0b0001}, {50 * kS, 0b1001}};
  one.Calls = {{10 * kS, 50 * kS, "1", "answered"}};
  one.Anomalies = {{25 * kS, "answer too early"}};
  TRow seventeen;
  seventeen.Timeslot = 17;
  seventeen.States = {{30 * kS, 60 * kS, TLineState::ClearBack}};
  TRow two;
  two.Timeslot = 2;
  two.States.push_back({0, 1 * kS, TLineState::Idle});
  for (std::int64_t t = 1 * kS; t < 2 * kS; t += 40 * kMs) {
    two.States.push_back({t, t + 30 * kMs, TLineState::Answered});
    two.States.push_back({t + 30 * kMs, t + 40 * kMs, TLineState::Idle});
  }
  two.States.push_back({2 * kS, 3 * kS, TLineState::Idle});
  for (std::int64_t t = 3 * kS; t < 4 * kS; t += 10 * kMs)
    two.States.push_back(
        {t, t + 10 * kMs, t == 3500 * kMs ? TLineState::Blocked : TLineState::Idle});
  two.States.push_back({4 * kS, 12500 * kMs, TLineState::Idle});
  two.States.push_back({12500 * kMs, 12520 * kMs, TLineState::Seized});
  two.States.push_back({12520 * kMs, 60 * kS, TLineState::Answered});
  model.Rows = {one, seventeen, two};
  model.LinkLosses = {{40 * kS, 45 * kS}};
  return model;
}

QColor Colour(TLineState state)
{
  return QColor::fromRgb(StateRgb(state));
}

// The colour that most pixels of rect have: hatching and text leave the fill the majority.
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

QRect Around(double x, const QRectF& band, int halfWidth = 2)
{
  return QRect(static_cast<int>(x) - halfWidth, static_cast<int>(band.top()) + 2, 2 * halfWidth + 1,
               static_cast<int>(band.height()) - 4);
}

// The middle rows of the band, where idle's thin bar is.
QRect Middle(double x, const QRectF& band)
{
  return QRect(static_cast<int>(x) - 2, static_cast<int>(band.center().y()) - 1, 5, 2);
}

} // namespace

class TimelineTest : public QObject {
  Q_OBJECT

private slots:
  void axisAndLanesFollowTheRange_data();
  void axisAndLanesFollowTheRange();
  void pngAndRenderedSvgShowTheStatesWhereTheyAre_data();
  void pngAndRenderedSvgShowTheStatesWhereTheyAre();
  void svgIsWellFormed();
  void refusesWithOneLine_data();
  void refusesWithOneLine();
  void builderKeepsWhatTheRangeShows();
  void builderKeepsOnlyTheTimeslotsAskedFor();
  void builderLeavesTheGapBetweenSessionsUnknown();
  void aLongGapBetweenSessionsIsDrawnNarrow();

private:
  QTemporaryDir FDir;
};

void TimelineTest::axisAndLanesFollowTheRange_data()
{
  QTest::addColumn<qint64>("rangeUs");
  QTest::addColumn<qint64>("majorUs");
  QTest::addColumn<qint64>("minorUs");
  QTest::addColumn<QString>("secondLabel");
  QTest::addColumn<QString>("aLabel");
  QTest::addColumn<bool>("showsCodes");
  // Plot 1400 pixels wide, from 08:00:00 UTC.
  QTest::newRow("1 s") << 1 * kS << 100 * kMs << 20 * kMs << "08:00:00.1"
                       << "08:00:00.5" << true;
  QTest::newRow("10 s") << 10 * kS << 1 * kS << 200 * kMs << "08:00:01"
                        << "08:00:10" << true;
  QTest::newRow("5 min") << 300 * kS << 30 * kS << 10 * kS << "08:00:30"
                         << "08:05:00" << true;
  QTest::newRow("2 h") << 7200 * kS << 600 * kS << 120 * kS << "08:10"
                       << "10:00" << false;
  QTest::newRow("24 h, the date at midnight") << 86400 * kS << 7200 * kS << 1800 * kS << "10:00"
                                              << "2026-12-16" << false;
  // Beyond a day: weeks from Monday, then months and years of the calendar.
  QTest::newRow("90 days, weeks") << 90 * kDayUs << 7 * kDayUs << kDayUs << "2026-12-28"
                                  << "2027-01-04" << false;
  QTest::newRow("10 years") << 3653 * kDayUs << kMonthUs * 12 << kMonthUs * 3 << "2028"
                            << "2030" << false;
  QTest::newRow("200 years") << 73'050 * kDayUs << kMonthUs * 240 << kMonthUs * 60 << "2060"
                             << "2200" << false;
}

void TimelineTest::axisAndLanesFollowTheRange()
{
  QFETCH(qint64, rangeUs);
  QFETCH(qint64, majorUs);
  QFETCH(qint64, minorUs);
  QFETCH(QString, secondLabel);
  QFETCH(QString, aLabel);
  QFETCH(bool, showsCodes);
  TModel model;
  model.StartUnixUs = kStartUnixUs;
  model.ToUs = rangeUs;
  const TLayout layout(model, Utc(1400 + 104 + 24));
  QCOMPARE(layout.Plot().width(), 1400.0);
  QCOMPARE(qint64{layout.Axis().MajorUs}, majorUs);
  QCOMPARE(qint64{layout.Axis().MinorUs}, minorUs);
  QCOMPARE(layout.ShowsCodes(), showsCodes);

  QStringList labels;
  double lastMajor = -1e9;
  for (const TTick& tick : layout.Ticks()) {
    QVERIFY(tick.X >= layout.Plot().left() - 1e-6 && tick.X <= layout.Plot().right() + 1e-6);
    if (tick.Major) {
      QVERIFY2(tick.X - lastMajor >= 90, "labels would touch");
      lastMajor = tick.X;
      labels << QString::fromStdString(tick.Label);
    }
  }
  QVERIFY(labels.size() >= 4 && labels.size() <= 16);
  QCOMPARE(labels[1], secondLabel);
  QVERIFY2(labels.contains(aLabel), qPrintable(labels.join(' ')));
}

void TimelineTest::pngAndRenderedSvgShowTheStatesWhereTheyAre_data()
{
  QTest::addColumn<bool>("throughSvg");
  QTest::newRow("PNG") << false;
  QTest::newRow("SVG rendered by rsvg-convert") << true;
}

void TimelineTest::pngAndRenderedSvgShowTheStatesWhereTheyAre()
{
  QFETCH(bool, throughSvg);
  const TModel model = KnownModel();
  const TOptions options = Utc();
  const TLayout layout(model, options);
  QVERIFY(layout.ShowsCodes());
  const QString png = FDir.filePath(throughSvg ? "known-svg.png" : "known.png");
  if (throughSvg) {
    const QString svg = FDir.filePath("known.svg");
    SaveSvg(svg.toStdString(), model, options);
    QProcess rsvg;
    // The SVG gives its size in millimetres, which rounds; the view box is the picture's pixels.
    rsvg.start("rsvg-convert", {"-w", QString::number(layout.Size().width()), "-h",
                                QString::number(layout.Size().height()), svg, "-o", png});
    QVERIFY2(rsvg.waitForFinished(30000), "rsvg-convert did not finish");
    QVERIFY2(rsvg.exitStatus() == QProcess::NormalExit && rsvg.exitCode() == 0,
             rsvg.readAllStandardError().constData());
  } else {
    SavePng(png.toStdString(), model, options);
  }
  const QImage image(png);
  QCOMPARE(image.size(), layout.Size());

  const QRectF one = layout.StateBand(0);
  const QRectF seventeen = layout.StateBand(1);
  const QRectF two = layout.StateBand(2);
  const auto at = [&](std::int64_t us) { return layout.X(us); };
  // Cut by the range at both ends, and in between.
  QCOMPARE(Majority(image, Middle(at(0) + 3, one)), Colour(TLineState::Idle));
  QCOMPARE(Majority(image, Around(at(0) + 3, one)), QColor(Qt::white));
  QCOMPARE(Majority(image, Around(at(15 * kS), one)), Colour(TLineState::Seized));
  QCOMPARE(Majority(image, Around(at(30 * kS), one)), Colour(TLineState::Answered));
  QCOMPARE(Majority(image, Around(at(58 * kS), one, 4)), Colour(TLineState::Blocked));
  // Unknown is white; the link loss darkens what it covers.
  QCOMPARE(Majority(image, Around(at(20 * kS), seventeen)), QColor(Qt::white));
  QCOMPARE(Majority(image, Around(at(35 * kS), seventeen)), Colour(TLineState::ClearBack));
  const QColor lost = Majority(image, Around(at(42500 * kMs), seventeen));
  QVERIFY(lost.lightness() < Colour(TLineState::ClearBack).lightness() - 40);
  // Shorter than a pixel: the state filling most of the pixel, a block always, and a short
  // seizure between wide spans keeps its pixel.
  QCOMPARE(Majority(image, Around(at(1500 * kMs), two)), Colour(TLineState::Answered));
  QCOMPARE(Majority(image, Middle(at(3200 * kMs), two)), Colour(TLineState::Idle));
  QCOMPARE(Majority(image, QRect(static_cast<int>(at(3500 * kMs)), static_cast<int>(two.top()), 1,
                                 static_cast<int>(two.height()))),
           Colour(TLineState::Blocked));
  QCOMPARE(Majority(image, QRect(static_cast<int>(at(12500 * kMs)), static_cast<int>(two.top()), 1,
                                 static_cast<int>(two.height()))),
           Colour(TLineState::Seized));
  // The anomaly's mark points into the band.
  QVERIFY(QColor(image.pixel(static_cast<int>(at(25 * kS)), static_cast<int>(one.top()) + 1))
              .lightness() < 60);
  // A tick in the receive lane at each change.
  const QRectF lane = layout.CodeLane(0, TDirection::Receive);
  QVERIFY(QColor(image.pixel(static_cast<int>(at(10 * kS)), static_cast<int>(lane.center().y())))
              .lightness() < 60);
}

void TimelineTest::svgIsWellFormed()
{
  const QString svg = FDir.filePath("well-formed.svg");
  Save(svg.toStdString(), KnownModel(), Utc());
  QFile file(svg);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&file);
  bool sawSvg = false;
  while (!xml.atEnd())
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("svg"))
      sawSvg = true;
  QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
  QVERIFY(sawSvg);
  QVERIFY(QSvgRenderer(svg).isValid());
}

void TimelineTest::refusesWithOneLine_data()
{
  QTest::addColumn<QString>("path");
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("change"); // 0 none, 1 empty range, 2 states out of order
  QTest::addColumn<QString>("says");
  QTest::newRow("unknown extension") << "picture.pdf" << 1600 << 0 << ".svg or .png";
  QTest::newRow("no extension") << "picture" << 1600 << 0 << ".svg or .png";
  QTest::newRow("missing directory, SVG") << "missing/picture.svg" << 1600 << 0 << "missing";
  QTest::newRow("missing directory, PNG") << "missing/picture.PNG" << 1600 << 0 << "missing";
  QTest::newRow("too narrow") << "narrow.png" << 100 << 0 << "pixels wide";
  QTest::newRow("empty range") << "empty.svg" << 1600 << 1 << "range is empty";
  QTest::newRow("states out of order") << "order.png" << 1600 << 2 << "time order";
}

void TimelineTest::refusesWithOneLine()
{
  QFETCH(QString, path);
  QFETCH(int, width);
  QFETCH(int, change);
  QFETCH(QString, says);
  TModel model = KnownModel();
  if (change == 1)
    model.ToUs = model.FromUs;
  if (change == 2)
    std::swap(model.Rows[0].States[0], model.Rows[0].States[1]);
  const QString full = FDir.filePath(path);
  try {
    Save(full.toStdString(), model, Utc(width));
    QFAIL("no error");
  } catch (const ETimelineError& error) {
    const QString message = QString::fromUtf8(error.what());
    QVERIFY2(message.contains(says), qPrintable(message));
    QVERIFY(!message.contains('\n'));
  }
  QVERIFY(!QFile::exists(full));
}

void TimelineTest::builderKeepsWhatTheRangeShows()
{
  TModelBuilder builder({kStartUnixUs, 6 * kS, 20 * kS, {}});
  builder.AddState(1, 0, TLineState::Idle);
  builder.AddCode(1, TDirection::Receive, 0, 0b1001);
  builder.LinkLost(1 * kS);
  builder.LinkRegained(2 * kS);
  builder.AddState(1, 5 * kS, TLineState::Seized);
  builder.AddCode(1, TDirection::Receive, 5 * kS, 0b0001);
  builder.AddAnomaly(1, 5 * kS, "before the range");
  builder.AddState(1, 7 * kS, TLineState::Acknowledged);
  builder.AddCode(1, TDirection::Transmit, 7 * kS, 0b1101);
  builder.AddState(1, 9 * kS, TLineState::Answered);
  builder.AddAnomaly(1, 9 * kS, "in the range");
  builder.LinkLost(15 * kS);
  builder.AddState(1, 30 * kS, TLineState::Idle);
  builder.AddCode(1, TDirection::Receive, 30 * kS, 0b1001);
  builder.AddCall(1, 5 * kS, 30 * kS, "1", "answered");
  builder.AddCall(1, 1 * kS, 3 * kS, "0", "before the range");
  builder.AddCall(1, 25 * kS, 28 * kS, "2", "after the range");
  const TModel model = builder.Finish(40 * kS);

  QCOMPARE(model.FromUs, 6 * kS);
  QCOMPARE(model.ToUs, 20 * kS);
  QCOMPARE(model.Rows.size(), std::size_t{1});
  const TRow& row = model.Rows[0];
  QCOMPARE(row.Timeslot, 1u);
  // The state in force at the start begins before it; the last one ends with the range.
  QCOMPARE(row.States.size(), std::size_t{3});
  QCOMPARE(row.States[0].BeginUs, 5 * kS);
  QCOMPARE(row.States[0].State, TLineState::Seized);
  QCOMPARE(row.States[1].BeginUs, 7 * kS);
  QCOMPARE(row.States[2].State, TLineState::Answered);
  QCOMPARE(row.States[2].EndUs, 20 * kS);
  QCOMPARE(row.InitialCodes[0], std::optional<std::uint8_t>(0b0001));
  QCOMPARE(row.InitialCodes[1], std::optional<std::uint8_t>());
  QVERIFY(row.Codes[0].empty());
  QCOMPARE(row.Codes[1].size(), std::size_t{1});
  QCOMPARE(row.Anomalies.size(), std::size_t{1});
  QCOMPARE(row.Anomalies[0].Text, std::string("in the range"));
  QCOMPARE(row.Calls.size(), std::size_t{1});
  QCOMPARE(row.Calls[0].Id, std::string("1"));
  // A loss that is not over yet ends with the range.
  QCOMPARE(model.LinkLosses.size(), std::size_t{1});
  QCOMPARE(model.LinkLosses[0].BeginUs, 15 * kS);
  QCOMPARE(model.LinkLosses[0].EndUs, 20 * kS);

  // Without a range, up to the end given; and nothing to draw when the end comes first.
  TModelBuilder whole({kStartUnixUs, {}, {}, {}});
  whole.AddState(3, 2 * kS, TLineState::Blocked);
  const TModel all = whole.Finish(9 * kS);
  QCOMPARE(all.FromUs, 0);
  QCOMPARE(all.ToUs, 9 * kS);
  QCOMPARE(all.Rows[0].States[0].EndUs, 9 * kS);
  TModelBuilder late({kStartUnixUs, 10 * kS, {}, {}});
  QVERIFY_THROWS_EXCEPTION(ETimelineError, late.Finish(5 * kS));
}

void TimelineTest::builderKeepsOnlyTheTimeslotsAskedFor()
{
  TModelBuilder builder({kStartUnixUs, {}, {}, {5, 1, 16}});
  for (const unsigned timeslot : {0u, 1u, 2u, 16u, 17u})
    builder.AddState(timeslot, 1 * kS, TLineState::Seized);
  const TModel model = builder.Finish(2 * kS);
  // Asked for and a channel, in order of timeslot, even with nothing in it.
  QCOMPARE(model.Rows.size(), std::size_t{2});
  QCOMPARE(model.Rows[0].Timeslot, 1u);
  QCOMPARE(model.Rows[0].States.size(), std::size_t{1});
  QCOMPARE(model.Rows[1].Timeslot, 5u);
  QVERIFY(model.Rows[1].States.empty());

  TModelBuilder every({kStartUnixUs, {}, {}, {}});
  for (const unsigned timeslot : {17u, 0u, 16u, 2u})
    every.AddState(timeslot, 1 * kS, TLineState::Idle);
  const TModel all = every.Finish(2 * kS);
  QCOMPARE(all.Rows.size(), std::size_t{2});
  QCOMPARE(all.Rows[0].Timeslot, 2u);
  QCOMPARE(all.Rows[1].Timeslot, 17u);
}

void TimelineTest::builderLeavesTheGapBetweenSessionsUnknown()
{
  TModelBuilder builder({kStartUnixUs, {}, {}, {}});
  builder.AddState(1, 1 * kS, TLineState::Answered);
  builder.AddCode(1, TDirection::Receive, 1 * kS, 0b0001);
  builder.LinkLost(8 * kS);
  builder.EndSession(10 * kS);
  builder.AddState(1, 60 * kS, TLineState::Idle);
  builder.AddCode(1, TDirection::Receive, 60 * kS, 0b1001);
  const TModel model = builder.Finish(70 * kS);
  const TRow& row = model.Rows[0];
  QCOMPARE(row.States.size(), std::size_t{2});
  QCOMPARE(row.States[0].EndUs, 10 * kS);
  QCOMPARE(row.States[1].BeginUs, 60 * kS);
  QCOMPARE(row.Codes[0].size(), std::size_t{3});
  QCOMPARE(row.Codes[0][1].TimeUs, 10 * kS);
  QVERIFY(!row.Codes[0][1].Code);
  QCOMPARE(model.LinkLosses.size(), std::size_t{1});
  QCOMPARE(model.LinkLosses[0].EndUs, 10 * kS);
}

// A session 200 years after the first: the gap takes a narrow band, each session the time
// scale of its own length, and the picture stays small.
void TimelineTest::aLongGapBetweenSessionsIsDrawnNarrow()
{
  constexpr std::int64_t kLater = 73'050 * kDayUs;
  TModelBuilder builder({kStartUnixUs, {}, {}, {}});
  builder.AddState(1, 0, TLineState::Idle);
  builder.AddState(1, 20 * kS, TLineState::Seized);
  builder.EndSession(60 * kS, kLater);
  builder.AddState(1, kLater, TLineState::Answered);
  const TModel model = builder.Finish(kLater + 60 * kS);
  QCOMPARE(model.Gaps.size(), std::size_t{1});
  QCOMPARE(model.Gaps[0].BeginUs, 60 * kS);
  QCOMPARE(model.Gaps[0].EndUs, kLater);
  // The second session is named by its number, where it begins.
  QCOMPARE(model.SessionStarts.size(), std::size_t{1});
  QCOMPARE(model.SessionStarts[0].TimeUs, kLater);
  QCOMPARE(model.SessionStarts[0].Number, 2u);

  const TLayout layout(model, Utc(1400 + 104 + 24));
  QCOMPARE(layout.Gaps().size(), std::size_t{1});
  const TGapMark& gap = layout.Gaps()[0];
  QCOMPARE(gap.Right - gap.Left, 40.0);
  QCOMPARE(layout.X(60 * kS), gap.Left);
  QCOMPARE(layout.X(kLater), gap.Right);
  QCOMPARE(layout.X(kLater + 60 * kS), layout.Plot().right());
  QCOMPARE(qint64{layout.Axis().MajorUs}, 10 * kS);
  const std::vector<TTick> ticks = layout.Ticks();
  QVERIFY2(ticks.size() < 200, qPrintable(QString::number(ticks.size())));
  QStringList labels;
  for (const TTick& tick : ticks) {
    QVERIFY(tick.X <= gap.Left || tick.X >= gap.Right);
    if (tick.Major)
      labels << QString::fromStdString(tick.Label);
  }
  QVERIFY2(labels.contains("08:00:50") && labels.contains("08:00:40"),
           qPrintable(labels.join(' ')));

  const QString svg = FDir.filePath("gap.svg");
  Save(svg.toStdString(), model, Utc());
  QVERIFY(QFile(svg).size() < 200'000);
}

QTEST_APPLESS_MAIN(TimelineTest)
#include "TimelineTest.moc"
