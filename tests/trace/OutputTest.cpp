// The three formats of the log and its filters. Times are read in UTC.
#include "trace/Output.h"
#include "trace/Filter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// 2026-12-15 09:30:15.250 UTC
constexpr std::int64_t kMorningUs = 1'797'327'015'250'000LL;

// The expected texts hold wall-clock times, so they match only when the zone is fixed. GoogleTest
// runs an environment's SetUp after static initialization and before the first test. The parameter
// cases are built earlier than that, which does no harm: they hold a count of microseconds, and
// the conversion to a clock time happens inside the tests.
class TUtc : public ::testing::Environment {
public:
  // The final 1 makes setenv replace a TZ already set on the machine, and tzset makes the C
  // library read the new value.
  void SetUp() override
  {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};
// The variable exists only so that its initializer registers the environment before main runs the
// tests. GoogleTest owns the object and deletes it, so it must not be deleted here.
const auto* const utc = ::testing::AddGlobalTestEnvironment(new TUtc);

using Trace::TEventKind;

// Gives the tests one fixed moment to start from; those that need another time add an offset to
// UnixUs afterwards. With the defaults, a link event needs its kind alone.
Trace::TLogEvent Event(TEventKind kind, unsigned timeslot = 0,
                       std::optional<std::uint8_t> old = std::nullopt, std::uint8_t code = 0,
                       std::string detail = {})
{
  Trace::TLogEvent event;
  event.Kind = kind;
  event.UnixUs = kMorningUs;
  // Set even for kinds that have no direction. The expected lines for Session and LinkLost leave
  // direction and timeslot empty, so these cases also check that the kind decides which fields are
  // written.
  event.Direction = TDirection::Transmit;
  event.Timeslot = timeslot;
  event.Old = old;
  event.New = code;
  event.Detail = std::move(detail);
  return event;
}

// Formats one event without a sink. The result has no line end, whereas the sink tests below
// expect a newline after each line.
std::string Line(Trace::TFormat format, const Trace::TLogEvent& event)
{
  std::string line;
  Trace::FormatRow(format).Line(event, line);
  return line;
}

struct TLineCase {
  // Becomes part of the test's name through the lambda at the end of the instantiation, so it must
  // be unique in the suite and hold only letters, digits and underscores.
  const char* Name;
  Trace::TLogEvent Event;
  const char* Text;
  const char* Csv;
  const char* Json;
};

class TFormatTest : public ::testing::TestWithParam<TLineCase> {};

TEST_P(TFormatTest, WritesOneLinePerEvent)
{
  const TLineCase& c = GetParam();
  // EXPECT rather than ASSERT: a mismatch in one format still lets the other two be compared and
  // reported.
  EXPECT_EQ(Line(Trace::TFormat::Text, c.Event), c.Text);
  EXPECT_EQ(Line(Trace::TFormat::Csv, c.Event), c.Csv);
  EXPECT_EQ(Line(Trace::TFormat::Jsonl, c.Event), c.Json);
}

INSTANTIATE_TEST_SUITE_P(
    Events, TFormatTest,
    ::testing::Values(
        TLineCase{"Change", Event(TEventKind::Code, 0x1A, 0x9, 0x1),
                  "09:30:15.250  transmit  ts 1A  ch 25  1001 -> 0001",
                  "2026-12-15T09:30:15.250+00:00,code,transmit,1A,25,1001,0001,",
                  "{\"time\":\"2026-12-15T09:30:15.250+00:00\",\"event\":\"code\","
                  "\"direction\":\"transmit\",\"timeslot\":\"1A\",\"channel\":25,\"old\":\"1001\","
                  "\"new\":\"0001\",\"detail\":null}"},
        TLineCase{"Initial", Event(TEventKind::Initial, 0x10, std::nullopt, 0xB),
                  "09:30:15.250  transmit  ts 10  --     initial 1011",
                  "2026-12-15T09:30:15.250+00:00,initial,transmit,10,,,1011,",
                  "{\"time\":\"2026-12-15T09:30:15.250+00:00\",\"event\":\"initial\","
                  "\"direction\":\"transmit\",\"timeslot\":\"10\",\"channel\":null,\"old\":null,"
                  "\"new\":\"1011\",\"detail\":null}"},
        TLineCase{
            "Alarm", Event(TEventKind::AlarmOn, 0x10, 0xB, 0xF),
            "09:30:15.250  transmit  ts 10  --     distant multiframe alarm on (1011 -> 1111)",
            "2026-12-15T09:30:15.250+00:00,alarm-on,transmit,10,,1011,1111,",
            "{\"time\":\"2026-12-15T09:30:15.250+00:00\",\"event\":\"alarm-on\","
            "\"direction\":\"transmit\",\"timeslot\":\"10\",\"channel\":null,\"old\":\"1011\","
            "\"new\":\"1111\",\"detail\":null}"},
        TLineCase{"Session", Event(TEventKind::Session, 0, std::nullopt, 0, "/dev/ttyS0 (COM1)"),
                  "09:30:15.250  session   2026-12-15  /dev/ttyS0 (COM1)",
                  "2026-12-15T09:30:15.250+00:00,session,,,,,,/dev/ttyS0 (COM1)",
                  "{\"time\":\"2026-12-15T09:30:15.250+00:00\",\"event\":\"session\","
                  "\"direction\":null,\"timeslot\":null,\"channel\":null,\"old\":null,"
                  "\"new\":null,\"detail\":\"/dev/ttyS0 (COM1)\"}"},
        TLineCase{"LinkLost", Event(TEventKind::LinkLost), "09:30:15.250  link      unit silent",
                  "2026-12-15T09:30:15.250+00:00,link-lost,,,,,,",
                  "{\"time\":\"2026-12-15T09:30:15.250+00:00\",\"event\":\"link-lost\","
                  "\"direction\":null,\"timeslot\":null,\"channel\":null,\"old\":null,"
                  "\"new\":null,\"detail\":null}"},
        TLineCase{"DetailWithQuotes",
                  Event(TEventKind::PortFailed, 0, std::nullopt, 0, "a \"b\", c\n"),
                  "09:30:15.250  link      port failed: a \"b\", c\\u000a",
                  "2026-12-15T09:30:15.250+00:00,port-failed,,,,,,\"a \"\"b\"\", c\n\"",
                  "{\"time\":\"2026-12-15T09:30:15.250+00:00\",\"event\":\"port-failed\","
                  "\"direction\":null,\"timeslot\":null,\"channel\":null,\"old\":null,"
                  "\"new\":null,\"detail\":\"a \\\"b\\\", c\\u000a\"}"},
        // A recording's device name forging a change and clearing the terminal.
        TLineCase{"ForgedSession",
                  Event(TEventKind::Session, 0, std::nullopt, 0,
                        "x\n08:00:05.000  receive   ts 01  ch  1  1001 -> 0001\x1b[2J\\"),
                  "09:30:15.250  session   2026-12-15  x\\u000a08:00:05.000  receive   ts 01  ch  "
                  "1  1001 -> 0001\\u001b[2J\\\\",
                  "2026-12-15T09:30:15.250+00:00,session,,,,,,\"x\n08:00:05.000  receive   ts 01  "
                  "ch  1  1001 -> 0001\x1b[2J\\\"",
                  "{\"time\":\"2026-12-15T09:30:15.250+00:00\",\"event\":\"session\","
                  "\"direction\":null,\"timeslot\":null,\"channel\":null,\"old\":null,"
                  "\"new\":null,\"detail\":\"x\\u000a08:00:05.000  receive   ts 01  ch  1  1001 -> "
                  "0001\\u001b[2J\\\\\"}"}),
    [](const auto& info) { return std::string(info.param.Name); });

// No event is sent, so the header has to come from the sink's construction, Finish or destruction,
// not from the first event.
TEST(FormatSinkTest, CsvStartsWithItsHeaderEvenWhenNothingHappened)
{
  char* text = nullptr;
  std::size_t size = 0;
  // The stream brings text and size up to date only on a flush or close, so both are read after
  // fclose.
  std::FILE* out = ::open_memstream(&text, &size);
  {
    // The inner scope destroys the sink before the stream is closed, so it cannot write to a
    // closed file.
    Trace::TFormatSink sink(Trace::TFormat::Csv, out);
    sink.Finish();
  }
  std::fclose(out);
  EXPECT_EQ(std::string(text, size), "time,event,direction,timeslot,channel,old,new,detail\n");
  // The memory stream allocates the buffer with malloc and leaves it to the caller, even after
  // fclose.
  std::free(text);
}

// The text log gives the time of day only: past midnight a line says which day it is in.
TEST(FormatSinkTest, TextTellsTheDayWhenItChanges)
{
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&text, &size);
  {
    Trace::TFormatSink sink(Trace::TFormat::Text, out);
    // A session line carries its own date, so no separate date line is expected before it.
    Trace::TLogEvent event = Event(TEventKind::Session, 0, std::nullopt, 0, "/dev/ttyS0");
    event.UnixUs += 14LL * 3600 * 1'000'000; // 23:30:15.250
    sink.Event(event);
    // A new event starts again at 09:30:15.250, so the offset below is counted from the morning,
    // not from the session: 14 h + 30 min.
    event = Event(TEventKind::LinkLost);
    event.UnixUs += 14LL * 3600 * 1'000'000 + 1800LL * 1'000'000; // 00:00:15.250 the next day
    sink.Event(event);
    // Repeated on the same day to show that the date line comes once per change, not before each
    // event.
    sink.Event(event);
    sink.Finish();
  }
  std::fclose(out);
  EXPECT_EQ(std::string(text, size), "23:30:15.250  session   2026-12-15  /dev/ttyS0\n"
                                     "00:00:15.250  date      2026-12-16\n"
                                     "00:00:15.250  link      unit silent\n"
                                     "00:00:15.250  link      unit silent\n");
  std::free(text);
}

