/*
 * Runs a private PostgreSQL server for tests, its data, logs and socket in one temporary folder.
 * The constructor builds the cluster with initdb, then Start() launches the server and returns
 * when it accepts connections. Spawn() and WaitFor() carry each process from fork to reaping, and
 * FPid names the running server, or is 0 once it has been reaped by Crash() or WaitUntilReady().
 * Clients reach it through the string from ConnInfo().
 */
#include "PostgresServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <libpq-fe.h>
#include <optional>
#include <pwd.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace TestSupport {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBinaries = SLOTWATCH_PG_BINDIR;

// The unprivileged user a server started by root runs as.
struct TUser {
  uid_t Uid;
  gid_t Gid;
};

std::optional<TUser> ServerUser()
{
  // Empty means no change of user; PostgreSQL refuses to run as root, so only then is another user
  // needed.
  if (::geteuid() != 0)
    return std::nullopt;
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr)
    throw std::runtime_error("no user nobody to run the PostgreSQL server as");
  return TUser{nobody->pw_uid, nobody->pw_gid};
}

// Starts program as the server's user, its output appended to log.
pid_t Spawn(const std::vector<std::string>& command, const fs::path& log)
{
  std::vector<char*> argv;
  std::vector<std::string> args = command;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Looked up before the fork, so that a missing user throws here and not in the child, which
  // would unwind a copy of the test program.
  const std::optional<TUser> user = ServerUser();
  const pid_t pid = ::fork();
  if (pid < 0)
    throw std::runtime_error("cannot start " + command.front());
  if (pid == 0) {
    // Close-on-exec drops this descriptor at execv, while the copies dup2 makes on 1 and 2 stay
    // open.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // The child leaves through _exit, which skips the exit handlers and buffered output it copied
    // from the parent.
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0)
      ::_exit(126);
    // Groups first, user last: after setuid the process no longer has the right to change its
    // groups.
    if (user &&
        (::setgroups(0, nullptr) != 0 || ::setgid(user->Gid) != 0 || ::setuid(user->Uid) != 0))
      ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// The exit status, or -1 when it did not end within patience.
int WaitFor(pid_t pid, std::chrono::milliseconds patience)
{
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // Death by a signal becomes 128 plus its number, SIGKILL giving 137, so a negative result is
    // left for a process that was not reaped.
    if (done == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // An interrupted wait is tried again; any other error, such as a pid that is not a child, ends
    // the wait at once.
    if (done < 0 && errno != EINTR)
      return -1;
    if (std::chrono::steady_clock::now() > deadline)
      return -1;
    std::this_thread::sleep_for(10ms);
  }
}

std::string Contents(const fs::path& path)
{
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TPostgresServer::TPostgresServer()
{
  if (kBinaries.empty() || !fs::exists(kBinaries + "/initdb"))
    throw std::runtime_error("the PostgreSQL server is not installed (scripts/install-deps "
                             "installs Debian's postgresql)");
  // mkdtemp makes the folder for its owner alone, so without the change of owner a server running
  // as nobody could not enter it.
  if (const std::optional<TUser> user = ServerUser())
    if (::chown(FDir.Path().c_str(), user->Uid, user->Gid) != 0)
      throw std::runtime_error("cannot give " + FDir.Path().string() + " to nobody");
  const fs::path log = FDir.Path() / "initdb.log";
  // The superuser made here is the one ConnInfo() names, and trust lets it connect without a
  // password.
  const pid_t initdb =
      Spawn({kBinaries + "/initdb", "-D", (FDir.Path() / "data").string(), "-A", "trust", "-U",
             "slotwatch", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync", "--no-instructions"},
            log);
  if (WaitFor(initdb, 60s) != 0) {
    ::kill(initdb, SIGKILL);
    WaitFor(initdb, 5s);
    throw std::runtime_error("initdb failed: " + Contents(log));
  }
  Start();
}

TPostgresServer::~TPostgresServer()
{
  // Nothing to stop after Crash(); a pid of 0 or below would make kill address a group of
  // processes.
  if (FPid <= 0)
    return;
  ::kill(FPid, SIGINT); // fast shutdown
  if (WaitFor(FPid, 10s) < 0) {
    ::kill(FPid, SIGKILL);
    WaitFor(FPid, 5s);
  }
}

std::string TPostgresServer::ConnInfo(const std::string& database) const
{
  // libpq takes a host that begins with a slash as the folder of a Unix socket, here the one
  // Start() passes with -k.
  return "host=" + FDir.Path().string() + " user=slotwatch dbname=" + database;
}

std::string TPostgresServer::CreateDatabase(const std::string& name) const
{
  PGconn* connection = ::PQconnectdb(ConnInfo().c_str());
  PGresult* result = nullptr;
  if (::PQstatus(connection) == CONNECTION_OK) {
    // Quoted, so PostgreSQL keeps the name's case and the string returned below matches it.
    const std::string sql = "CREATE DATABASE \"" + name + "\"";
    result = ::PQexec(connection, sql.c_str());
  }
  const bool made = result != nullptr && ::PQresultStatus(result) == PGRES_COMMAND_OK;
  // Copied before PQfinish, which frees the connection and the message it owns.
  const std::string message = ::PQerrorMessage(connection);
  ::PQclear(result);
  ::PQfinish(connection);
  if (!made)
    throw std::runtime_error("cannot make database " + name + ": " + message);
  return ConnInfo(name);
}

void TPostgresServer::Start()
{
  // An empty listen_addresses leaves only the socket, so servers of parallel tests cannot clash
  // over a TCP port. With fsync off, written data still outlives the server processes, as the
  // kernel holds it; only a crash of the machine could lose it.
  FPid = Spawn({kBinaries + "/postgres", "-D", (FDir.Path() / "data").string(), "-k",
                FDir.Path().string(), "-c", "listen_addresses=", "-c", "fsync=off", "-c",
                "max_connections=20", "-c", "shared_buffers=16MB"},
               FDir.Path() / "server.log");
  WaitUntilReady();
}

void TPostgresServer::Crash()
{
  // SIGQUIT: the immediate shutdown, which ends every backend at once without a checkpoint.
  ::kill(FPid, SIGQUIT);
  if (WaitFor(FPid, 10s) < 0) {
    ::kill(FPid, SIGKILL);
    WaitFor(FPid, 5s);
  }
  // Keeps the destructor from signalling a reaped pid. The data folder stays, and a server started
  // on it again recovers from its write-ahead log.
  FPid = 0;
}

void TPostgresServer::WaitUntilReady()
{
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // PQping answers OK only when the server accepts connections, not while it is starting or
  // recovering.
  while (::PQping(ConnInfo().c_str()) != PQPING_OK) {
    int status = 0;
    // Reaps a server that died while starting, so its log is reported at once and not after the
    // full 30 s.
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = 0;
      throw std::runtime_error("the PostgreSQL server ended: " +
                               Contents(FDir.Path() / "server.log"));
    }
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the PostgreSQL server did not start within 30 s: " +
                               Contents(FDir.Path() / "server.log"));
    std::this_thread::sleep_for(20ms);
  }
}

} // namespace TestSupport
