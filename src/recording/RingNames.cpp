/*
 * Builds and recognises the names of time-stamped files that lie beside a given path and share its
 * stem and extension. Building and matching must agree on the layout (stem, hyphen, stamp,
 * extension), or the listing misses files.
 */
#include "recording/RingNames.h"

#include "time/Time.h"

#include <algorithm>
#include <string_view>

namespace Recording {

namespace {

// "20261215T000000Z"
constexpr std::size_t kStampLength = 16;

} // namespace

// A bare file name has no parent path; "." stands in, since iterating over an empty path in Files
// would throw.
TRingNames::TRingNames(const std::filesystem::path& record)
    : FFolder(record.parent_path().empty() ? std::filesystem::path(".") : record.parent_path()),
      FStem(record.stem().string()), FExtension(record.extension().string())
{}

std::filesystem::path TRingNames::FileFor(std::int64_t startUnixUs) const
{
  return FFolder / (FStem + "-" + Time::UtcStamp(startUnixUs) + FExtension);
}

bool TRingNames::Matches(const std::string& name) const
{
  // For "line.rec" this is 4 + 1 + 16 + 4 = 25.
  const std::size_t length = FStem.size() + 1 + kStampLength + FExtension.size();
  // The length is compared first, which keeps the index and the subtraction after it within the
  // name.
  if (name.size() != length || name.compare(0, FStem.size(), FStem) != 0 ||
      name[FStem.size()] != '-' ||
      name.compare(name.size() - FExtension.size(), FExtension.size(), FExtension) != 0)
    return false;
  const std::string_view stamp(name.data() + FStem.size() + 1, kStampLength);
  for (std::size_t i = 0; i < kStampLength; ++i) {
    const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    if (i == 8 ? stamp[i] != 'T' : i == 15 ? stamp[i] != 'Z' : !digit)
      return false;
  }
  return true;
}

std::vector<std::filesystem::path> TRingNames::Files() const
{
  std::vector<std::filesystem::path> files;
  // Throws filesystem_error when the folder cannot be opened; a folder without matches gives an
  // empty list.
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(FFolder)) {
    if (entry.is_regular_file() && Matches(entry.path().filename().string()))
      files.push_back(entry.path());
  }
  // The stamps are of equal length and in UTC, so their order is the order of time.
  std::sort(files.begin(), files.end());
  return files;
}

} // namespace Recording
