// How the command-line programs parse their options with CLI11: the same help layout, one-line
// error messages and exit statuses everywhere.
#pragma once

#include "cli/Report.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace CommandLine {

// An App for program, with the project's help layout: a usage line, the description, the options,
// and --help and --version.
std::unique_ptr<CLI::App> MakeApp(const std::string& program, const std::string& description);

// Parses argv. Returns an exit status when the program must end now: 0 after printing --help to
// standard output (or --version), kExitUsage after printing "program: message" and a hint to try
// --help on standard error. Returns nothing when the program goes on.
std::optional<int> Parse(CLI::App& app, int argc, const char* const* argv);

// The one line that Parse reports for error, with CLI11's wording of the common mistakes made
// plain: "--link needs a value", "--verbose takes no value", "unknown option '--bogus'".
std::string Message(const CLI::App& app, const CLI::ParseError& error);

// Thrown from an option's handler: CLI11 reports the message in one line, exit kExitUsage.
[[noreturn]] void Refuse(const std::string& message);

// An option with a value that handle checks (calling Refuse) and stores, in a group of --help.
CLI::Option* AddValue(CLI::App& app, const std::string& name, const std::string& typeName,
                      const std::string& group, const std::string& description,
                      std::function<void(const std::string&)> handle);

// text as a whole number from low to high; else Refuse: "--batch needs a whole number of rows
// from 1 to 1000000, not 'x'" (of: "rows"; none says only "a whole number").
unsigned long long WholeNumber(std::string_view name, std::string_view text, unsigned long long low,
                               unsigned long long high, std::string_view of = {});

// An option that names a file or a path (typeName FILE or PATH): an empty one is refused,
// "--calls needs a file".
CLI::Option* AddPath(CLI::App& app, const std::string& name, const std::string& typeName,
                     const std::string& group, const std::string& description,
                     std::function<void(const std::string&)> store);

// --variant FILE and --persist MS, as every program that decodes R2 line signalling takes them;
// the variant is loaded by the program, which knows how to report it.
struct TDecodeChoice {
  std::optional<std::string> Variant;
  std::optional<unsigned> PersistMs;
};
void AddDecodeOptions(CLI::App& app, const std::string& group, TDecodeChoice& choice,
                      unsigned defaultPersistMs);

} // namespace CommandLine
