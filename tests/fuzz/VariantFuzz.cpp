// Feeds the variant file parser any bytes: it must accept them or refuse them with a message that
// names the file on one line, never crash, hang or throw anything else.
#include "analysis/Variant.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const Analysis::TVariant variant = Analysis::ParseVariant(text, "fuzz.toml");
    // What the analysis relies on in every variant it is given.
    if (variant.Mask == 0 || (variant.Mask & variant.SpareChecked) != 0 ||
        variant.Same(variant.Seized, variant.Idle) ||
        variant.Same(variant.Answered, variant.Idle) ||
        variant.Same(variant.ClearBack, variant.Answered)) {
      std::fprintf(stderr, "accepted a variant that cannot be decoded\n");
      std::abort();
    }
  } catch (const Analysis::EVariantError& error) {
    const std::string_view message = error.what();
    if (message.substr(0, 10) != "fuzz.toml:") {
      std::fprintf(stderr, "message without the file: %s\n", error.what());
      std::abort();
    }
    // A message echoes values of the file; it goes to a terminal as one line.
    for (const char c : message) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        std::fprintf(stderr, "a control character in the message: %s\n", error.what());
        std::abort();
      }
    }
  }
  return 0;
}
