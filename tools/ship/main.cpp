// slotwatch-ship: sends the sessions, calls, anomalies, link events and alarms of recordings to
// a PostgreSQL database, tagged with the site and line they came from; shipping again adds only
// what is new.
#include "cli/CommandLine.h"
#include "fleet/Fleet.h"

#include <algorithm>
#include <iostream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using CommandLine::Refuse;

constexpr const char* kProgram = "slotwatch-ship";
constexpr int kExitFailure = 1;

constexpr const char* kWhere = "Where to";
constexpr const char* kDecoding =
    "R2 line signalling (sessions that kept no decoding of their own)";

struct TOptions {
  std::string Database;
  std::vector<fs::path> Paths;
  Fleet::TShipOptions Ship;
  bool Quiet = false;
};

std::string HostName()
{
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
    return "localhost";
  return name;
}

// The files of a folder that may be recordings, in name order (a rotating recorder's names sort
// by their start), and those of its folders when depth allows: the service keeps a folder per
// port. SQLite's files beside a recording are not recordings.
std::vector<fs::path> FolderFiles(const fs::path& folder, int depth = 1)
{
  std::vector<fs::path> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  std::vector<fs::path> files;
  for (const fs::path& path : entries) {
    const std::string name = path.filename().string();
    if (name.front() == '.')
      continue;
    if (fs::is_directory(path)) {
      if (depth > 0) {
        const std::vector<fs::path> inner = FolderFiles(path, depth - 1);
        files.insert(files.end(), inner.begin(), inner.end());
      }
    } else if (fs::is_regular_file(path) && !name.ends_with("-wal") && !name.ends_with("-shm") &&
               !name.ends_with("-journal")) {
      files.push_back(path);
    }
  }
  return files;
}

std::variant<TOptions, int> ParseOptions(int argc, const char* const* argv)
{
  CommandLine::TCommandLine app(
      kProgram,
      "Sends the sessions, calls, anomalies, link events and alarms of recordings made by\n"
      "slotwatch-trace to a PostgreSQL database, each tagged with its site and line. Shipping\n"
      "again adds only what is new; a recording still being written is shipped as far as it\n"
      "goes. The database's password comes from ~/.pgpass or PGPASSWORD, as for psql.");
  TOptions options;
  options.Ship.Site = HostName();
  std::optional<std::string> line;
  app.Value("--db", "CONNINFO", kWhere,
            "the database: a libpq connection string or URI, such as\n"
            "'host=db.example.net dbname=fleet user=slotwatch'; what it\n"
            "leaves out comes from PGHOST, PGDATABASE, PGUSER ...",
            [&options](const std::string& text) { options.Database = text; });
  app.NonEmpty("--site", "NAME", kWhere,
               "the site the recordings come from (default: this host's name)",
               [&options](const std::string& text) { options.Ship.Site = text; });
  app.NonEmpty("--line", "NAME", kWhere,
               "the line they recorded (default: the name of the folder\nthat holds each "
               "recording, such as com1)",
               [&line](const std::string& text) { line = text; });
  app.Value("--batch", "ROWS", kWhere, "rows per transaction (default 5000)",
            [&options](const std::string& text) {
              options.Ship.BatchRows =
                  CommandLine::WholeNumber("--batch", text, 1, 1'000'000, "rows");
            });
  app.Flag("--quiet", options.Quiet, kWhere, "no line per recording, only errors");
  // As the trace decodes a replay, so that the calls shipped are the ones it shows.
  CommandLine::TDecodeChoice decoding;
  app.DecodeOptions(kDecoding, decoding, Analysis::kDefaultPersistUs / 1000);
  std::vector<std::string> paths;
  app.Arguments("RECORDING",
                "recordings, or folders of them (as a rotating recorder\nleaves them), or a "
                "folder of such folders, one per port",
                paths)
      .Required();

  if (const std::optional<int> exit = app.Parse(argc, argv))
    return *exit;
  options.Ship.DecodeGiven = decoding.PersistMs || decoding.Variant;
  options.Ship.OnNote = [](const std::string& text) {
    std::cerr << kProgram << ": " << text << std::endl;
  };
  if (decoding.PersistMs)
    options.Ship.Decode.PersistUs = *decoding.PersistMs * 1000LL;
  if (decoding.Variant) {
    try {
      options.Ship.Decode.Variant = Analysis::VariantByName(*decoding.Variant);
    } catch (const Analysis::EVariantError& error) {
      CommandLine::ReportError(kProgram, error.what());
      return CommandLine::kExitUsage;
    }
  }
  if (line)
    options.Ship.Line = *line;
  for (const std::string& path : paths)
    options.Paths.emplace_back(path);
  return options;
}

