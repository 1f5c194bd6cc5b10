#include "service/Rotation.h"

#include "time/Time.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace Service {

namespace {

constexpr std::int64_t kUsPerSecond = 1'000'000;
// A new file that could not be opened is tried again this much later.
constexpr std::int64_t kRetryUs = 60 * kUsPerSecond;

} // namespace

std::optional<std::chrono::seconds> ParseDuration(std::string_view text)
{
  if (text.empty())
    return std::nullopt;
  std::int64_t unit = 1;
  switch (text.back()) {
  case 's': unit = 1; break;
  case 'm': unit = 60; break;
  case 'h': unit = 3600; break;
  case 'd': unit = 86400; break;
  default: unit = 0; break;
  }
  if (unit != 0)
    text.remove_suffix(1);
  else
    unit = 1;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A year is as long as any unattended run needs; more is a typing error.
  if (error != std::errc() || end != text.data() + text.size() || value <= 0 ||
      value > 366 * 86400 / unit)
    return std::nullopt;
  return std::chrono::seconds(value * unit);
}

std::optional<TRotationPeriod> ParseRotationPeriod(std::string_view text)
{
  if (text == "daily")
    return TRotationPeriod{TRotationPeriod::TKind::Daily, {}};
  if (text == "hourly")
    return TRotationPeriod{TRotationPeriod::TKind::Hourly, {}};
  if (const std::optional<std::chrono::seconds> length = ParseDuration(text))
    return TRotationPeriod{TRotationPeriod::TKind::Fixed, *length};
  return std::nullopt;
}

std::int64_t PeriodEndUnixUs(const TRotationPeriod& period, std::int64_t startUnixUs)
{
  if (period.Kind == TRotationPeriod::TKind::Fixed)
    return startUnixUs + period.Length.count() * kUsPerSecond;
  if (period.Kind == TRotationPeriod::TKind::Hourly) {
    // The full hours of the local clock; a change of summer time moves it by whole hours, so
    // the hours it repeats or skips are hours all the same.
    const std::int64_t start = startUnixUs / kUsPerSecond;
    const std::int64_t offset = Time::LocalOffsetSeconds(startUnixUs);
    const std::int64_t hour = ((start + offset) / 3600 + 1) * 3600 - offset;
    return hour * kUsPerSecond;
  }
  return Time::NextLocalMidnightUs(startUnixUs);
}

std::vector<std::filesystem::path> RingOrder(const TRingNames& names,
                                             const std::vector<std::filesystem::path>& written)
{
  std::vector<std::filesystem::path> files = names.Files();
  std::erase_if(files, [&written](const std::filesystem::path& file) {
    return std::find(written.begin(), written.end(), file) != written.end();
  });
  for (const std::filesystem::path& file : written) {
    std::error_code error;
    if (std::filesystem::is_regular_file(file, error))
      files.push_back(file);
  }
  return files;
}

namespace {

// Deletes a file of the ring with what a crashed writer may have left beside it.
std::vector<std::string> DeleteRingFile(const std::filesystem::path& file)
{
  std::vector<std::string> failures;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::path path = file;
    path += suffix;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      failures.push_back("cannot delete " + path.string() + ": " + std::strerror(errno));
  }
  return failures;
}

std::string ListFailure(const TRingNames& names, const std::filesystem::filesystem_error& error)
{
  return "cannot list the recordings in " + names.Folder().string() + ": " + error.code().message();
}

} // namespace

std::vector<std::string> PruneRing(const TRingNames& names, unsigned keep,
                                   const std::vector<std::filesystem::path>& written)
{
  std::vector<std::string> failures;
  std::vector<std::filesystem::path> files;
  try {
    files = RingOrder(names, written);
  } catch (const std::filesystem::filesystem_error& error) {
    failures.push_back(ListFailure(names, error));
    return failures;
  }
  if (!written.empty())
    std::erase(files, written.back());
  // The current file counts as one of those kept.
  const std::size_t others = keep > 0 ? keep - 1 : 0;
  for (std::size_t i = 0; i + others < files.size(); ++i)
    for (std::string& failure : DeleteRingFile(files[i]))
      failures.push_back(std::move(failure));
  return failures;
}

TRecordingRing::TRecordingRing(const TRotationOptions& options,
                               const Recording::TSessionHeader& header, TReport report)
    : FOptions(options), FNames(options.Record), FHeader(header), FReport(std::move(report))
{
  FWriter = Open(0);
  FWritten.push_back(FWriter->Path());
  SayFutureStamps();
  if (FOptions.Keep > 0)
    for (const std::string& failure : PruneRing(FNames, FOptions.Keep, FWritten))
      FReport(failure);
}

TRecordingRing::~TRecordingRing() = default;

std::unique_ptr<Recording::TWriter> TRecordingRing::Open(std::int64_t sessionUs)
{
  Recording::TSessionHeader header = FHeader;
  header.StartUnixUs = FHeader.StartUnixUs + sessionUs;
  auto writer = std::make_unique<Recording::TWriter>(FNames.FileFor(header.StartUnixUs),
                                                     Recording::TOpenMode::Create, header);
  ++FFilesStarted;
  if (FOptions.Period)
    FEndUnixUs = PeriodEndUnixUs(*FOptions.Period, header.StartUnixUs);
  return writer;
}

std::unique_ptr<Recording::TWriter> TRecordingRing::StartNext(std::int64_t nowUs, const TUse& use)
{
  std::unique_ptr<Recording::TWriter> next;
  try {
    next = Open(nowUs);
    use(next.get(), nowUs);
    next->Commit();
  } catch (const Recording::ERecordingError&) {
    if (next) {
      try {
        use(FWriter.get(), FWriterStartUs);
      } catch (const Recording::ERecordingError&) {
        // The current file failed as well: that shows at its next commit.
      }
      // Made here, it holds no more than its header: nothing to keep.
      const std::filesystem::path path = next->Path();
      next.reset();
      DeleteRingFile(path);
    }
    throw;
  }
  return next;
}

