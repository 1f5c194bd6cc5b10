/*
 * Turns the command line of the trace into one mode with its options, or into an exit status when
 * the program has to end at once. Each option is registered with a callback that checks its own
 * text and stores it in a local or in an options struct. Rules between options are checked only
 * after the parse, since they depend on which options were given and not on their order. What
 * passes is assembled into the live, replay or follow options that the run functions take. The
 * mode is chosen by which of the four sources is set.
 */
#include "Options.h"

#include "analysis/Variant.h"
#include "cli/CommandLine.h"

#include <iostream>
#include <unistd.h>

namespace {

using CommandLine::Refuse;

// Used both for the parser and for the messages reported after it, so that all errors carry the
// same name.
constexpr const char* kProgram = "slotwatch-trace";

// The headings under which the options below are registered. An option's rules do not follow from
// its heading: --export and --timeline stand under the output but need --replay.
constexpr const char* kSource = "Where the data comes from (exactly one)";
constexpr const char* kOutput = "Output";
constexpr const char* kRecording = "Recording";
constexpr const char* kFilters = "Filters (live, replay and export alike)";
constexpr const char* kDecoding = "R2 line signalling";
constexpr const char* kUnattended = "Unattended recording (live)";

// Shared by --format and --export: textAllowed is false for --export, so "text" is refused there
// although it names a known format, and the message leaves it out of the choices.
Trace::TFormat Format(const std::string& name, const std::string& text, bool textAllowed)
{
  const std::optional<Trace::TFormat> format = Trace::FormatNamed(text);
  if (!format || (!textAllowed && *format == Trace::TFormat::Text))
    Refuse(name + " needs " + (textAllowed ? "text, csv or jsonl" : "csv or jsonl") + ", not '" +
           text + "'");
  // The dereference relies on Refuse not returning; the helpers below depend on the same.
  return *format;
}

// Takes the option's name only for the message, so that --stop-after and the two alert durations
// share one check and one wording.
std::chrono::seconds Duration(const std::string& name, const std::string& text)
{
  const std::optional<std::chrono::seconds> duration = Service::ParseDuration(text);
  if (!duration)
    Refuse(name + " needs a duration such as 90s, 15m, 6h or 2d, not '" + text + "'");
  return *duration;
}

// The lower limit is 1, so a count of zero is refused and cannot be used to mean "no limit";
// leaving the option out does that.
std::uint64_t Count(const std::string& name, const std::string& text, std::uint64_t most)
{
  return CommandLine::WholeNumber(name, text, 1, most);
}

// Accepts either a bare time of day or a full date and time. Which of them it was stays in the
// bound's TimeOfDay, and the check of --from against --to depends on it.
Time::TTimeBound TimeBound(const std::string& name, const std::string& text)
{
  const std::optional<Time::TTimeBound> bound = Time::ParseTimeBound(text);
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
  // The message goes out first and the hint after it; the status is returned so that a failed
  // check can report and leave in one statement.
  CommandLine::ReportError(kProgram, message);
  std::cerr << "Try '" << kProgram << " --help'.\n";
  return CommandLine::kExitUsage;
}

} // namespace

// Any number but 1 gives the second device, so the caller has to make sure that the number is 1 or
// 2, as the --port callback does.
std::string BuildPortDevice(unsigned portNumber)
{
  return portNumber == 1 ? SLOTWATCH_COM1_DEVICE : SLOTWATCH_COM2_DEVICE;
}

