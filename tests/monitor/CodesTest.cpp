// The code tables: how a reply block fills them and the two texts of every code.
#include <QTest>
#include <array>
#include <cstdint>

#include "monitor/Main.h"

namespace {

using TBlock = std::array<std::uint8_t, 8>;
using TTable = std::array<std::uint8_t, 32>;

// Not a code: any entry still holding it was not written.
constexpr std::uint8_t kUntouched = 0xEE;

// A table in which no entry has been written. Codes are four bits wide, so 0xEE can never be
// mistaken for a decoded one.
TTable Untouched()
{
  TTable table;
  table.fill(kUntouched);
  return table;
}

} // namespace

// Data columns and QFETCH carry their values in a QVariant, which takes these array types only
// once they are declared as metatypes.
Q_DECLARE_METATYPE(TBlock)
Q_DECLARE_METATYPE(TTable)

class CodesTest : public QObject {
  Q_OBJECT

private slots:
  void init();
  void fillsTheTableOfTheBlockOffset_data();
  void fillsTheTableOfTheBlockOffset();
  void splitsEachByteIntoTwoCodes_data();
  void splitsEachByteIntoTwoCodes();
  void ignoresOtherBlockOffsets_data();
  void ignoresOtherBlockOffsets();
  void clearsBothTables();
  void writesEveryCodeInBothViews_data();
  void writesEveryCodeInBothViews();
};

// Runs before every test function and every data row. The two tables are globals that DecodeBlock
// writes into, so without the refill one row's codes would still be there for the next.
void CodesTest::init()
{
  InCodes = Untouched();
  OutCodes = Untouched();
}

void CodesTest::fillsTheTableOfTheBlockOffset_data()
{
  QTest::addColumn<std::uint8_t>("offset");
  QTest::addColumn<TTable>("in");
  QTest::addColumn<TTable>("out");

  // Bytes 0x12 0x34 ... 0xF0: high nibbles 1 3 5 7 9 B D F, low nibbles 2 4 6 8 A C E 0.
  const TTable none = Untouched();
  TTable first = none;
  TTable second = none;
  // Byte i puts its high nibble at index i and its low nibble at 16 + i; the second table is the
  // same moved up by 8. For i = 7 the low nibble is 16 & 0x0F = 0, as in 0xF0.
  for (int i = 0; i < 8; ++i) {
    first[i] = second[8 + i] = std::uint8_t(2 * i + 1);
    first[16 + i] = second[24 + i] = std::uint8_t((2 * i + 2) & 0x0F);
  }
  QTest::newRow("0x00: receive, indexes 00-07 and 10-17") << std::uint8_t(0x00) << first << none;
  QTest::newRow("0x08: receive, indexes 08-0F and 18-1F") << std::uint8_t(0x08) << second << none;
  QTest::newRow("0x10: transmit, indexes 00-07 and 10-17") << std::uint8_t(0x10) << none << first;
  QTest::newRow("0x18: transmit, indexes 08-0F and 18-1F") << std::uint8_t(0x18) << none << second;
}

