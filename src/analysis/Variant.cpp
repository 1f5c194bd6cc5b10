#include "analysis/Variant.h"

#include <toml++/toml.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace Analysis {

namespace {

// The longest time a variant may give: an hour is far beyond any line signalling timer.
constexpr std::int64_t kMaxTimeMs = 3'600'000;

// A variant file takes a few hundred bytes; anything near this bound is not one, and reading it
// whole would cost memory without limit.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

// A variant's keys have at most two parts (signals.idle); toml++ recurses once per part, so a
// key of thousands of parts would overflow the stack.
constexpr std::size_t kMaxKeyParts = 4;

// A value or a name as a message may show it: control characters escaped, so that a file cannot
// forge lines or send escapes to the terminal.
std::string Shown(std::string_view text)
{
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      shown += escape;
    } else if (c == '\\') {
      shown += "\\\\";
    } else {
      shown += c;
    }
  }
  return shown;
}

class TReader {
public:
  explicit TReader(const std::string& source) : FSource(source) {}

  [[noreturn]] void Fail(const toml::source_region& where, const std::string& key,
                         const std::string& message) const
  {
    std::ostringstream text;
    text << Shown(FSource) << ":" << (where.begin.line ? where.begin.line : 1) << ": ";
    if (!key.empty())
      text << "key '" << Shown(key) << "': ";
    text << Shown(message);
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

bool IsBareKeyCharacter(char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// toml++ 3.3 misbehaves on inputs that it should refuse: it asserts (undefined behaviour without
// assertions) on some malformed table headers and inline tables, and reaches code marked
// unreachable on some non-ASCII characters while it scans a malformed value. A variant file needs
// none of the rarer forms, so each line must be one of these before toml++ sees the text: blank,
// a comment, a table header [name] or [name.name], or key = value where the value is a string on
// one line ("..." or '...', any UTF-8 inside) or a number, each optionally with a comment.
void CheckLines(std::string_view text, const TReader& reader)
{
  std::uint32_t line = 0;
  std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0; // a byte order mark
  while (start <= text.size()) {
    ++line;
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view rest = text.substr(start, end - start);
    start = end + 1;
    const auto fail = [&](const std::string& message) {
      reader.Fail(toml::source_region{{line, 1}, {line, 1}, nullptr}, "", message);
    };
    if (rest.ends_with('\r'))
      rest.remove_suffix(1);
    for (char c : rest)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
        fail("a control character, which a TOML file cannot hold");
    const auto skipBlanks = [&] {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    };
    const auto takeKey = [&] {
      std::size_t length = 0;
      std::size_t parts = 1;
      while (length < rest.size() && (IsBareKeyCharacter(rest[length]) || rest[length] == '.'))
        parts += rest[length++] == '.';
      const std::string_view key = rest.substr(0, length);
      rest.remove_prefix(length);
      if (parts > kMaxKeyParts)
        fail("a key of more than " + std::to_string(kMaxKeyParts) + " dotted parts");
      return !key.empty() && !key.starts_with('.') && !key.ends_with('.') &&
             key.find("..") == std::string_view::npos;
    };
    // Nothing but a comment may follow what the line holds.
    const auto atEnd = [&] {
      skipBlanks();
      return rest.empty() || rest.front() == '#';
    };
    const auto ascii = [&](std::string_view part) {
      for (char c : part)
        if (static_cast<unsigned char>(c) >= 0x80)
          fail("a character other than ASCII outside a string or comment");
    };

    skipBlanks();
    if (rest.empty() || rest.front() == '#')
      continue;
    if (rest.front() == '[') {
      ascii(rest.substr(0, rest.find('#')));
      rest.remove_prefix(1);
      skipBlanks();
      const bool named = takeKey();
      skipBlanks();
      if (!named || rest.empty() || rest.front() != ']' || (rest.remove_prefix(1), !atEnd()))
        fail("a table header must name a table, as [signals]");
      continue;
    }
    const std::size_t quote = rest.find_first_of("\"'");
    ascii(rest.substr(0, std::min(quote, rest.find('#'))));
    if (!takeKey() || (skipBlanks(), rest.empty() || rest.front() != '='))
      fail("a line must be key = value, a [table] or a comment");
    rest.remove_prefix(1);
    skipBlanks();
    if (rest.starts_with('"') || rest.starts_with('\'')) {
      const char delimiter = rest.front();
      if (rest.starts_with(std::string(3, delimiter)))
        fail("a string must stand on one line");
      std::size_t i = 1;
      while (i < rest.size() && rest[i] != delimiter)
        i += delimiter == '"' && rest[i] == '\\' ? 2 : 1;
      if (i >= rest.size())
        fail("a string must end on its line");
      rest.remove_prefix(i + 1);
    } else {
      std::size_t length = 0;
      while (length < rest.size() && (IsBareKeyCharacter(rest[length]) || rest[length] == '.' ||
                                      rest[length] == '+' || rest[length] == ':'))
        ++length;
      if (length == 0)
        fail("a value must be a string in quotes or a number");
      rest.remove_prefix(length);
    }
    if (!atEnd())
      fail("a line must be key = value, a [table] or a comment");
  }
}

} // namespace

TVariant ItuVariant()
{
  TVariant variant;
  variant.Name = "itu";
  return variant;
}

namespace {

TVariant Parse(std::string_view text, const std::string& source)
{
  TReader reader(source);
  if (text.size() > kMaxFileBytes)
    reader.Fail({}, "",
                "too large for a variant file (more than " + std::to_string(kMaxFileBytes) +
                    " bytes)");
  CheckLines(text, reader);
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

// Closes the descriptor however the reading ends.
struct TFile {
  int Fd;
  ~TFile()
  {
    if (Fd >= 0)
      ::close(Fd);
  }
};

std::string ReadVariantFile(const std::filesystem::path& path)
{
  const std::string name = Shown(path.string());
  const auto fail = [&](const std::string& what) { throw EVariantError(name + ": " + what); };
  // Not blocking, so that a named pipe cannot hold the program; only a regular file is read.
  const TFile file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.Fd < 0)
    fail(std::string("cannot read the variant file: ") + std::strerror(errno));
  struct stat status {};
  if (::fstat(file.Fd, &status) != 0)
    fail(std::string("cannot read the variant file: ") + std::strerror(errno));
  if (S_ISDIR(status.st_mode))
    fail("is a folder, not a variant file");
  if (!S_ISREG(status.st_mode))
    fail("is not a regular file, so not a variant file");
  // The size may change while it is read: never take more than the bound and one byte.
  std::string text(kMaxFileBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t count = ::read(file.Fd, text.data() + got, text.size() - got);
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0)
      fail(std::string("cannot read the variant file: ") + std::strerror(errno));
    if (count == 0)
      break;
    got += static_cast<std::size_t>(count);
  }
  text.resize(got);
  return text;
}

} // namespace

TVariant ParseVariant(std::string_view text, const std::string& source)
{
  // Both programs read variants while they parse their command line: whatever fails here must
  // end as a message about the file, out of memory included.
  try {
    TVariant variant = Parse(text, source);
    variant.Definition = text;
    return variant;
  } catch (const EVariantError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw EVariantError(Shown(source) + ": not enough memory to read the variant file");
  } catch (const std::exception& error) {
    throw EVariantError(Shown(source) + ": cannot read the variant file: " + Shown(error.what()));
  }
}

TVariant LoadVariant(const std::filesystem::path& path)
{
  std::string text;
  try {
    text = ReadVariantFile(path);
  } catch (const std::bad_alloc&) {
    throw EVariantError(Shown(path.string()) + ": not enough memory to read the variant file");
  }
  return ParseVariant(text, path.string());
}

TVariant VariantByName(const std::string& nameOrPath)
{
  if (nameOrPath == "itu")
    return ItuVariant();
  return LoadVariant(nameOrPath);
}

std::string RecordedVariant(const TVariant& variant)
{
  return variant.Definition.empty() ? variant.Name : variant.Definition;
}

TVariant VariantFromRecording(const std::string& text, const std::string& source)
{
  if (text == ItuVariant().Name)
    return ItuVariant();
  return ParseVariant(text, source);
}

std::string CodeBits(std::uint8_t code)
{
  std::string bits;
  for (int bit = 3; bit >= 0; --bit)
    bits += (code >> bit & 1) ? '1' : '0';
  return bits;
}

} // namespace Analysis
