// --truth FILE.csv: the calls that the simulated traffic makes, written as they end in the columns
// of the analysis's call records, so a trace of the same line can be checked against them.
#pragma once

#include "analysis/Calls.h"

#include <cstdint>
#include <fstream>
#include <string>

class TTruthFile {
public:
  // Creates or replaces the file and writes the header row. Throws ESetupError.
  TTruthFile(const std::string& path, std::int64_t startUnixUs);

  // Writes one record and hands it to the file at once, so a run that is killed keeps it.
  void Write(const Analysis::TCallRecord& call);

private:
  std::string FPath;
  std::ofstream FFile;
  Analysis::TCsvTimes FTimes;
};
