// A variant of R2 line signalling: which code stands for which line signal, which bits of a b c d
// carry the signals, and the times that the line is held to. The built-in variant follows Q.421;
// national networks are described in TOML files (docs/variants.md).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Analysis {

using TMicroseconds = std::chrono::microseconds;

struct TVariant {
  std::string Name;
  // The text of the variant file it was read from; empty for the built-in variant.
  std::string Definition;
  // The bits of a code (a = bit 3 ... d = bit 0) that carry line signals; the others are spare.
  std::uint8_t Mask = 0b1100;
  // The bits outside the mask that must read a fixed value, and that value. On an E1 line with
  // Q.421 signalling c d are always 0 1.
  std::uint8_t SpareChecked = 0b0011;
  std::uint8_t SpareValue = 0b0001;

  // Idle in both directions; the forward idle that follows a call is clear-forward, the
  // backward idle that follows clear-forward the release guard.
  std::uint8_t Idle = 0b1001;
  // Forward.
  std::uint8_t Seized = 0b0001;
  // Backward. A network without seizure acknowledgement or blocking leaves them out.
  std::optional<std::uint8_t> Acknowledged = 0b1101;
  std::uint8_t Answered = 0b0101;
  std::uint8_t ClearBack = 0b1101; // also metering pulses, told apart by their length
  std::optional<std::uint8_t> Blocked = 0b1101;

  TMicroseconds AcknowledgeTimeout{1'000'000};
  // A metering pulse is the clear-back code during conversation for about this long; none:
  // the network meters no calls on the line, and every clear-back is one.
  std::optional<TMicroseconds> MeteringPulse;
  // After the release guard the channel may be seized again.
  TMicroseconds ReleaseGuard{100'000};

  bool Same(std::uint8_t a, std::uint8_t b) const { return ((a ^ b) & Mask) == 0; }
  bool SpareBitsRight(std::uint8_t code) const { return (code & SpareChecked) == SpareValue; }
};

// Q.421: a b carry the signals, c d = 0 1.
TVariant ItuVariant();

// A variant file that cannot be used. what() names the file, the line and the key.
class EVariantError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Reads a variant from TOML text; source names it in messages (usually the file's path).
// Throws EVariantError.
TVariant ParseVariant(std::string_view text, const std::string& source);

// Reads a variant file. Throws EVariantError, also when the file cannot be read.
TVariant LoadVariant(const std::filesystem::path& path);

// "itu" is the built-in variant; anything else is the path of a variant file.
TVariant VariantByName(const std::string& nameOrPath);

// The code as the bits a b c d, "1001".
std::string CodeBits(std::uint8_t code);

// The variant as a recording keeps it with a session: "itu" for the built-in one, else the text
// of its file, which VariantFromRecording reads back whether or not the file is still there.
std::string RecordedVariant(const TVariant& variant);
// Throws EVariantError, naming source, when the text is no variant.
TVariant VariantFromRecording(const std::string& text, const std::string& source);

} // namespace Analysis
