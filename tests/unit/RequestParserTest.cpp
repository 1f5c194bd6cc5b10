/*
 * Checks a parser that takes a serial stream one byte at a time and gives back a block offset
 * whenever a byte completes a valid request. Bytes that cannot belong to a request are collected
 * as noise and fetched separately. Each table case starts a fresh parser, feeds the whole input,
 * then compares both results.
 */
#include "unit/RequestParser.h"

#include <gtest/gtest.h>

namespace {

using TBytes = std::vector<std::uint8_t>;

struct TCase {
  const char* Name;
  TBytes Input;
  TBytes Offsets;
  TBytes Noise;
};

const TCase kCases[] = {
    {"four requests",
     {0xEE, 3, 0x71, 0x00, 0xEE, 3, 0x71, 0x08, 0xEE, 3, 0x71, 0x10, 0xEE, 3, 0x71, 0x18},
     {0x00, 0x08, 0x10, 0x18},
     {}},
    {"noise ahead", {0x55, 0x00, 0x71, 0xEE, 3, 0x71, 0x08}, {0x08}, {0x55, 0x00, 0x71}},
    {"doubled head byte", {0xEE, 0xEE, 3, 0x71, 0x00}, {0x00}, {0xEE}},
    {"request cut short by a new one", {0xEE, 3, 0xEE, 3, 0x71, 0x08}, {0x08}, {0xEE, 3}},
    {"cut short after the head", {0xEE, 3, 0x71, 0xEE, 3, 0x71, 0x18}, {0x18}, {0xEE, 3, 0x71}},
    {"offset that is no block",
     {0xEE, 3, 0x71, 0x05, 0xEE, 3, 0x71, 0x10},
     {0x10},
     {0xEE, 3, 0x71, 0x05}},
    {"headless request", {3, 0x71, 0x00}, {}, {3, 0x71, 0x00}},
    {"unfinished request is not noise yet", {0xEE, 3, 0x71}, {}, {}},
    {"wrong second byte", {0xEE, 0x71, 0x00, 0xEE, 3, 0x71, 0x00}, {0x00}, {0xEE, 0x71, 0x00}},
};

TEST(RequestParser, FindsRequestsAfterNoise)
{
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    TRequestParser parser;
    TBytes offsets;
    for (std::uint8_t byte : c.Input)
      if (const std::optional<std::uint8_t> offset = parser.Feed(byte))
        offsets.push_back(*offset);
    EXPECT_EQ(offsets, c.Offsets);
    EXPECT_EQ(parser.TakeNoise(), c.Noise);
    // Taking the noise also clears it, so a second call finds nothing.
    EXPECT_TRUE(parser.TakeNoise().empty());
  }
}

TEST(RequestParser, TakingTheNoiseMidRequestKeepsTheRequest)
{
  TRequestParser parser;
  for (std::uint8_t byte : {0xEE, 0x03})
    EXPECT_FALSE(parser.Feed(byte));
  // The two bytes may still begin a request, so they are not noise, and asking must not reset the
  // match: 71 10 completes it.
  EXPECT_TRUE(parser.TakeNoise().empty());
  EXPECT_FALSE(parser.Feed(0x71));
  EXPECT_EQ(parser.Feed(0x10), std::optional<std::uint8_t>(0x10));
}

} // namespace
