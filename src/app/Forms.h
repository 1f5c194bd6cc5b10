// A form: a top-level window whose controls sit at fixed pixel positions in its client area,
// with scroll bars when the window is smaller than the controls.
#pragma once

#include <QPoint>
#include <QRect>
#include <QScrollArea>
#include <QSize>

class TForm : public QScrollArea {
public:
  // outerSize is the window's size with a classic frame; it decides the centred position.
  TForm(QSize clientSize, QSize outerSize);

  // The parent of the form's controls; positions are counted from its top-left corner.
  QWidget* Client() const { return widget(); }
  QSize OuterSize() const { return FOuterSize; }

protected:
  // Closing the main form ends the application.
  void closeEvent(QCloseEvent* event) override;

private:
  QSize FOuterSize;
};

// Where a window of outerSize goes when first shown: centred on the virtual desktop, the
// offsets counted from the primary screen's top-left corner and never below 0.
QPoint CentredPosition(const QRect& virtualDesktop, const QPoint& primaryOrigin,
                       const QSize& outerSize);
