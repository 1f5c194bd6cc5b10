/*
 * Builds the monitor's window in code, at fixed pixel positions. The constructor publishes itself
 * as Form1, creates the controls through small helpers that name and place them, then connects the
 * numbering choice and the timer and hands over to FormCreate. The channel grid comes from a table
 * of four group layouts and the member pointers of Channels.h, so one loop fills the members that
 * the display routines later reach by channel index.
 */
#include "monitor/Main.h"

#include <QIcon>
#include <QRadioButton>
#include <QTimer>

#include "app/Application.h"
#include "monitor/Channels.h"

TForm1* Form1 = nullptr;

namespace {

// A face that stands in for "Courier" (mono) or "MS Sans Serif", both covering Cyrillic, at a
// character height in pixels.
QFont LayoutFont(bool mono, int pixels, bool bold)
{
  // Sized in pixels, not points, so the text keeps its proportion to the fixed geometry at any
  // screen resolution. The families are tried in order, and the style hint guides Qt's choice when
  // none is installed.
  QFont font;
  font.setFamilies(mono ? QStringList{"Liberation Mono", "DejaVu Sans Mono"}
                        : QStringList{"Liberation Sans", "DejaVu Sans"});
  font.setStyleHint(mono ? QFont::Monospace : QFont::SansSerif);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);
const QColor kWhite(255, 255, 255);

void SetTextColour(QWidget* control, const QColor& colour)
{
  QPalette colours = control->palette();
  colours.setColor(QPalette::WindowText, colour);
  control->setPalette(colours);
}

template <class TControl> TControl* Named(TControl* control, const QString& name)
{
  control->setObjectName(name);
  return control;
}

TLabel* NewLabel(QWidget* parent, const QString& name, int left, int top, const QString& text,
                 const QFont& font)
{
  auto* label = Named(new TLabel(parent, text), name);
  label->setFont(font);
  label->move(left, top);
  return label;
}

// Disabled and without focus, as a cell only displays. A width of 25 pixels within the column step
// of 32 leaves 7 between neighbours.
TEdit* NewCell(QWidget* parent, const QString& name, int left, int top, const QFont& font)
{
  auto* cell = Named(new TEdit(parent), name);
  cell->setFont(font);
  cell->setGeometry(left, top, 25, 19);
  cell->setEnabled(false);
  cell->setFocusPolicy(Qt::NoFocus);
  return cell;
}

TGroupBox* NewGroupBox(QWidget* parent, const QString& name, const QRect& geometry,
                       const QString& caption)
{
  auto* group = Named(new TGroupBox(parent, caption), name);
  group->setGeometry(geometry);
  return group;
}

TRadioGroup* NewRadioGroup(QWidget* parent, const QString& name, const QRect& geometry,
                           const QStringList& items)
{
  auto* group = Named(new TRadioGroup(parent, items), name);
  group->setGeometry(geometry);
  // An item is selected from the start because ShowCode and G_Num_Click read the index; 0 stands
  // for BIN in one group and for the unit's numbering in the other.
  group->SetItemIndex(0);
  return group;
}

// The four channel groups of eight indexes each, with the few places where a group departs
// from the common arrangement.
struct TChannelGroup {
  TGroupBox* TForm1::*box;
  const char* name;
  QPoint position;
  int numberTop;
  // 8 means no shift, as the columns run from 0 to 7. With 5, columns 5 to 7 move, so the label of
  // column 5 sits at 40 + 160 + 1 = 201.
  int firstShiftedNumber; // number labels from this column on sit one pixel further right
  int receiveTop;
  int transmitTop;
  TLabel* TForm1::*receiveLabel;
  const char* receiveLabelName;
  int receiveLabelTop;
  TLabel* TForm1::*transmitLabel;
  const char* transmitLabelName;
};

// clang-format off
const TChannelGroup kChannelGroups[] = {
    {&TForm1::GroupBox1, "GroupBox1", {8, 56}, 12, 5, 30, 54,
     &TForm1::I, "I", 36, &TForm1::Label2, "Label2"},
    {&TForm1::GroupBox2, "GroupBox2", {312, 56}, 8, 8, 32, 56,
     &TForm1::Label6, "Label6", 36, &TForm1::Label7, "Label7"},
    {&TForm1::GroupBox3, "GroupBox3", {8, 144}, 8, 8, 30, 54,
     &TForm1::Label10, "Label10", 40, &TForm1::Label13, "Label13"},
    {&TForm1::GroupBox4, "GroupBox4", {312, 144}, 8, 8, 30, 54,
     &TForm1::Label22, "Label22", 36, &TForm1::Label23, "Label23"},
};
// clang-format on

} // namespace

