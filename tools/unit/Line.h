// Where the unit talks: a serial device or a pseudo-terminal published under a path, and the
// loop that serves the line.
#pragma once

#include "serial/Descriptor.h"
#include "unit/Unit.h"

#include <stdexcept>
#include <string>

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
  // Refuses to replace anything at linkPath but a symbolic link. Throws ESetupError.
  explicit TPtyLink(std::string linkPath);
  // Removes the link if it still leads to this pseudo-terminal.
  ~TPtyLink();

  TPtyLink(const TPtyLink&) = delete;
  TPtyLink& operator=(const TPtyLink&) = delete;

  int MasterFd() const { return FMaster.Get(); }
  // Readable when the slave has been closed by someone.
  int WatchFd() const { return FWatch.Get(); }
  void HandleWatch();
  const std::string& SlavePath() const { return FSlavePath; }

private:
  std::string FLinkPath;
  std::string FSlavePath;
  TDescriptor FMaster;
  TDescriptor FSlave;
  TDescriptor FWatch;
};

// Serves lineFd until stopFd is readable. link, when given, is the pseudo-terminal behind
// lineFd. Throws ELineError when the line fails.
void Serve(int lineFd, TUnit& unit, int stopFd, TPtyLink* link);
