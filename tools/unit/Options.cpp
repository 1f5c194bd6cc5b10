#include "unit/Options.h"

#include <charconv>
#include <limits>
#include <utility>

namespace {

class TArguments {
public:
  explicit TArguments(const std::vector<std::string_view>& args) : FArgs(args) {}

  bool Next(std::string_view& name)
  {
    if (FIndex == FArgs.size())
      return false;
    name = FArgs[FIndex++];
    FInlineValue.reset();
    if (const std::size_t equals = name.find('='); name.starts_with("--") && equals != name.npos) {
      FInlineValue = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    return true;
  }

  std::string_view Value(std::string_view name)
  {
    if (FInlineValue)
      return *std::exchange(FInlineValue, std::nullopt);
    if (FIndex == FArgs.size())
      throw EUsage(std::string(name) + " needs a value");
    return FArgs[FIndex++];
  }

  // A switch must not be given a value with "=".
  void NoValue(std::string_view name) const
  {
    if (FInlineValue)
      throw EUsage(std::string(name) + " takes no value");
  }

private:
  const std::vector<std::string_view>& FArgs;
  std::size_t FIndex = 0;
  std::optional<std::string_view> FInlineValue;
};

unsigned long long WholeNumber(std::string_view name, std::string_view text, unsigned long long low,
                               unsigned long long high)
{
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    throw EUsage(std::string(name) + " needs a whole number from " + std::to_string(low) + " to " +
                 std::to_string(high) + ", not '" + std::string(text) + "'");
  return value;
}

TMilliseconds Seconds(std::string_view name, std::string_view text)
{
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value >= 0.001) ||
      value > 86400)
    throw EUsage(std::string(name) + " needs a number of seconds from 0.001 to 86400, not '" +
                 std::string(text) + "'");
  return TMilliseconds(static_cast<long long>(value * 1000 + 0.5));
}

constexpr unsigned long long kMaxCount = std::numeric_limits<unsigned>::max();

} // namespace

TOptions ParseOptions(const std::vector<std::string_view>& args)
{
  TOptions options;
  TFaults& faults = options.Unit.Faults;
  std::string pattern;
  auto setPattern = [&](std::string_view name) {
    if (!pattern.empty())
      throw EUsage(pattern + " and " + std::string(name) + " cannot be combined");
    pattern = name;
  };
  bool silenceEvery = false;
  bool silenceFor = false;

  TArguments arguments(args);
  std::string_view name;
  while (arguments.Next(name)) {
    if (name == "--help" || name == "-h") {
      arguments.NoValue(name);
      options.Help = true;
    } else if (name == "--verbose" || name == "-v") {
      arguments.NoValue(name);
      options.Verbose = true;
    } else if (name == "--device") {
      options.Device = arguments.Value(name);
      if (options.Device.empty())
        throw EUsage("--device needs a path");
    } else if (name == "--link") {
      options.Link = arguments.Value(name);
      if (options.Link.empty())
        throw EUsage("--link needs a path");
    } else if (name == "--idle") {
      arguments.NoValue(name);
      setPattern(name);
      options.Unit.Pattern = IdlePattern();
    } else if (name == "--seized") {
      arguments.NoValue(name);
      setPattern(name);
      options.Unit.Pattern = SeizedPattern();
    } else if (name == "--hex") {
      setPattern(name);
      const std::optional<TSignalling> state = ParseHexDump(arguments.Value(name));
      if (!state)
        throw EUsage("--hex needs 64 hexadecimal digits, the 32 bytes of blocks 00, 08, 10 "
                     "and 18 in a row");
      options.Unit.Pattern = *state;
    } else if (name == "--traffic") {
      arguments.NoValue(name);
      setPattern(name);
      options.Unit.Traffic = true;
    } else if (name == "--seed") {
      options.Seed = static_cast<std::uint32_t>(
          WholeNumber(name, arguments.Value(name), 0, std::numeric_limits<std::uint32_t>::max()));
    } else if (name == "--delay") {
      options.Unit.Delay = TMilliseconds(WholeNumber(name, arguments.Value(name), 0, 60000));
    } else if (name == "--full-speed") {
      arguments.NoValue(name);
      options.Unit.FullSpeed = true;
    } else if (name == "--drop-every") {
      faults.DropEvery =
          static_cast<unsigned>(WholeNumber(name, arguments.Value(name), 1, kMaxCount));
    } else if (name == "--garbage-every") {
      faults.GarbageEvery =
          static_cast<unsigned>(WholeNumber(name, arguments.Value(name), 1, kMaxCount));
    } else if (name == "--stray-every") {
      faults.StrayEvery =
          static_cast<unsigned>(WholeNumber(name, arguments.Value(name), 1, kMaxCount));
    } else if (name == "--split") {
      faults.SplitSize = static_cast<unsigned>(WholeNumber(name, arguments.Value(name), 1, 24));
    } else if (name == "--split-gap") {
      faults.SplitGap = TMilliseconds(WholeNumber(name, arguments.Value(name), 0, 60000));
    } else if (name == "--silence-every") {
      faults.SilenceEvery = Seconds(name, arguments.Value(name));
      silenceEvery = true;
    } else if (name == "--silence-for") {
      faults.SilenceFor = Seconds(name, arguments.Value(name));
      silenceFor = true;
    } else {
      throw EUsage("unknown option '" + std::string(name) + "'");
    }
  }

  if (options.Help)
    return options;
  if (options.Device.empty() == options.Link.empty())
    throw EUsage("give exactly one of --device PATH and --link PATH");
  if (silenceEvery != silenceFor)
    throw EUsage("--silence-every and --silence-for go together");
  if (silenceEvery && faults.SilenceFor >= faults.SilenceEvery)
    throw EUsage("--silence-for must be shorter than --silence-every");
  // Serving a pseudo-terminal, nothing paces the monitor's bytes but the unit itself.
  options.Unit.PaceRequests = !options.Link.empty();
  return options;
}

