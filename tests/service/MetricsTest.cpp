// The metrics file: what it says after a session's events, that promtool accepts its names and
// types, and that it is replaced whole.
#include "service/Metrics.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using TestSupport::TTempDir;
using Trace::TEventKind;
using namespace std::chrono_literals;

// A missing file gives an empty string, so the failure messages below can include a file that may
// not have been written.
std::string Read(const fs::path& path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Trace::TLogEvent Event(TEventKind kind, unsigned timeslot, std::uint8_t code,
                       TDirection direction = TDirection::Receive)
{
  Trace::TLogEvent event;
  event.Kind = kind;
  event.Timeslot = timeslot;
  event.New = code;
  event.Direction = direction;
  // Half a second past the full one, so that the timestamp has to show its fraction:
  // 1781508722.500.
  event.UnixUs = 1'781'508'722'500'000;
  return event;
}

// id 0: a blocking's record, which is no seizure.
Analysis::TCallRecord Call(Analysis::TCallDirection direction, Analysis::TOutcome outcome,
                           unsigned id)
{
  Analysis::TCallRecord call;
  call.Id = id;
  call.Direction = direction;
  call.Outcome = outcome;
  return call;
}

bool Contains(const std::string& text, const std::string& line)
{
  // The line break pins the end of the value, so that "} 2" is not found in "} 20". The beginning
  // of the line is not pinned.
  return text.find(line + "\n") != std::string::npos;
}

TEST(Metrics, TellTheLineAfterItsEventsInAFileThatPromtoolAccepts)
{
  const TTempDir dir;
  const fs::path file = dir.Path() / "com1.prom";
  std::vector<std::string> reports;
  // The quotes in the device's name have to be escaped in each label, or the file could not be
  // parsed.
  Service::TMetrics metrics(file, "/dev/\"odd\"",
                            [&reports](const std::string& text) { reports.push_back(text); });
  metrics.Event(Event(TEventKind::Initial, 1, 0x9));
  // The receive code 0x9 gives way to 0x1, and the transmit code 0xD is kept apart from it. The
  // file writes codes in decimal, so the latter appears as 13.
  metrics.Event(Event(TEventKind::Code, 1, 0x1));
  metrics.Event(Event(TEventKind::Code, 1, 0xD, TDirection::Transmit));
  metrics.Event(Event(TEventKind::AlarmOn, 16, 0x4));
  metrics.Event(Event(TEventKind::LinkLost, 0, 0));
  metrics.StateChanged({0, 1, Analysis::TLineState::Idle, Analysis::TLineState::Seized, {}});
  metrics.Anomaly({0, 1, Analysis::TAnomaly::Glitch, {}, "glitch"});
  // The ratio of 0.5 comes from these calls: ids 1, 3 and 4 were answered, out of the six seizures
  // with ids 1 to 6. Counting the record with id 0 would make it 3 out of 7. That record still
  // counts among the outgoing blocked calls, which makes two of them with id 6.
  metrics.CallEnded(Call(Analysis::TCallDirection::Incoming, Analysis::TOutcome::Answered, 1));
  metrics.CallEnded(Call(Analysis::TCallDirection::Incoming, Analysis::TOutcome::Failed, 2));
  metrics.CallEnded(Call(Analysis::TCallDirection::Outgoing, Analysis::TOutcome::Answered, 3));
  metrics.CallEnded(Call(Analysis::TCallDirection::Outgoing, Analysis::TOutcome::Answered, 4));
  metrics.CallEnded(Call(Analysis::TCallDirection::Outgoing, Analysis::TOutcome::Blocked, 0));
  // A dual seizure and a seizure that a blocking refused are seizures too.
  metrics.CallEnded(Call(Analysis::TCallDirection::Both, Analysis::TOutcome::Unanswered, 5));
  metrics.CallEnded(Call(Analysis::TCallDirection::Outgoing, Analysis::TOutcome::Blocked, 6));

  const auto start = std::chrono::steady_clock::now();
  // This holds for the whole process, so the old value is put back right after the writes.
  const mode_t umask = ::umask(0077);
  metrics.Write({true, 400, 3}, start);
  // The rate needs two writes: 200 blocks more in 2.5 seconds are 80 a second, and the expected 20
  // cycles a second mean four blocks to a cycle.
  metrics.Write({true, 600, 3}, start + 2500ms);
  ::umask(umask);
  const std::string text = Read(file);
  const std::string device = "device=\"/dev/\\\"odd\\\"\"";
  // The link is up because Write was told so; the LinkLost event shows in the count of losses.
  // Outcomes and anomalies that did not occur are still listed, with the value 0.
  for (const std::string& line : {
           "slotwatch_link_up{" + device + "} 1",
           "slotwatch_poll_cycles_per_second{" + device + "} 20",
           "slotwatch_blocks_polled_total{" + device + "} 600",
           "slotwatch_blocks_discarded_total{" + device + "} 3",
           "slotwatch_link_losses_total{" + device + "} 1",
           "slotwatch_code_changes_total{" + device + ",direction=\"receive\"} 2",
           "slotwatch_code_changes_total{" + device + ",direction=\"transmit\"} 1",
           "slotwatch_last_change_timestamp_seconds{" + device + "} 1781508722.500",
           "slotwatch_distant_alarm{" + device + "} 1",
           "slotwatch_multiframe_alignment_lost{" + device + "} 0",
           "slotwatch_channel_code{" + device + ",direction=\"receive\",timeslot=\"01\"} 1",
           "slotwatch_channel_code{" + device + ",direction=\"transmit\",timeslot=\"01\"} 13",
           "slotwatch_channel_state{" + device +
               ",channel=\"1\",timeslot=\"01\",state=\"seized\"} 1",
           "slotwatch_calls_total{" + device + ",direction=\"outgoing\",outcome=\"answered\"} 2",
           "slotwatch_calls_total{" + device + ",direction=\"outgoing\",outcome=\"unanswered\"} 0",
           "slotwatch_calls_total{" + device + ",direction=\"outgoing\",outcome=\"blocked\"} 2",
           "slotwatch_calls_total{" + device + ",direction=\"both\",outcome=\"unanswered\"} 1",
           "slotwatch_answer_seizure_ratio{" + device + "} 0.5",
           "slotwatch_anomalies_total{" + device + ",kind=\"glitch\"} 1",
           "slotwatch_anomalies_total{" + device + ",kind=\"acknowledge-timeout\"} 0",
           std::string("# TYPE slotwatch_calls_total counter"),
       })
    EXPECT_TRUE(Contains(text, line)) << line << "\n" << text;

  const std::string command = std::string(SLOTWATCH_PROMTOOL) + " check metrics < " +
                              file.string() + " > " + (dir.Path() / "promtool.out").string() +
                              " 2>&1";
  // The result is a wait status and not an exit code, so it has to be taken apart before it can be
  // compared with 0.
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << Read(dir.Path() / "promtool.out") << text;
  EXPECT_FALSE(fs::exists(dir.Path() / "com1.prom.tmp"));
  // Read by the node exporter's own user, even under a umask that keeps others out.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  EXPECT_TRUE(reports.empty());

  metrics.Remove();
  EXPECT_FALSE(fs::exists(file));
}

TEST(Metrics, WhatTheDataCannotSayIsLeftOut)
{
  // The folder need not exist, since the text is asked for directly and nothing is written.
  Service::TMetrics metrics("/nonexistent/com1.prom", "/dev/ttyS0", [](const std::string&) {});
  // No count of discarded blocks is given, which is not the same as a count of 0: the metric has
  // to be absent.
  const std::string text = metrics.Text({false, 0, std::nullopt}, std::chrono::steady_clock::now());
  // A name without a brace must not appear at all, not even in a HELP or TYPE line. With the
  // brace, only samples are ruled out.
  for (const char* name : {"slotwatch_answer_seizure_ratio", "slotwatch_blocks_discarded_total",
                           "slotwatch_last_change_timestamp_seconds", "slotwatch_channel_state{",
                           "slotwatch_channel_code{"})
    EXPECT_EQ(text.find(name), std::string::npos) << name;
  EXPECT_TRUE(Contains(text, "slotwatch_link_up{device=\"/dev/ttyS0\"} 0"));
}

TEST(Metrics, AFileThatCannotBeWrittenIsSaidOnceAndAgainWhenItCanBe)
{
  const TTempDir dir;
  const fs::path folder = dir.Path() / "gone";
  std::vector<std::string> reports;
  Service::TMetrics metrics(folder / "com1.prom", "/dev/ttyS0",
                            [&reports](const std::string& text) { reports.push_back(text); });
  const auto now = std::chrono::steady_clock::now();
  metrics.Write({}, now);
  // This fails for the same reason as the write before it and must add no second report.
  metrics.Write({}, now + 5s);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "cannot write the metrics to " + (folder / "com1.prom").string() +
                            ": No such file or directory");
  fs::create_directory(folder);
  // The first success after a failure is reported too. Only the number of reports is checked, not
  // the wording.
  metrics.Write({}, now + 10s);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(fs::exists(folder / "com1.prom"));
}

