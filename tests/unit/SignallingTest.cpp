/*
 * Checks how line signalling codes map to the four eight-byte blocks at offsets 0x00, 0x08, 0x10
 * and 0x18, and to a hex dump of all 32 bytes. The first two receive, the last two transmit.
 */
#include "unit/Signalling.h"

#include <gtest/gtest.h>

namespace {

struct TLayoutRow {
  std::uint8_t Offset;
  unsigned Byte;
  bool Transmit;
  unsigned HighTimeslot;
  unsigned LowTimeslot;
};

// Where the codes of one block byte come from.
constexpr TLayoutRow kLayout[] = {
    {0x00, 0, false, 0, 16}, {0x00, 1, false, 1, 17},  {0x00, 7, false, 7, 23},
    {0x08, 0, false, 8, 24}, {0x08, 3, false, 11, 27}, {0x08, 7, false, 15, 31},
    {0x10, 0, true, 0, 16},  {0x10, 5, true, 5, 21},   {0x10, 7, true, 7, 23},
    {0x18, 0, true, 8, 24},  {0x18, 7, true, 15, 31},
};

TEST(BlockLayout, EachByteCarriesTwoTimeslotsOfOneDirection)
{
  for (const TLayoutRow& row : kLayout) {
    SCOPED_TRACE(testing::Message() << "offset " << int(row.Offset) << " byte " << row.Byte);
    TSignalling state;
    TCodes& codes = row.Transmit ? state.Transmit : state.Receive;
    // Two different codes make swapped nibbles visible: the byte must be 0xA5, not 0x5A.
    codes[row.HighTimeslot] = 0xA;
    codes[row.LowTimeslot] = 0x5;
    const TBlock block = BlockAt(state, row.Offset);
    for (unsigned i = 0; i < block.size(); ++i)
      EXPECT_EQ(block[i], i == row.Byte ? 0xA5 : 0x00) << "byte " << i;
  }
}

TEST(BlockLayout, TheFourBlocksCarryEveryCodeExactlyOnce)
{
  for (bool transmit : {false, true}) {
    for (unsigned timeslot = 0; timeslot < 32; ++timeslot) {
      TSignalling state;
      (transmit ? state.Transmit : state.Receive)[timeslot] = 0xF;
      // 64 codes fill 4 blocks of 8 bytes with 2 nibbles each; a count of 0 means a lost code, 2 a
      // duplicated one.
      unsigned nibbles = 0;
      for (std::uint8_t offset : {0x00, 0x08, 0x10, 0x18})
        for (std::uint8_t byte : BlockAt(state, offset))
          nibbles += (byte >> 4 == 0xF) + ((byte & 0xF) == 0xF);
      EXPECT_EQ(nibbles, 1u) << (transmit ? "transmit " : "receive ") << timeslot;
    }
  }
}

TEST(FixedPatterns, FrameZeroThenSpeechTimeslots)
{
  // Byte 0 pairs timeslot 0 (code 0) with timeslot 16 (code B), hence 0x0B; the speech timeslots
  // give 9 when idle and 1 when seized.
  const TBlock idleFirst = {0x0B, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99};
  const TBlock idleSecond = {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99};
  const TBlock seizedFirst = {0x0B, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
  for (std::uint8_t offset : {0x00, 0x10}) {
    EXPECT_EQ(BlockAt(IdlePattern(), offset), idleFirst);
    EXPECT_EQ(BlockAt(IdlePattern(), offset + 8), idleSecond);
    EXPECT_EQ(BlockAt(SeizedPattern(), offset), seizedFirst);
  }
}

TEST(HexDump, BlocksAreTheDumpInOrder)
{
  // Spaces, a colon and both letter cases are accepted between and within the digits.
  const std::optional<TSignalling> state =
      ParseHexDump("00 01 02 03 04 05 06 07:08090a0b0c0d0e0f 10111213 14151617 18191A1B1C1D1E1F");
  ASSERT_TRUE(state);
  for (std::uint8_t offset : {0x00, 0x08, 0x10, 0x18})
    for (unsigned i = 0; i < 8; ++i)
      EXPECT_EQ(BlockAt(*state, offset)[i], offset + i);
  EXPECT_EQ(ToDump(*state), ToDump(FromDump(ToDump(*state))));
}

TEST(HexDump, RejectsAnythingButSixtyFourDigits)
{
  const std::string good(64, 'f');
  // The last three texts have 64 characters but not 64 hex digits, so a check of the length alone
  // would let them through.
  for (const std::string& text :
       {std::string(), good.substr(1), good + "f", good + "ff", "g" + good.substr(1),
        good.substr(2) + "-1", good.substr(2) + "0x"})
    EXPECT_FALSE(ParseHexDump(text)) << text;
}

} // namespace
