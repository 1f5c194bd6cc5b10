/*
 * Draws a recorded history on a worker thread and shows the finished picture in a widget with the
 * cursor and mouse readout painted over it. Changes of history, range, title or width end in
 * Rebuild, which raises FGeneration and leaves a job for RenderLoop; the finished picture comes
 * back as a queued call on the GUI thread. FMutex guards only the waiting job and the quit flag,
 * since the history, range, layout and picture members are touched on the GUI thread alone.
 * Zooming, panning and following all go through SetRange, which keeps the range inside the
 * history. Until a new picture arrives, paintEvent stretches the last one to the range now in
 * view.
 */
#include "window/TimelineView.h"

#include "history/Views.h"
#include "trace/Output.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QTimer>
#include <QWheelEvent>

#include <chrono>

#include <algorithm>
#include <cmath>

TTimelineView::TTimelineView(QWidget* parent) : QWidget(parent)
{
  // Without a focus policy the widget would get no key events, and without tracking no mouse moves
  // while no button is held, which the readout needs.
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setMinimumWidth(640);
  FGrownTimer = new QTimer(this);
  FGrownTimer->setSingleShot(true);
  // A coarse timer may fire up to 5 % early: the drawing held back would come before it is due.
  FGrownTimer->setTimerType(Qt::PreciseTimer);
  connect(FGrownTimer, &QTimer::timeout, this, &TTimelineView::ShowGrown);
  // Started last, when all members are constructed: the loop uses the mutex and the condition at
  // once.
  FWorker = std::thread([this] { RenderLoop(); });
}

TTimelineView::~TTimelineView()
{
  {
    // Set under the mutex, so that the worker cannot test FQuit, miss the notification and then
    // sleep for good.
    const std::lock_guard lock(FMutex);
    FQuit = true;
  }
  FWake.notify_one();
  // Waits for a drawing under way to end; the members the worker uses must outlive it.
  FWorker.join();
}

