#include "trace/Follow.h"

#include "recording/RingNames.h"
#include "trace/Engine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/inotify.h>

namespace Trace {

namespace {

namespace fs = std::filesystem;

// "-20261215T000000Z": what a ring puts between the stem and the extension.
constexpr std::size_t kStampLength = 17;

std::string Quoted(const fs::path& path)
{
  return "'" + path.string() + "'";
}

// The newest file of the one ring in folder.
fs::path NewestInFolder(const fs::path& folder)
{
  std::optional<fs::path> ring;
  fs::path newest;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (!entry.is_regular_file())
      continue;
    const std::optional<fs::path> of = RingOf(entry.path());
    if (!of)
      continue;
    if (ring && *ring != *of)
      throw EFollowError(Quoted(folder) + " holds more than one ring (" +
                         ring->filename().string() + " and " + of->filename().string() +
                         "): name the newest file of one");
    ring = of;
    if (newest.empty() || entry.path().filename() > newest.filename())
      newest = entry.path();
  }
  if (error)
    throw EFollowError("cannot list " + Quoted(folder) + ": " + error.message());
  if (newest.empty())
    throw EFollowError(Quoted(folder) + " holds no ring of recordings (such as " +
                       "line-20261215T000000Z.rec)");
  return newest;
}

// A file just made, that its writer has not begun yet.
bool NotBegun(const fs::path& file)
{
  std::error_code error;
  return fs::file_size(file, error) == 0 && !error;
}

} // namespace

std::optional<fs::path> RingOf(const fs::path& file)
{
  // SQLite's files beside a recording: its log, its index, its journal.
  const std::string name = file.filename().string();
  for (const std::string_view beside : {"-wal", "-shm", "-journal"})
    if (name.ends_with(beside))
      return std::nullopt;
  const std::string stem = file.stem().string();
  if (stem.size() <= kStampLength)
    return std::nullopt;
  const fs::path record =
      file.parent_path() / (stem.substr(0, stem.size() - kStampLength) + file.extension().string());
  if (!Recording::TRingNames(record).Matches(file.filename().string()))
    return std::nullopt;
  return record;
}

TFollower::TFollower(const fs::path& path, TReport report) : FReport(std::move(report))
{
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error)
    throw EFollowError("cannot follow " + Quoted(path) + ": " + error.message());
  FFile = fs::is_directory(status) ? NewestInFolder(path) : path;
  FRing = RingOf(FFile);
  // The file is checked now, so that a wrong one is refused before anything is written.
  if (!NotBegun(FFile))
    Recording::TReader check(FFile);

  FWatch = TDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  const fs::path folder = FFile.parent_path().empty() ? fs::path(".") : FFile.parent_path();
  // The folder, not the file: the writer adds to the file's log beside it, and a ring's next
  // file appears there.
  if (!FWatch.Valid() ||
      ::inotify_add_watch(FWatch.Get(), folder.c_str(),
                          IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE) < 0)
    throw EFollowError("cannot watch " + Quoted(folder) + ": " + std::strerror(errno));
}

void TFollower::Drain()
{
  alignas(inotify_event) std::array<char, 4096> buffer;
  while (::read(FWatch.Get(), buffer.data(), buffer.size()) > 0) {
  }
}

std::optional<fs::path> TFollower::NextInRing() const
{
  if (!FRing)
    return std::nullopt;
  std::vector<fs::path> files;
  try {
    files = Recording::TRingNames(*FRing).Files();
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
  const auto next = std::find_if(files.begin(), files.end(), [this](const fs::path& file) {
    return file.filename() > FFile.filename();
  });
  if (next == files.end())
    return std::nullopt;
  return *next;
}

bool TFollower::ReadFile(TEngine& engine, const std::function<bool()>& keepGoing)
{
  // The first reading may be long: from a copy, so that the writer never waits on it. Later
  // ones read only what was added, in place.
  const bool first = FMark.Session == 0;
  if (first && NotBegun(FFile))
    return false;
  Recording::TReader reader(FFile,
                            first ? Recording::TLiveRead::Copy : Recording::TLiveRead::InPlace);
  if (!reader.ReadAfter(FMark)) {
    FReport(FFile.string() + " is another recording now; reading it from its start");
    FMark = {};
    reader.ReadAfter(FMark);
  }
  engine.Replay(reader, keepGoing);
  if (!keepGoing())
    return false;
  FMark = reader.Mark();
  if (reader.Live()) {
    FWriterSeen = true;
    FEndTold = false;
  }
  return !reader.Live();
}

void TFollower::ReadOn(TEngine& engine, const std::function<bool()>& keepGoing)
{
  for (;;) {
    // A follower that lagged behind may find its file deleted by the ring: on with the next.
    std::error_code error;
    const bool gone = FRing && !fs::exists(FFile, error) && !error;
    if (!gone && !ReadFile(engine, keepGoing))
      return;
    // No writer holds the file: the ring may have moved on.
    if (const std::optional<fs::path> next = NextInRing()) {
      FReport(FFile.filename().string() + (gone ? " was deleted" : " ended") + "; following " +
              next->filename().string());
      FFile = *next;
      FMark = {};
      FWriterSeen = false;
      FEndTold = false;
      continue;
    }
    if (gone)
      throw Recording::ERecordingError(Recording::TFault::Io, Quoted(FFile) + " was deleted");
    if (!FEndTold) {
      FReport((FWriterSeen ? "the writer has closed " : "no program writes ") + FFile.string() +
              (FRing ? " now; waiting for the ring's next file" : " now; waiting for more"));
      FEndTold = true;
    }
    return;
  }
}

} // namespace Trace