TEST(Metrics, ANamePlantedInASharedFolderIsNeverWrittenThrough)
{
  const TTempDir dir;
  // A folder that others can write to, where another user has planted the names that a writer
  // might use for its temporary file as links to a file that is not theirs.
  const fs::path folder = dir.Path() / "textfile";
  fs::create_directory(folder);
  // Open to everyone, but with the sticky bit, which lets users remove or rename only their own
  // entries, as in /tmp.
  fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
  const fs::path victim = dir.Path() / "shadow";
  std::ofstream(victim) << "secret\n";
  // Narrower than the mode a metrics file is given, so that a change of mode made through a link
  // would show as well as a change of content.
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
  for (const char* planted : {"com1.prom.tmp", "com1.prom~", ".com1.prom.tmp"})
    fs::create_symlink(victim, folder / planted);

  std::vector<std::string> reports;
  Service::TMetrics metrics(folder / "com1.prom", "/dev/ttyS0",
                            [&reports](const std::string& text) { reports.push_back(text); });
  metrics.Write({}, std::chrono::steady_clock::now());

  // The planted names must not keep the file from being written either: a refusal would have been
  // reported here.
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(Read(victim), "secret\n");
  EXPECT_EQ(fs::status(victim).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // symlink_status does not follow links, so a link under the final name would fail this even if
  // it led to a regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "com1.prom")));
  EXPECT_TRUE(Contains(Read(folder / "com1.prom"), "slotwatch_link_up{device=\"/dev/ttyS0\"} 0"));
  // Nothing of the writer's own is left beside the file.
  std::size_t entries = 0;
  for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator(folder))
    ++entries;
  // The three planted links and com1.prom itself.
  EXPECT_EQ(entries, 4u);
}

} // namespace