void TTimelineView::RenderLoop()
{
  for (;;) {
    TJob job;
    {
      std::unique_lock lock(FMutex);
      FWake.wait(lock, [this] { return FQuit || FJob; });
      // Quitting comes before a waiting job, which is then dropped undrawn.
      if (FQuit)
        return;
      // The job is taken out and the lock released before drawing, so that Rebuild on the GUI
      // thread never waits for a picture.
      job = std::move(*FJob);
      FJob.reset();
    }
    const auto start = std::chrono::steady_clock::now();
    QImage picture;
    std::optional<Timeline::TLayout> layout;
    QString error;
    try {
      // The whole history in view is drawn from the history itself: a day's copy would cost
      // as much memory again.
      const Timeline::TModel& whole = job.History->Timeline;
      // Declared outside the condition because model may refer to it until the drawing is done.
      std::optional<Timeline::TModel> part;
      if (job.FromUs != whole.FromUs || job.ToUs != whole.ToUs)
        part = History::Slice(whole, job.FromUs, job.ToUs);
      const Timeline::TModel& model = part ? *part : whole;
      layout.emplace(model, job.Options);
      // The layout's size is in widget units: 800 wide at a pixel ratio of 1.5 makes an image of
      // 1200 pixels. With the ratio set on the image, the painter still works in widget units.
      picture = QImage(layout->Size() * job.PixelRatio, QImage::Format_RGB32);
      picture.setDevicePixelRatio(job.PixelRatio);
      // Lives only inside the try block, so painting has ended before the picture is moved away
      // or, after an exception, replaced.
      QPainter painter(&picture);
      Timeline::Draw(painter, model, job.Options);
    } catch (const std::exception& failure) {
      layout.reset();
      picture = QImage();
      error = QString::fromStdString(failure.what());
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The worker sets no widget member itself: the results travel in the lambda and are stored on
    // the GUI thread.
    QMetaObject::invokeMethod(
        this,
        [this, generation = job.Generation, picture = std::move(picture), layout, error, ms] {
          if (generation < FRenderedGeneration)
            return;
          FRenderedGeneration = generation;
          FLastRenderMs = ms;
          FPicture = picture;
          FLayout = layout;
          FError = error;
          if (FLayout)
            setMinimumHeight(FLayout->Size().height());
          // The new layout may map the resting mouse to another time.
          UpdateReadout();
          update();
          emit Rendered(ms);
        },
        Qt::QueuedConnection);
  }
}

void TTimelineView::SetHistory(std::shared_ptr<const History::THistory> history, bool grown)
{
  const bool first = !FHistory;
  FHistory = std::move(history);
  if (grown && !first && FHistory) {
    // The drawing is most of what showing a grown history costs: the last one stays (with the
    // range it was made for) until it is old enough, the newest moments then drawn at once.
    const auto wait = std::max<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(kGrownRedrawMs),
        std::chrono::microseconds(static_cast<std::int64_t>(FLastRenderMs * 30'000)));
    // FLastRenderMs times 30,000 is 30 times the drawing's time in microseconds: 100 ms gives a
    // wait of 3 s, while 40 ms gives 1.2 s and the 2 s minimum holds.
    const auto due = FLastRebuild + wait;
    const auto now = std::chrono::steady_clock::now();
    if (due > now) {
      // A timer already running is left alone, or a history growing every second would put its
      // drawing off again and again. The added millisecond makes up for the cast rounding down.
      if (!FGrownTimer->isActive())
        FGrownTimer->start(static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1));
      return;
    }
  }
  FGrownTimer->stop();
  // When following, a view of 0 to 60 s becomes 0 to 70 s as the history grows to 70 s, while one
  // of 20 to 60 s becomes 30 to 70 s.
  if (first || FFollow) {
    // A view from the start keeps all of a growing history; a narrower one slides with its end.
    const std::int64_t span = FToUs - FFromUs;
    // A long recording that is still written opens on its newest minutes, as a live capture.
    if (first && FFollow && FHistory->EndUs > kFollowSpanUs)
      SetRange(FHistory->EndUs - kFollowSpanUs, FHistory->EndUs);
    else if (first || FFromUs <= 0)
      ShowAll();
    else
      SetRange(FHistory->EndUs - span, FHistory->EndUs);
    return;
  }
  // The same range again, but SetRange fits it to the new history and has it drawn.
  SetRange(FFromUs, FToUs);
}

// Passes the stored history without grown, which skips the waiting and draws at once.
void TTimelineView::ShowGrown()
{
  if (FHistory)
    SetHistory(FHistory);
}

// The title is part of the picture through Options, so a new one needs a new drawing.
void TTimelineView::SetTitle(const QString& title)
{
  FTitle = title;
  Rebuild();
}

std::int64_t TTimelineView::Clamp(std::int64_t atUs) const
{
  const std::int64_t end = FHistory ? std::max<std::int64_t>(FHistory->EndUs, kMinRangeUs) : 0;
  return std::clamp<std::int64_t>(atUs, 0, end);
}

// Fits the span first and then the start, so a range over an edge is shifted rather than cut: in a
// history of 10 s, 9.5 to 10.5 s becomes 9 to 10 s. Only a span longer than the history is
// shortened, and one under kMinRangeUs is widened. RangeChanged is emitted even when the range
// comes out the same.
void TTimelineView::SetRange(std::int64_t fromUs, std::int64_t toUs)
{
  const std::int64_t end = FHistory ? std::max<std::int64_t>(FHistory->EndUs, kMinRangeUs) : 0;
  std::int64_t span =
      std::clamp<std::int64_t>(toUs - fromUs, kMinRangeUs, std::max(end, kMinRangeUs));
  fromUs = std::clamp<std::int64_t>(fromUs, 0, std::max<std::int64_t>(end - span, 0));
  FFromUs = fromUs;
  FToUs = fromUs + span;
  Rebuild();
  UpdateReadout();
  emit RangeChanged(FFromUs, FToUs);
}

void TTimelineView::ShowAll()
{
  SetRange(0, FHistory ? FHistory->EndUs : kMinRangeUs);
}

void TTimelineView::Reveal(std::int64_t fromUs, std::int64_t toUs)
{
  // The span takes the middle half of the view, so that what led to it and what followed show.
  const std::int64_t length = std::max<std::int64_t>(toUs - fromUs, kMinRangeUs / 2);
  // A span of 10 to 14 s is shown as 8 to 16 s, before SetRange fits it to the history.
  SetRange(fromUs - length / 2, toUs + length / 2);
}

void TTimelineView::Centre(std::int64_t atUs)
{
  const std::int64_t span = FToUs - FFromUs;
  // The outer tenth on each side counts as not well inside: in a view of 0 to 100 s, times from 10
  // to 90 s move nothing.
  if (atUs >= FFromUs + span / 10 && atUs <= FToUs - span / 10)
    return;
  // Otherwise the next growth of the history would slide the view back to its end.
  SetFollow(false);
  SetRange(atUs - span / 2, atUs - span / 2 + span);
}

std::optional<std::pair<int, int>> TTimelineView::RowSpan(unsigned timeslot) const
{
  if (!FLayout || !FHistory)
    return std::nullopt;
  const auto& rows = FHistory->Timeline.Rows;
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [timeslot](const auto& row) { return row.Timeslot == timeslot; });
  if (row == rows.end())
    return std::nullopt;
  const auto index = static_cast<std::size_t>(row - rows.begin());
  // A row's bottom is the top of the next index, asked for one past the end in the case of the
  // last row.
  return std::pair{static_cast<int>(FLayout->RowTop(index)),
                   static_cast<int>(FLayout->RowTop(index + 1))};
}

std::optional<double> TTimelineView::CursorX() const
{
  // A followed history's newest moment stays at the right edge while its drawing waits.
  const std::int64_t atUs = FFollow ? std::min(FCursorUs, FToUs) : FCursorUs;
  if (atUs < FFromUs || atUs > FToUs)
    return std::nullopt;
  return XOf(atUs);
}

void TTimelineView::SetCursor(std::int64_t atUs)
{
  // Taken before FCursorUs changes, since the old line has to be erased as well. The strip of 17
  // pixels about each x covers the mark, which reaches 6 pixels to either side.
  const std::optional<double> before = CursorX();
  FCursorUs = Clamp(atUs);
  const std::optional<double> after = CursorX();
  // The line and its mark are painted again where they were and where they go, not the picture.
  if (before != after)
    for (const std::optional<double>& x : {before, after})
      if (x)
        update(QRect(static_cast<int>(*x) - 8, 0, 17, height()));
  emit CursorMoved(FCursorUs);
}

// Turning it on moves the view to the history's end at the same scale; turning it off leaves the
// range as it is. Nothing is emitted when the state does not change.
void TTimelineView::SetFollow(bool follow)
{
  if (FFollow == follow)
    return;
  FFollow = follow;
  if (follow && FHistory)
    SetRange(FHistory->EndUs - (FToUs - FFromUs), FHistory->EndUs);
  emit FollowChanged(follow);
}

Timeline::TOptions TTimelineView::Options() const
{
  Timeline::TOptions options;
  // The same lower bound as in resizeEvent, which compares the layout's width with it; the two
  // must change together.
  options.Width = std::max(width(), 640);
  options.Title = FTitle.toStdString();
  return options;
}

void TTimelineView::Rebuild()
{
  // From here Rendering() is true until a drawing with this number arrives.
  ++FGeneration;
  // This drawing is of the newest history: one held back is no longer due.
  FGrownTimer->stop();
  FLastRebuild = std::chrono::steady_clock::now();
  if (!FHistory || FHistory->Timeline.Rows.empty() || FToUs <= FFromUs) {
    // Nothing will be drawn, so the generation counts as rendered at once; this also shuts out
    // drawings still under way.
    FRenderedGeneration = FGeneration;
    FLayout.reset();
    FPicture = QImage();
    setMinimumHeight(120);
    update();
    return;
  }
  {
    const std::lock_guard lock(FMutex);
    // Replaces a job not yet begun, so fast zooming does not queue up pictures. The job shares
    // ownership of the history, which stays alive even if SetHistory replaces it meanwhile.
    FJob = TJob{FGeneration, FHistory, FFromUs, FToUs, Options(), devicePixelRatioF()};
  }
  FWake.notify_one();
  update();
}

// Needs FLayout, which callers check first. It uses the range in view, not the one the picture was
// drawn for.
double TTimelineView::UsPerPixel() const
{
  return static_cast<double>(FToUs - FFromUs) / FLayout->Plot().width();
}

std::optional<double> TTimelineView::XOf(std::int64_t atUs) const
{
  if (!FLayout)
    return std::nullopt;
  // The drawing's own mapping (a long gap between sessions is narrow); while the drawing of a
  // new range is made, an even one stands in.
  if (FLayout->FromUs() == FFromUs && FLayout->ToUs() == FToUs)
    return FLayout->X(atUs);
  // With a plot 800 wide and 8 s in view, a pixel is 10 ms, and the time 2 s after the start lies
  // 200 right of the plot's left edge.
  return FLayout->Plot().left() + static_cast<double>(atUs - FFromUs) / UsPerPixel();
}

std::optional<std::int64_t> TTimelineView::TimeAt(double x) const
{
  if (!FLayout || x < FLayout->Plot().left())
    return std::nullopt;
  // Right of the plot counts as its right edge, so a drag or click there still yields a time.
  x = std::min(x, FLayout->Plot().right());
  // X grows with time: the time whose x this is, by halving.
  std::int64_t low = FFromUs, high = FToUs;
  // Ends when the bounds are 1 µs apart, about 32 steps for an hour. XOf always has a value here,
  // as FLayout was checked above.
  while (high - low > 1) {
    const std::int64_t middle = low + (high - low) / 2;
    if (*XOf(middle) <= x)
      low = middle;
    else
      high = middle;
  }
  return Clamp(low);
}

void TTimelineView::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (FPicture.isNull() || !FLayout) {
    painter.setPen(Qt::darkGray);
    // An error comes first; while the first drawing is being made the text stays empty, so that
    // "nothing to show" does not flash up.
    QString text = !FError.isEmpty() ? FError
                   : !FHistory ? tr("Откройте запись (Файл ▸ Открыть) или порт")
                   : Rendering() ? QString()
                                 : tr("Нечего показать: в записи нет каналов с событиями");
    painter.drawText(rect(), Qt::AlignCenter, text);
    return;
  }
  const QRectF plot = FLayout->Plot();
  if (FLayout->FromUs() == FFromUs && FLayout->ToUs() == FToUs) {
    painter.drawImage(0, 0, FPicture);
  } else {
    // The last drawing stands in for the range asked for, stretched and shifted to it.
    const double width = FPicture.width() / FPicture.devicePixelRatio();
    // The part left of the plot is not stretched, as it does not depend on the range. Target
    // rectangles are in widget units and source ones in image pixels, hence the pixel ratio in the
    // latter.
    painter.drawImage(QRectF(0, 0, plot.left(), FPicture.height() / FPicture.devicePixelRatio()),
                      FPicture,
                      QRectF(0, 0, plot.left() * FPicture.devicePixelRatio(), FPicture.height()));
    // Where the old range's ends fall in the new one: a drawing of 0 to 10 s shown for 0 to 5 s is
    // stretched to twice the plot's width, and the clip keeps it off the part at the left.
    const double x0 = *XOf(FLayout->FromUs());
    const double x1 = *XOf(FLayout->ToUs());
    painter.save();
    painter.setClipRect(QRectF(plot.left(), 0, width - plot.left(), height()));
    painter.drawImage(QRectF(x0, 0, x1 - x0, FPicture.height() / FPicture.devicePixelRatio()),
                      FPicture,
                      QRectF(plot.left() * FPicture.devicePixelRatio(), 0,
                             plot.width() * FPicture.devicePixelRatio(), FPicture.height()));
    painter.restore();
  }
  if (const std::optional<double> cursor = CursorX()) {
    const double x = *cursor;
    // Black: every colour of the palette is a state's.
    painter.setPen(QPen(Qt::black, 2));
    painter.drawLine(QLineF(x, plot.top() - 18, x, plot.bottom()));
    painter.setBrush(Qt::black);
    painter.drawPolygon(QPolygonF({QPointF(x - 6, plot.top() - 26), QPointF(x + 6, plot.top() - 26),
                                   QPointF(x, plot.top() - 18)}));
    painter.setBrush(Qt::NoBrush);
  }
  if (FMouseX >= plot.left() && !FReadout.isEmpty()) {
    painter.setPen(QPen(QColor(0, 0, 0, 90), 1, Qt::DashLine));
    painter.drawLine(QLineF(FMouseX, plot.top(), FMouseX, plot.bottom()));
    const QFontMetrics metrics(font());
    const QRect box = metrics.boundingRect(FReadout).adjusted(-4, -2, 4, 2);
    // Near the right edge the box stops 2 pixels short of it instead of following the mouse out of
    // the widget.
    const int left = std::min(static_cast<int>(FMouseX) + 6, width() - box.width() - 2);
    const QRect at(left, static_cast<int>(plot.top()) - box.height() - 20, box.width(),
                   box.height());
    painter.fillRect(at, QColor(255, 255, 224));
    painter.setPen(Qt::black);
    // A one-pixel outline reaches a pixel beyond the rectangle's width and height, hence the
    // smaller one.
    painter.drawRect(at.adjusted(0, 0, -1, -1));
    painter.drawText(at, Qt::AlignCenter, FReadout);
  }
}

