#include "Options.h"

#include "analysis/Variant.h"
#include "cli/CommandLine.h"

#include <charconv>
#include <iostream>

#if SLOTWATCH_TIMELINE
#include "timeline/Timeline.h"
#endif

namespace {

using CommandLine::AddValue;
using CommandLine::Refuse;

constexpr const char* kProgram = "slotwatch-trace";

constexpr const char* kSource = "Where the data comes from (exactly one)";
constexpr const char* kOutput = "Output";
constexpr const char* kRecording = "Recording";
constexpr const char* kFilters = "Filters (live, replay and export alike)";
constexpr const char* kDecoding = "R2 line signalling";

Trace::TFormat Format(const std::string& name, const std::string& text, bool textAllowed)
{
  const std::optional<Trace::TFormat> format = Trace::FormatNamed(text);
  if (!format || (!textAllowed && *format == Trace::TFormat::Text))
    Refuse(name + " needs " + (textAllowed ? "text, csv or jsonl" : "csv or jsonl") + ", not '" +
           text + "'");
  return *format;
}

Trace::TTimeBound TimeBound(const std::string& name, const std::string& text)
{
  const std::optional<Trace::TTimeBound> bound = Trace::ParseTimeBound(text);
  if (!bound)
    Refuse(name +
           " needs a time of day HH:MM[:SS[.mmm]] or a date and time "
           "YYYY-MM-DDTHH:MM[:SS[.mmm]], not '" +
           text + "'");
  return *bound;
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
      kProgram, "Polls an ОРБИ-7 line unit, or reads a recording, and logs every change of the\n"
                "signalling codes of its E1 line, with the link's events, to standard output.");
  app->option_defaults()->disable_flag_override();

  std::optional<std::string> device;
  std::optional<unsigned> port;
  std::optional<std::string> replay;
  std::optional<Trace::TFormat> format;
  std::optional<Trace::TFormat> exportFormat;
  std::optional<std::string> record;
  Trace::TFilterSettings filter;

  AddValue(*app, "--device", "PATH", kSource, "poll the unit on this serial device",
           [&device](const std::string& path) {
             if (path.empty())
               Refuse("--device needs a path");
             device = path;
           });
  AddValue(*app, "--port", "1|2", kSource,
           std::string("poll the unit on the build's COM1 (") + SLOTWATCH_COM1_DEVICE +
               ")\nor COM2 (" + SLOTWATCH_COM2_DEVICE + ")",
           [&port](const std::string& text) {
             if (text != "1" && text != "2")
               Refuse("--port needs 1 or 2, not '" + text + "'");
             port = static_cast<unsigned>(text[0] - '0');
           });
  AddValue(*app, "--replay", "FILE", kSource,
           "read a recording instead, as fast as the disk allows",
           [&replay](const std::string& path) {
             if (path.empty())
               Refuse("--replay needs a file");
             replay = path;
           });
  AddValue(*app, "--format", "text|csv|jsonl", kOutput, "the log's format (default text)",
           [&format](const std::string& text) { format = Format("--format", text, true); });
  AddValue(
      *app, "--export", "csv|jsonl", kOutput,
      "with --replay: the whole log in this format, and no summary",
      [&exportFormat](const std::string& text) { exportFormat = Format("--export", text, false); });
  AddValue(*app, "--record", "FILE", kRecording,
           "keep what is received in this SQLite file; an existing file\nis refused",
           [&record](const std::string& path) {
             if (path.empty())
               Refuse("--record needs a file");
             record = path;
           });
  CLI::Option* append = app->add_flag("--append")
                            ->description("with --record: continue an existing recording")
                            ->group(kRecording);
  CLI::Option* force = app->add_flag("--force")
                           ->description("with --record: replace an existing file")
                           ->group(kRecording);
  AddValue(*app, "--from", "TIME", kFilters,
           "log from this local time on: HH:MM[:SS[.mmm]] on any day,\nor "
           "YYYY-MM-DDTHH:MM[:SS[.mmm]]",
           [&filter](const std::string& text) { filter.From = TimeBound("--from", text); });
  AddValue(*app, "--to", "TIME", kFilters, "log up to this local time, which is left out",
           [&filter](const std::string& text) { filter.To = TimeBound("--to", text); });
  AddValue(*app, "--timeslot", "LIST", kFilters,
           "log only these timeslots, in hexadecimal as the monitor\nnumbers them: 05,11-1F",
           [&filter](const std::string& text) {
             filter.Timeslots = Trace::ParseTimeslots(text);
             if (!filter.Timeslots)
               Refuse("--timeslot needs timeslots 00-1F in hexadecimal, such as 01-0F,11, not '" +
                      text + "'");
           });

