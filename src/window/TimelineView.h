// The timeline of the window: the picture's own drawing of the range in view, zoomed with the
// wheel and keys from 100 ms to the whole history, panned by dragging and with the keys; a click
// sets the time cursor, and the time under the mouse is read out. The drawing is made off the GUI
// thread; until it is ready the last one stands in, stretched and shifted to the new range.
#pragma once

#include "history/History.h"
#include "timeline/Timeline.h"

#include <QImage>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

class QTimer;

class TTimelineView : public QWidget {
  Q_OBJECT

public:
  explicit TTimelineView(QWidget* parent = nullptr);
  ~TTimelineView() override;

  // A new history keeps the range in view where it still fits (a followed recording grows).
  // grown: it is the history shown before with more added (a watched port, a followed
  // recording): its drawing waits until the last one is kGrownRedrawMs old, so that a line
  // shown every second is not drawn anew every second.
  void SetHistory(std::shared_ptr<const History::THistory> history, bool grown = false);
  // The picture's title: what is shown (the file's name, the port).
  void SetTitle(const QString& title);
  void SetRange(std::int64_t fromUs, std::int64_t toUs);
  void SetCursor(std::int64_t atUs);
  // Keeps the newest moment in view as the history grows.
  void SetFollow(bool follow);
  // Shows all of the history.
  void ShowAll();
  // Shows [fromUs, toUs) in the middle half of the view.
  void Reveal(std::int64_t fromUs, std::int64_t toUs);
  // Brings atUs into view at the same scale, in the middle unless it is well inside already.
  void Centre(std::int64_t atUs);
  // Halves or doubles the range: about the cursor where it is in view, else the mouse.
  void ZoomIn();
  void ZoomOut();
  // The top and bottom of timeslot's row in the widget; none before the first drawing or for a
  // timeslot without a row.
  std::optional<std::pair<int, int>> RowSpan(unsigned timeslot) const;

  std::int64_t FromUs() const { return FFromUs; }
  std::int64_t ToUs() const { return FToUs; }
  std::int64_t CursorUs() const { return FCursorUs; }
  bool Follow() const { return FFollow; }
  // The x of a time in the widget for the range in view; none before the first drawing.
  std::optional<double> XOf(std::int64_t atUs) const;
  // Whether the drawing of the range in view is still being made.
  bool Rendering() const { return FRenderedGeneration != FGeneration; }
  // What the mouse reads out: the time of day under it.
  QString Readout() const { return FReadout; }
  // The time under x, none left of the rows.
  std::optional<std::int64_t> TimeAt(double x) const;
  Timeline::TOptions Options() const;

  static constexpr std::int64_t kMinRangeUs = 100'000;
  // What a followed history opens on when it is longer.
  static constexpr std::int64_t kFollowSpanUs = 10 * 60'000'000LL;
  // A grown history is drawn again at most this often, and at most once in 30 times what its
  // last drawing took.
  static constexpr int kGrownRedrawMs = 2000;

signals:
  void CursorMoved(std::int64_t atUs);
  void RangeChanged(std::int64_t fromUs, std::int64_t toUs);
  void FollowChanged(bool follow);
  // A drawing is ready; ms: what it took off the GUI thread.
  void Rendered(double ms);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  void Zoom(double factor, std::optional<double> aroundX);
  void Pan(double fractionOfRange);
  void UpdateReadout();
  void Rebuild();
  // Puts the range of a grown history in view and draws it.
  void ShowGrown();
  void RenderLoop();
  std::int64_t Clamp(std::int64_t atUs) const;
  // Where the cursor is drawn; none out of view or before the first drawing.
  std::optional<double> CursorX() const;
  double UsPerPixel() const;

  struct TJob {
    quint64 Generation = 0;
    std::shared_ptr<const History::THistory> History;
    std::int64_t FromUs = 0;
    std::int64_t ToUs = 0;
    Timeline::TOptions Options;
    qreal PixelRatio = 1;
  };

  std::shared_ptr<const History::THistory> FHistory;
  std::int64_t FFromUs = 0;
  std::int64_t FToUs = 1'000'000;
  std::int64_t FCursorUs = 0;
  bool FFollow = false;
  std::optional<Timeline::TLayout> FLayout; // of the last drawing, for its range
  QImage FPicture;                          // the last drawing; the cursor and readout go over it
  QString FError;
  quint64 FGeneration = 0;         // of the range asked for
  quint64 FRenderedGeneration = 0; // of the drawing shown

  // The one worker that draws; a newer job replaces one that has not started.
  std::mutex FMutex;
  std::condition_variable FWake;
  std::optional<TJob> FJob;
  bool FQuit = false;
  std::thread FWorker;
  QString FReadout;
  QString FTitle;
  // The drawing of a grown history, held back until the last one is old enough.
  QTimer* FGrownTimer = nullptr;
  std::chrono::steady_clock::time_point FLastRebuild;
  double FLastRenderMs = 0;
  double FMouseX = -1;
  std::optional<QPoint> FPressedAt;
  std::int64_t FPressedFromUs = 0;
  bool FDragged = false;
};