void TTimelineView::resizeEvent(QResizeEvent*)
{
  // A change of height alone needs no new picture. Since a finished drawing sets the minimum
  // height, it could otherwise set off another drawing by the resize it causes.
  if (FLayout && FLayout->Size().width() == std::max(width(), 640))
    return;
  Rebuild();
}

void TTimelineView::ZoomIn()
{
  Zoom(0.5, std::nullopt);
}

void TTimelineView::ZoomOut()
{
  Zoom(2.0, std::nullopt);
}

void TTimelineView::Zoom(double factor, std::optional<double> aroundX)
{
  const std::int64_t span = FToUs - FFromUs;
  const auto newSpan = static_cast<std::int64_t>(static_cast<double>(span) * factor);
  // About the mouse for the wheel; for a key, about the cursor where it is in view (what was
  // picked stays under the eye), else the mouse, else the middle.
  std::int64_t anchor = FFromUs + span / 2;
  if (!aroundX && FCursorUs >= FFromUs && FCursorUs <= FToUs)
    anchor = FCursorUs;
  else if (!aroundX && FMouseX >= 0)
    aroundX = FMouseX;
  if (aroundX && FLayout)
    if (const std::optional<std::int64_t> at = TimeAt(*aroundX))
      anchor = *at;
  // The anchor keeps its place on the screen: with 0 to 10 s in view and the anchor at 2 s, its
  // share is 0.2, and halving the span gives 1 to 6 s, where 2 s is again a fifth of the way in.
  const double share = static_cast<double>(anchor - FFromUs) / static_cast<double>(span);
  if (FFollow) {
    // When following, the right edge is held instead: 0 to 10 s becomes 5 to 10 s.
    SetRange(FToUs - newSpan, FToUs);
    return;
  }
  const std::int64_t from = anchor - std::llround(share * static_cast<double>(newSpan));
  SetRange(from, from + newSpan);
}