// The callbacks hold references to the locals here and to checkPicture, so all of them must
// outlive the call of Parse. Nothing is opened or started here; the result only describes the run.
std::variant<TTraceMode, int> ParseTraceOptions(int argc, const char* const* argv,
                                                const TPictureCheck& checkPicture)
{
  CommandLine::TCommandLine app(
      kProgram, "Polls an ОРБИ-7 line unit, or reads a recording, and logs every change of the\n"
                "signalling codes of its E1 line, with the link's events, to standard output.");

  // Optionals keep "not given" apart from a default value. The checks after the parse need that:
  // --format text together with --export is refused, though text is the default format.
  std::optional<std::string> device;
  std::optional<unsigned> port;
  std::optional<std::string> replay;
  std::optional<Trace::TFormat> format;
  std::optional<Trace::TFormat> exportFormat;
  std::optional<std::string> record;
  Trace::TFilterSettings filter;

  app.NonEmpty("--device", "PATH", kSource, "poll the unit on this serial device",
               [&device](const std::string& path) { device = path; });
  app.Value("--port", "1|2", kSource,
            std::string("poll the unit on the build's COM1 (") + SLOTWATCH_COM1_DEVICE +
                ")\nor COM2 (" + SLOTWATCH_COM2_DEVICE + ")",
            [&port](const std::string& text) {
              // The whole text is compared, so "01" or "1 " is refused, and the one character left
              // converts directly: '2' - '0' is 2.
              if (text != "1" && text != "2")
                Refuse("--port needs 1 or 2, not '" + text + "'");
              port = static_cast<unsigned>(text[0] - '0');
            });
  app.NonEmpty("--replay", "FILE", kSource, "read a recording instead, as fast as the disk allows",
               [&replay](const std::string& path) { replay = path; });
  std::optional<std::string> follow;
  app.NonEmpty("--follow", "FILE", kSource,
               "read a recording that another program writes, from its\nstart and on as it grows, "
               "until Ctrl-C; a ring's folder or\nnewest file is followed from file to file",
               [&follow](const std::string& path) { follow = path; });
  app.Value("--format", "text|csv|jsonl", kOutput, "the log's format (default text)",
            [&format](const std::string& text) { format = Format("--format", text, true); });
  app.Value(
      "--export", "csv|jsonl", kOutput,
      "with --replay: the whole log in this format, and no summary",
      [&exportFormat](const std::string& text) { exportFormat = Format("--export", text, false); });
  // The handle is kept because a flag stores no value here; Given() is asked once the parse is
  // over.
  const CommandLine::TOption board =
      app.Flag("--board", kOutput,
               "a full-screen board of the line in place of the log: codes,\n"
               "R2 states and calls per channel, alarms, counts and ASR,\n"
               "the last anomalies; keys q quit, p pause, f filter");
  app.NonEmpty("--record", "FILE", kRecording,
               "keep what is received in this SQLite file; an existing file\nis refused",
               [&record](const std::string& path) { record = path; });
  const CommandLine::TOption append =
      app.Flag("--append", kRecording, "with --record: continue an existing recording");
  const CommandLine::TOption force =
      app.Flag("--force", kRecording, "with --record: replace an existing file");
  app.Value("--from", "TIME", kFilters,
            "log from this local time on: HH:MM[:SS[.mmm]], its first\nmoment from the start, or "
            "YYYY-MM-DDTHH:MM[:SS[.mmm]]",
            [&filter](const std::string& text) { filter.From = TimeBound("--from", text); });
  app.Value(
      "--to", "TIME", kFilters,
      "log up to this local time, which is left out: a time of\nday is its first moment after "
      "--from",
      [&filter](const std::string& text) { filter.To = TimeBound("--to", text); });
  app.Value("--timeslot", "LIST", kFilters,
            "log only these timeslots, in hexadecimal as the monitor\nnumbers them: 05,11-1F",
            [&filter](const std::string& text) {
              // The numbers are hexadecimal: 05,11-1F keeps timeslot 5 and timeslots 17 to 31. A
              // list that cannot be read leaves the optional empty, which is refused here rather
              // than taken as no filter.
              filter.Timeslots = Trace::ParseTimeslots(text);
              if (!filter.Timeslots)
                Refuse("--timeslot needs timeslots 00-1F in hexadecimal, such as 01-0F,11, not '" +
                       text + "'");
            });

  // Holds a valid choice from the start, so the later comparison with "r2" needs no case for an
  // option that was not given.
  std::string decode = "r2";
  CommandLine::TDecodeChoice decoding;
  std::optional<std::string> calls;
  app.Value("--decode", "r2|none", kDecoding,
            "r2 (default): name the states, anomalies and calls of the\nspeech timeslots after R2 "
            "line signalling; none: the raw codes\nonly",
            [&decode](const std::string& text) {
              if (text != "r2" && text != "none")
                Refuse("--decode needs r2 or none, not '" + text + "'");
              decode = text;
            });
  // The default is kept in microseconds while --persist is given in milliseconds, hence the
  // division; the opposite conversion is made when the decode options are filled in.
  app.DecodeOptions(kDecoding, decoding, Analysis::kDefaultPersistUs / 1000);
  app.NonEmpty("--calls", "FILE", kDecoding, "write one record per call to this CSV file",
               [&calls](const std::string& path) { calls = path; });

  Trace::TUnattendedOptions unattended;
  std::optional<std::string> alertProgram;
  Service::TAlertOptions alert;
  app.Value(
      "--rotate", "daily|hourly|DURATION", kUnattended,
      "with --record: a new file each local day, each hour, or\neach DURATION (90s, 15m, 6h, "
      "2d); the files are named\nafter --record with their UTC start: line-20261215T000000Z.rec",
      [&unattended](const std::string& text) {
        unattended.Rotate = Service::ParseRotationPeriod(text);
        if (!unattended.Rotate)
          Refuse("--rotate needs daily, hourly or a duration such as 90s, 15m, 6h or 2d, "
                 "not '" +
                 text + "'");
      });
  app.Value("--rotate-size", "MB", kUnattended,
            "with --record: a new file once the current one takes MB\nmegabytes",
            [&unattended](const std::string& text) {
              // Megabytes are decimal: 700 becomes 700,000,000 bytes. The limit of 1,000,000 MB
              // gives at most 10^12 bytes, far within 64 bits.
              unattended.RotateBytes = Count("--rotate-size", text, 1'000'000) * 1'000'000;
            });
  app.Value("--keep", "N", kUnattended,
            "with --rotate or --rotate-size: keep the newest N files,\ndeleting the oldest once "
            "a new one is open",
            [&unattended](const std::string& text) {
              // The limit of 1,000,000 is what keeps the narrowing to unsigned from losing
              // anything.
              unattended.Keep = static_cast<unsigned>(Count("--keep", text, 1'000'000));
            });
  app.Value("--stop-after", "DURATION", kUnattended, "end the session after DURATION",
            [&unattended](const std::string& text) {
              unattended.StopAfter = Duration("--stop-after", text);
            });
  app.Value("--stop-after-calls", "N", kUnattended,
            "end the session once N calls have ended (blocking not\ncounted)",
            [&unattended](const std::string& text) {
              unattended.StopAfterCalls = Count("--stop-after-calls", text, 1'000'000'000);
            });
  app.Flag("--wait-for-port", unattended.WaitForPort, kUnattended,
           "a port that is missing, or goes away, is waited for (udev\nand inotify "
           "events), and the session goes on in the\nsame file when it is back");
  app.Value("--alert", "PROGRAM", kUnattended,
            "run PROGRAM, without a shell, on link lost or regained, a\nfailed port, alignment "
            "lost or regained, distant alarm\non or off and each anomaly: EVENT and a line "
            "that\nsays it are its arguments, SLOTWATCH_* its environment",
            [&alertProgram](const std::string& text) {
              std::string failure;
              // The search serves as a check only, so that a missing program is told now and not
              // at the first event. What is kept is the text as typed, not the path that was
              // found.
              if (Service::FindProgram(text, failure).empty())
                Refuse("--alert: " + failure);
              alertProgram = text;
            });
  // The callback writes straight into alert, whether or not --alert is given; the handle lets a
  // later check refuse the interval without a program.
  const CommandLine::TOption alertInterval = app.Value(
      "--alert-interval", "DURATION", kUnattended,
      "with --alert: each kind of event at most once per\nDURATION (default 60s); the "
      "last one held back is sent\nwhen it ends",
      [&alert](const std::string& text) { alert.Interval = Duration("--alert-interval", text); });
  const CommandLine::TOption alertTimeLimit =
      app.Value("--alert-time-limit", "DURATION", kUnattended,
                "with --alert: stop the program after DURATION (default 10s)",
                [&alert](const std::string& text) {
                  alert.TimeLimit = Duration("--alert-time-limit", text);
                });
  app.NonEmpty(
      "--metrics-file", "PATH", kUnattended,
      "rewrite PATH every 5 s with metrics for Prometheus's\nnode exporter (textfile "
      "collector; name it *.prom)",
      [&unattended](const std::string& path) { unattended.MetricsFile = path; }, "file");

  // Drawn by the GUI package's helper, which this program hands the command line to.
  std::optional<std::string> timeline;
  app.Value("--timeline", "PICTURE", kOutput,
            "with --replay: draw the channels' states, calls, anomalies\nand link losses over the "
            "time of --from/--to and the\n--timeslot list to this picture (.svg or .png)",
            [&timeline, &checkPicture](const std::string& path) {
              // The check answers with what is wrong, or with nothing when the name will do, so a
              // value here means refusal.
              if (const std::optional<std::string> wrong = checkPicture(path))
                Refuse(*wrong);
              timeline = path;
            });

  app.Footer(
      "Exit status: 0 at the end of a replay or after SIGINT, SIGTERM or SIGHUP; 1 when the\n"
      "port cannot be had or fails, or the disk, the output or the picture fails; 2 for a\n"
      "bad command line or a variant, recording or file that cannot be used.");

  // A value means that the program ends here with that status, as after --help. Everything below
  // needs the callbacks to have run, so no rule between options may move above this line.
  if (const std::optional<int> exit = app.Parse(argc, argv))
    return *exit;

  // Each has_value() counts as 0 or 1, so the sum is the number of sources: none gives 0, --device
  // with --replay gives 2, and both are refused. The code below relies on this when it
  // dereferences the one source left.
  if (device.has_value() + port.has_value() + replay.has_value() + follow.has_value() != 1)
    return UsageError(
        "give exactly one of --device PATH, --port 1|2, --replay FILE and --follow FILE");
  if (follow && record)
    return UsageError("--record goes with --device or --port, not with --follow");
  if ((append.Given() || force.Given()) && !record)
    return UsageError("--append and --force go with --record");
  if (append.Given() && force.Given())
    return UsageError("--append and --force cannot be combined");
  if (replay && record)
    return UsageError("--record goes with --device or --port, not with --replay");
  if (exportFormat && !replay)
    return UsageError("--export goes with --replay");
  if (exportFormat && format)
    return UsageError("--export and --format cannot be combined");
  // Only two full dates can be compared here, as a time of day has no fixed moment until the
  // data's start is known. Equal bounds are refused too: --to is itself left out, so the window
  // would be empty.
  if (filter.From && filter.To && !filter.From->TimeOfDay && !filter.To->TimeOfDay &&
      filter.From->Us >= filter.To->Us)
    return UsageError("--from must come before --to");

  if (board.Given()) {
    if (format || exportFormat || timeline)
      return UsageError("--board shows the line in place of the log: no --format, --export or "
                        "--timeline");
    // Both ends are needed, as keys are read from one and the board is drawn on the other; a pipe
    // on either side is refused.
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1)
      return UsageError("--board needs a terminal for its input and output");
  }

  Trace::TOutputOptions output;
  output.Format = format.value_or(Trace::TFormat::Text);
  output.Board = board.Given();
  output.Filter = filter;
  output.Decode.R2 = decode == "r2";
  // Tests whether the options were given, not their values, so even naming the default variant is
  // refused with --decode none.
  if (!output.Decode.R2 && (decoding.Variant || decoding.PersistMs || calls))
    return UsageError("--variant, --persist and --calls need --decode r2");
  if (decoding.Variant) {
    // An unknown variant is found only on this lookup. It ends with the usage status as well, but
    // without the --help hint that UsageError adds.
    try {
      output.Decode.Variant = Analysis::VariantByName(*decoding.Variant);
    } catch (const Analysis::EVariantError& error) {
      CommandLine::ReportError(kProgram, error.what());
      return CommandLine::kExitUsage;
    }
  }
  // Milliseconds to microseconds, so 40 becomes 40,000; the LL makes the product 64 bits wide.
  output.Decode.PersistUs =
      decoding.PersistMs ? *decoding.PersistMs * 1000LL : Analysis::kDefaultPersistUs;
  // A replay decodes each session as it was recorded, but for what the user chose here.
  output.Decode.FollowRecorded = {!decoding.Variant, !decoding.PersistMs};
  output.Decode.Calls = calls.value_or("");
  // The calls file gets the same window and timeslots as the log, so both cover the same part of
  // the line.
  output.Decode.CallsFilter = filter;

  if (timeline && !replay)
    return UsageError("--timeline goes with --replay");
  // These options act on a port or on a recording being made, which neither a replay nor a
  // followed file has. The metrics file is a plain path, so "not given" shows as empty.
  if ((replay || follow) && (unattended.Rotating() || unattended.Keep || unattended.StopAfter ||
                             unattended.StopAfterCalls || unattended.WaitForPort || alertProgram ||
                             !unattended.MetricsFile.empty()))
    return UsageError("the options of unattended recording go with --device or --port");
  if (unattended.Rotating() && !record)
    return UsageError("--rotate and --rotate-size go with --record");
  // Checked after the rule that rotation needs --record; --append and --force speak of one
  // existing file, while a ring names a new one each time.
  if (unattended.Rotating() && (append.Given() || force.Given()))
    return UsageError("--rotate and --rotate-size make new files: no --append or --force");
  if (unattended.Keep && !unattended.Rotating())
    return UsageError("--keep goes with --rotate or --rotate-size");
  // Calls are found by the R2 decoding; without it the count would stay at zero and the session
  // would not end by it.
  if (unattended.StopAfterCalls && !output.Decode.R2)
    return UsageError("--stop-after-calls needs --decode r2");
  if (!alertProgram && (alertInterval.Given() || alertTimeLimit.Given()))
    return UsageError("--alert-interval and --alert-time-limit go with --alert");

  // From here on the options fit together and exactly one source is set, so the branches need no
  // further checks.
  if (follow) {
    Trace::TFollowOptions options;
    options.File = *follow;
    options.Output = output;
    return TTraceMode(options);
  }
  if (replay) {
    Trace::TReplayOptions options;
    options.File = *replay;
    options.Output = output;
    if (exportFormat) {
      options.Export = true;
      // Replaces the default text format set above; a format the user named cannot be lost, since
      // --export with --format was refused.
      options.Output.Format = *exportFormat;
    }
    if (timeline) {
      options.Timeline = *timeline;
      // A picture is what was asked for: the log too only when its format is named.
      options.Log = format || exportFormat;
    }
    return TTraceMode(options);
  }

  Trace::TLiveOptions options;
  options.Output = output;
  // Port stays empty for --device, which is how the live run tells a numbered port from a plain
  // path when it names the source.
  if (port) {
    options.PortNumber = *port;
    options.Port = port;
    options.Device = BuildPortDevice(*port);
  } else {
    options.Device = *device;
  }
  // Has to follow the choice of the device, which the alerts are told, and come before unattended
  // is copied into the options, or the copy would lack the alert. Interval and time limit are
  // already in place from their callbacks.
  if (alertProgram) {
    alert.Program = *alertProgram;
    alert.Device = options.Device;
    unattended.Alert = alert;
  }
  options.Unattended = unattended;
  if (record) {
    Trace::TRecordOptions recording;
    recording.File = *record;
    // At most one of the two flags is set by now, so the order of the tests does not matter. With
    // neither, the mode is Create, under which an existing file is refused.
    recording.Mode = append.Given()  ? Recording::TOpenMode::Append
                     : force.Given() ? Recording::TOpenMode::Replace
                                     : Recording::TOpenMode::Create;
    options.Record = recording;
  }
  return TTraceMode(options);
}
