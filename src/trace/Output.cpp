/*
 * Turns log events into lines of text, CSV or JSON and writes them to a C stream. A row of
 * kFormats ties each format to its name, its header and the function that builds a line;
 * TFormatSink calls that function through its row, so it needs to know little of the formats
 * themselves. Event puts out the header before the first line and, for text, a date line when the
 * day changes. Finish must come last: it writes a header still owed and flushes the stream.
 */
#include "trace/Output.h"

#include "analysis/Calls.h"
#include "time/Time.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace Trace {

namespace {

// The low four bits, highest first: 5 gives "0101". Higher bits are ignored.
std::string Bits(std::uint8_t code)
{
  std::string bits(4, '0');
  for (int bit = 0; bit < 4; ++bit)
    if ((code >> (3 - bit)) & 1)
      bits[bit] = '1';
  return bits;
}

// Two digits with a leading zero: 26 gives "1A" and 5 gives "05". Bits above the low eight are
// dropped.
std::string Hex2(unsigned value)
{
  constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 4 & 0xF], kDigits[value & 0xF]};
}

// Replaces what out held. An event without a timeslot ends early, as it has no direction, channel
// or codes to show.
void TextLine(const TLogEvent& event, std::string& out)
{
  out = TimeOfDay(event.UnixUs);
  out += "  ";
  if (!event.HasTimeslot()) {
    out += event.Kind == TEventKind::Session ? "session   " : "link      ";
    switch (event.Kind) {
    // The other lines give the time of day only; the session's gives its date.
    case TEventKind::Session: out += Time::LocalDate(event.UnixUs) + "  " + event.Detail; break;
    case TEventKind::LinkLost: out += "unit silent"; break;
    case TEventKind::LinkRegained: out += "unit answers again"; break;
    case TEventKind::Discarded: out += "replies discarded: " + event.Detail; break;
    default: out += "port failed: " + event.Detail; break;
    }
    return;
  }
  out += event.Direction == TDirection::Receive ? "receive   " : "transmit  ";
  out += "ts " + Hex2(event.Timeslot) + "  ";
  if (const std::optional<unsigned> channel = ChannelOfTimeslot(event.Timeslot)) {
    // Channels are 1 to 30: right-aligned in two places.
    out += *channel < 10 ? "ch  " : "ch ";
    out += std::to_string(*channel);
    out += "  ";
  } else {
    // As wide as "ch 12  ", so that what follows stays in its column.
    out += "--     ";
  }
  // With an old code this reads "1001 -> 1101"; without one, just the new code.
  std::string codes;
  if (event.Old)
    codes = Bits(*event.Old) + " -> ";
  codes += Bits(event.New);
  switch (event.Kind) {
  case TEventKind::Initial:
  case TEventKind::Code:
    if (event.Kind == TEventKind::Initial)
      out += "initial ";
    out += codes;
    if (!event.Detail.empty())
      out += "  " + event.Detail; // the change of state it caused
    break;
  case TEventKind::AlignmentLost: out += "multiframe alignment lost (" + codes + ")"; break;
  case TEventKind::AlignmentRegained: out += "multiframe alignment regained (" + codes + ")"; break;
  case TEventKind::AlarmOn: out += "distant multiframe alarm on (" + codes + ")"; break;
  case TEventKind::AlarmOff: out += "distant multiframe alarm off (" + codes + ")"; break;
  case TEventKind::State: out += "state " + event.Detail + " (" + codes + ")"; break;
  case TEventKind::Anomaly: out += "anomaly " + event.Detail; break;
  case TEventKind::Metering: out += "metering pulse " + event.Detail; break;
  case TEventKind::Call: out += "call " + event.Detail; break;
  default: break;
  }
}

// A device name or a port's message read from a recording may hold anything: control characters
// are escaped, so that no field forges a line of the log or sends escapes to the terminal.
void EscapedTextLine(const TLogEvent& event, std::string& out)
{
  TextLine(event, out);
  // Only the detail comes from outside the program; the rest of a line never needs escaping.
  if (std::none_of(event.Detail.begin(), event.Detail.end(),
                   [](char c) { return IsControl(c) || c == '\\'; }))
    return;
  out = EscapeControls(out);
}