void TTimelineView::Pan(double fractionOfRange)
{
  const std::int64_t span = FToUs - FFromUs;
  const auto shift = static_cast<std::int64_t>(fractionOfRange * static_cast<double>(span));
  // Going back in time ends following; going forward does not, as SetRange stops at the history's
  // end.
  if (shift < 0)
    SetFollow(false);
  SetRange(FFromUs + shift, FToUs + shift);
}

void TTimelineView::wheelEvent(QWheelEvent* event)
{
  // An ordinary wheel notch is 120 units: one up turns 10 s into 8 s, one down into 12.5 s. A
  // purely horizontal scroll gives 0 and is left alone.
  const double steps = event->angleDelta().y() / 120.0;
  if (steps == 0)
    return;
  Zoom(std::pow(0.8, steps), event->position().x());
  event->accept();
}

void TTimelineView::mousePressEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton)
    return;
  FPressedAt = event->position().toPoint();
  // Drags are measured from this start and not from the last move, so rounding does not add up.
  FPressedFromUs = FFromUs;
  FDragged = false;
}

// Also called when the range or the layout changes, because the time under a still mouse changes
// with them.
void TTimelineView::UpdateReadout()
{
  if (const std::optional<std::int64_t> at = FMouseX >= 0 ? TimeAt(FMouseX) : std::nullopt;
      at && FHistory)
    FReadout =
        QString::fromStdString(Trace::TimeOfDay(FHistory->FirstStartUnixUs + *at).substr(0, 12));
  else
    FReadout.clear();
}

