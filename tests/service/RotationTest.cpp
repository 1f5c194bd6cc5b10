// The ring of recordings: periods and their ends in local time, the names that sort, which
// files go, and a session moving from file to file.
#include "service/Rotation.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sys/mount.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Service::TRotationPeriod;
using TestSupport::TTempDir;
using namespace std::chrono_literals;

constexpr std::int64_t kSecond = 1'000'000;

// Seconds since 1970 of a UTC time written 2026-03-28T23:00:00Z.
std::int64_t Utc(const char* text)
{
  std::tm utc{};
  ::strptime(text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return static_cast<std::int64_t>(::timegm(&utc)) * kSecond;
}

// Central European time by its rule, so that no zone file is needed.
class TCentralEurope {
public:
  TCentralEurope()
  {
    if (const char* old = std::getenv("TZ"))
      FOld = old;
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
  }
  ~TCentralEurope()
  {
    if (FOld)
      ::setenv("TZ", FOld->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

private:
  std::optional<std::string> FOld;
};

TEST(Rotation, ReadsPeriodsAndDurations)
{
  struct TCase {
    const char* Text;
    std::optional<TRotationPeriod> Period;
  };
  const TCase cases[] = {
      {"daily", TRotationPeriod{TRotationPeriod::TKind::Daily, {}}},
      {"hourly", TRotationPeriod{TRotationPeriod::TKind::Hourly, {}}},
      {"90", TRotationPeriod{TRotationPeriod::TKind::Fixed, 90s}},
      {"90s", TRotationPeriod{TRotationPeriod::TKind::Fixed, 90s}},
      {"15m", TRotationPeriod{TRotationPeriod::TKind::Fixed, 15min}},
      {"6h", TRotationPeriod{TRotationPeriod::TKind::Fixed, 6h}},
      {"2d", TRotationPeriod{TRotationPeriod::TKind::Fixed, 48h}},
      {"0s", std::nullopt},
      {"-5m", std::nullopt},
      {"5w", std::nullopt},
      {"m", std::nullopt},
      {"1.5h", std::nullopt},
      {"Daily", std::nullopt},
      {"999999999d", std::nullopt},
      {"", std::nullopt},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Service::ParseRotationPeriod(c.Text), c.Period) << c.Text;
}

TEST(Rotation, PeriodsEndAtTheLocalClocksMidnightAndHoursAcrossSummerTime)
{
  const TCentralEurope zone;
  const TRotationPeriod daily{TRotationPeriod::TKind::Daily, {}};
  const TRotationPeriod hourly{TRotationPeriod::TKind::Hourly, {}};
  struct TCase {
    TRotationPeriod Period;
    const char* Start;
    const char* End;
  };
  const TCase cases[] = {
      // Noon of a winter day: the next midnight is 23:00 UTC.
      {daily, "2026-12-15T11:00:00Z", "2026-12-15T23:00:00Z"},
      // Midnight itself starts a whole day.
      {daily, "2026-12-14T23:00:00Z", "2026-12-15T23:00:00Z"},
      // The day that summer time starts has 23 hours.
      {daily, "2026-03-28T23:00:00Z", "2026-03-29T22:00:00Z"},
      {hourly, "2026-12-15T11:20:00Z", "2026-12-15T12:00:00Z"},
      // 02:30 summer time on the night it ends; 02:00 winter time follows at 01:00 UTC.
      {hourly, "2026-10-25T00:30:00Z", "2026-10-25T01:00:00Z"},
      {hourly, "2026-10-25T01:30:00Z", "2026-10-25T02:00:00Z"},
      {{TRotationPeriod::TKind::Fixed, 90s}, "2026-12-15T11:00:00Z", "2026-12-15T11:01:30Z"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Service::PeriodEndUnixUs(c.Period, Utc(c.Start)), Utc(c.End)) << c.Start;
}

TEST(Rotation, NamesCarryTheUtcStartAndOnlyTheRingsNamesMatch)
{
  const Service::TRingNames names("/var/lib/slotwatch/com1/line.rec");
  EXPECT_EQ(names.FileFor(Utc("2026-12-15T08:32:02Z") + 345'000),
            "/var/lib/slotwatch/com1/line-20261215T083202Z.rec");
  struct TCase {
    const char* Name;
    bool Matches;
  };
  const TCase cases[] = {
      {"line-20261215T083202Z.rec", true},      {"line.rec", false},
      {"line-20261215T083202Z.rec-wal", false}, {"line-20261215T0832Z.rec", false},
      {"line-2026121xT083202Z.rec", false},     {"other-20261215T083202Z.rec", false},
      {"line-20261215T083202Z.txt", false},     {"xline-20261215T083202Z.rec", false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(names.Matches(c.Name), c.Matches) << c.Name;
}

void Touch(const fs::path& path)
{
  std::ofstream(path) << "x";
}

TEST(Rotation, PruningKeepsTheNewestAndTheCurrentAndLeavesOtherFilesAlone)
{
  const TTempDir dir;
  const Service::TRingNames names(dir.Path() / "line.rec");
  for (const char* stamp :
       {"20261211T000000Z", "20261212T000000Z", "20261213T000000Z", "20261214T000000Z"})
    Touch(dir.Path() / (std::string("line-") + stamp + ".rec"));
  Touch(dir.Path() / "line-20261211T000000Z.rec-wal");
  Touch(dir.Path() / "line.rec");
  Touch(dir.Path() / "notes.txt");
  const fs::path current = dir.Path() / "line-20261215T000000Z.rec";
  Touch(current);

  EXPECT_TRUE(Service::PruneRing(names, 3, {current}).empty());
  std::set<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path()))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"line-20261213T000000Z.rec", "line-20261214T000000Z.rec",
                                         "line-20261215T000000Z.rec", "line.rec", "notes.txt"}));

  // Keeping one keeps the current file, even when a newer name lies beside it.
  Touch(dir.Path() / "line-20261216T000000Z.rec");
  EXPECT_TRUE(Service::PruneRing(names, 1, {current}).empty());
  EXPECT_TRUE(fs::exists(current));
  EXPECT_EQ(names.Files(), std::vector<fs::path>{current});
}

Recording::TSessionHeader Header(std::int64_t startUnixUs)
{
  Recording::TSessionHeader header;
  header.ProgramVersion = "test";
  header.StartUnixUs = startUnixUs;
  header.Device = "/dev/ttyUSB0";
  return header;
}

std::vector<Recording::TEntry> ReadAll(const fs::path& path)
{
  std::vector<Recording::TEntry> entries;
  Recording::TReader(path).Read([&entries](const Recording::TEntry& entry) {
    entries.push_back(entry);
    return true;
  });
  return entries;
}

TEST(Rotation, TheRingHandsOverANewFileAtTheEndOfEachPeriodAndKeepsTheNewest)
{
  const TTempDir dir;
  Service::TRotationOptions options;
  options.Record = dir.Path() / "line.rec";
  options.Period = TRotationPeriod{TRotationPeriod::TKind::Fixed, 10s};
  options.Keep = 2;
  const std::int64_t start = Utc("2026-12-15T08:00:00Z");
  std::vector<std::string> reports;
  Service::TRecordingRing ring(options, Header(start),
                               [&reports](const std::string& text) { reports.push_back(text); });
  ring.Current().AddBlock({1000, 0x00, {1, 2, 3, 4, 5, 6, 7, 8}});

  std::vector<std::pair<fs::path, std::int64_t>> handed;
  const auto use = [&handed](Recording::TWriter* writer, std::int64_t sessionUs) {
    handed.emplace_back(writer->Path(), sessionUs);
    // As the engine does: the codes in force open the file.
    writer->AddBlock({0, 0x00, {1, 2, 3, 4, 5, 6, 7, 8}});
  };
  ring.Tick(9 * kSecond, use);
  EXPECT_TRUE(handed.empty());
  for (const std::int64_t at : {10, 21, 35})
    ring.Tick(at * kSecond + 5, use);

  ASSERT_EQ(handed.size(), 3u);
  EXPECT_EQ(handed[0], std::make_pair(dir.Path() / "line-20261215T080010Z.rec", 10 * kSecond + 5));
  EXPECT_EQ(handed[2], std::make_pair(dir.Path() / "line-20261215T080035Z.rec", 35 * kSecond + 5));
  EXPECT_EQ(ring.FilesStarted(), 4u);
  // The period counts from each file's start: 10 s + 10 s is due at 20.000005 s, ticked at 21.
  EXPECT_EQ(Service::TRingNames(options.Record).Files(),
            (std::vector<fs::path>{dir.Path() / "line-20261215T080021Z.rec",
                                   dir.Path() / "line-20261215T080035Z.rec"}));

  // Each file opens alone, its session starting at its own time.
  ring.Current().Commit();
  const std::vector<Recording::TEntry> entries = ReadAll(dir.Path() / "line-20261215T080035Z.rec");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(std::get<Recording::TSessionEntry>(entries[0]).Header.StartUnixUs,
            start + 35 * kSecond + 5);
  EXPECT_EQ(std::get<Recording::TBlockEntry>(entries[1]).TimeUs, 0);
  EXPECT_EQ(reports.back(),
            "the recording goes on in " + (dir.Path() / "line-20261215T080035Z.rec").string());
}

TEST(Rotation, ASecondFileInTheSameSecondWaitsForTheNextAndOneThatCannotBeMadeLeavesTheOldOneGoing)
{
  const TTempDir dir;
  Service::TRotationOptions options;
  options.Record = dir.Path() / "line.rec";
  options.MaxBytes = 1;
  options.Period = TRotationPeriod{TRotationPeriod::TKind::Fixed, 1s};
  std::vector<std::string> reports;
  Service::TRecordingRing ring(options, Header(Utc("2026-12-15T08:00:00Z")),
                               [&reports](const std::string& text) { reports.push_back(text); });
  const fs::path first = ring.Current().Path();
  const auto use = [](Recording::TWriter*, std::int64_t) {};

  // Within the same second the name is taken: the next second tries again, silently.
  ring.Tick(kSecond / 2, use);
  EXPECT_EQ(ring.Current().Path(), first);
  EXPECT_TRUE(reports.empty());
  ring.Tick(kSecond * 3 / 2, use);
  EXPECT_NE(ring.Current().Path(), first);

  // The folder gone (moved away, as a full or failing disk would refuse it): said, and the
  // current file goes on.
  const fs::path second = ring.Current().Path();
  const fs::path away = dir.Path().string() + ".away";
  fs::rename(dir.Path(), away);
  ring.Tick(3 * kSecond, use);
  EXPECT_EQ(ring.Current().Path(), second);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[1].find("; the recording goes on in " + second.string()), std::string::npos)
      << reports[1];
  // Not again before a minute has passed.
  fs::rename(away, dir.Path());
  ring.Tick(4 * kSecond, use);
  EXPECT_EQ(ring.Current().Path(), second);
  ring.Tick(63 * kSecond, use);
  EXPECT_NE(ring.Current().Path(), second);
}

TEST(Rotation, AFileStampedAheadOfTheClockNeverCostsTheRunItsNewestFiles)
{
  // A file from a machine whose clock ran ahead, or from before the clock was set back.
  for (const unsigned keep : {2u, 0u}) {
    SCOPED_TRACE("keep " + std::to_string(keep));
    const TTempDir dir;
    const fs::path future = dir.Path() / "line-20991231T000000Z.rec";
    Touch(future);
    Service::TRotationOptions options;
    options.Record = dir.Path() / "line.rec";
    options.Period = TRotationPeriod{TRotationPeriod::TKind::Fixed, 3s};
    options.Keep = keep;
    std::vector<std::string> reports;
    Service::TRecordingRing ring(options, Header(Utc("2026-12-15T08:00:00Z")),
                                 [&reports](const std::string& text) { reports.push_back(text); });
    std::vector<fs::path> written = {ring.Current().Path()};
    for (const std::int64_t at : {3, 6, 9, 12}) {
      ring.Tick(at * kSecond, [](Recording::TWriter*, std::int64_t) {});
      written.push_back(ring.Current().Path());
    }
    ASSERT_EQ(ring.FilesStarted(), 5u);
    // The ring's own order decides: the last file finished and the current one stay.
    std::vector<fs::path> expected(written.end() - 2, written.end());
    if (keep == 0) {
      expected = written;
      expected.push_back(future);
    }
    EXPECT_EQ(Service::TRingNames(options.Record).Files(), expected);
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [&future](const std::string& text) {
                              return text.starts_with(future.string() +
                                                      " is stamped later than now");
                            }),
              1);
  }
}

