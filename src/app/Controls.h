// Stand-ins for the classic controls that Qt lacks: labels that size themselves to their text,
// flat edit boxes, flat group boxes and radio groups. Setting a text or a colour that a control
// already has leaves it alone, so refreshing unchanged contents repaints nothing.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QRadioButton;

// The colour in which flat controls draw their one-pixel frame.
QColor WindowFrameColour(const QPalette& palette);

// A label with an opaque background in its Color; with AutoSize it fits its text and font.
class TLabel : public QLabel {
  Q_OBJECT
public:
  TLabel(QWidget* parent, const QString& text);

  void SetText(const QString& text);
  QColor Color() const;
  void SetColor(const QColor& colour);
  void SetAutoSize(bool autoSize);

protected:
  void changeEvent(QEvent* event) override;

private:
  bool FAutoSize = true;
};

// A flat edit box: a one-pixel border instead of a sunken frame.
class TEdit : public QLineEdit {
  Q_OBJECT
public:
  explicit TEdit(QWidget* parent);

  void SetText(const QString& text);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  bool LooksLikeFaces() const;

  bool FDrawingFace = false;
};

// A flat group box: a one-pixel frame whose top line runs through the middle of the caption's
// line, the caption 8 pixels from the left edge on the group's background.
class TGroupBox : public QWidget {
  Q_OBJECT
public:
  TGroupBox(QWidget* parent, const QString& caption);

  const QString& Caption() const { return FCaption; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString FCaption;
};

// A flat group box without caption holding one radio button per item, side by side. Click is
// emitted only when the user picks an item other than the selected one.
class TRadioGroup : public TGroupBox {
  Q_OBJECT
public:
  TRadioGroup(QWidget* parent, const QStringList& items);

  const QStringList& Items() const { return FItems; }
  QRadioButton* Button(int index) const;
  int ItemIndex() const { return FItemIndex; }
  // Selects an item without a Click.
  void SetItemIndex(int index);

signals:
  void Click();

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void ButtonClicked(int index);

  QStringList FItems;
  QButtonGroup* FButtons;
  int FItemIndex = -1;
};
