// Alerts: a program that the user names runs on the events that need a person, with the event
// in its arguments and environment. It is started directly (posix_spawn, never a shell), runs
// beside the recording without holding it up, is killed when it overruns its time, and its
// outcome goes to the log with the first lines of its output. Each kind of event alerts at most
// once per interval; the last event held back in an interval is sent when it ends, so the last word
// is always the line's state.
//
// The program runs in a process group of its own: what it starts in the background is ended
// with it at its time limit and at the end of the trace, unless it leaves the group (then it is
// the service manager's to end).
//
// The program gets: argv[1] the event's kind, argv[2] one line that says what happened, and
// SLOTWATCH_EVENT, SLOTWATCH_TIME (ISO 8601, local time with its offset), SLOTWATCH_DEVICE,
// SLOTWATCH_DETAIL, and, where they apply, SLOTWATCH_ANOMALY, SLOTWATCH_TIMESLOT (hex),
// SLOTWATCH_CHANNEL, SLOTWATCH_DIRECTION, SLOTWATCH_SUPPRESSED (how many events of its kind were
// held back before it).
#pragma once

#include "trace/Sinks.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Service {

using TClock = std::chrono::steady_clock;

struct TAlert {
  // link-lost, link-regained, port-failed, alignment-lost, alignment-regained, distant-alarm-on,
  // distant-alarm-off, anomaly, disk-full
  std::string Kind;
  std::string Anomaly; // for "anomaly": unexpected-signal, spare-bits, glitch, ...
  std::int64_t UnixUs = 0;
  std::optional<unsigned> Timeslot;
  std::string Direction; // receive, transmit; empty for the link's events
  std::string Detail;
};

// The alert that a log event raises; nothing for the events that need nobody.
std::optional<TAlert> AlertFor(const Trace::TLogEvent& event);
// The alert of a full disk that the recording ring gave files up to, with what it gave up.
TAlert DiskFullAlert(const std::string& detail);

struct TAlertOptions {
  std::string Program; // a path, or a name looked up on PATH
  std::string Device;  // told to the program
  std::chrono::seconds TimeLimit{10};
  std::chrono::seconds Interval{60}; // per kind (per anomaly for anomalies)
  unsigned MaxRunning = 4;           // more at once are not started, and said so
};

// Whether program can be run: the path of the executable it names, or a message saying why not.
std::string FindProgram(const std::string& program, std::string& failure);

class TAlertRunner : public Trace::TLogSink {
public:
  using TReport = std::function<void(const std::string&)>;

  TAlertRunner(const TAlertOptions& options, TReport report);
  // Gives the programs still running a second, then stops them; waits at most four seconds.
  ~TAlertRunner() override;

  TAlertRunner(const TAlertRunner&) = delete;
  TAlertRunner& operator=(const TAlertRunner&) = delete;

  void Event(const Trace::TLogEvent& event) override;
  void Raise(const TAlert& alert, TClock::time_point now);

  // Reaps the programs that ended, stops those over their time and sends what an interval held
  // back. Wants to run again by NextDue().
  void Tick(TClock::time_point now);
  std::optional<TClock::time_point> NextDue() const;

  std::uint64_t Started() const { return FStarted; }
  std::uint64_t Suppressed() const { return FSuppressed; }
  std::uint64_t Failed() const { return FFailed; }
  std::size_t Running() const { return FRunning.size(); }

private:
  struct TRunning {
    pid_t Pid = 0; // and its process group's
    std::string Kind;
    TClock::time_point Started;
    TClock::time_point Deadline;
    bool Terminated = false; // SIGTERM sent to the group; SIGKILL follows
    bool Killed = false;     // SIGKILL sent to the group
    bool Exited = false;     // the program itself has ended and been reaped; its group lingers
    int Output = -1;         // the read end of its standard output and error
    std::string Partial;     // a line not yet ended
    unsigned LinesShown = 0;
    std::uint64_t LinesLeftOut = 0;
  };
  struct TKindState {
    TClock::time_point Next{}; // when this kind may alert again
    std::optional<TAlert> Held;
    unsigned HeldCount = 0;
  };

  void Start(const TAlert& alert, unsigned suppressed, TClock::time_point now);
  void Reap(TClock::time_point now);
  // Reads what the program wrote: the first lines go to the log, the rest are counted.
  void ReadOutput(TRunning& running);
  void OutputLine(TRunning& running, const std::string& line);
  void EndOutput(TRunning& running);

  TAlertOptions FOptions;
  std::string FPath;
  TReport FReport;
  std::map<std::string, TKindState> FKinds;
  std::vector<TRunning> FRunning;
  std::uint64_t FStarted = 0;
  std::uint64_t FSuppressed = 0;
  std::uint64_t FFailed = 0;
};

} // namespace Service
