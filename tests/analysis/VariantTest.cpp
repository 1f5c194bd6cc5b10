/*
 * Checks how signalling variants come about: built in, parsed from TOML text, or loaded from a
 * file. The accepting tests compare the resulting codes, masks and times with known values. The
 * refusing tests run a table of faulty texts through ParseVariant and a list of unreadable paths
 * through LoadVariant, and look for a fragment of the EVariantError message. Much of the TOML text
 * is built around one shared signals table, whose line count the expected line numbers depend on.
 */
#include "analysis/Variant.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

using namespace Analysis;

const std::string kSignals = R"(
[signals]
idle = "1001"
seized = "0001"
acknowledged = "1101"
answered = "0101"
clear_back = "1101"
blocked = "1101"
)";

TEST(Variant, ItuIsQ421)
{
  const TVariant itu = ItuVariant();
  EXPECT_EQ(CodeBits(itu.Idle), "1001");
  EXPECT_EQ(CodeBits(itu.Seized), "0001");
  EXPECT_EQ(CodeBits(*itu.Acknowledged), "1101");
  EXPECT_EQ(CodeBits(itu.Answered), "0101");
  EXPECT_EQ(CodeBits(itu.ClearBack), "1101");
  EXPECT_EQ(CodeBits(*itu.Blocked), "1101");
  // The two low bits are the spare ones and must read 01: 1001 has them right, 1000 does not.
  EXPECT_TRUE(itu.SpareBitsRight(0b1001));
  EXPECT_FALSE(itu.SpareBitsRight(0b1000));
  EXPECT_TRUE(itu.Same(0b1001, 0b1000)); // c d do not carry signals
  EXPECT_FALSE(itu.MeteringPulse);
  EXPECT_EQ(VariantByName("itu").Name, "itu");
}

// The text has neither a [bits] nor a [times] table, so the mask, the spare bits and the times
// compared here are the parser's defaults, which must match the built-in variant.
TEST(Variant, FileOfQ421ReadsAsTheBuiltIn)
{
  const TVariant variant = ParseVariant("name = \"x\"\n" + kSignals, "x.toml");
  const TVariant itu = ItuVariant();
  EXPECT_EQ(variant.Mask, itu.Mask);
  EXPECT_EQ(variant.SpareChecked, itu.SpareChecked);
  EXPECT_EQ(variant.SpareValue, itu.SpareValue);
  EXPECT_EQ(variant.Acknowledged, itu.Acknowledged);
  EXPECT_EQ(variant.AcknowledgeTimeout, itu.AcknowledgeTimeout);
  EXPECT_EQ(variant.ReleaseGuard, itu.ReleaseGuard);
}

TEST(Variant, DocumentedExamples)
{
  const TVariant ack00 = LoadVariant(SLOTWATCH_VARIANTS_DIR "/seize-ack-00.toml");
  EXPECT_EQ(ack00.Name, "seize-ack-00");
  // Comparing the optional with a plain value also fails when the code is absent.
  EXPECT_EQ(ack00.Acknowledged, 0b0001);
  EXPECT_EQ(ack00.MeteringPulse, std::chrono::milliseconds(150));
  EXPECT_EQ(ack00.AcknowledgeTimeout, std::chrono::milliseconds(1500));

  const TVariant bitA = LoadVariant(SLOTWATCH_VARIANTS_DIR "/bit-a-only.toml");
  // Just the highest bit carries signals. The two lowest are checked against 01, and the remaining
  // bit, 0100, is in neither mask, so it is not looked at.
  EXPECT_EQ(bitA.Mask, 0b1000);
  EXPECT_EQ(bitA.SpareChecked, 0b0011);
  EXPECT_EQ(bitA.SpareValue, 0b0001);
  EXPECT_FALSE(bitA.Acknowledged);
  EXPECT_FALSE(bitA.Blocked);
  // Seized and answered may coincide under the mask, unlike the pairs that the refusal table
  // rejects. With this variant the code alone does not tell the two states apart.
  EXPECT_TRUE(bitA.Same(bitA.Seized, bitA.Answered));
}

// One faulty text and the message it must provoke. Text is a std::string because one case holds a
// NUL byte and others are assembled from parts.
struct TRefusal {
  const char* Name;
  std::string Text;
  const char* Message; // what the message must contain
};

