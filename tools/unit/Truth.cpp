#include "unit/Truth.h"

#include "unit/Line.h"

#include <cerrno>
#include <cstring>

TTruthFile::TTruthFile(const std::string& path, std::int64_t startUnixUs)
    : FPath(path), FFile(path, std::ios::trunc), FTimes{startUnixUs}
{
  if (!FFile)
    throw ESetupError("cannot write " + path + ": " + std::strerror(errno));
  Analysis::WriteCallsHeader(FFile);
  FFile.flush();
}

void TTruthFile::Write(const Analysis::TCallRecord& call)
{
  Analysis::WriteCall(FFile, call, FTimes);
  // A truth with holes would mislead whoever compares with it: a full disk ends the run.
  if (!FFile.flush())
    throw ELineError("cannot write " + FPath + ": " + std::strerror(errno));
}
