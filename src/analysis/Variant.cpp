#include "analysis/Variant.h"

#include <toml++/toml.h>

#include <array>
#include <fstream>
#include <limits>
#include <sstream>

namespace Analysis {

namespace {

// The longest time a variant may give: an hour is far beyond any line signalling timer.
constexpr std::int64_t kMaxTimeMs = 3'600'000;

class TReader {
public:
  explicit TReader(const std::string& source) : FSource(source) {}

  [[noreturn]] void Fail(const toml::source_region& where, const std::string& key,
                         const std::string& message) const
  {
    std::ostringstream text;
    text << FSource << ":" << (where.begin.line ? where.begin.line : 1) << ": ";
    if (!key.empty())
      text << "key '" << key << "': ";
    text << message;
    throw EVariantError(text.str());
  }

  // Refuses any key of table that is not in known: a misspelt key must not silently fall back
  // to a default.
  void OnlyKnown(const toml::table& table, const std::string& prefix,
                 std::initializer_list<std::string_view> known) const
  {
    for (const auto& [key, node] : table) {
      bool found = false;
      for (std::string_view name : known)
        found = found || key.str() == name;
      if (!found)
        Fail(key.source(), prefix + std::string(key.str()), "unknown key");
    }
  }

  const toml::table* Table(const toml::table& root, std::string_view name, bool required) const
  {
    const toml::node* node = root.get(name);
    if (!node) {
      if (required)
        Fail(root.source(), std::string(name), "missing table");
      return nullptr;
    }
    if (!node->is_table())
      Fail(node->source(), std::string(name), "must be a table [" + std::string(name) + "]");
    return node->as_table();
  }

  // A code: four bits a b c d as a string ("1001"), or an integer 0 to 15.
  std::optional<std::uint8_t> Code(const toml::table& table, const std::string& prefix,
                                   std::string_view name, bool required) const
  {
    const std::string key = prefix + std::string(name);
    const toml::node* node = table.get(name);
    if (!node) {
      if (required)
        Fail(table.source(), key, "missing");
      return std::nullopt;
    }
    if (const auto* number = node->as_integer()) {
      const std::int64_t value = number->get();
      if (value < 0 || value > 15)
        Fail(node->source(), key,
             "code out of range (" + std::to_string(value) + "): a code is 0 to 15");
      return static_cast<std::uint8_t>(value);
    }
    if (const auto* text = node->as_string()) {
      const std::string& bits = text->get();
      std::uint8_t value = 0;
      bool valid = bits.size() == 4;
      for (char c : bits) {
        valid = valid && (c == '0' || c == '1');
        value = static_cast<std::uint8_t>(value << 1 | (c == '1'));
      }
      if (!valid)
        Fail(node->source(), key,
             "code out of range (\"" + bits + "\"): a code is four bits a b c d such as \"1001\"");
      return value;
    }
    Fail(node->source(), key, "a code must be four bits a b c d such as \"1001\", or 0 to 15");
  }

  // A pattern of four characters a b c d, each one of allowed; returns the bit positions at
  // which it holds each character.
  std::string Pattern(const toml::table& table, const std::string& prefix, std::string_view name,
                      std::string_view allowed, const std::string& fallback) const
  {
    const std::string key = prefix + std::string(name);
    const toml::node* node = table.get(name);
    if (!node)
      return fallback;
    const auto* text = node->as_string();
    bool valid = text && text->get().size() == 4;
    if (valid)
      for (char c : text->get())
        valid = valid && allowed.find(c) != std::string_view::npos;
    if (!valid)
      Fail(node->source(), key,
           "must be four of the characters " + std::string(allowed) + " for the bits a b c d");
    return text->get();
  }

