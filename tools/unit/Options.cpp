/*
 * Turns the command line into a filled TOptions. MakeCommandLine registers each option with a
 * callback or a bound field, so parsing writes straight into the caller's settings, and a bad
 * value ends in Refuse. Checks that involve several options wait in the rules at the end of that
 * function, so they do not depend on the order in which the options were typed. ParseOptions
 * creates the settings and the parser, runs them once and returns the settings.
 */
#include "unit/Options.h"

#include "analysis/Variant.h"
#include "cli/CommandLine.h"

#include <charconv>
#include <functional>
#include <limits>

namespace {

using CommandLine::Refuse;
using CommandLine::TCommandLine;
using CommandLine::TOption;
using CommandLine::WholeNumber;

// The whole text must be a number: "5s" is refused because parsing stops before its end. The range
// test is written as !(value >= 0.001) so that "nan", which from_chars accepts, is refused too.
TMilliseconds Seconds(std::string_view name, std::string_view text)
{
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value >= 0.001) ||
      value > 86400)
    Refuse(std::string(name) + " needs a number of seconds from 0.001 to 86400, not '" +
           std::string(text) + "'");
  // Adding 0.5 before the cast rounds to the nearest millisecond: 0.0026 gives 3.1 and so 3 ms.
  // The lower limit of 0.001 keeps the result at 1 ms or more.
  return TMilliseconds(static_cast<long long>(value * 1000 + 0.5));
}

// Checked like Seconds, NaN included, but kept as a factor without rounding. TPlayback multiplies
// elapsed time by it, so it has to stay above zero for the recording to advance.
double Speed(std::string_view name, std::string_view text)
{
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value >= 0.01) || value > 1000)
    Refuse(std::string(name) + " needs a number from 0.01 to 1000, not '" + std::string(text) +
           "'");
  return value;
}

// The largest value that AddCount can cast to unsigned without losing bits.
constexpr unsigned long long kMaxCount = std::numeric_limits<unsigned>::max();

constexpr const char* kWhere = "Where it talks (exactly one)";
constexpr const char* kState = "Signalling state (one source; --idle is the default)";
constexpr const char* kTiming = "Timing";
constexpr const char* kFaults = "Faults (replies are counted from 1; N, 2N, 3N... are affected)";
constexpr const char* kOther = "Other";

// Registers a fault option whose whole number goes into count. When the option is not given, count
// keeps the value it had.
void AddCount(TCommandLine& app, const std::string& name, unsigned& count, unsigned long long low,
              unsigned long long high, const std::string& description)
{
  // The callback runs during parsing, after this function has returned, so it holds its own copy
  // of name; count is held by reference and must still exist then.
  app.Value(name, "N", kFaults, description, [name, &count, low, high](const std::string& text) {
    count = static_cast<unsigned>(WholeNumber(name, text, low, high));
  });
}

} // namespace

