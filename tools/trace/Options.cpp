#include "Options.h"

#include "analysis/Variant.h"
#include "cli/CommandLine.h"

#include <iostream>
#include <map>

#if SLOTWATCH_TIMELINE
#include "timeline/Timeline.h"
#endif

namespace {

constexpr const char* kProgram = "slotwatch-trace";

// "--from: '25:00' is not ..." when text is no time bound.
CLI::Validator TimeBound()
{
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (Trace::ParseTimeBound(text))
          return {};
        return "'" + text +
               "' is neither a time of day HH:MM[:SS[.mmm]] nor a date and time "
               "YYYY-MM-DDTHH:MM[:SS[.mmm]]";
      },
      "TIME");
}

CLI::Validator Timeslots()
{
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (Trace::ParseTimeslots(text))
          return {};
        return "'" + text + "' is not a list of timeslots 00-1F in hexadecimal, such as 01-0F,11";
      },
      "LIST");
}

// A command line that parses but cannot be run: told as CLI11's errors are, with the hint.
int UsageError(const std::string& message)
{
  CommandLine::ReportError(kProgram, message);
  std::cerr << "Try '" << kProgram << " --help'.\n";
  return CommandLine::kExitUsage;
}

} // namespace

std::string BuildPortDevice(unsigned portNumber)
{
  return portNumber == 1 ? SLOTWATCH_COM1_DEVICE : SLOTWATCH_COM2_DEVICE;
}

