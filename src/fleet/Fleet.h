// Shipping recordings to an operator's PostgreSQL database: the sessions, calls, anomalies, link
// events, frame-0 alarms and counts of discarded replies of each recording, tagged with the site
// and line it came from, under the schema of fleet/Database.h (docs/fleet.md). Shipping is
// idempotent and resumable: every row has a stable key, rows go in with ON CONFLICT DO NOTHING, one
// transaction per batch, and each session keeps on the server how far it was shipped. The recording
// is only read, as a replay reads it, so a recording still being written is shipped as far as it
// goes without slowing its writer; the local files are the queue. No Qt; libpq.
#pragma once

#include "fleet/Database.h"
#include "trace/Decode.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace Fleet {

struct TShipOptions {
  std::string Site;
  std::string Line;
  // How sessions that kept no decoding of their own are decoded (those that kept one are
  // decoded with it), as the trace replays them; given: the user chose it.
  Trace::TDecodeOptions Decode;
  bool DecodeGiven = false;
  // Rows per transaction.
  std::size_t BatchRows = 5000;
  // Called after each batch is committed (progress).
  std::function<void()> OnBatch;
  // Called with a line for the user about a recording: how its sessions are decoded where that
  // is not as recorded, or not with the options given.
  std::function<void(const std::string&)> OnNote;
};

struct TShipCounts {
  unsigned Sessions = 0;   // sessions in the recordings
  unsigned Shipped = 0;    // of them, shipped whole before: skipped
  unsigned Unfinished = 0; // still being written: shipped as far as they go
  // Rows added to each table; a row that the server held already is not counted here.
  std::uint64_t Calls = 0;
  std::uint64_t Anomalies = 0;
  std::uint64_t LinkEvents = 0;
  std::uint64_t Alarms = 0;
  std::uint64_t Discards = 0; // rows of replies discarded
  // Rows sent again that the server held already (a ship cut short, a copy of a file).
  std::uint64_t AlreadyThere = 0;

  TShipCounts& operator+=(const TShipCounts& other);
};

// Ships one recording. Throws EShipError: Recording when the file cannot be read, Server when the
// server fails. A batch commits whole or not at all, so shipping again later goes on from there.
TShipCounts ShipRecording(TDatabase& database, const std::filesystem::path& file,
                          const TShipOptions& options);

} // namespace Fleet