TEST(TimeslotListTest, ReadsHexadecimalTimeslotsAndRanges)
{
  // Bit n stands for timeslot n. In the second list 1a is bit 26, and 00-02 sets bits 0 to 2, 1 +
  // 2 + 4 = 7.
  EXPECT_EQ(Trace::ParseTimeslots("05")->to_ulong(), 1ul << 5);
  EXPECT_EQ(Trace::ParseTimeslots("1a,00-02")->to_ulong(), (1ul << 26) | 7ul);
  // Rejected in turn: an empty list, 0x20 = 32 beyond the last timeslot 1F, a trailing comma, a
  // range running backwards, a non-digit, a range without an end and a number of three digits.
  for (const char* bad : {"", "20", "05,", "0F-01", "x", "1-", "123"})
    EXPECT_FALSE(Trace::ParseTimeslots(bad)) << bad;
}

struct TFilterCase {
  const char* Name;
  const char* From;
  const char* To;
  const char* Timeslots;
  Trace::TLogEvent Event;
  bool Passes;
  std::int64_t LaterUs = 0; // the event this long after the morning
};

class TFilterTest : public ::testing::TestWithParam<TFilterCase> {};

TEST_P(TFilterTest, PassesTheEventsInsideTheWindowOnTheChosenTimeslots)
{
  const TFilterCase& c = GetParam();
  Trace::TFilterSettings settings;
  // An empty text leaves the setting at its default instead of being parsed; ParseTimeslots, for
  // one, rejects an empty list.
  if (*c.From)
    settings.From = Time::ParseTimeBound(c.From);
  if (*c.To)
    settings.To = Time::ParseTimeBound(c.To);
  if (*c.Timeslots)
    settings.Timeslots = Trace::ParseTimeslots(c.Timeslots);
  // The line began the evening before.
  const Time::TWindow window = Trace::Anchor(settings, kMorningUs - 12 * 3'600'000'000LL);
  // The parameter is const and shared, so the shift is made on a copy.
  Trace::TLogEvent event = c.Event;
  event.UnixUs += c.LaterUs;
  EXPECT_EQ(Trace::Passes(settings, window, event), c.Passes);
}

// The window is anchored at 21:30:15.250 on the 14th, and the event falls at 09:30:15.250 on the
// 15th. So 22:00 to 10:00 opens on the 14th and still holds the event, while 22:00 to 09:00 has
// closed. From is inclusive and To exclusive. Timeslot 16 in the alarm case is the 10 of the
// hexadecimal list.
INSTANTIATE_TEST_SUITE_P(
    Cases, TFilterTest,
    ::testing::Values(
        TFilterCase{"InsideADay", "09:30", "09:31", "", Event(TEventKind::Code, 5), true},
        TFilterCase{"ToIsTheFirstMomentLeftOut", "09:00", "09:30:15.250", "",
                    Event(TEventKind::Code, 5), false},
        TFilterCase{"FromIsTheFirstMomentShown", "09:30:15.250", "", "", Event(TEventKind::Code, 5),
                    true},
        TFilterCase{"AcrossMidnight", "22:00", "10:00", "", Event(TEventKind::Code, 5), true},
        TFilterCase{"OutsideAcrossMidnight", "22:00", "09:00", "", Event(TEventKind::Code, 5),
                    false},
        TFilterCase{"DateTimeBefore", "2026-12-16T00:00", "", "", Event(TEventKind::Code, 5),
                    false},
        TFilterCase{"DateTimeWindow", "2026-12-15T09:00", "2026-12-15T10:00", "",
                    Event(TEventKind::Code, 5), true},
        TFilterCase{"OtherTimeslot", "", "", "01-04,06", Event(TEventKind::Code, 5), false},
        TFilterCase{"ChosenTimeslot", "", "", "05", Event(TEventKind::Code, 5), true},
        TFilterCase{"AlarmBelongsToTimeslot10", "", "", "10", Event(TEventKind::AlarmOn, 16), true},
        TFilterCase{"LinkEventsConcernEveryTimeslot", "", "", "05", Event(TEventKind::LinkLost),
                    true},
        TFilterCase{"LinkEventsKeepToTheWindow", "10:00", "", "", Event(TEventKind::LinkLost),
                    false},
        // One window: up to 09:31 is the first morning's, not every morning's.
        TFilterCase{"ToEndsTheWindowOnce", "", "09:31", "", Event(TEventKind::Code, 5), false,
                    86'400'000'000LL},
        TFilterCase{"FromOpensItOnce", "09:00", "", "", Event(TEventKind::Code, 5), true,
                    86'400'000'000LL}),
    [](const auto& info) { return std::string(info.param.Name); });

// A window that opens after the session began starts with what was in force then: the codes
// and the channel's state, once; the session's line lies before it.
TEST(FilterTest, AWindowOpensWithTheCodesAndStatesInForce)
{
  // Keeps what the filter lets through as text lines, so that order, number and wording are
  // compared together.
  class TLines : public Trace::TLogSink {
  public:
    void Event(const Trace::TLogEvent& event) override
    {
      std::string line;
      Trace::FormatRow(Trace::TFormat::Text).Line(event, line);
      Lines.push_back(line);
    }
    std::vector<std::string> Lines;
  } lines;
  Trace::TFilterSettings settings;
  settings.From = Time::ParseTimeBound("09:30");
  settings.Timeslots = Trace::ParseTimeslots("05");
  Trace::TFilter filter(settings, lines);
  // Takes the event by value, so the caller's copy keeps its time. Minus 90 gives 08:00:15.250,
  // minus 10 gives 09:20:15.250, both before the window; 1 and 2 fall inside it.
  const auto at = [](Trace::TLogEvent event, int minutes) {
    event.UnixUs += minutes * 60'000'000LL;
    return event;
  };
  filter.Event(at(Event(TEventKind::Session, 0, std::nullopt, 0, "/dev/ttyS0"), -90));
  Trace::TLogEvent initial = Event(TEventKind::Initial, 5, std::nullopt, 0x9);
  // Event() always sets Transmit. Each direction has its own code in force, so both need an
  // initial one.
  initial.Direction = TDirection::Receive;
  filter.Event(at(initial, -90));
  filter.Event(at(Event(TEventKind::Initial, 5, std::nullopt, 0x9, "unknown -> idle"), -90));
  // Timeslot 6 is not chosen, so it must be missing from the opening lines too.
  filter.Event(at(Event(TEventKind::Initial, 6, std::nullopt, 0x9, "unknown -> idle"), -90));
  // Still before the window, so it is not shown as a change. It replaces the received code in
  // force, 1001, with 0001, and the channel's state with seized, the part after the arrow.
  Trace::TLogEvent seizure = Event(TEventKind::Code, 5, 0x9, 0x1, "idle -> seized");
  seizure.Direction = TDirection::Receive;
  filter.Event(at(seizure, -10));
  // The first event inside the window brings out the opening lines, which bear its time,
  // 09:31:15.250, and not 09:30. They show the state before this change: transmit 1001 and seized.
  filter.Event(at(Event(TEventKind::Code, 5, 0x9, 0xD, "seized -> seizure-acknowledged"), 1));
  // Passes although its timeslot is 0, and does not bring the opening lines out again.
  filter.Event(at(Event(TEventKind::LinkLost), 2));
  EXPECT_EQ(
      lines.Lines,
      (std::vector<std::string>{
          "09:31:15.250  receive   ts 05  ch  5  initial 0001  in force",
          "09:31:15.250  transmit  ts 05  ch  5  initial 1001  in force; state seized",
          "09:31:15.250  transmit  ts 05  ch  5  1001 -> 1101  seized -> seizure-acknowledged",
          "09:32:15.250  link      unit silent"}));
}

} // namespace