std::variant<TTraceMode, int> ParseTraceOptions(int argc, const char* const* argv)
{
  auto app = CommandLine::MakeApp(
      kProgram, "Polls an ОРБИ-7 line unit, or reads a recording, and logs every change of the "
                "signalling codes of its E1 line, with the link's events, to standard output.");

  std::string device;
  unsigned port = 0;
  std::string replay;
  const std::map<std::string, Trace::TFormat> formats = {{"text", Trace::TFormat::Text},
                                                         {"csv", Trace::TFormat::Csv},
                                                         {"jsonl", Trace::TFormat::Jsonl}};
  const std::map<std::string, Trace::TFormat> exports = {{"csv", Trace::TFormat::Csv},
                                                         {"jsonl", Trace::TFormat::Jsonl}};
  Trace::TFormat format = Trace::TFormat::Text;
  Trace::TFormat exportFormat = Trace::TFormat::Csv;
  std::string record;
  std::string from;
  std::string to;
  std::string timeslots;

  app->add_option("--device", device, "poll the unit on this serial device")->type_name("PATH");
  auto* portOption =
      app->add_option("--port", port,
                      std::string("poll the unit on the build's COM1 (") + SLOTWATCH_COM1_DEVICE +
                          ") or COM2 (" + SLOTWATCH_COM2_DEVICE + ")")
          ->type_name("1|2")
          ->check(CLI::Range(1u, 2u));
  auto* replayOption =
      app->add_option("--replay", replay, "read a recording instead, as fast as the disk allows")
          ->type_name("FILE");
  auto* formatOption = app->add_option("--format", format, "the log's format (default text)")
                           ->type_name("text|csv|jsonl")
                           ->transform(CLI::CheckedTransformer(formats));
  auto* exportOption =
      app->add_option("--export", exportFormat,
                      "with --replay: write the whole log in this format, and no summary")
          ->type_name("csv|jsonl")
          ->transform(CLI::CheckedTransformer(exports));
  auto* recordOption = app->add_option("--record", record,
                                       "keep what is received in this recording (SQLite); an "
                                       "existing file is refused")
                           ->type_name("FILE");
  bool appendFlag = false;
  bool forceFlag = false;
  auto* append =
      app->add_flag("--append", appendFlag, "with --record: continue an existing recording");
  auto* force = app->add_flag("--force", forceFlag, "with --record: replace an existing file");
  app->add_option("--from", from,
                  "log from this local time on (HH:MM[:SS[.mmm]], or a date "
                  "and time YYYY-MM-DDTHH:MM[:SS[.mmm]])")
      ->type_name("TIME")
      ->check(TimeBound());
  app->add_option("--to", to, "log up to, not including, this local time")
      ->type_name("TIME")
      ->check(TimeBound());
  app->add_option("--timeslot", timeslots,
                  "log only these timeslots, hexadecimal as the monitor numbers them: 05,11-1F")
      ->type_name("LIST")
      ->check(Timeslots());

  std::string decode = "r2";
  std::string variant;
  unsigned persistMs = 0;
  std::string calls;
  app->add_option("--decode", decode,
                  "r2 (default): name the states, anomalies and calls of the speech\n"
                  "timeslots after R2 line signalling; none: the raw codes only")
      ->type_name("r2|none")
      ->check(CLI::IsMember({"r2", "none"}));
  auto* variantOption =
      app->add_option("--variant", variant,
                      "decode after this variant file (docs/variants.md); default itu, Q.421")
          ->type_name("FILE");
  auto* persistOption =
      app->add_option("--persist", persistMs,
                      "a change that reverts within MS milliseconds is a glitch, not\n"
                      "two changes (default 0: every change of a poll counts)")
          ->type_name("MS")
          ->check(CLI::Range(0u, 60000u));
  auto* callsOption =
      app->add_option("--calls", calls, "write one record per call to this CSV file")
          ->type_name("FILE");

#if SLOTWATCH_TIMELINE
  std::string timeline;
  app->add_option("--timeline", timeline,
                  "with --replay: draw the channels' states, calls, anomalies and link\n"
                  "losses over the time of --from/--to and the --timeslot list to this\n"
                  "picture (.svg or .png)")
      ->type_name("FILE")
      ->needs(replayOption);
#endif

  append->needs(recordOption);
  force->needs(recordOption);
  append->excludes(force);
  exportOption->needs(replayOption);
  exportOption->excludes(formatOption);
  recordOption->excludes(replayOption);

  if (const std::optional<int> exit = CommandLine::Parse(*app, argc, argv))
    return *exit;

  const int sources =
      (app->count("--device") > 0) + (app->count("--port") > 0) + (app->count("--replay") > 0);
  if (sources != 1) {
    return UsageError("give exactly one of --device PATH, --port 1|2 and "
                      "--replay FILE");
  }
  if (app->count("--device") > 0 && device.empty()) {
    return UsageError("--device needs a path");
  }
  if (app->count("--replay") > 0 && replay.empty()) {
    return UsageError("--replay needs a file");
  }
  if (app->count("--record") > 0 && record.empty()) {
    return UsageError("--record needs a file");
  }

  Trace::TOutputOptions output;
  output.Format = format;
  output.Decode.R2 = decode == "r2";
  if (!output.Decode.R2 &&
      variantOption->count() + persistOption->count() + callsOption->count() > 0) {
    CommandLine::ReportError(kProgram, "--variant, --persist and --calls need --decode r2");
    return CommandLine::kExitUsage;
  }
  if (callsOption->count() > 0 && calls.empty()) {
    CommandLine::ReportError(kProgram, "--calls needs a file");
    return CommandLine::kExitUsage;
  }
  if (variantOption->count() > 0) {
    try {
      output.Decode.Variant = Analysis::VariantByName(variant);
    } catch (const Analysis::EVariantError& error) {
      CommandLine::ReportError(kProgram, error.what());
      return CommandLine::kExitUsage;
    }
  }
  output.Decode.PersistUs = persistMs * 1000LL;
  output.Decode.Calls = calls;
  if (!from.empty())
    output.Filter.From = Trace::ParseTimeBound(from);
  if (!to.empty())
    output.Filter.To = Trace::ParseTimeBound(to);
  if (!timeslots.empty())
    output.Filter.Timeslots = Trace::ParseTimeslots(timeslots);
  if (output.Filter.From && output.Filter.To &&
      output.Filter.From->TimeOfDay == output.Filter.To->TimeOfDay &&
      !output.Filter.From->TimeOfDay && output.Filter.From->Us >= output.Filter.To->Us) {
    return UsageError("--from must come before --to");
  }

  if (!replay.empty()) {
    Trace::TReplayOptions options;
    options.File = replay;
    options.Output = output;
    if (app->count("--export") > 0) {
      options.Export = true;
      options.Output.Format = exportFormat;
    }
#if SLOTWATCH_TIMELINE
    if (app->count("--timeline") > 0) {
      try {
        Timeline::CheckFileName(timeline);
      } catch (const Timeline::ETimelineError& error) {
        return UsageError(error.what());
      }
      options.Timeline = timeline;
    }
#endif
    return TTraceMode(options);
  }

  Trace::TLiveOptions options;
  options.Output = output;
  if (portOption->count() > 0) {
    options.PortNumber = port;
    options.Port = port;
    options.Device = BuildPortDevice(port);
  } else {
    options.Device = device;
  }
  if (!record.empty()) {
    Trace::TRecordOptions recording;
    recording.File = record;
    recording.Mode = appendFlag  ? Recording::TOpenMode::Append
                     : forceFlag ? Recording::TOpenMode::Replace
                                 : Recording::TOpenMode::Create;
    options.Record = recording;
  }
  return TTraceMode(options);
}
