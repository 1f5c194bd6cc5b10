// Where the unit talks: a serial device or a pseudo-terminal published under a path, and the
// loop that serves the line.
#pragma once

#include "serial/Descriptor.h"
#include "unit/Unit.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

// The line could not be set up; the message names the path and the reason.
class ESetupError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The line failed while being served.
class ELineError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Opens a serial device for reading and writing, non-blocking, at 9600 8N1, transparent,
// with both queues emptied. Throws ESetupError.
TDescriptor OpenDevice(const std::string& path);

// A new pseudo-terminal whose slave is published as a symbolic link. The unit keeps a slave
// descriptor of its own, so the master never sees a hang-up while no monitor has the port
// open, and lifts the exclusive use that a monitor leaves behind when it closes the port, so
// that a monitor can open it again.
class TPtyLink {
public:
  // Replaces nothing at linkPath but a symbolic link that leads nowhere or to a pseudo-terminal
  // that nobody has open. Throws ESetupError.
  explicit TPtyLink(std::string linkPath);
  // Removes the link if it still leads to this pseudo-terminal.
  ~TPtyLink();

  TPtyLink(const TPtyLink&) = delete;
  TPtyLink& operator=(const TPtyLink&) = delete;

  int MasterFd() const { return FMaster.Get(); }
  // Readable when the slave has been closed by someone.
  int WatchFd() const { return FWatch.Get(); }
  void HandleWatch(TTime now);
  // When the exclusive mark is to be looked at again, if it is.
  std::optional<TTime> NextCheck() const { return FNextCheck; }
  void Check(TTime now);
  const std::string& SlavePath() const { return FSlavePath; }

private:
  void Publish(const struct stat* replaced);
  void LiftMarkIfFree(TTime now);

  std::string FLinkPath;
  std::string FSlavePath;
  TDescriptor FMaster;
  TDescriptor FSlave;
  TDescriptor FWatch;
  std::optional<TTime> FNextCheck;
  unsigned FChecks = 0;
};

// Serves lineFd until stopFd is readable. link, when given, is the pseudo-terminal behind
// lineFd. Throws ELineError when the line fails.
void Serve(int lineFd, TUnit& unit, int stopFd, TPtyLink* link);
