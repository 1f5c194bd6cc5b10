// A pseudo-terminal pair for tests and the benchmark: the slave plays the serial device, the
// test holds the master as the far end of the line.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport {

class TPseudoTerminal {
public:
  using TClock = std::chrono::steady_clock;

  // Throws std::runtime_error when the system gives no pair: a test must fail, not skip.
  TPseudoTerminal();
  ~TPseudoTerminal();

  TPseudoTerminal(const TPseudoTerminal&) = delete;
  TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

  int Master() const { return FMaster; }
  // Kept open for the whole life of the pair, so that the terminal and its settings live on
  // between the openers of SlavePath().
  int Slave() const { return FSlave; }
  const std::string& SlavePath() const { return FSlavePath; }

  // The slave side sees a hang-up, as when a USB adapter is unplugged.
  void CloseMaster();

  // Writes all of data to the master; false when the deadline passes first or the write fails.
  bool Write(const std::uint8_t* data, std::size_t count, TClock::time_point deadline);
  bool Write(std::span<const std::uint8_t> data,
             std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool Write(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Reads from the master until count bytes came or the deadline passed; returns how many came.
  std::size_t Read(std::uint8_t* data, std::size_t count, TClock::time_point deadline);
  // The same, returning what came.
  std::vector<std::uint8_t> Read(std::size_t count, std::chrono::milliseconds timeout);
  // Reads whatever is queued now, without waiting.
  std::vector<std::uint8_t> ReadQueued();

private:
  int FMaster = -1;
  int FSlave = -1;
  std::string FSlavePath;
};

} // namespace TestSupport
