/*
 * Runs a program with its output captured, and turns the text that udevadm prints and the lines of
 * udev rules into maps and keys. RunProgram collects both output streams through Drain and hands
 * back a TProgramResult, whose text the caller can pass to ParseProperties or ParseAttributeWalk;
 * the parsers themselves run nothing. The parsers of udevadm's output skip lines they don't
 * recognise, while ParseRuleLine throws on a malformed rule. No state is kept between calls.
 */
#include "ports/Udev.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string SystemMessage(const std::string& what, int error)
{
  return what + ": " + std::strerror(error);
}

// Both ends of a pipe, closed on the way out.
struct TPipe {
  // -1 marks an end that is not open, which the destructor skips.
  int Ends[2] = {-1, -1};
  TPipe()
  {
    // O_CLOEXEC keeps the pipe's own descriptors out of the program started; the copies that dup2
    // makes there lose the flag and stay open.
    if (pipe2(Ends, O_CLOEXEC) != 0)
      throw ESystemError(SystemMessage("cannot make a pipe", errno));
  }
  ~TPipe()
  {
    for (int fd : Ends)
      if (fd >= 0)
        close(fd);
  }
  void CloseEnd(int which)
  {
    close(Ends[which]);
    // Without the reset the destructor would close the same number again, which could by then
    // belong to another file.
    Ends[which] = -1;
  }
};

// Reads the child's standard output and error together, so neither fills its pipe while we wait
// on the other.
void Drain(TPipe& out, TPipe& err, TProgramResult& result)
{
  std::array<pollfd, 2> fds{pollfd{out.Ends[0], POLLIN, 0}, pollfd{err.Ends[0], POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.Out, &result.Err};
  int open = 2;
  while (open > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      throw ESystemError(SystemMessage("cannot read from udevadm", errno));
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // poll ignores an entry with a negative fd, so a finished stream drops out while the other
        // goes on. A read error other than EINTR counts as the end too.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

std::string Trim(const std::string& text)
{
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

// argv must hold at least the program's name. Its strings must outlive the spawn, as args only
// points into them.
TProgramResult RunProgram(const std::vector<std::string>& argv)
{
  TPipe out;
  TPipe err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.Ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.Ends[1], STDERR_FILENO);

  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t child = -1;
  // posix_spawnp returns the error number itself, so errno is not consulted here.
  const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    throw ESystemError(SystemMessage("cannot run " + argv[0], spawned));
  // The parent's write ends must go before Drain: while one is open, read never reports the end
  // and Drain would wait for ever.
  out.CloseEnd(1);
  err.CloseEnd(1);

  TProgramResult result;
  Drain(out, err, result);
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR)
      throw ESystemError(SystemMessage("cannot wait for " + argv[0], errno));
  // A program that exits with 3 gives 3; one killed by SIGKILL (9) gives 137.
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TProperties ParseProperties(const std::string& text)
{
  TProperties properties;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Only the first equals sign splits, so a value may contain more of them. A repeated key keeps
    // its last value.
    const auto equals = line.find('=');
    if (equals != std::string::npos && equals > 0)
      properties[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return properties;
}

std::vector<TAttributeBlock> ParseAttributeWalk(const std::string& text)
{
  std::vector<TAttributeBlock> blocks;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = Trim(line);
    if (line.starts_with("looking at ")) {
      blocks.emplace_back();
      continue;
    }
    // KEY=="value": the value runs to the last quote, as udevadm prints attributes unescaped.
    const auto op = line.find("==\"");
    // Drops whatever comes before the first "looking at" line. The size check rejects a line whose
    // only quote is the opening one, yet lets an empty value through.
    if (blocks.empty() || op == std::string::npos || op == 0 || line.back() != '"' ||
        line.size() < op + 4)
      continue;
    std::string key = line.substr(0, op);
    if (key == "KERNEL" || key == "SUBSYSTEM" || key == "DRIVER")
      key += 'S';
    else if (key.starts_with("ATTR{"))
      key = "ATTRS" + key.substr(4);
    // For ATTR{x}=="a", op is 7 and the size 12: one character from position 10, the a.
    blocks.back()[key] = line.substr(op + 3, line.size() - op - 4);
  }
  return blocks;
}

std::optional<std::vector<TRuleKey>> ParseRuleLine(const std::string& line)
{
  const std::string text = Trim(line);
  if (text.empty() || text.front() == '#')
    return std::nullopt;
  std::vector<TRuleKey> keys;
  std::size_t at = 0;
  const auto fail = [&line](const char* what) {
    return std::invalid_argument(std::string(what) + " in rule: " + line);
  };
  while (at < text.size()) {
    TRuleKey key;
    while (at < text.size() &&
           (std::isupper(static_cast<unsigned char>(text[at])) ||
            std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '_'))
      key.Key += text[at++];
    if (key.Key.empty())
      throw fail("no key");
    if (at < text.size() && text[at] == '{') {
      const auto close = text.find('}', at);
      if (close == std::string::npos)
        throw fail("unclosed {");
      key.Attribute = text.substr(at + 1, close - at - 1);
      at = close + 1;
    }
    // "==" has to be tried before "=", which would match its first half and leave the second where
    // the quote is expected.
    for (const char* op : {"==", "!=", "+=", "-=", ":=", "="}) {
      if (text.compare(at, std::strlen(op), op) == 0) {
        key.Operator = op;
        at += key.Operator.size();
        break;
      }
    }
    if (key.Operator.empty() || at >= text.size() || text[at] != '"')
      throw fail("no operator and quoted value");
    const auto close = text.find('"', at + 1);
    if (close == std::string::npos)
      throw fail("unclosed quote");
    // The value ends at the next double quote; a backslash has no special meaning here.
    key.Value = text.substr(at + 1, close - at - 1);
    at = close + 1;
    keys.push_back(std::move(key));
    // find_first_not_of gives npos when only blanks remain; min turns that into the end of the
    // text.
    at = std::min(text.size(), text.find_first_not_of(" \t", at));
    if (at == text.size())
      break;
    if (text[at] != ',')
      throw fail("no comma between keys");
    at = std::min(text.size(), text.find_first_not_of(" \t", at + 1));
    if (at == text.size())
      throw fail("a comma at the end");
  }
  return keys;
}

bool IsLiteralRuleValue(const std::string& text)
{
  if (text.empty() || text.front() == ' ' || text.back() == ' ')
    return false;
  // The range test comes first because strchr would also find a NUL byte, at the end of its list.
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7e || std::strchr("\"\\*?[]|", c) != nullptr)
      return false;
  return true;
}

std::string Printable(const std::string& text)
{
  std::string shown = text;
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
      c = '?';
  return shown;
}