std::optional<std::filesystem::path> TRecordingRing::GiveUpOldest()
{
  std::vector<std::filesystem::path> files;
  try {
    files = RingOrder(FNames, FWritten);
  } catch (const std::filesystem::filesystem_error& error) {
    FReport(ListFailure(FNames, error));
    return std::nullopt;
  }
  std::erase(files, FWriter->Path());
  if (files.empty())
    return std::nullopt;
  const std::vector<std::string> failures = DeleteRingFile(files.front());
  for (const std::string& failure : failures)
    FReport(failure);
  std::error_code error;
  if (std::filesystem::exists(files.front(), error) || error)
    return std::nullopt;
  std::erase(FWritten, files.front());
  ++FFilesGivenUp;
  return files.front();
}

void TRecordingRing::SayGivenUp(const std::vector<std::filesystem::path>& files)
{
  if (files.empty())
    return;
  std::string list;
  for (const std::filesystem::path& file : files)
    list += (list.empty() ? "" : ", ") + file.filename().string();
  const std::string text = "the disk is full: gave up the ring's oldest " +
                           std::string(files.size() == 1 ? "file " : "files ") + list +
                           " to record on";
  FReport(text);
  if (FOnDiskFull)
    FOnDiskFull(text);
}

void TRecordingRing::SayFutureStamps()
{
  std::vector<std::filesystem::path> files;
  try {
    files = FNames.Files();
  } catch (const std::filesystem::filesystem_error&) {
    return; // the pruning says it
  }
  // The names are of one pattern with stamps of equal length: their order is the stamps'.
  const std::string current = FWriter->Path().filename().string();
  for (const std::filesystem::path& file : files)
    if (file.filename().string() > current &&
        std::find(FWritten.begin(), FWritten.end(), file) == FWritten.end() &&
        FFutureSaid.insert(file).second)
      FReport(file.string() +
              " is stamped later than now (the clock was set back, or the file comes from a "
              "machine whose clock ran ahead): the ring counts it older than the files it writes");
}

void TRecordingRing::Tick(std::int64_t nowUs, const TUse& use)
{
  const bool periodEnded = FOptions.Period && FHeader.StartUnixUs + nowUs >= FEndUnixUs;
  const bool full = FOptions.MaxBytes > 0 && FWriter->SizeOnDisk() >= FOptions.MaxBytes;
  if (!(periodEnded || full) || nowUs < FRetryAtUs)
    return;
  std::unique_ptr<Recording::TWriter> next;
  std::vector<std::filesystem::path> givenUp;
  while (!next) {
    try {
      next = StartNext(nowUs, use);
    } catch (const Recording::ERecordingError& error) {
      if (error.DiskFull)
        if (const std::optional<std::filesystem::path> oldest = GiveUpOldest()) {
          givenUp.push_back(*oldest);
          continue;
        }
      SayGivenUp(givenUp);
      // A file of the same second exists when the size is reached twice in it: the next second.
      FRetryAtUs = nowUs + (error.Fault == Recording::TFault::Exists ? kUsPerSecond : kRetryUs);
      if (error.Fault != Recording::TFault::Exists)
        FReport(std::string(error.what()) + "; the recording goes on in " +
                FWriter->Path().string());
      return;
    }
  }
  SayGivenUp(givenUp);
  // The new file is safe: the old one ends complete, then the ring loses its oldest.
  std::unique_ptr<Recording::TWriter> old = std::exchange(FWriter, std::move(next));
  FWriterStartUs = nowUs;
  FWritten.push_back(FWriter->Path());
  FReport("the recording goes on in " + FWriter->Path().string());
  try {
    if (const std::optional<std::string> note = old->Close())
      FReport(*note);
  } catch (const Recording::ERecordingError& error) {
    // Its last second is lost; the recording itself goes on in the new file.
    FReport(error.what());
  }
  old.reset();
  SayFutureStamps();
  if (FOptions.Keep > 0)
    for (const std::string& failure : PruneRing(FNames, FOptions.Keep, FWritten))
      FReport(failure);
  // A long run's list holds only what is still there.
  std::erase_if(FWritten, [](const std::filesystem::path& file) {
    std::error_code error;
    return !std::filesystem::exists(file, error) && !error;
  });
}

bool TRecordingRing::DiskFull(std::int64_t nowUs, const TUse& use)
{
  std::unique_ptr<Recording::TWriter> next;
  std::vector<std::filesystem::path> givenUp;
  while (!next) {
    const std::optional<std::filesystem::path> oldest = GiveUpOldest();
    if (!oldest) {
      SayGivenUp(givenUp);
      return false;
    }
    givenUp.push_back(*oldest);
    try {
      next = StartNext(nowUs, use);
    } catch (const Recording::ERecordingError& error) {
      if (!error.DiskFull) {
        SayGivenUp(givenUp);
        FReport(error.what());
        return false;
      }
    }
  }
  SayGivenUp(givenUp);
  // The failed file ends at its last commit; closing it folds its log back, now that there is
  // room.
  std::unique_ptr<Recording::TWriter> old = std::exchange(FWriter, std::move(next));
  FWriterStartUs = nowUs;
  FWritten.push_back(FWriter->Path());
  FReport("the recording goes on in " + FWriter->Path().string());
  old.reset();
  if (FOptions.Keep > 0)
    for (const std::string& failure : PruneRing(FNames, FOptions.Keep, FWritten))
      FReport(failure);
  return true;
}

} // namespace Service