  std::optional<TMicroseconds> Time(const toml::table& table, const std::string& prefix,
                                    std::string_view name, bool required) const
  {
    const std::string key = prefix + std::string(name);
    const toml::node* node = table.get(name);
    if (!node) {
      if (required)
        Fail(table.source(), key, "missing");
      return std::nullopt;
    }
    const auto* number = node->as_integer();
    if (!number)
      Fail(node->source(), key, "must be a whole number of milliseconds");
    if (number->get() < 1 || number->get() > kMaxTimeMs)
      Fail(node->source(), key,
           "out of range (" + std::to_string(number->get()) + "): 1 to " +
               std::to_string(kMaxTimeMs) + " ms");
    return std::chrono::milliseconds(number->get());
  }

private:
  const std::string& FSource;
};

std::uint8_t BitsOf(const std::string& pattern, char c)
{
  std::uint8_t bits = 0;
  for (char p : pattern)
    bits = static_cast<std::uint8_t>(bits << 1 | (p == c));
  return bits;
}

// toml++ 3.3 misbehaves on a few inputs that TOML does not allow anyway: it asserts on a NUL in a
// table header, and reaches code marked unreachable (undefined behaviour) on some non-ASCII
// characters where it looks for white space. So control characters are refused everywhere and
// anything but ASCII outside strings and comments, before toml++ sees the text.
void CheckCharacters(std::string_view text, const TReader& reader)
{
  enum class TPlace { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral };
  TPlace place = TPlace::Code;
  std::uint32_t line = 1;
  const auto fail = [&](const std::string& message) {
    reader.Fail(toml::source_region{{line, 1}, {line, 1}, nullptr}, "", message);
  };
  const auto at = [&](std::size_t i, std::string_view what) {
    return text.substr(i, what.size()) == what;
  };
  std::size_t i = at(0, "\xEF\xBB\xBF") ? 3 : 0; // a byte order mark
  for (; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++line;
      if (place == TPlace::Comment)
        place = TPlace::Code;
      continue;
    }
    if ((byte < 0x20 && byte != '\t' && byte != '\r') || byte == 0x7F)
      fail("a control character, which a TOML file cannot hold");
    switch (place) {
    case TPlace::Code:
      if (byte == '#')
        place = TPlace::Comment;
      else if (at(i, "\"\"\"") || at(i, "'''"))
        place = byte == '"' ? TPlace::MultiBasic : TPlace::MultiLiteral, i += 2;
      else if (byte == '"')
        place = TPlace::Basic;
      else if (byte == '\'')
        place = TPlace::Literal;
      else if (byte >= 0x80)
        fail("a character other than ASCII outside a string or comment");
      break;
    case TPlace::Basic:
    case TPlace::MultiBasic:
      if (byte == '\\' && i + 1 < text.size() && text[i + 1] != '\n')
        ++i;
      else if (place == TPlace::Basic && byte == '"')
        place = TPlace::Code;
      else if (place == TPlace::MultiBasic && at(i, "\"\"\""))
        place = TPlace::Code, i += 2;
      break;
    case TPlace::Literal:
      if (byte == '\'')
        place = TPlace::Code;
      break;
    case TPlace::MultiLiteral:
      if (at(i, "'''"))
        place = TPlace::Code, i += 2;
      break;
    case TPlace::Comment: break;
    }
  }
}

bool StartsKey(char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '"' || c == '\'';
}

// toml++ 3.3 asserts (undefined behaviour without assertions) on a table header whose name does
// not start like a key, such as "[" at the end of a line: refuse those before it parses.
void CheckTableHeaders(std::string_view text, const TReader& reader)
{
  std::uint32_t line = 1;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view rest = text.substr(start, end - start);
    const auto skipBlanks = [&] {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    };
    skipBlanks();
    if (!rest.empty() && rest.front() == '[') {
      rest.remove_prefix(1);
      if (!rest.empty() && rest.front() == '[')
        rest.remove_prefix(1);
      skipBlanks();
      if (rest.empty() || !StartsKey(rest.front()))
        reader.Fail(toml::source_region{{line, 1}, {line, 1}, nullptr}, "",
                    "a table header must name a table, as [signals]");
    }
    ++line;
    start = end + 1;
  }
}

} // namespace

TVariant ItuVariant()
{
  TVariant variant;
  variant.Name = "itu";
  return variant;
}