// A small filesystem of its own, so that the disk fills for real.
class TSmallDisk {
public:
  TSmallDisk(const fs::path& folder, const char* size) : FFolder(folder)
  {
    fs::create_directory(folder);
    const std::string options = std::string("size=") + size;
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
      FError = std::strerror(errno);
  }
  ~TSmallDisk()
  {
    if (FError.empty())
      ::umount2(FFolder.c_str(), MNT_DETACH);
  }
  const std::string& Error() const { return FError; }

private:
  fs::path FFolder;
  std::string FError;
};

// Writes blocks as the engine does, a second's worth per commit, going through the ring's hand-
// overs and its answer to a full disk, until stop says so or the ring gives up. Returns the last
// block written and committed, and whether the ring went on to the end.
struct TFill {
  Recording::TBlockEntry LastCommitted;
  bool WentOn = true;
};

TFill Fill(Service::TRecordingRing& ring, std::int64_t seconds)
{
  TFill fill;
  std::int64_t sessionStartUs = 0;
  TBlock codes{};
  const auto use = [&](Recording::TWriter* writer, std::int64_t sessionUs) {
    sessionStartUs = sessionUs;
    writer->AddBlock({0, 0x00, codes});
  };
  for (std::int64_t second = 1; second <= seconds; ++second) {
    const std::int64_t nowUs = second * kSecond;
    Recording::TBlockEntry block;
    try {
      for (int i = 0; i < 40; ++i) {
        // Codes that change all the time, so that every block is kept.
        for (std::size_t b = 0; b < codes.size(); ++b)
          codes[b] = static_cast<std::uint8_t>((second * 41 + i) >> (b % 4) ^ b);
        block = {nowUs - sessionStartUs + i * 1000, 0x00, codes};
        ring.Current().AddBlock(block);
      }
      ring.Current().Commit();
      fill.LastCommitted = block;
      fill.LastCommitted.TimeUs += sessionStartUs; // in the session's time
    } catch (const Recording::ERecordingError& error) {
      EXPECT_TRUE(error.DiskFull) << error.what();
      if (!ring.DiskFull(nowUs, use)) {
        fill.WentOn = false;
        return fill;
      }
    }
    ring.Tick(nowUs, use);
  }
  return fill;
}

