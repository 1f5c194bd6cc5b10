// A PostgreSQL server of its own for a test or a benchmark: a new cluster in a temporary folder,
// reached only through a Unix socket there. Run as root, the server runs as nobody, as
// PostgreSQL requires.
#pragma once

#include "ChildProcess.h"

#include <string>
#include <sys/types.h>

namespace TestSupport {

class TPostgresServer {
public:
  // Makes the cluster and starts the server. Throws std::runtime_error, with the server's own
  // words, when it cannot: a test then fails rather than passes unchecked.
  TPostgresServer();
  // Stops the server; the folder goes with it.
  ~TPostgresServer();
  TPostgresServer(const TPostgresServer&) = delete;
  TPostgresServer& operator=(const TPostgresServer&) = delete;

  // The libpq connection string of a database of the server (superuser "slotwatch").
  std::string ConnInfo(const std::string& database = "postgres") const;
  // Makes a new, empty database and returns its connection string.
  std::string CreateDatabase(const std::string& name) const;

  // Starts the server again on the same cluster, after Crash.
  void Start();
  // Ends the server at once, as a crash or a power cut would: every connection breaks.
  void Crash();

private:
  void WaitUntilReady();

  TTempDir FDir;
  pid_t FPid = 0;
};

} // namespace TestSupport
