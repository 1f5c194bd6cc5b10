#include "monitor/Main.h"

#include "monitor/Channels.h"

std::array<std::uint8_t, 32> InCodes{};
std::array<std::uint8_t, 32> OutCodes{};

void ClearCodes()
{
  InCodes.fill(0);
  OutCodes.fill(0);
}

void DecodeBlock(std::uint8_t blockOffset, std::span<const std::uint8_t, 8> bytes)
{
  // The offset is the place of the block's first byte among the 32 signalling bytes of both
  // directions: bit 4 picks the direction, bit 3 the half of the multiframe.
  if ((blockOffset & ~0x18u) != 0)
    return;
  std::array<std::uint8_t, 32>& codes = (blockOffset & 0x10) ? OutCodes : InCodes;
  const unsigned base = blockOffset & 0x08;
  // Byte i is the timeslot-16 octet of frame base + i: the high nibble carries the code of
  // timeslot base + i, the low nibble that of timeslot 16 + base + i.
  for (unsigned i = 0; i < 8; ++i) {
    codes[16 + base + i] = bytes[i] & 0x0F;
    codes[base + i] = bytes[i] >> 4;
  }
}

QString CodeToBin(std::uint8_t code)
{
  const char bits[] = {(code & 0x08) ? '1' : '0', (code & 0x04) ? '1' : '0'};
  return QString::fromLatin1(bits, 2);
}

QString CodeToHex(std::uint8_t code)
{
  return QString(QLatin1Char("0123456789ABCDEF"[code & 0x0F]));
}

namespace {

void ShowCode(TEdit* TForm1::*cell, std::uint8_t code)
{
  (Form1->*cell)->SetText(Form1->G_View->ItemIndex() == 0 ? CodeToBin(code) : CodeToHex(code));
}

} // namespace

void ShowInCode(std::uint8_t index, std::uint8_t code)
{
  if (index < InCells.size())
    ShowCode(InCells[index], code);
}

void ShowOutCode(std::uint8_t index, std::uint8_t code)
{
  if (index < OutCells.size())
    ShowCode(OutCells[index], code);
}

void ShowCodes()
{
  for (std::uint8_t index = 0; index < 32; ++index) {
    ShowInCode(index, InCodes[index]);
    ShowOutCode(index, OutCodes[index]);
  }
}

void ShowLink(bool connected)
{
  if (connected) {
    Form1->L_Connect->SetText(QStringLiteral("ЕСТЬ СОЕДИНЕНИЕ"));
    Form1->L_Connect->SetColor(QColor(0, 255, 0));
  } else {
    Form1->L_Connect->SetText(QStringLiteral("НЕТ СОЕДИНЕНИЯ"));
    Form1->L_Connect->SetColor(QColor(255, 0, 0));
  }
}

QString TwoHexDigits(unsigned index)
{
  return QStringLiteral("%1").arg(index, 2, 16, QLatin1Char('0')).toUpper();
}

QString ChannelNumber(unsigned index, bool exchangeNumbering)
{
  if (index % 16 == 0)
    return QString();
  if (!exchangeNumbering)
    return TwoHexDigits(index);
  return QString::number(index < 16 ? index : index - 1);
}

void TForm1::G_Num_Click(QObject*)
{
  const bool exchangeNumbering = G_Num->ItemIndex() != 0;
  for (unsigned index = 0; index < NumberLabels.size(); ++index)
    (this->*NumberLabels[index])->SetText(ChannelNumber(index, exchangeNumbering));
}