TEST(Rotation, AFullDiskGivesUpTheRingsOldestFilesAndTheRecordingGoesOn)
{
  if (::geteuid() != 0)
    GTEST_SKIP() << "SKIPPED: mounting a small filesystem needs root";
  const TTempDir dir;
  const TSmallDisk disk(dir.Path() / "disk", "640k");
  ASSERT_EQ(disk.Error(), "") << "cannot mount a tmpfs";

  Service::TRotationOptions options;
  options.Record = dir.Path() / "disk" / "line.rec";
  options.MaxBytes = 64 * 1024;
  std::vector<std::string> reports;
  std::vector<std::string> notices;
  TFill fill;
  {
    Service::TRecordingRing ring(options, Header(Utc("2026-12-15T08:00:00Z")),
                                 [&reports](const std::string& text) { reports.push_back(text); });
    ring.OnDiskFull([&notices](const std::string& text) { notices.push_back(text); });
    // Far more than the disk holds.
    fill = Fill(ring, 600);
    EXPECT_TRUE(fill.WentOn);
    EXPECT_GT(ring.FilesGivenUp(), 0u);
    EXPECT_FALSE(notices.empty());
    EXPECT_EQ(notices.size(), static_cast<std::size_t>(std::count_if(
                                  reports.begin(), reports.end(), [](const std::string& text) {
                                    return text.starts_with("the disk is full: gave up the ring's "
                                                            "oldest file");
                                  })));
  }
  // Whatever is kept replays, and the last second committed is there.
  const std::vector<fs::path> kept = Service::TRingNames(options.Record).Files();
  EXPECT_GT(kept.size(), 1u);
  bool lastFound = false;
  for (const fs::path& file : kept) {
    SCOPED_TRACE(file.string());
    Recording::TReader reader(file);
    EXPECT_NO_THROW(reader.Check());
    std::int64_t startUs = 0;
    reader.Read([&](const Recording::TEntry& entry) {
      if (const auto* session = std::get_if<Recording::TSessionEntry>(&entry))
        startUs = session->Header.StartUnixUs - Utc("2026-12-15T08:00:00Z");
      if (const auto* block = std::get_if<Recording::TBlockEntry>(&entry))
        lastFound = lastFound || (block->Bytes == fill.LastCommitted.Bytes &&
                                  startUs + block->TimeUs == fill.LastCommitted.TimeUs);
      return true;
    });
  }
  EXPECT_TRUE(lastFound);
}

TEST(Rotation, AFullDiskEndsTheRecordingWhenTheRingHasNothingLeftToGiveUp)
{
  if (::geteuid() != 0)
    GTEST_SKIP() << "SKIPPED: mounting a small filesystem needs root";
  const TTempDir dir;
  const TSmallDisk disk(dir.Path() / "disk", "256k");
  ASSERT_EQ(disk.Error(), "") << "cannot mount a tmpfs";
  // A file that is not the ring's is never given up.
  std::ofstream(dir.Path() / "disk" / "notes.txt") << "kept\n";

  Service::TRotationOptions options;
  options.Record = dir.Path() / "disk" / "line.rec";
  options.Period = TRotationPeriod{TRotationPeriod::TKind::Daily, {}};
  std::vector<std::string> reports;
  Service::TRecordingRing ring(options, Header(Utc("2026-12-15T08:00:00Z")),
                               [&reports](const std::string& text) { reports.push_back(text); });
  const TFill fill = Fill(ring, 600);
  EXPECT_FALSE(fill.WentOn);
  EXPECT_EQ(ring.FilesGivenUp(), 0u);
  EXPECT_TRUE(fs::exists(dir.Path() / "disk" / "notes.txt"));
}

} // namespace
