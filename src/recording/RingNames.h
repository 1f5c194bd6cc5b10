// The names of a ring of recordings: FOLDER/STEM-YYYYMMDDTHHMMSSZ.EXT, stamped in UTC with the
// time each file starts, so that they sort in the order of time. The recorder writes them and a
// follower of the ring reads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Recording {

// The pattern of a ring's names, taken from the --record path.
class TRingNames {
public:
  explicit TRingNames(const std::filesystem::path& record);

  // The file that starts at startUnixUs: FOLDER/STEM-YYYYMMDDTHHMMSSZ.EXT, in UTC.
  std::filesystem::path FileFor(std::int64_t startUnixUs) const;
  // Whether name (a file name without folder) is one of the ring's.
  bool Matches(const std::string& name) const;
  // The ring's files in the folder, oldest first. Throws std::filesystem::filesystem_error.
  std::vector<std::filesystem::path> Files() const;

  const std::filesystem::path& Folder() const { return FFolder; }

private:
  std::filesystem::path FFolder;
  std::string FStem;
  std::string FExtension;
};

} // namespace Recording
