// Helpers of the recording tests: headers, whole readings, files as bytes, and SQL run on a file
// from outside the module, to make the foreign and damaged files that users meet.
#pragma once

#include "recording/Recording.h"

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace Recording {
// Readable failures: GoogleTest prints a variant through its alternatives.
void PrintTo(const TSessionEntry& entry, std::ostream* out);
void PrintTo(const TBlockEntry& entry, std::ostream* out);
void PrintTo(const TLinkEntry& entry, std::ostream* out);
void PrintTo(const TPollCountEntry& entry, std::ostream* out);
void PrintTo(const TDiscardEntry& entry, std::ostream* out);
} // namespace Recording

namespace RecordingTest {

Recording::TSessionHeader Header(std::optional<unsigned> port = 1);

std::vector<Recording::TEntry> ReadAll(const std::filesystem::path& path);

std::string Contents(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// The names in a folder.
std::set<std::string> Listing(const std::filesystem::path& folder);

// Runs statements on the file with SQLite itself; throws std::runtime_error.
void ExecSql(const std::filesystem::path& path, const std::string& sql);

// The rows of a query, read-only, each row's columns joined with "|" (NULL as "NULL").
std::vector<std::string> QuerySql(const std::filesystem::path& path, const std::string& sql);

// A recording of one session with count blocks of offset 0x00, each different from the last.
void MakeRecording(const std::filesystem::path& path, int count);

} // namespace RecordingTest