std::unique_ptr<TCommandLine> MakeCommandLine(TOptions& options)
{
  auto app = std::make_unique<TCommandLine>(
      "slotwatch-unit",
      "A simulated ОРБИ-7 line unit: it answers each request EE 03 71 xx (xx = 00, 08, 10, 18)\n"
      "with the 8 signalling bytes of that block, at 9600 baud, 8N1.");
  // As before CLI11: an option given twice keeps the last.
  app->LastOneCounts();
  // These references end with the function, but the callbacks that capture them refer to the
  // objects inside options, so they stay valid as long as options does.
  TUnitSettings& unit = options.Unit;
  TFaults& faults = unit.Faults;

  app->NonEmpty("--device", "PATH", kWhere, "a serial device (set to 9600 8N1, transparent)",
                [&options](const std::string& path) { options.Device = path; });
  app->NonEmpty("--link", "PATH", kWhere,
                "a new pseudo-terminal, whose slave is published as a symbolic\n"
                "link at PATH and removed at exit; an existing link there is\n"
                "replaced only when it leads nowhere or to a pseudo-terminal\n"
                "that nobody has open",
                [&options](const std::string& path) { options.Link = path; });

  // This flag writes nothing: its handle only lets the rules below see that a pattern was chosen,
  // and unit.Pattern stays as it was.
  const TOption idle = app->Flag(
      "--idle", kState, "every speech timeslot idle (a b c d = 1 0 0 1) in both directions");
  const TOption seized = app->Flag(
      "--seized", kState, "every speech timeslot seized (a b c d = 0 0 0 1) in both directions");
  const TOption hex = app->Value(
      "--hex", "DUMP", kState,
      "the 32 bytes of blocks 00, 08, 10 and 18 as 64 hexadecimal\n"
      "digits (spaces and colons allowed)",
      [&unit](const std::string& text) {
        // The state is read through *state below, so this counts on Refuse not returning when the
        // dump cannot be parsed.
        const std::optional<TSignalling> state = ParseHexDump(text);
        if (!state)
          Refuse("--hex needs 64 hexadecimal digits, the 32 bytes of blocks 00, 08, 10 and 18 in "
                 "a row");
        unit.Pattern = *state;
      });
  const TOption traffic = app->Flag(
      "--traffic", kState, "live calls with R2 line signalling on timeslots 1-15 and 17-31");
  const TOption replay =
      app->NonEmpty("--replay", "FILE", kState,
                    "the codes of a recording made by slotwatch-trace, on its own\n"
                    "timeline; silent where the recorded unit was silent; the last\n"
                    "state is held at the end",
                    [&options](const std::string& path) { options.Replay = path; });
  const TOption loop = app->Flag("--loop", unit.ReplayLoop, kState,
                                 "with --replay: start again at the end of the recording");
  const TOption speed = app->Value(
      "--speed", "X", kState, "with --replay: play X times as fast as recorded (default 1)",
      [&unit](const std::string& text) { unit.ReplaySpeed = Speed("--speed", text); });
  const TOption variant =
      app->Value("--variant", "FILE", kState,
                 "--traffic signals after this variant file (docs/variants.md);\n"
                 "default: itu, Q.421",
                 [&unit](const std::string& path) {
                   // The variant is loaded while the options are read, so an unusable file is
                   // reported before the rules can complain that --traffic is missing. The error
                   // is turned into a refusal to be reported like any other bad argument.
                   try {
                     unit.TrafficSettings.Variant = Analysis::VariantByName(path);
                   } catch (const Analysis::EVariantError& error) {
                     Refuse(error.what());
                   }
                 });
  const TOption glitchEvery =
      app->Value("--glitch-every", "S", kState,
                 "--traffic flips one signalling bit of a random channel for 5 to\n"
                 "30 ms about every S seconds",
                 [&unit](const std::string& text) {
                   // Seconds yields at least 1 ms, so giving the option makes GlitchEvery
                   // positive, which is how TTraffic knows that glitches are wanted. With S = 10
                   // it spaces them 5000 to 15000 ms apart.
                   unit.TrafficSettings.GlitchEvery = Seconds("--glitch-every", text);
                 });
  const TOption truth = app->NonEmpty(
      "--truth", "FILE", kState,
      "write the calls that --traffic makes to FILE as CSV, each as\n"
      "it ends (the columns of slotwatch-trace --calls)",
      [&options](const std::string& path) { options.Truth = path; }, "path");
  app->Value("--seed", "N", kState,
             "start of the random sequences of --traffic and of the faults\n"
             "(default: a new one at every start, shown with --verbose)",
             [&options](const std::string& text) {
               // The upper limit makes the cast lossless. Seed is an optional, so a given 0 is a
               // real seed and differs from no seed at all.
               options.Seed = static_cast<std::uint32_t>(
                   WholeNumber("--seed", text, 0, std::numeric_limits<std::uint32_t>::max()));
             });

  app->Value("--delay", "MS", kTiming, "wait MS milliseconds before each reply (default 0)",
             [&unit](const std::string& text) {
               unit.Delay = TMilliseconds(WholeNumber("--delay", text, 0, 60000));
             });
  app->Flag("--full-speed", unit.FullSpeed, kTiming,
            "send at once; by default each byte takes its time on the line\n"
            "(1.04 ms at 9600 baud)");
  app->Flag("--whole-replies", unit.WholeReplies, kTiming,
            "hand each reply over whole at its last byte's time, as a UART\n"
            "with a receive FIFO or a USB adapter does");

  // The lower limit of 1 refuses 0, so a fault is left off by omitting its option, not by giving a
  // zero count.
  AddCount(*app, "--drop-every", faults.DropEvery, 1, kMaxCount, "do not answer every Nth request");
  AddCount(*app, "--garbage-every", faults.GarbageEvery, 1, kMaxCount,
           "answer every Nth request with 1 to 24 random bytes instead");
  AddCount(*app, "--stray-every", faults.StrayEvery, 1, kMaxCount,
           "send one random byte ahead of every Nth reply");
  AddCount(*app, "--misdirect-every", faults.MisdirectEvery, 1, kMaxCount,
           "answer every Nth request with the block 8 offsets away (08\n"
           "for 00, 10 for 18), as after a bit error in the request");
  AddCount(*app, "--split", faults.SplitSize, 1, 24,
           "send everything in pieces of N bytes (1 to 24) ...");
  app->Value("--split-gap", "MS", kFaults,
             "... with MS milliseconds between the pieces (default 10)",
             [&faults](const std::string& text) {
               faults.SplitGap = TMilliseconds(WholeNumber("--split-gap", text, 0, 60000));
             });
  const TOption silenceEvery =
      app->Value("--silence-every", "S", kFaults, "every S seconds from the start, fall silent ...",
                 [&faults](const std::string& text) {
                   faults.SilenceEvery = Seconds("--silence-every", text);
                 });
  const TOption silenceFor = app->Value(
      "--silence-for", "S", kFaults,
      "... for S seconds (shorter than --silence-every), ignoring\nrequests",
      [&faults](const std::string& text) { faults.SilenceFor = Seconds("--silence-for", text); });

  app->Flag("-v,--verbose", options.Verbose, kOther,
            "log each request, the answer and any noise, with times, to\nstderr");
  // Last in the list, as in the other programs' help.
  app->HelpInGroup(kOther);

  app->Footer("Frame 0 carries the multiframe alignment 0000 and the spare and alarm bits 1011 in\n"
              "--idle, --seized and --traffic.\n\n"
              "Exit status: 0 after SIGINT, SIGTERM or SIGHUP; 1 when the line fails while "
              "running;\n2 for a bad command line or a device or link that cannot be set up.");

  // The rules between options, once every option has been read.
  app->Rules([&options, idle, seized, hex, traffic, replay, loop, speed, variant, glitchEvery,
              truth, silenceEvery, silenceFor] {
    // At most one source may be given, and none is fine. The message names the first two in the
    // order of this list, not as typed: --replay F --idle is reported as --idle and --replay.
    std::vector<std::string> patterns;
    for (const TOption& option : {idle, seized, hex, traffic, replay})
      if (option.Given())
        patterns.push_back(option.Name());
    if (patterns.size() > 1)
      Refuse(patterns[0] + " and " + patterns[1] + " cannot be combined");
    TUnitSettings& unit = options.Unit;
    // Written here rather than in a callback. The check above has already ruled out --hex, so this
    // cannot overwrite a pattern given by the user.
    if (seized.Given())
      unit.Pattern = SeizedPattern();
    unit.Traffic = traffic.Given();
    for (const TOption& option : {loop, speed})
      if (option.Given() && !replay.Given())
        Refuse(option.Name() + " goes with --replay");
    // Reads unit.Traffic, so it has to come after the assignment above.
    for (const TOption& option : {variant, glitchEvery, truth})
      if (option.Given() && !unit.Traffic)
        Refuse(option.Name() + " needs --traffic");

    // The two sides are equal when both paths are empty or both are set, which are the two cases
    // to refuse.
    if (options.Device.empty() == options.Link.empty())
      Refuse("give exactly one of --device PATH and --link PATH");
    if (silenceEvery.Given() != silenceFor.Given())
      Refuse("--silence-every and --silence-for go together");
    // Compares the values after rounding to milliseconds: --silence-every 1 with --silence-for
    // 0.9996 is refused, as both become 1000 ms.
    if (silenceEvery.Given() && unit.Faults.SilenceFor >= unit.Faults.SilenceEvery)
      Refuse("--silence-for must be shorter than --silence-every");
    // Serving a pseudo-terminal, nothing paces the monitor's bytes but the unit itself.
    unit.PaceRequests = !options.Link.empty();
  });
  return app;
}

// The parser refers to the local options, so it must not outlive this call; callbacks run only
// inside Parse, before the settings are returned.
TOptions ParseOptions(const std::vector<std::string_view>& args)
{
  TOptions options;
  const std::unique_ptr<TCommandLine> app = MakeCommandLine(options);
  options.Help =
      app->Parse(std::vector<std::string>(args.begin(), args.end())) == CommandLine::TRequest::Help;
  return options;
}