  std::string decode = "r2";
  std::optional<std::string> variant;
  std::optional<unsigned> persistMs;
  std::optional<std::string> calls;
  AddValue(*app, "--decode", "r2|none", kDecoding,
           "r2 (default): name the states, anomalies and calls of the\nspeech timeslots after R2 "
           "line signalling; none: the raw codes\nonly",
           [&decode](const std::string& text) {
             if (text != "r2" && text != "none")
               Refuse("--decode needs r2 or none, not '" + text + "'");
             decode = text;
           });
  AddValue(*app, "--variant", "FILE", kDecoding,
           "decode after this variant file (docs/variants.md); default\nitu, Q.421",
           [&variant](const std::string& path) {
             if (path.empty())
               Refuse("--variant needs a file");
             variant = path;
           });
  AddValue(*app, "--persist", "MS", kDecoding,
           "a change that reverts within MS milliseconds is a glitch,\nnot two changes "
           "(default 75: a change seen by one poll only;\n0: every change counts)",
           [&persistMs](const std::string& text) {
             unsigned value = 0;
             const auto [end, error] =
                 std::from_chars(text.data(), text.data() + text.size(), value);
             if (error != std::errc() || end != text.data() + text.size() || value > 60000)
               Refuse("--persist needs a whole number of milliseconds from 0 to 60000, not '" +
                      text + "'");
             persistMs = value;
           });
  AddValue(*app, "--calls", "FILE", kDecoding, "write one record per call to this CSV file",
           [&calls](const std::string& path) {
             if (path.empty())
               Refuse("--calls needs a file");
             calls = path;
           });

#if SLOTWATCH_TIMELINE
  std::optional<std::string> timeline;
  AddValue(*app, "--timeline", "PICTURE", kOutput,
           "with --replay: draw the channels' states, calls, anomalies\nand link losses over the "
           "time of --from/--to and the\n--timeslot list to this picture (.svg or .png)",
           [&timeline](const std::string& path) {
             try {
               Timeline::CheckFileName(path);
             } catch (const Timeline::ETimelineError& error) {
               Refuse(error.what());
             }
             timeline = path;
           });
#endif

  app->footer(
      "Exit status: 0 at the end of a replay or after SIGINT, SIGTERM or SIGHUP; 1 when the\n"
      "port cannot be had or fails, or the disk, the output or the picture fails; 2 for a\n"
      "bad command line or a variant, recording or file that cannot be used.");

  if (const std::optional<int> exit = CommandLine::Parse(*app, argc, argv))
    return *exit;

  if (device.has_value() + port.has_value() + replay.has_value() != 1)
    return UsageError("give exactly one of --device PATH, --port 1|2 and --replay FILE");
  if ((append->count() > 0 || force->count() > 0) && !record)
    return UsageError("--append and --force go with --record");
  if (append->count() > 0 && force->count() > 0)
    return UsageError("--append and --force cannot be combined");
  if (replay && record)
    return UsageError("--record goes with --device or --port, not with --replay");
  if (exportFormat && !replay)
    return UsageError("--export goes with --replay");
  if (exportFormat && format)
    return UsageError("--export and --format cannot be combined");
  if (filter.From && filter.To && !filter.From->TimeOfDay && !filter.To->TimeOfDay &&
      filter.From->Us >= filter.To->Us)
    return UsageError("--from must come before --to");

  Trace::TOutputOptions output;
  output.Format = format.value_or(Trace::TFormat::Text);
  output.Filter = filter;
  output.Decode.R2 = decode == "r2";
  if (!output.Decode.R2 && (variant || persistMs || calls))
    return UsageError("--variant, --persist and --calls need --decode r2");
  if (variant) {
    try {
      output.Decode.Variant = Analysis::VariantByName(*variant);
    } catch (const Analysis::EVariantError& error) {
      CommandLine::ReportError(kProgram, error.what());
      return CommandLine::kExitUsage;
    }
  }
  output.Decode.PersistUs = persistMs ? *persistMs * 1000LL : Analysis::kDefaultPersistUs;
  output.Decode.Calls = calls.value_or("");
  output.Decode.CallsFilter = filter;

#if SLOTWATCH_TIMELINE
  if (timeline && !replay)
    return UsageError("--timeline goes with --replay");
#endif

  if (replay) {
    Trace::TReplayOptions options;
    options.File = *replay;
    options.Output = output;
    if (exportFormat) {
      options.Export = true;
      options.Output.Format = *exportFormat;
    }
#if SLOTWATCH_TIMELINE
    if (timeline)
      options.Timeline = *timeline;
#endif
    return TTraceMode(options);
  }

  Trace::TLiveOptions options;
  options.Output = output;
  if (port) {
    options.PortNumber = *port;
    options.Port = port;
    options.Device = BuildPortDevice(*port);
  } else {
    options.Device = *device;
  }
  if (record) {
    Trace::TRecordOptions recording;
    recording.File = *record;
    recording.Mode = append->count() > 0  ? Recording::TOpenMode::Append
                     : force->count() > 0 ? Recording::TOpenMode::Replace
                                          : Recording::TOpenMode::Create;
    options.Record = recording;
  }
  return TTraceMode(options);
}