std::string UsageText()
{
  return R"(Usage: slotwatch-unit (--device PATH | --link PATH) [OPTION]...
A simulated ОРБИ-7 line unit: it answers each request EE 03 71 xx (xx = 00, 08, 10, 18)
with the 8 signalling bytes of that block, at 9600 baud, 8N1.

Where it talks:
  --device PATH        a serial device (set to 9600 8N1, transparent)
  --link PATH          a new pseudo-terminal, whose slave is published as a symbolic link at
                       PATH and removed at exit; an existing link there is replaced, any other
                       file is left alone and the program stops

Signalling state (one of; --idle is the default):
  --idle               every speech timeslot idle (a b c d = 1 0 0 1) in both directions
  --seized             every speech timeslot seized (a b c d = 0 0 0 1) in both directions
  --hex DUMP           the 32 bytes of blocks 00, 08, 10 and 18 as 64 hexadecimal digits
                       (spaces and colons allowed)
  --traffic            live calls with R2 line signalling on timeslots 1-15 and 17-31
  --seed N             start of the random sequences of --traffic and of the faults
                       (default: a new one at every start, shown with --verbose)
  Frame 0 carries the multiframe alignment 0000 and the spare and alarm bits 1011 in
  --idle, --seized and --traffic.

Timing:
  --delay MS           wait MS milliseconds before each reply (default 0)
  --full-speed         send at once; by default each byte takes its time on the line
                       (1.04 ms at 9600 baud)

Faults (replies are counted from 1; N, 2N, 3N... are affected):
  --drop-every N       do not answer every Nth request
  --garbage-every N    answer every Nth request with 1 to 24 random bytes instead
  --stray-every N      send one random byte ahead of every Nth reply
  --split N            send everything in pieces of N bytes (1 to 24) ...
  --split-gap MS       ... with MS milliseconds between the pieces (default 10)
  --silence-every S    every S seconds from the start, fall silent ...
  --silence-for S      ... for S seconds (shorter than --silence-every), ignoring requests

Other:
  -v, --verbose        log each request, the answer and any noise, with times, to stderr
  -h, --help           show this help and exit

Exit status: 0 after SIGINT, SIGTERM or SIGHUP; 1 when the line fails while running;
2 for a bad command line or a device or link that cannot be set up.
)";
}
