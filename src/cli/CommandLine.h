// How the command-line programs parse their options: the same help layout, one-line error
// messages and exit statuses everywhere. CLI11 does the parsing behind this header, in one
// source file: its headers cost each file that includes them seconds to compile.
#pragma once

#include "cli/Report.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace CommandLine {

// A command line that cannot be run: what() is the one line that the program reports.
class EUsage : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Thrown from an option's handler or a command line's rules: the program reports the message in
// one line and ends with kExitUsage.
[[noreturn]] void Refuse(const std::string& message);

// text as a whole number from low to high; else Refuse: "--batch needs a whole number of rows
// from 1 to 1000000, not 'x'" (of: "rows"; none says only "a whole number").
unsigned long long WholeNumber(std::string_view name, std::string_view text, unsigned long long low,
                               unsigned long long high, std::string_view of = {});

// An option or an argument of a command line, to ask once it is parsed whether it was given.
class TOption {
public:
  explicit TOption(CLI::Option* option) : FOption(option) {}
  bool Given() const;
  // Its name as a user types it: "--loop".
  std::string Name() const;
  TOption& Group(const std::string& group);
  TOption& Required();

private:
  CLI::Option* FOption;
};

// --variant FILE and --persist MS, as every program that decodes R2 line signalling takes them;
// the variant is loaded by the program, which knows how to report it.
struct TDecodeChoice {
  std::optional<std::string> Variant;
  std::optional<unsigned> PersistMs;
};

// What a command line asks for once it is parsed.
enum class TRequest { Run, Help, Version };

// A program's command line, with the project's help layout: a usage line, the description, the
// options in their groups, and -h/--help and --version. A switch takes no value (--quiet=1 is
// refused), and an option given twice is refused unless LastOneCounts.
class TCommandLine {
public:
  TCommandLine(const std::string& program, const std::string& description);
  ~TCommandLine();
  TCommandLine(const TCommandLine&) = delete;
  TCommandLine& operator=(const TCommandLine&) = delete;

  const std::string& Program() const { return FProgram; }

  // A switch (name: "--quiet" or "-v,--verbose"); store, if given, becomes true when it is.
  TOption Flag(const std::string& name, const std::string& group, const std::string& description);
  TOption Flag(const std::string& name, bool& store, const std::string& group,
               const std::string& description);
  // An option with a value that handle checks (calling Refuse) and stores.
  TOption Value(const std::string& name, const std::string& typeName, const std::string& group,
                const std::string& description, std::function<void(const std::string&)> handle);
  // An option whose value may not be empty, such as a file, a path or a name: an empty one is
  // refused, "--calls needs a file" (what: the word for it, by default typeName in lower case).
  TOption NonEmpty(const std::string& name, const std::string& typeName, const std::string& group,
                   const std::string& description, std::function<void(const std::string&)> store,
                   std::string what = {});
  // One argument after the options, handled as Value's are; or all of them, in order.
  TOption Argument(const std::string& name, const std::string& description,
                   std::function<void(const std::string&)> handle);
  TOption Arguments(const std::string& name, const std::string& description,
                    std::vector<std::string>& store);
  void DecodeOptions(const std::string& group, TDecodeChoice& choice, unsigned defaultPersistMs);

  // A command named by the first argument, with options of its own; at most one is given.
  TCommandLine& Command(const std::string& name, const std::string& description);
  // Whether this command was the one given.
  bool Chosen() const;

  // An option given more than once keeps its last value.
  void LastOneCounts();
  // -h/--help is listed in this group, last.
  void HelpInGroup(const std::string& group);
  // Text after the options in --help.
  void Footer(const std::string& text);
  // Checks between options, run once all are read; they call Refuse.
  void Rules(std::function<void()> check);

  // Parses args (the arguments after the program's name). Throws EUsage with the one line to
  // report.
  TRequest Parse(const std::vector<std::string>& args);
  // Parses argv. Returns an exit status when the program must end now: 0 after printing --help
  // (or --version) to standard output, kExitUsage after printing "program: message" and a hint to
  // try --help on standard error. Returns nothing when the program goes on.
  std::optional<int> Parse(int argc, const char* const* argv);

private:
  TCommandLine(const std::string& program, CLI::App* command);
  std::string Message(const std::exception& error) const;

  std::string FProgram;
  std::unique_ptr<CLI::App> FOwned;
  CLI::App* FApp;
  std::vector<std::unique_ptr<TCommandLine>> FCommands;
};

} // namespace CommandLine