void TTimelineView::mouseMoveEvent(QMouseEvent* event)
{
  FMouseX = event->position().x();
  UpdateReadout();
  if (FPressedAt && FLayout) {
    const double dx = event->position().x() - FPressedAt->x();
    // Up to 3 pixels of movement still count as a click. Once passed, the drag lasts until the
    // release, even if the mouse returns.
    if (std::abs(dx) > 3)
      FDragged = true;
    if (FDragged) {
      if (dx > 0)
        SetFollow(false);
      // Dragging 100 pixels right at 10 ms a pixel shows what was 1 s earlier; only that direction
      // ends following.
      const auto shift = static_cast<std::int64_t>(dx * UsPerPixel());
      SetRange(FPressedFromUs - shift, FPressedFromUs - shift + (FToUs - FFromUs));
    }
  }
  update();
}

void TTimelineView::mouseReleaseEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton || !FPressedAt)
    return;
  // A drag leaves the cursor where it was, and so does a click left of the plot, where TimeAt
  // gives none.
  if (!FDragged)
    if (const std::optional<std::int64_t> at = TimeAt(event->position().x()))
      SetCursor(*at);
  FPressedAt.reset();
}

void TTimelineView::leaveEvent(QEvent*)
{
  // A negative x means that the mouse is not over the widget; Zoom and UpdateReadout test for it.
  FMouseX = -1;
  FReadout.clear();
  update();
}

void TTimelineView::keyPressEvent(QKeyEvent* event)
{
  switch (event->key()) {
  case Qt::Key_Plus:
  case Qt::Key_Equal: ZoomIn(); break;
  case Qt::Key_Minus: ZoomOut(); break;
  case Qt::Key_Left: Pan(-0.2); break;
  case Qt::Key_Right: Pan(0.2); break;
  case Qt::Key_PageUp: Pan(-1.0); break;
  case Qt::Key_PageDown: Pan(1.0); break;
  // Home and End keep the scale. Home ends following, or the next growth would pull the view away
  // from the start.
  case Qt::Key_Home:
    SetFollow(false);
    SetRange(0, FToUs - FFromUs);
    break;
  case Qt::Key_End:
    if (FHistory)
      SetRange(FHistory->EndUs - (FToUs - FFromUs), FHistory->EndUs);
    break;
  case Qt::Key_0: ShowAll(); break;
  // Returns before accept, so that the base class decides what becomes of other keys.
  default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}
