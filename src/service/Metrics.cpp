/*
 * Gathers what the change log and the R2 analysis report into counters and current values, then
 * turns them into one text in Prometheus's exposition format. The event methods only update
 * members and touch no file. Write asks Text for the whole content, puts it into a temporary file
 * beside the target and renames that over it. Text also moves the sample that the next poll rate
 * is measured from, so each call shortens the span that the following one sees. Counters run on
 * for the object's life, while codes and states start afresh with each session.
 */
#include "service/Metrics.h"

#include "analysis/Calls.h"
#include "protocol/Protocol.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Service {

namespace {

// The kinds that are listed from the start, at zero. A kind missing here is still counted, but its
// series appears only with its first anomaly.
constexpr std::array<Analysis::TAnomaly, 5> kAnomalies = {
    Analysis::TAnomaly::UnexpectedSignal, Analysis::TAnomaly::SpareBits, Analysis::TAnomaly::Glitch,
    Analysis::TAnomaly::AcknowledgeTimeout, Analysis::TAnomaly::LinkLost};

// A label's value as the exposition format wants it: backslash, quote and newline escaped.
std::string Escaped(const std::string& text)
{
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"')
      out += '\\';
    // A newline is replaced by two characters, a backslash and an n, since a raw one would end the
    // sample's line.
    if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// Two upper-case hex digits: 31 gives "1F". The mask keeps larger values to two digits, which is
// what the buffer has room for.
std::string Hex2(unsigned value)
{
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

// Collects the text family by family: Family writes the HELP and TYPE lines and must come before
// the samples of that name. Labels are passed ready formatted, without braces; the device label is
// put before them.
class TText {
public:
  explicit TText(const std::string& device) : FDevice("device=\"" + Escaped(device) + "\"") {}

  void Family(const char* name, const char* type, const char* help)
  {
    FOut += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void Sample(const char* name, const std::string& labels, const std::string& value)
  {
    FOut += std::string(name) + "{" + FDevice + (labels.empty() ? "" : "," + labels) + "} " +
            value + "\n";
  }
  // Callers wrap flags and small numbers in std::uint64_t{...}: a bool or an int would fit this
  // overload and the one for double equally well, and the call would not compile.
  void Sample(const char* name, const std::string& labels, std::uint64_t value)
  {
    Sample(name, labels, std::to_string(value));
  }
  void Sample(const char* name, const std::string& labels, double value,
              const char* format = "%.6g")
  {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    Sample(name, labels, std::string(text));
  }

  std::string Out() const { return FOut; }

private:
  std::string FDevice;
  std::string FOut;
};

} // namespace

TMetrics::TMetrics(const std::filesystem::path& file, const std::string& device, TReport report)
    : FFile(file), FDevice(device), FReport(std::move(report))
{
  // Starting at zero lets a query see the first anomaly as a rise from 0 to 1, not as a series
  // that begins at 1.
  for (const Analysis::TAnomaly anomaly : kAnomalies)
    FAnomalies[std::string(Analysis::AnomalyName(anomaly))] = 0;
}

void TMetrics::Event(const Trace::TLogEvent& event)
{
  using Trace::TEventKind;
  // Half of FCodes belongs to each direction: timeslot 5 lies at 5 for receive and at 32 + 5 = 37
  // for transmit. The index is not checked, so direction must be 0 or 1 and the timeslot below 32.
  const std::size_t direction = static_cast<std::size_t>(event.Direction);
  switch (event.Kind) {
  // Old codes and states would pass for current ones, so their series vanish until the new session
  // reports them. The counters stay.
  case TEventKind::Session:
    FCodes = {};
    FStates = {};
    break;
  // The first code seen is a starting point, not a change: it is stored but not counted.
  case TEventKind::Initial: FCodes[direction * 32 + event.Timeslot] = event.New; break;
  case TEventKind::Code:
    FCodes[direction * 32 + event.Timeslot] = event.New;
    ++FChanges[direction];
    FLastChangeUnixUs = event.UnixUs;
    break;
  case TEventKind::AlignmentLost: FAlignmentLost = true; break;
  case TEventKind::AlignmentRegained: FAlignmentLost = false; break;
  case TEventKind::AlarmOn: FDistantAlarm = true; break;
  case TEventKind::AlarmOff: FDistantAlarm = false; break;
  case TEventKind::LinkLost: ++FLinkLosses; break;
  default: break;
  }
  // Frame 0's codes change the alignment and alarm only; they count as changes as well.
  if (event.Kind == TEventKind::AlignmentLost || event.Kind == TEventKind::AlignmentRegained ||
      event.Kind == TEventKind::AlarmOn || event.Kind == TEventKind::AlarmOff) {
    FCodes[direction * 32 + event.Timeslot] = event.New;
    ++FChanges[direction];
    FLastChangeUnixUs = event.UnixUs;
  }
}

void TMetrics::StateChanged(const Analysis::TStateEvent& event)
{
  if (event.Timeslot < FStates.size())
    FStates[event.Timeslot] = event.To;
}

void TMetrics::Anomaly(const Analysis::TAnomalyEvent& event)
{
  ++FAnomalies[std::string(Analysis::AnomalyName(event.Kind))];
}

void TMetrics::CallEnded(const Analysis::TCallRecord& call)
{
  // Text looks these counts up by the same names, so the spellings in its loops must match what
  // these two functions return.
  ++FCalls[{std::string(Analysis::DirectionName(call.Direction)),
            std::string(Analysis::OutcomeName(call.Outcome))}];
  // A blocking's record has no number and is no seizure.
  if (call.Id != 0)
    FFigures.Count(call);
}

// The rate is the blocks since the last call, divided by four and by the seconds between: 400
// blocks in 10 s give 10 cycles per second. It is 0 on the first call and keeps its old value if
// the clock has not moved. The subtraction is unsigned, so BlocksPolled must not fall between
// calls.
std::string TMetrics::Text(const TLiveFigures& live, std::chrono::steady_clock::time_point now)
{
  // Cycles of four blocks since the last sample.
  if (FLastSample && now > *FLastSample)
    FCyclesPerSecond = (live.BlocksPolled - FLastBlocks) / 4.0 /
                       std::chrono::duration<double>(now - *FLastSample).count();
  FLastSample = now;
  FLastBlocks = live.BlocksPolled;

  TText out(FDevice);
  out.Family("slotwatch_link_up", "gauge", "Whether the line unit answers the polls.");
  out.Sample("slotwatch_link_up", "", std::uint64_t{live.LinkUp});
  out.Family("slotwatch_poll_cycles_per_second", "gauge",
             "Poll cycles of four blocks per second since the last rewrite of this file.");
  out.Sample("slotwatch_poll_cycles_per_second", "", FCyclesPerSecond);
  out.Family("slotwatch_blocks_polled_total", "counter", "Blocks polled from the unit.");
  out.Sample("slotwatch_blocks_polled_total", "", live.BlocksPolled);
  // Without a count the family is left out altogether; a zero would claim that nothing was
  // discarded.
  if (live.BlocksDiscarded) {
    out.Family("slotwatch_blocks_discarded_total", "counter",
               "Replies discarded because their framing could not be trusted.");
    out.Sample("slotwatch_blocks_discarded_total", "", *live.BlocksDiscarded);
  }
  out.Family("slotwatch_link_losses_total", "counter", "Times the unit fell silent.");
  out.Sample("slotwatch_link_losses_total", "", FLinkLosses);
  out.Family("slotwatch_code_changes_total", "counter", "Changes of a signalling code.");
  out.Sample("slotwatch_code_changes_total", "direction=\"receive\"", FChanges[0]);
  out.Sample("slotwatch_code_changes_total", "direction=\"transmit\"", FChanges[1]);
  if (FLastChangeUnixUs) {
    out.Family("slotwatch_last_change_timestamp_seconds", "gauge",
               "When a signalling code last changed, in seconds since 1970.");
    // The default format keeps six significant digits, far too few for seconds since 1970; this
    // one keeps milliseconds.
    out.Sample("slotwatch_last_change_timestamp_seconds", "", *FLastChangeUnixUs / 1e6, "%.3f");
  }
  out.Family("slotwatch_multiframe_alignment_lost", "gauge",
             "Whether timeslot 0 of frame 0 shows the multiframe alignment lost.");
  out.Sample("slotwatch_multiframe_alignment_lost", "", std::uint64_t{FAlignmentLost});
  out.Family("slotwatch_distant_alarm", "gauge", "Whether the distant multiframe alarm is on.");
  out.Sample("slotwatch_distant_alarm", "", std::uint64_t{FDistantAlarm});

  out.Family("slotwatch_channel_code", "gauge",
             "The code a b c d of a timeslot as a number 0-15, as last polled.");
  for (unsigned direction = 0; direction < 2; ++direction)
    for (unsigned timeslot = 0; timeslot < 32; ++timeslot)
      if (const std::optional<std::uint8_t> code = FCodes[direction * 32 + timeslot])
        out.Sample("slotwatch_channel_code",
                   std::string("direction=\"") + (direction == 0 ? "receive" : "transmit") +
                       "\",timeslot=\"" + Hex2(timeslot) + "\"",
                   std::uint64_t{*code});
  out.Family("slotwatch_channel_state", "gauge",
             "1 for the R2 state that a channel is in; one series per channel.");
  // Only the present state is written, so a change ends one series and begins another. Timeslots
  // that carry no channel are passed over.
  for (unsigned timeslot = 0; timeslot < 32; ++timeslot) {
    const std::optional<unsigned> channel = ::ChannelOfTimeslot(timeslot);
    if (FStates[timeslot] && channel)
      out.Sample("slotwatch_channel_state",
                 "channel=\"" + std::to_string(*channel) + "\",timeslot=\"" + Hex2(timeslot) +
                     "\",state=\"" + std::string(Analysis::StateName(*FStates[timeslot])) + "\"",
                 std::uint64_t{1});
  }

  out.Family("slotwatch_calls_total", "counter", "Calls ended, by direction and outcome.");
  // All twelve pairs are written, with 0 for those not yet seen. The lookup uses find so that
  // reading adds no entries.
  for (const char* direction : {"incoming", "outgoing", "both"})
    for (const char* outcome : {"answered", "unanswered", "failed", "blocked"}) {
      const auto found = FCalls.find({direction, outcome});
      const std::uint64_t count = found == FCalls.end() ? 0 : found->second;
      out.Sample("slotwatch_calls_total",
                 std::string("direction=\"") + direction + "\",outcome=\"" + outcome + "\"", count);
    }
  if (const std::optional<double> asr = FFigures.Asr()) {
    out.Family("slotwatch_answer_seizure_ratio", "gauge",
               "Answered seizures over the seizures whose outcome is known (ASR).");
    out.Sample("slotwatch_answer_seizure_ratio", "", *asr);
  }
  out.Family("slotwatch_anomalies_total", "counter", "Anomalies of R2 line signalling, by kind.");
  for (const auto& [kind, count] : FAnomalies)
    out.Sample("slotwatch_anomalies_total", "kind=\"" + kind + "\"", count);
  return out.Out();
}

void TMetrics::Write(const TLiveFigures& live, std::chrono::steady_clock::time_point now)
{
  const std::string text = Text(live, now);
  // A name of its own, made here and never opened if it exists: the folder may be one that
  // others can write to, and a name they planted (a link to a file of root's) must not be
  // written through.
  std::string temporary = FFile.string() + ".XXXXXX";
  // Holds the first failure; the steps that build and publish the file go on only while it is 0.
  int error = 0;
  // Replaces the X's in place, so temporary then holds the real name that rename and unlink need.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    error = errno;
  } else {
    // The node exporter runs as a user of its own: readable by all, whatever the umask (the
    // service's keeps its recordings to itself).
    if (::fchmod(fd, 0644) != 0)
      error = errno;
    std::size_t done = 0;
    // A write may take only part: of 10000 bytes it may accept 4096, and the next round offers the
    // remaining 5904 from there.
    while (error == 0 && done < text.size()) {
      const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
      if (written < 0 && errno == EINTR)
        continue;
      if (written <= 0) {
        // A return of 0 sets no errno, so EIO stands for it; trying again could loop without end.
        error = written < 0 ? errno : EIO;
        break;
      }
      done += static_cast<std::size_t>(written);
    }
    // Closed after a failure too, to release the descriptor, but an earlier error is the one kept.
    if (::close(fd) != 0 && error == 0)
      error = errno;
    if (error == 0 && ::rename(temporary.c_str(), FFile.c_str()) != 0)
      error = errno;
    // Otherwise each failed rewrite would leave another temporary file in the folder. The previous
    // metrics file stays as it was.
    if (error != 0)
      ::unlink(temporary.c_str());
  }
  if (error != 0 && !FFailing)
    FReport("cannot write the metrics to " + FFile.string() + ": " + std::strerror(error));
  else if (error == 0 && FFailing)
    FReport("the metrics are written to " + FFile.string() + " again");
  // Remembered so that only a turn is reported: two failures and then a success give two messages,
  // not three.
  FFailing = error != 0;
}

void TMetrics::Remove()
{
  ::unlink(FFile.c_str());
}

} // namespace Service