// The line of a recording when --line is not given: the folder it lies in.
std::string LineOf(const fs::path& file)
{
  std::error_code error;
  const fs::path folder = fs::absolute(file, error).parent_path().filename();
  return error || folder.empty() ? "unknown" : folder.string();
}

std::string Report(const fs::path& file, const Fleet::TShipCounts& counts)
{
  std::string text = file.string() + ": " + std::to_string(counts.Sessions) + " session" +
                     (counts.Sessions == 1 ? "" : "s");
  if (counts.Shipped == counts.Sessions)
    return text + ", all shipped before";
  text += ", " + std::to_string(counts.Calls) + " calls, " + std::to_string(counts.Anomalies) +
          " anomalies, " + std::to_string(counts.LinkEvents) + " link events, " +
          std::to_string(counts.Alarms) + " alarms";
  if (counts.Discards)
    text += ", " + std::to_string(counts.Discards) + " counts of discarded replies";
  text += " added";
  if (counts.AlreadyThere)
    text += "; " + std::to_string(counts.AlreadyThere) + " row" +
            (counts.AlreadyThere == 1 ? " was" : "s were") + " there already";
  if (counts.Shipped)
    text += "; " + std::to_string(counts.Shipped) + " shipped before";
  if (counts.Unfinished)
    text += "; still being recorded: shipped as far as it goes";
  return text;
}

} // namespace

int main(int argc, char** argv)
{
  const std::variant<TOptions, int> parsed = ParseOptions(argc, argv);
  if (const int* exit = std::get_if<int>(&parsed))
    return *exit;
  TOptions options = std::get<TOptions>(parsed);

  // Named files must be recordings; in a folder, other files are passed over with a word.
  std::vector<std::pair<fs::path, bool>> files; // the file, and whether it was named
  for (const fs::path& path : options.Paths) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
      try {
        for (const fs::path& file : FolderFiles(path))
          files.emplace_back(file, false);
      } catch (const fs::filesystem_error& failure) {
        CommandLine::ReportError(kProgram,
                                 "cannot list " + path.string() + ": " + failure.code().message());
        return CommandLine::kExitUsage;
      }
    } else {
      files.emplace_back(path, true);
    }
  }

  std::unique_ptr<Fleet::TDatabase> database;
  try {
    database = std::make_unique<Fleet::TDatabase>(options.Database);
  } catch (const Fleet::EShipError& error) {
    CommandLine::ReportError(kProgram, error.what());
    return kExitFailure;
  }

  int status = 0;
  for (const auto& [file, named] : files) {
    Fleet::TShipOptions ship = options.Ship;
    if (ship.Line.empty())
      ship.Line = LineOf(file);
    try {
      const Fleet::TShipCounts counts = Fleet::ShipRecording(*database, file, ship);
      if (!options.Quiet)
        std::cout << Report(file, counts) << std::endl;
    } catch (const Fleet::EShipError& error) {
      // The server gone: the rest would fail alike, and shipping again goes on from here.
      if (error.Fault == Fleet::TFault::Server) {
        CommandLine::ReportError(kProgram, error.what());
        return kExitFailure;
      }
      // A rotating recorder may delete its oldest file while it is listed here.
      std::error_code gone;
      if (!named && !fs::exists(file, gone))
        continue;
      // A folder may hold other files too (the service's metrics beside the recordings): they
      // are listed with the recordings, and are no error.
      if (!named && error.Fault == Fleet::TFault::NotARecording) {
        if (!options.Quiet)
          std::cout << error.what() << ", passed over" << std::endl;
        continue;
      }
      CommandLine::ReportError(kProgram, error.what());
      if (named)
        status = CommandLine::kExitUsage;
      else if (status == 0)
        status = kExitFailure;
    }
  }
  return status;
}