TForm1::TForm1(unsigned portNumber) : TForm({617, 313}, {625, 347}), PortNumber(portNumber)
{
  // FormCreate and the display routines reach the window through Form1 from here on.
  Form1 = this;

  const QFont windowFont = LayoutFont(false, 11, false);
  const QFont headingFont = LayoutFont(false, 16, true);
  const QFont indicatorFont = LayoutFont(false, 11, true);
  const QFont gridFont = LayoutFont(true, 13, false);
  const QFont cellFont = LayoutFont(true, 13, true);

  setWindowTitle(QStringLiteral("ОРБИ-7 E1"));
  setWindowIcon(QIcon(QStringLiteral(":/slotwatch.png")));
  setFont(windowFont);
  QWidget* client = Client();

  Label1 = NewLabel(client, "Label1", 8, 8, QStringLiteral("Блок ОРБИ-7"), headingFont);
  Label3 = NewLabel(client, "Label3", 128, 8, QStringLiteral("26.04.2005"), headingFont);
  Fyf = NewLabel(client, "Fyf", 8, 32, QStringLiteral("Анализатор потока Е1"), headingFont);
  for (TLabel* heading : {Label1, Label3, Fyf})
    SetTextColour(heading, kBlue);

  // Stays without text until ShowLink runs, on the first bytes received or the first time the link
  // counts as lost.
  L_Connect = Named(new TLabel(client, QString()), QStringLiteral("L_Connect"));
  L_Connect->SetAutoSize(false);
  L_Connect->setFont(indicatorFont);
  L_Connect->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  L_Connect->setGeometry(464, 8, 145, 17);
  L_Connect->SetColor(kRed);
  SetTextColour(L_Connect, kWhite);

  for (int g = 0; g < 4; ++g) {
    const TChannelGroup& layout = kChannelGroups[g];
    TGroupBox* group = NewGroupBox(client, layout.name, QRect(layout.position, QSize(297, 81)),
                                   QStringLiteral("АЛ%1").arg(g));
    this->*layout.box = group;
    for (int column = 0; column < 8; ++column) {
      // Group 2, column 3 gives index 19, so the control names end in 13 and the cells sit at 40 +
      // 96 = 136 within the box.
      const unsigned index = 8 * g + column;
      const QString xx = TwoHexDigits(index);
      const int left = 40 + 32 * column;
      const int numberLeft = left + (column >= layout.firstShiftedNumber ? 1 : 0);
      this->*NumberLabels[index] =
          NewLabel(group, QStringLiteral("L_") + xx, numberLeft, layout.numberTop,
                   ChannelNumber(index, false), gridFont);
      this->*InCells[index] =
          NewCell(group, QStringLiteral("E_In_") + xx, left, layout.receiveTop, cellFont);
      this->*OutCells[index] =
          NewCell(group, QStringLiteral("E_Out_") + xx, left, layout.transmitTop, cellFont);
    }
    this->*layout.receiveLabel = NewLabel(group, layout.receiveLabelName, 8, layout.receiveLabelTop,
                                          QStringLiteral("ПР"), gridFont);
    this->*layout.transmitLabel =
        NewLabel(group, layout.transmitLabelName, 8, 60, QStringLiteral("ПЕР"), gridFont);
  }

  GroupBox5 = NewGroupBox(client, "GroupBox5", QRect(8, 232, 601, 73), QStringLiteral("Установки"));
  Label4 = NewLabel(GroupBox5, "Label4", 8, 20, QStringLiteral("Отображение сигнальных битов"),
                    gridFont);
  // No handler is connected to this group: ShowCode reads the selection at each write, so a change
  // appears when the cells are next rewritten.
  G_View = NewRadioGroup(GroupBox5, "G_View", QRect(9, 32, 160, 32),
                         {QStringLiteral("BIN"), QStringLiteral("HEX")});
  Label5 =
      NewLabel(GroupBox5, "Label5", 264, 20, QStringLiteral("Нумерация каналов потока"), gridFont);
  G_Num = NewRadioGroup(GroupBox5, "G_Num", QRect(264, 32, 161, 33),
                        {QStringLiteral("ОРБИ-7"), QStringLiteral("АТС")});
  Label8 = NewLabel(GroupBox5, "Label8", 488, 20, QStringLiteral("Подключение"), gridFont);
  L_COM1 = NewLabel(GroupBox5, "L_COM1", 488, 48, QStringLiteral("COM 1"), windowFont);
  L_COM2 = NewLabel(GroupBox5, "L_COM2", 488, 48, QStringLiteral("COM 2"), windowFont);
  // Both labels share one place, so at most one may show; a port number other than 1 or 2 hides
  // both.
  L_COM1->setHidden(portNumber != 1);
  L_COM2->setHidden(portNumber != 2);
  // Connected after item 0 is selected; the number labels were already built in that numbering and
  // need no first click.
  connect(G_Num, &TRadioGroup::Click, this, [this] { Guarded([this] { G_Num_Click(G_Num); }); });

  Timer1 = Named(new QTimer(this), QStringLiteral("Timer1"));
  // The ticks also start the polling, since FormCreate sends no request: with no byte received,
  // the third tick, after 1.5 s, calls Poll at step 0.
  Timer1->setInterval(500);
  connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1_Timer(Timer1); }); });
  Timer1->start();

  // Comes last because the port's callback writes to the cells and L_Connect. FormCreate fills
  // Request and Reply before it creates the port, so Poll has its buffers even without one.
  Guarded([this] { FormCreate(this); });
}
