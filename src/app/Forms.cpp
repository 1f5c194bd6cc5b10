#include "app/Forms.h"

#include <QCloseEvent>
#include <algorithm>

#include "app/Application.h"

namespace {

// The client area scrolls once the window is smaller than the extent of its visible controls.
class TClient : public QWidget {
public:
  QSize minimumSizeHint() const override
  {
    const QRect controls = childrenRect();
    return controls.isNull() ? QSize() : QSize(controls.right() + 1, controls.bottom() + 1);
  }
};

} // namespace

TForm::TForm(QSize clientSize, QSize outerSize) : FOuterSize(outerSize)
{
  setFrameShape(QFrame::NoFrame);
  // Only the form's controls take the focus, not the scrolling area around them.
  setFocusPolicy(Qt::NoFocus);
  setWidgetResizable(true);
  setWidget(new TClient);
  resize(clientSize);
}

void TForm::closeEvent(QCloseEvent* event)
{
  QScrollArea::closeEvent(event);
  if (Application && Application->MainForm() == this)
    Application->Terminate();
}

QPoint CentredPosition(const QRect& virtualDesktop, const QPoint& primaryOrigin,
                       const QSize& outerSize)
{
  const int left = std::max(0, (virtualDesktop.width() - outerSize.width()) / 2);
  const int top = std::max(0, (virtualDesktop.height() - outerSize.height()) / 2);
  return primaryOrigin + QPoint(left, top);
}
