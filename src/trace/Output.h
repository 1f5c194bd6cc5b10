// The change log as text, CSV or JSON Lines: three rows of one table, each a header and a way
// to write one event as one line.
#pragma once

#include "trace/Sinks.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Trace {

enum class TFormat { Text, Csv, Jsonl };

struct TFormatRow {
  TFormat Format;
  std::string_view Name;
  std::string_view Header; // written once before the first event; may be empty
  void (*Line)(const TLogEvent& event, std::string& out);
};

const TFormatRow& FormatRow(TFormat format);
std::optional<TFormat> FormatNamed(std::string_view name);

// "receive", "transmit"; "initial", "code", "alignment-lost"...: the words of CSV and JSON.
std::string_view DirectionName(TDirection direction);
std::string_view EventName(TEventKind kind);

// Text with its control characters as \u001b and its backslashes doubled: one line that a
// terminal shows as it is.
bool IsControl(char c);
std::string EscapeControls(std::string_view text);

// The log's times: the local time of day "HH:MM:SS.mmm" on text lines, ISO 8601 with the
// offset from UTC in CSV and JSON.
std::string TimeOfDay(std::int64_t unixUs);
std::string IsoTime(std::int64_t unixUs);

// Writing the log failed; errno of the failure.
class EOutputError : public std::runtime_error {
public:
  EOutputError(int error, const std::string& message) : std::runtime_error(message), Errno(error) {}
  const int Errno;
};

// Writes each event as one line to a stream (standard output, line-buffered by the caller).
class TFormatSink : public TLogSink {
public:
  TFormatSink(TFormat format, std::FILE* out) : FRow(FormatRow(format)), FOut(out) {}

  // Throws EOutputError when the stream refuses the line.
  void Event(const TLogEvent& event) override;
  void Finish() override;

private:
  void Put(std::string_view text);

  const TFormatRow& FRow;
  std::FILE* FOut;
  bool FHeaderDone = false;
  std::string FLine;
  // The local day of the last text line, in microseconds since 1970: [from, to).
  std::int64_t FDayFromUs = 0;
  std::int64_t FDayToUs = 0;
};

} // namespace Trace