void CodesTest::fillsTheTableOfTheBlockOffset()
{
  QFETCH(std::uint8_t, offset);
  QFETCH(TTable, in);
  QFETCH(TTable, out);
  DecodeBlock(offset, TBlock{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
  QCOMPARE(InCodes, in);
  QCOMPARE(OutCodes, out);
}

void CodesTest::splitsEachByteIntoTwoCodes_data()
{
  QTest::addColumn<std::uint8_t>("offset");
  QTest::addColumn<int>("position");
  QTest::addColumn<std::uint8_t>("byte");
  QTest::addColumn<bool>("transmit");
  QTest::addColumn<int>("highIndex");
  QTest::addColumn<int>("highCode");
  QTest::addColumn<int>("lowIndex");
  QTest::addColumn<int>("lowCode");
  // Offset 0x08 plus position 3 is index 11, which gets the high nibble 0xA = 10; index 11 + 16 =
  // 27 gets the low nibble 5.
  QTest::newRow("0xA5 at 0x08, byte 3")
      << std::uint8_t(0x08) << 3 << std::uint8_t(0xA5) << false << 11 << 10 << 27 << 5;
  QTest::newRow("0xF0 at 0x18, byte 7")
      << std::uint8_t(0x18) << 7 << std::uint8_t(0xF0) << true << 15 << 15 << 31 << 0;
  QTest::newRow("0xFF at 0x00, byte 0")
      << std::uint8_t(0x00) << 0 << std::uint8_t(0xFF) << false << 0 << 15 << 16 << 15;
  QTest::newRow("0x0F at 0x10, byte 5")
      << std::uint8_t(0x10) << 5 << std::uint8_t(0x0F) << true << 5 << 0 << 21 << 15;
}

void CodesTest::splitsEachByteIntoTwoCodes()
{
  QFETCH(std::uint8_t, offset);
  QFETCH(int, position);
  QFETCH(std::uint8_t, byte);
  QFETCH(bool, transmit);
  QFETCH(int, highIndex);
  QFETCH(int, highCode);
  QFETCH(int, lowIndex);
  QFETCH(int, lowCode);
  TBlock block{};
  block[position] = byte;
  DecodeBlock(offset, block);
  const TTable& table = transmit ? OutCodes : InCodes;
  QCOMPARE(int(table[highIndex]), highCode);
  QCOMPARE(int(table[lowIndex]), lowCode);
  // The table of the other direction must be left alone in all its 32 entries, not only at the two
  // indexes checked above.
  QCOMPARE(transmit ? InCodes : OutCodes, Untouched());
}

// Two offsets between the valid ones, the next step of 8 after 0x18, and the largest a byte can
// hold.
void CodesTest::ignoresOtherBlockOffsets_data()
{
  QTest::addColumn<std::uint8_t>("offset");
  QTest::newRow("0x04") << std::uint8_t(0x04);
  QTest::newRow("0x0C") << std::uint8_t(0x0C);
  QTest::newRow("0x20") << std::uint8_t(0x20);
  QTest::newRow("0xFF") << std::uint8_t(0xFF);
}

void CodesTest::ignoresOtherBlockOffsets()
{
  QFETCH(std::uint8_t, offset);
  DecodeBlock(offset, TBlock{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  QCOMPARE(InCodes, Untouched());
  QCOMPARE(OutCodes, Untouched());
}

void CodesTest::clearsBothTables()
{
  // Both tables hold 0xEE at this point, so the zeros compared below can only come from this call.
  ClearCodes();
  QCOMPARE(InCodes, TTable{});
  QCOMPARE(OutCodes, TTable{});
}

void CodesTest::writesEveryCodeInBothViews_data()
{
  QTest::addColumn<std::uint8_t>("code");
  QTest::addColumn<QString>("bin");
  QTest::addColumn<QString>("hex");
  // The binary text shows only the upper two of the four bits, so four codes in a row share one
  // text: 4 to 7 (01xx) all give "01". The hexadecimal text tells all 16 apart.
  const char* const bins[] = {"00", "00", "00", "00", "01", "01", "01", "01",
                              "10", "10", "10", "10", "11", "11", "11", "11"};
  const char* const hexes[] = {"0", "1", "2", "3", "4", "5", "6", "7",
                               "8", "9", "A", "B", "C", "D", "E", "F"};
  for (std::uint8_t code = 0; code < 16; ++code)
    QTest::addRow("%d", code) << code << QString::fromLatin1(bins[code])
                              << QString::fromLatin1(hexes[code]);
}

void CodesTest::writesEveryCodeInBothViews()
{
  QFETCH(std::uint8_t, code);
  QFETCH(QString, bin);
  QFETCH(QString, hex);
  QCOMPARE(CodeToBin(code), bin);
  QCOMPARE(CodeToHex(code), hex);
}

// Makes a main without an application object: the tests here touch only tables and strings, no
// window.
QTEST_APPLESS_MAIN(CodesTest)
#include "CodesTest.moc"