// Prints the name alone, as the texts run to tens of thousands of bytes and hold control
// characters.
void PrintTo(const TRefusal& refusal, std::ostream* out)
{
  *out << refusal.Name;
}

// DottedKey(3) gives "a.a.a": the first part stands before the loop, which adds parts - 1 more.
std::string DottedKey(int parts)
{
  std::string key = "a";
  for (int i = 1; i < parts; ++i)
    key += ".a";
  return key;
}

class VariantRefusal : public testing::TestWithParam<TRefusal> {};

TEST_P(VariantRefusal, NamesFileLineAndKey)
{
  try {
    // The second argument just names the source for the message; no such file has to exist.
    ParseVariant(GetParam().Text, "net.toml");
    FAIL() << "accepted";
  } catch (const EVariantError& error) {
    // The characters are cast to unsigned below because plain char may be signed: a byte of UTF-8
    // would then be negative and count as less than 0x20.
    const std::string message = error.what();
    EXPECT_NE(message.find(GetParam().Message), std::string::npos) << message;
    // The message goes to a terminal: what the file holds must not forge lines or escapes.
    for (const char c : message)
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, VariantRefusal,
    testing::Values(
        TRefusal{"UnknownKey", "colour = 1\n" + kSignals, "net.toml:1: key 'colour': unknown key"},
        TRefusal{"UnknownKeyInTable", kSignals + "seizd = \"0001\"\n",
                 "net.toml:9: key 'signals.seizd': unknown key"},
        TRefusal{"MisspeltTime", kSignals + "[times]\nrelease_guard = 100\n",
                 "net.toml:10: key 'times.release_guard': unknown key"},
        TRefusal{"CodeTooLarge", "[signals]\nidle = 16\n",
                 "net.toml:2: key 'signals.idle': code out of range"},
        TRefusal{"CodeNegative", "[signals]\nidle = -1\n", "key 'signals.idle': code out of range"},
        TRefusal{"CodeNotBits", "[signals]\nidle = \"1021\"\n",
                 "net.toml:2: key 'signals.idle': code out of range"},
        TRefusal{"CodeTooShort", "[signals]\nidle = \"101\"\n", "code out of range"},
        TRefusal{"CodeOfWrongType", "[signals]\nidle = 1.5\n", "key 'signals.idle': a code must"},
        TRefusal{"MissingSignal", "[signals]\nidle = \"1001\"\n", "key 'signals.seized': missing"},
        TRefusal{"MissingSignals", "name = \"x\"\n", "key 'signals': missing table"},
        TRefusal{"SeizedLikeIdle",
                 "[signals]\nidle = \"1001\"\nseized = \"1001\"\nanswered = \"0101\"\n"
                 "clear_back = \"1101\"\n",
                 "net.toml:3: key 'signals.seized': the same code as signals.idle"},
        TRefusal{"AcknowledgedLikeAnswered",
                 "[signals]\nidle = \"1001\"\nseized = \"0001\"\nanswered = \"0101\"\n"
                 "acknowledged = 5\nclear_back = \"1101\"\n",
                 "net.toml:5: key 'signals.acknowledged': the same code as signals.answered"},
        TRefusal{"SameUnderTheMask",
                 "[bits]\nmask = \"0100\"\nspare = \"xx01\"\n[signals]\nidle = \"1001\"\n"
                 "seized = \"0001\"\nanswered = \"0101\"\nclear_back = \"1101\"\n",
                 "net.toml:6: key 'signals.seized': the same code as signals.idle under the mask "
                 "0100"},
        TRefusal{"BlockedLikeSeized",
                 "[signals]\nidle = \"1001\"\nseized = \"0001\"\nanswered = \"0101\"\n"
                 "clear_back = \"1101\"\nblocked = \"0001\"\n",
                 "key 'signals.blocked': the same code as signals.seized"},
        TRefusal{"EmptyMask", "[bits]\nmask = \"0000\"\n" + kSignals,
                 "net.toml:2: key 'bits.mask': no bit carries the signals"},
        TRefusal{"SpareInMask", "[bits]\nmask = \"1100\"\nspare = \"1x01\"\n" + kSignals,
                 "net.toml:3: key 'bits.spare'"},
        TRefusal{"TimeZero", kSignals + "[times]\nacknowledge_timeout_ms = 0\n",
                 "key 'times.acknowledge_timeout_ms': out of range"},
        TRefusal{"TimeText", kSignals + "[times]\nmetering_pulse_ms = \"150\"\n",
                 "key 'times.metering_pulse_ms': must be a whole number"},
        TRefusal{"NotATable", "signals = 3\n", "net.toml:1: key 'signals': must be a table"},
        TRefusal{"NotToml", "[signals\nidle = 1\n", "net.toml:1: "},
        TRefusal{"NulInTableHeader", std::string("name = \"x\"\n[\0signals]\n", 14),
                 "net.toml:2: a control character"},
        TRefusal{"NonAsciiOutsideStrings", kSignals + "[times]\n\xEF\xBB\xBB = 1\n",
                 "net.toml:10: a character other than ASCII outside a string or comment"},
        // toml++ scans a malformed value through the quote, into the string.
        TRefusal{"NonAsciiInAStringGluedToAValue",
                 kSignals + "[times]\nrelease_guard_ms = 20g\"\xEF\xB3\xBF\"\n",
                 "net.toml:10: a line must be key = value, a [table] or a comment"},
        TRefusal{"TableHeaderWithoutName", kSignals + "[\ntimes]\n",
                 "net.toml:9: a table header must name a table"},
        // toml++ recurses once per part of a key: thousands of parts overflow its stack.
        TRefusal{"DeepTableHeader", kSignals + "[" + DottedKey(30'000) + "]\n",
                 "net.toml:9: a key of more than 4 dotted parts"},
        TRefusal{"DeepDottedKey", kSignals + DottedKey(30'000) + " = 1\n",
                 "net.toml:9: a key of more than 4 dotted parts"},
        TRefusal{"TooLarge", kSignals + std::string(70'000, '#') + "\n",
                 "net.toml:1: too large for a variant file (more than 65536 bytes)"},
        TRefusal{"ControlCharactersInAValue", "[signals]\nidle = \"\\u001b[2J\\n10\"\n",
                 "key 'signals.idle': code out of range (\"\\u001b[2J\\u000a10\")"}),
    [](const testing::TestParamInfo<TRefusal>& info) { return std::string(info.param.Name); });

// Network names and comments are often not in English.
TEST(Variant, TakesUtf8InStringsAndCommentsAndAByteOrderMark)
{
  // The name holds an escaped quote and a bare apostrophe, so a check for characters outside
  // strings must not take either for the end of the string. The other bytes must come back
  // unchanged.
  const TVariant variant = ParseVariant("\xEF\xBB\xBF# \xD0\xA1\xD0\xB5\xD1\x82\xD1\x8C\nname = "
                                        "\"\xD0\x90\xD0\xA2\xD0\xA1 \\\" '\"\n" +
                                            kSignals,
                                        "net.toml");
  EXPECT_EQ(variant.Name, "\xD0\x90\xD0\xA2\xD0\xA1 \" '");
}

TEST(Variant, FileThatCannotBeRead)
{
  const auto folder = std::filesystem::temp_directory_path();
  // The process id keeps test runs at the same time from using each other's files.
  const std::filesystem::path fifo =
      folder / ("slotwatch-variant-fifo-" + std::to_string(getpid()));
  // Nothing opens the writing end, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path large = folder / ("slotwatch-variant-" + std::to_string(getpid()));
  // The temporary stream is closed at the end of this statement, so the whole text is in the file
  // before LoadVariant reads it.
  std::ofstream(large) << kSignals << std::string(100'000, '#') << '\n';
  const struct {
    std::filesystem::path Path;
    const char* Message;
  } cases[] = {
      {folder / "slotwatch-no-such-variant.toml", "cannot read the variant file"},
      {folder, "is a folder"},
      // Without bound: the whole of memory, or forever.
      {"/dev/zero", "is not a regular file"},
      {fifo, "is not a regular file"},
      {large, "too large for a variant file (more than 65536 bytes)"},
  };
  for (const auto& test : cases) {
    try {
      LoadVariant(test.Path);
      // Not fatal, unlike FAIL: the remaining paths are still tried and the files below are still
      // removed.
      ADD_FAILURE() << test.Path << " accepted";
    } catch (const EVariantError& error) {
      EXPECT_NE(std::string(error.what()).find(test.Message), std::string::npos) << error.what();
    }
  }
  std::filesystem::remove(fifo);
  std::filesystem::remove(large);
}

} // namespace