// RFC 4180: a field with a comma, a quote or a line break goes in quotes, quotes doubled.
std::string CsvField(std::string_view text)
{
  if (text.find_first_of(",\"\r\n") == std::string_view::npos)
    return std::string(text);
  // For example, a,"b" becomes "a,""b""".
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"')
      quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// The fields must keep the order and number of the header in kFormats. A value that does not apply
// leaves its field empty, but its comma stays.
void CsvLine(const TLogEvent& event, std::string& out)
{
  out = IsoTime(event.UnixUs);
  out += ',';
  out += EventName(event.Kind);
  out += ',';
  if (event.HasTimeslot()) {
    out += DirectionName(event.Direction);
    out += ',' + Hex2(event.Timeslot) + ',';
    if (const std::optional<unsigned> channel = ChannelOfTimeslot(event.Timeslot))
      out += std::to_string(*channel);
    out += ',';
    if (event.Old)
      out += Bits(*event.Old);
    out += ',' + Bits(event.New) + ',';
  } else {
    // Direction, timeslot, channel, old and new, all empty: one comma closes each, and the detail
    // follows as the eighth field.
    out += ",,,,,";
  }
  out += CsvField(event.Detail);
}

std::string JsonString(std::string_view text)
{
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20) {
      // Six characters and the closing null: seven bytes are used.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}

// Each line carries the same eight keys in the same order. What does not apply, and an empty
// detail, is null without quotes.
void JsonLine(const TLogEvent& event, std::string& out)
{
  const bool slot = event.HasTimeslot();
  const std::optional<unsigned> channel = ChannelOfTimeslot(event.Timeslot);
  out = "{\"time\":" + JsonString(IsoTime(event.UnixUs));
  out += ",\"event\":" + JsonString(EventName(event.Kind));
  out += ",\"direction\":";
  out += slot ? JsonString(DirectionName(event.Direction)) : "null";
  out += ",\"timeslot\":";
  out += slot ? JsonString(Hex2(event.Timeslot)) : "null";
  out += ",\"channel\":";
  out += slot && channel ? std::to_string(*channel) : "null";
  out += ",\"old\":";
  out += slot && event.Old ? JsonString(Bits(*event.Old)) : "null";
  out += ",\"new\":";
  out += slot ? JsonString(Bits(event.New)) : "null";
  out += ",\"detail\":";
  out += event.Detail.empty() ? "null" : JsonString(event.Detail);
  out += '}';
}

// FormatRow and FormatNamed both search this table. The text row must stay first, as it is what
// FormatRow falls back on.
constexpr std::array<TFormatRow, 3> kFormats = {{
    {TFormat::Text, "text", "", EscapedTextLine},
    {TFormat::Csv, "csv", "time,event,direction,timeslot,channel,old,new,detail", CsvLine},
    {TFormat::Jsonl, "jsonl", "", JsonLine},
}};

} // namespace

bool IsControl(char c)
{
  // Where char is signed, bytes from 0x80 up would be negative and pass for control characters;
  // unsigned, the bytes of UTF-8 letters are let through.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

std::string EscapeControls(std::string_view text)
{
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (IsControl(c)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
      escaped += escape;
    } else if (c == '\\') {
      escaped += "\\\\";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

const TFormatRow& FormatRow(TFormat format)
{
  for (const TFormatRow& row : kFormats)
    if (row.Format == format)
      return row;
  return kFormats[0];
}

std::optional<TFormat> FormatNamed(std::string_view name)
{
  for (const TFormatRow& row : kFormats)
    if (row.Name == name)
      return row.Format;
  return std::nullopt;
}

std::string_view DirectionName(TDirection direction)
{
  return direction == TDirection::Receive ? "receive" : "transmit";
}

std::string_view EventName(TEventKind kind)
{
  // These names are written into the CSV and JSON lines, so changing one changes the output for
  // whoever reads it. A value outside the list falls through to "unknown".
  switch (kind) {
  case TEventKind::Session: return "session";
  case TEventKind::Initial: return "initial";
  case TEventKind::Code: return "code";
  case TEventKind::AlignmentLost: return "alignment-lost";
  case TEventKind::AlignmentRegained: return "alignment-regained";
  case TEventKind::AlarmOn: return "alarm-on";
  case TEventKind::AlarmOff: return "alarm-off";
  case TEventKind::LinkLost: return "link-lost";
  case TEventKind::LinkRegained: return "link-regained";
  case TEventKind::PortFailed: return "port-failed";
  case TEventKind::Discarded: return "discarded";
  case TEventKind::UnitFault: return "unit-fault";
  case TEventKind::State: return "state";
  case TEventKind::Anomaly: return "anomaly";
  case TEventKind::Metering: return "metering";
  case TEventKind::Call: return "call";
  }
  return "unknown";
}

std::string TimeOfDay(std::int64_t unixUs)
{
  return Time::LocalClock(unixUs);
}

std::string IsoTime(std::int64_t unixUs)
{
  return Time::LocalIso(unixUs);
}

// The stream may buffer, so a full disk may show only in a later Put or in the flush of Finish.
void TFormatSink::Put(std::string_view text)
{
  if (std::fwrite(text.data(), 1, text.size(), FOut) != text.size() ||
      std::fputc('\n', FOut) == EOF)
    throw EOutputError(errno, std::string("cannot write the log: ") + std::strerror(errno));
}

void TFormatSink::Event(const TLogEvent& event)
{
  if (!FHeaderDone) {
    FHeaderDone = true;
    if (!FRow.Header.empty())
      Put(FRow.Header);
  }
  // A text line gives the time of day only: the day is told by the session's line and again
  // whenever it changes, so that a line after midnight says which day it is in.
  if (FRow.Format == TFormat::Text && (event.UnixUs < FDayFromUs || event.UnixUs >= FDayToUs)) {
    // The session's own line gives the date, so a date line before it would say it twice.
    if (event.Kind != TEventKind::Session)
      Put(TimeOfDay(event.UnixUs) + "  date      " + Time::LocalDate(event.UnixUs));
    // The day runs from its midnight up to, but not including, the next. The next midnight is
    // asked for, not reckoned as 24 hours on, since a local day can be shorter or longer when the
    // clocks change. An event before FDayFromUs also starts a new day, as when time steps back.
    FDayFromUs = Time::LocalMidnightUs(event.UnixUs);
    FDayToUs = Time::NextLocalMidnightUs(event.UnixUs);
  }
  // Line overwrites FLine, whose storage is kept from one event to the next.
  FRow.Line(event, FLine);
  Put(FLine);
}

void TFormatSink::Finish()
{
  // A CSV file always has its header, even when nothing happened.
  if (!FHeaderDone && !FRow.Header.empty()) {
    FHeaderDone = true;
    Put(FRow.Header);
  }
  // Text still in the stream's buffer is written here, so a failure held back until now is thrown
  // instead of lost.
  if (std::fflush(FOut) != 0)
    throw EOutputError(errno, std::string("cannot write the log: ") + std::strerror(errno));
}

} // namespace Trace
