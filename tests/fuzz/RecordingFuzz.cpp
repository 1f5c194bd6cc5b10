// Feeds the recording reader files of any content, with a write-ahead log beside them or not:
// opening and reading one must end in an ERecordingError or a full reading, never a crash, a
// hang, another exception or a leak, and must create or change no file, its private copies
// included. An input holds the file, then after kLogMark the log, if any. Seeds are written into
// the corpus folder: a small valid recording, a copy made while one was written with its log,
// and a finished recording beside the log of an earlier copy.
#include "recording/Recording.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sqlite3.h>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using namespace Recording;

fs::path Folder;
fs::path File;
fs::path Temporary; // TMPDIR: the reader's private copies

constexpr std::string_view kLogMark = "--slotwatch-log--";

[[noreturn]] void Fail(const std::string& what)
{
  std::fprintf(stderr, "finding: %s\n", what.c_str());
  std::abort();
}

fs::path WithSuffix(const fs::path& path, const char* suffix)
{
  fs::path result = path;
  result += suffix;
  return result;
}

// Two sessions with every kind of entry, on small pages so that the seed stays a few kB.
void WriteSeed(const fs::path& path)
{
  const TSessionHeader header{"seed", 1'797'328'800'000'000, "/dev/ttyS0", 1};
  {
    TWriter writer(path, TOpenMode::Replace, header);
    for (std::uint8_t i = 0; i < 8; ++i) {
      const std::uint8_t offset = static_cast<std::uint8_t>(8 * (i % 4));
      writer.AddBlock({i * 12'500, offset, {0x0B, 0x99, 0x99, i, 0x99, 0x99, 0x99, 0x99}});
    }
    writer.AddLinkEvent({2'000'000, TLinkEvent::Lost, ""});
    writer.AddLinkEvent({3'000'000, TLinkEvent::Regained, ""});
    writer.AddPollCount({60'000'000, 1'180});
  }
  {
    TWriter writer(path, TOpenMode::Append, {"seed", 1'797'328'900'000'000, "/dev/ttyUSB0", {}});
    writer.AddBlock({0, 0x10, {0x0B, 0x19, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99}});
    writer.AddLinkEvent({500, TLinkEvent::PortFailed, "the device was unplugged"});
    writer.AddPollCount({500, 3});
  }
  sqlite3* db = nullptr;
  if (::sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
      ::sqlite3_exec(db, "PRAGMA page_size = 512; VACUUM", nullptr, nullptr, nullptr) != SQLITE_OK)
    Fail("cannot write the seed");
  ::sqlite3_close(db);
}

std::string Bytes(const fs::path& path)
{
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A recording copied with its log while written, and the finished file with that log beside it.
void WriteLogSeeds(const fs::path& corpus)
{
  const fs::path live = Folder / "live.rec";
  std::string copied;
  {
    TWriter writer(live, TOpenMode::Replace, {"seed", 1'797'328'800'000'000, "/dev/ttyS0", 1});
    for (std::uint8_t i = 0; i < 6; ++i)
      writer.AddBlock({i * 12'500, 0x00, {0x0B, 0x99, i, 0x99, 0x99, 0x99, 0x99, 0x99}});
    writer.Commit();
    copied = Bytes(live) + std::string(kLogMark) + Bytes(WithSuffix(live, "-wal"));
    writer.AddLinkEvent({2'000'000, TLinkEvent::Lost, ""});
  }
  const std::string log = copied.substr(copied.find(kLogMark) + kLogMark.size());
  std::ofstream(corpus / "live-copy.rec", std::ios::binary) << copied;
  std::ofstream(corpus / "stale-log.rec", std::ios::binary) << Bytes(live) << kLogMark << log;
  fs::remove(live);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
  char pattern[] = "/tmp/slotwatch-fuzz-XXXXXX";
  if (::mkdtemp(pattern) == nullptr)
    Fail("cannot make a folder under /tmp");
  Folder = pattern;
  File = Folder / "input.rec";
  Temporary = Folder / "tmp";
  fs::create_directory(Temporary);
  ::setenv("TMPDIR", Temporary.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(Folder, ignored);
  });
  // The corpus folders given on the command line get the seed; a single input given to
  // reproduce a finding does not.
  for (int i = 1; i < *argc; ++i) {
    const fs::path corpus = (*argv)[i];
    std::error_code ignored;
    if ((*argv)[i][0] != '-' && fs::is_directory(corpus, ignored) &&
        !fs::exists(corpus / "seed.rec", ignored)) {
      WriteSeed(corpus / "seed.rec");
      WriteLogSeeds(corpus);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    fs::remove(WithSuffix(File, suffix));
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t mark = input.find(kLogMark);
  const std::string_view file = input.substr(0, mark);
  std::ofstream(File, std::ios::binary)
      .write(file.data(), static_cast<std::streamsize>(file.size()));
  std::string log;
  if (mark != std::string_view::npos) {
    log = input.substr(mark + kLogMark.size());
    std::ofstream(WithSuffix(File, "-wal"), std::ios::binary) << log;
  }

  try {
    TReader reader(File);
    reader.Read([](const TEntry&) { return true; });
  } catch (const ERecordingError& error) {
    if (std::string(error.what()).find('\n') != std::string::npos)
      Fail(std::string("a message of more than one line: ") + error.what());
  }
  for (const char* suffix : {"-shm", "-journal"}) {
    if (fs::exists(WithSuffix(File, suffix)))
      Fail(std::string("the reader made a file: ") + suffix);
  }
  if (mark == std::string_view::npos ? fs::exists(WithSuffix(File, "-wal"))
                                     : Bytes(WithSuffix(File, "-wal")) != log)
    Fail("the reader made or changed the log");
  if (Bytes(File) != file)
    Fail("the reader changed the file");
  if (!fs::is_empty(Temporary))
    Fail("the reader left its private copy behind");
  return 0;
}
