#include "app/Controls.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QRadioButton>
#include <QScopedValueRollback>

QColor WindowFrameColour(const QPalette& palette)
{
  return palette.color(QPalette::Active, QPalette::WindowText);
}

TLabel::TLabel(QWidget* parent, const QString& text) : QLabel(text, parent)
{
  setAutoFillBackground(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  adjustSize();
}

void TLabel::SetText(const QString& text)
{
  if (text == this->text())
    return;
  setText(text);
  if (FAutoSize)
    adjustSize();
}

QColor TLabel::Color() const
{
  return palette().color(QPalette::Window);
}

void TLabel::SetColor(const QColor& colour)
{
  if (colour == Color())
    return;
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colour);
  setPalette(colours);
}

void TLabel::SetAutoSize(bool autoSize)
{
  FAutoSize = autoSize;
  if (FAutoSize)
    adjustSize();
}

void TLabel::changeEvent(QEvent* event)
{
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange && FAutoSize)
    adjustSize();
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent)
{
  setFrame(false);
  setTextMargins(1, 1, 1, 1);
  // A disabled box keeps the edit colour, and its text is greyed half-way to it: the style's
  // own disabled text is too faint on that colour to read the codes by.
  QPalette colours = palette();
  const QColor base = colours.color(QPalette::Active, QPalette::Base);
  const QColor text = colours.color(QPalette::Active, QPalette::Text);
  colours.setColor(QPalette::Disabled, QPalette::Base, base);
  colours.setColor(QPalette::Disabled, QPalette::Text,
                   QColor((base.red() + text.red()) / 2, (base.green() + text.green()) / 2,
                          (base.blue() + text.blue()) / 2));
  setPalette(colours);
}

namespace {

// How a disabled edit looks with each text it has shown, drawn once by the line edit and
// shared by all edits of the same size, colours, font and style: the cells.
struct TFaces {
  QSize size;
  QPalette palette;
  QFont font;
  const QStyle* style = nullptr;
  QHash<QString, QPixmap> byText;
};

TFaces& Faces()
{
  static TFaces faces;
  return faces;
}

} // namespace

// A disabled cell shows one of a few texts, and a code may change at every reply: copying the
// kept look spares a text layout at every change (about 40,000 instructions a cell). The look
// is drawn here, not while painting, where Qt refuses to draw a widget once more.
void TEdit::SetText(const QString& text)
{
  if (text == this->text())
    return;
  setText(text);
  if (isEnabled())
    return;
  TFaces& faces = Faces();
  if (!LooksLikeFaces())
    faces = {size(), palette(), font(), style(), {}};
  if (faces.byText.contains(text))
    return;
  QPixmap face(size());
  const QScopedValueRollback<bool> drawing(FDrawingFace, true);
  render(&face);
  faces.byText.insert(text, face);
}

bool TEdit::LooksLikeFaces() const
{
  const TFaces& faces = Faces();
  return faces.size == size() && faces.style == style() && faces.font == font() &&
         faces.palette == palette();
}

void TEdit::paintEvent(QPaintEvent* event)
{
  if (!isEnabled() && !FDrawingFace && LooksLikeFaces()) {
    const auto face = Faces().byText.constFind(text());
    if (face != Faces().byText.cend()) {
      QPainter(this).drawPixmap(0, 0, *face);
      return;
    }
  }
  QLineEdit::paintEvent(event);
  QPainter painter(this);
  painter.setPen(WindowFrameColour(palette()));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

TGroupBox::TGroupBox(QWidget* parent, const QString& caption) : QWidget(parent), FCaption(caption)
{}

void TGroupBox::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  const int lineHeight = fontMetrics().height();
  painter.setPen(WindowFrameColour(palette()));
  const int frameTop = lineHeight / 2 - 1;
  painter.drawRect(QRect(0, frameTop, width(), height() - frameTop).adjusted(0, 0, -1, -1));
  if (FCaption.isEmpty())
    return;
  const QRect caption(8, 0, fontMetrics().horizontalAdvance(FCaption), lineHeight);
  painter.fillRect(caption, palette().window());
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(caption, Qt::AlignLeft | Qt::AlignTop, FCaption);
}

TRadioGroup::TRadioGroup(QWidget* parent, const QStringList& items)
    : TGroupBox(parent, QString()), FItems(items), FButtons(new QButtonGroup(this))
{
  for (int index = 0; index < FItems.size(); ++index)
    FButtons->addButton(new QRadioButton(FItems[index], this), index);
  connect(FButtons, &QButtonGroup::idClicked, this, &TRadioGroup::ButtonClicked);
}

QRadioButton* TRadioGroup::Button(int index) const
{
  return static_cast<QRadioButton*>(FButtons->button(index));
}

void TRadioGroup::SetItemIndex(int index)
{
  FItemIndex = index;
  if (QRadioButton* button = Button(index))
    button->setChecked(true);
}

void TRadioGroup::ButtonClicked(int index)
{
  if (index == FItemIndex)
    return;
  FItemIndex = index;
  emit Click();
}

void TRadioGroup::resizeEvent(QResizeEvent* event)
{
  TGroupBox::resizeEvent(event);
  // The items share the width in columns and sit below the caption line, as in a classic
  // radio group.
  const int columns = std::max<int>(1, FItems.size());
  const int lineHeight = fontMetrics().height();
  const int buttonWidth = (width() - 10) / columns;
  const int buttonHeight = height() - lineHeight - 5;
  for (int index = 0; index < FItems.size(); ++index)
    Button(index)->setGeometry(8 + index * buttonWidth, lineHeight + 1, buttonWidth, buttonHeight);
}