TVariant ParseVariant(std::string_view text, const std::string& source)
{
  TReader reader(source);
  CheckCharacters(text, reader);
  CheckTableHeaders(text, reader);
  toml::table root;
  try {
    root = toml::parse(text, source);
  } catch (const toml::parse_error& error) {
    reader.Fail(error.source(), "", std::string(error.description()));
  }
  reader.OnlyKnown(root, "", {"name", "bits", "signals", "times"});

  TVariant variant = ItuVariant();
  variant.Name = source;
  if (const toml::node* name = root.get("name")) {
    if (!name->is_string() || name->as_string()->get().empty())
      reader.Fail(name->source(), "name", "must be a non-empty string");
    variant.Name = name->as_string()->get();
  }

  if (const toml::table* bits = reader.Table(root, "bits", false)) {
    reader.OnlyKnown(*bits, "bits.", {"mask", "spare"});
    const std::string mask = reader.Pattern(*bits, "bits.", "mask", "01", "1100");
    const std::string spare = reader.Pattern(*bits, "bits.", "spare", "01x", "xx01");
    variant.Mask = BitsOf(mask, '1');
    if (variant.Mask == 0)
      reader.Fail(bits->get("mask")->source(), "bits.mask", "no bit carries the signals");
    variant.SpareChecked = static_cast<std::uint8_t>(BitsOf(spare, '0') | BitsOf(spare, '1'));
    variant.SpareValue = BitsOf(spare, '1');
    if (variant.SpareChecked & variant.Mask)
      reader.Fail(bits->get("spare") ? bits->get("spare")->source() : bits->source(), "bits.spare",
                  "a bit in the mask carries signals and cannot also be a fixed spare bit "
                  "(write x for it)");
  }

  const toml::table* signals = reader.Table(root, "signals", true);
  reader.OnlyKnown(*signals, "signals.",
                   {"idle", "seized", "acknowledged", "answered", "clear_back", "blocked"});
  variant.Idle = *reader.Code(*signals, "signals.", "idle", true);
  variant.Seized = *reader.Code(*signals, "signals.", "seized", true);
  variant.Acknowledged = reader.Code(*signals, "signals.", "acknowledged", false);
  variant.Answered = *reader.Code(*signals, "signals.", "answered", true);
  variant.ClearBack = *reader.Code(*signals, "signals.", "clear_back", true);
  variant.Blocked = reader.Code(*signals, "signals.", "blocked", false);

  // Pairs that the analysis must tell apart in the same state of a channel; any other pair may
  // share a code, as Q.421's seizure acknowledged, clear-back and blocked do.
  struct TPair {
    std::string_view First, Second;
    std::optional<std::uint8_t> A, B;
    std::string_view Why;
  };
  const std::array<TPair, 7> pairs = {{
      {"seized", "idle", variant.Seized, variant.Idle, "a seizure could not be seen"},
      {"answered", "idle", variant.Answered, variant.Idle, "an answer could not be seen"},
      {"acknowledged", "idle", variant.Acknowledged, variant.Idle,
       "an acknowledgement could not be seen"},
      {"acknowledged", "answered", variant.Acknowledged, variant.Answered,
       "an answer could not be told from the acknowledgement"},
      {"clear_back", "answered", variant.ClearBack, variant.Answered,
       "a clear-back could not be seen"},
      {"blocked", "idle", variant.Blocked, variant.Idle, "blocking could not be seen"},
      {"blocked", "seized", variant.Blocked, variant.Seized,
       "blocking could not be told from a seizure of the idle channel"},
  }};
  for (const TPair& pair : pairs) {
    if (!pair.A || !pair.B || !variant.Same(*pair.A, *pair.B))
      continue;
    reader.Fail(signals->get(pair.First)->source(), "signals." + std::string(pair.First),
                "the same code as signals." + std::string(pair.Second) + " under the mask " +
                    CodeBits(variant.Mask) + ": " + std::string(pair.Why));
  }

  if (const toml::table* times = reader.Table(root, "times", false)) {
    reader.OnlyKnown(*times, "times.",
                     {"acknowledge_timeout_ms", "metering_pulse_ms", "release_guard_ms"});
    if (auto time = reader.Time(*times, "times.", "acknowledge_timeout_ms", false))
      variant.AcknowledgeTimeout = *time;
    variant.MeteringPulse = reader.Time(*times, "times.", "metering_pulse_ms", false);
    if (auto time = reader.Time(*times, "times.", "release_guard_ms", false))
      variant.ReleaseGuard = *time;
  }
  return variant;
}

TVariant LoadVariant(const std::filesystem::path& path)
{
  std::error_code error;
  if (std::filesystem::is_directory(path, error))
    throw EVariantError(path.string() + ": is a folder, not a variant file");
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw EVariantError(path.string() + ": cannot read the variant file");
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad())
    throw EVariantError(path.string() + ": cannot read the variant file");
  return ParseVariant(text.str(), path.string());
}

TVariant VariantByName(const std::string& nameOrPath)
{
  if (nameOrPath == "itu")
    return ItuVariant();
  return LoadVariant(nameOrPath);
}

std::string CodeBits(std::uint8_t code)
{
  std::string bits;
  for (int bit = 3; bit >= 0; --bit)
    bits += (code >> bit & 1) ? '1' : '0';
  return bits;
}

} // namespace Analysis
