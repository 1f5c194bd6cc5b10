/*
 * Feeds argument lists to ParseOptions and checks the settings that come back, without starting a
 * unit or opening a port. The first three tests take accepted command lines and compare single
 * fields, including some that must keep their defaults when an option is absent. The last one runs
 * a table of command lines that must end in CommandLine::EUsage with a telling message. The tests
 * share no state, so they can run in any order.
 */
#include "unit/Options.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Taking a vector lets a test write its arguments as a braced list. The views don't own their
// text, so a string built at run time must outlive the call, as the named dump below does.
TOptions Parse(std::vector<std::string_view> args)
{
  return ParseOptions(args);
}

TEST(Options, PlaceAndPattern)
{
  const TOptions link = Parse({"--link", "/tmp/com1"});
  EXPECT_EQ(link.Link, "/tmp/com1");
  EXPECT_TRUE(link.Unit.PaceRequests);
  EXPECT_EQ(link.Unit.Pattern, IdlePattern());
  EXPECT_FALSE(link.Unit.Traffic);
  EXPECT_FALSE(link.Seed);

  // Covers both ways of giving a value, joined with = and as the next argument.
  const TOptions device = Parse({"--device=/dev/ttyUSB0", "--seized", "--seed", "42", "-v"});
  EXPECT_EQ(device.Device, "/dev/ttyUSB0");
  EXPECT_FALSE(device.Unit.PaceRequests);
  EXPECT_EQ(device.Unit.Pattern, SeizedPattern());
  EXPECT_EQ(device.Seed, 42u);
  EXPECT_TRUE(device.Verbose);

  // 64 hexadecimal digits make 32 bytes, here each 0xAA.
  const std::string dump(64, 'a');
  EXPECT_EQ(Parse({"--link", "x", "--hex", dump}).Unit.Pattern, *ParseHexDump(dump));
  EXPECT_TRUE(Parse({"--link", "x", "--traffic"}).Unit.Traffic);
  const TOptions replay =
      Parse({"--link", "x", "--replay", "day.slotwatch", "--loop", "--speed=2.5"});
  EXPECT_EQ(replay.Replay, "day.slotwatch");
  EXPECT_TRUE(replay.Unit.ReplayLoop);
  // 2.5 has an exact binary form, so comparing for equality is sound here.
  EXPECT_EQ(replay.Unit.ReplaySpeed, 2.5);
  EXPECT_TRUE(Parse({"--help"}).Help);
}

TEST(Options, TimingAndFaults)
{
  const TOptions options =
      Parse({"--link", "x", "--delay", "40", "--full-speed", "--drop-every", "5",
             "--garbage-every=7", "--stray-every", "3", "--split", "2", "--split-gap", "0",
             "--silence-every", "10", "--silence-for", "2.5"});
  const TUnitSettings& unit = options.Unit;
  EXPECT_EQ(unit.Delay, 40ms);
  EXPECT_TRUE(unit.FullSpeed);
  EXPECT_EQ(unit.Faults.DropEvery, 5u);
  EXPECT_EQ(unit.Faults.GarbageEvery, 7u);
  EXPECT_EQ(unit.Faults.StrayEvery, 3u);
  EXPECT_EQ(unit.Faults.SplitSize, 2u);
  // Zero is a valid gap, whereas the table below expects a zero --drop-every to be refused.
  EXPECT_EQ(unit.Faults.SplitGap, 0ms);
  EXPECT_EQ(unit.Faults.SilenceEvery, 10s);
  // Silences are given in seconds and may have a fraction, so 2.5 becomes 2500 ms, while --delay
  // 40 above means milliseconds.
  EXPECT_EQ(unit.Faults.SilenceFor, 2500ms);
}

TEST(Options, Traffic)
{
  const TOptions options = Parse({"--link", "x", "--traffic", "--variant", "itu", "--glitch-every",
                                  "1.5", "--truth", "t.csv"});
  EXPECT_TRUE(options.Unit.Traffic);
  EXPECT_EQ(options.Unit.TrafficSettings.Variant.Name, "itu");
  EXPECT_EQ(options.Unit.TrafficSettings.GlitchEvery, 1500ms);
  EXPECT_EQ(options.Truth, "t.csv");
}

TEST(Options, RejectsWhatCannotRun)
{
  struct TCase {
    std::vector<std::string_view> Args;
    // Only a part of the expected text, so the wording around it may change.
    const char* Message;
  };
  // Several rows sit right at a limit: 25 is one above the largest split, 4294967296 is 2^32, one
  // more than 32 unsigned bits hold, and a silence of 5 s every 5 s fails because it must be
  // strictly shorter.
  const TCase cases[] = {
      {{}, "exactly one of --device"},
      {{"--device", "a", "--link", "b"}, "exactly one of --device"},
      {{"--link"}, "--link needs a value"},
      {{"--link", ""}, "--link needs a path"},
      {{"--link", "x", "--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--link", "x", "--idle", "--traffic"}, "--idle and --traffic cannot be combined"},
      {{"--link", "x", "--hex", "0011"}, "--hex needs 64 hexadecimal digits"},
      {{"--link", "x", "--drop-every", "0"}, "--drop-every needs a whole number from 1"},
      {{"--link", "x", "--stray-every", "-1"}, "--stray-every needs a whole number"},
      {{"--link", "x", "--delay", "5ms"}, "--delay needs a whole number"},
      {{"--link", "x", "--split", "25"}, "--split needs a whole number from 1 to 24"},
      {{"--link", "x", "--seed", "4294967296"}, "--seed needs a whole number"},
      {{"--link", "x", "--silence-every", "5"}, "go together"},
      {{"--link", "x", "--silence-every", "5", "--silence-for", "5"}, "must be shorter"},
      {{"--link", "x", "--silence-every", "nan", "--silence-for", "1"}, "number of seconds"},
      {{"--link", "x", "--silence-every", "0", "--silence-for", "1"}, "number of seconds"},
      {{"--link", "x", "--verbose=yes"}, "--verbose takes no value"},
      {{"--link", "x", "--variant", "itu"}, "--variant needs --traffic"},
      {{"--link", "x", "--truth", "t.csv"}, "--truth needs --traffic"},
      {{"--link", "x", "--traffic", "--variant", "/nonexistent.toml"},
       "/nonexistent.toml: cannot read the variant file"},
      {{"--link", "x", "--traffic", "--glitch-every", "0"}, "--glitch-every needs a number"},
      {{"--link", "x", "--replay", "f", "--traffic"}, "--traffic and --replay cannot be combined"},
      {{"--link", "x", "--loop"}, "--loop goes with --replay"},
      {{"--link", "x", "--speed", "2"}, "--speed goes with --replay"},
      {{"--link", "x", "--replay", "f", "--speed", "0"}, "--speed needs a number from 0.01"},
      {{"--link", "x", "--replay", "f", "--speed", "fast"}, "--speed needs a number"},
  };
  for (const TCase& c : cases) {
    try {
      ParseOptions(c.Args);
      // Reached only if nothing was thrown. The failure is not fatal, so the remaining rows still
      // run; an exception of another type would leave the loop and end the test.
      ADD_FAILURE() << "accepted: " << c.Message;
    } catch (const CommandLine::EUsage& error) {
      EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << error.what();
    }
  }
}

} // namespace
