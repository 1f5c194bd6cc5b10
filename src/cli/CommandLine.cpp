/*
 * Declares a program's options on top of CLI11 and turns what the user typed into a request, an
 * exit code or a one-line message. Options and subcommands come first; while Parse runs, CLI11
 * calls their handlers or fills the caller's variables. A handler that refuses its value throws a
 * CLI11 error, which the inner Parse rewords through Message and throws again as EUsage. The outer
 * Parse prints that and returns the usage exit code. Subcommands are wrapped in the same class
 * around a borrowed CLI11 app.
 */
#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>

namespace {

// CLI11 ends some messages with a newline or puts the option list in brackets; one line is what
// a user reads and what scripts grep.
std::string OneLine(std::string text)
{
  for (char& c : text)
    if (c == '\n')
      c = ' ';
  // Runs after the replacement, so a final newline, by now a space, goes too; a text of nothing
  // but newlines ends up empty.
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

bool EndsWith(const std::string& text, const std::string& end)
{
  // The size test must come first: without it the unsigned subtraction would wrap for a text
  // shorter than the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

void CommandLine::ReportError(const std::string& program, const std::string& message)
{
  std::cerr << program << ": " << message << std::endl;
}

void CommandLine::Refuse(const std::string& message)
{
  // CLI::ValidationError is a CLI::ParseError, so Parse catches it like CLI11's own errors. Call
  // this only from code that runs inside Parse.
  throw CLI::ValidationError(message);
}

// Both bounds are allowed. With the limits 0 and 60000, "70000" gives "--persist needs a whole
// number of milliseconds from 0 to 60000, not '70000'".
unsigned long long CommandLine::WholeNumber(std::string_view name, std::string_view text,
                                            unsigned long long low, unsigned long long high,
                                            std::string_view of)
{
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign or leading space and reports overflow. It stops quietly at the first
  // other character, so "5x" yields 5 and only the end pointer shows the leftover.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    Refuse(std::string(name) + " needs a whole number" + (of.empty() ? "" : " of ") +
           std::string(of) + " from " + std::to_string(low) + " to " + std::to_string(high) +
           ", not '" + std::string(text) + "'");
  return value;
}

bool CommandLine::TOption::Given() const
{
  // Counts what the last parse found, so it means something only after Parse.
  return FOption->count() != 0;
}

std::string CommandLine::TOption::Name() const
{
  return FOption->get_name();
}

CommandLine::TOption& CommandLine::TOption::Group(const std::string& group)
{
  // An empty group name hides the option from the help.
  FOption->group(group);
  return *this;
}

CommandLine::TOption& CommandLine::TOption::Required()
{
  FOption->required();
  return *this;
}

// FApp is initialised from FOwned, so FOwned has to be the earlier member.
CommandLine::TCommandLine::TCommandLine(const std::string& program, const std::string& description)
    : FProgram(program), FOwned(std::make_unique<CLI::App>(description, program)),
      FApp(FOwned.get())
{
  FApp->set_help_flag("-h,--help", "show this help and exit");
  FApp->set_version_flag("--version", program + " " + SLOTWATCH_VERSION,
                         "show the version and exit");
  FApp->get_formatter()->column_width(26);
  FApp->get_formatter()->label("REQUIRED", "");
  // These defaults reach only options added later, and subcommands copy them on creation. Without
  // the last one, "--verbose=false" would be accepted for a flag.
  FApp->option_defaults()->always_capture_default(false)->disable_flag_override();
}

// The parent's CLI::App owns the command, so this wrapper must not outlive the root.
CommandLine::TCommandLine::TCommandLine(const std::string& program, CLI::App* command)
    : FProgram(program), FApp(command)
{}

CommandLine::TCommandLine::~TCommandLine() = default;

CommandLine::TOption CommandLine::TCommandLine::Flag(const std::string& name,
                                                     const std::string& group,
                                                     const std::string& description)
{
  return TOption(FApp->add_flag(name)->description(description)->group(group));
}

CommandLine::TOption CommandLine::TCommandLine::Flag(const std::string& name, bool& store,
                                                     const std::string& group,
                                                     const std::string& description)
{
  // Written during Parse and left alone when the flag is absent, so the variable must outlive
  // Parse and start with its default.
  return TOption(FApp->add_flag(name, store, description)->group(group));
}

CommandLine::TOption
CommandLine::TCommandLine::Value(const std::string& name, const std::string& typeName,
                                 const std::string& group, const std::string& description,
                                 std::function<void(const std::string&)> handle)
{
  return TOption(FApp->add_option_function<std::string>(name, std::move(handle), description)
                     ->type_name(typeName)
                     ->group(group));
}

CommandLine::TOption
CommandLine::TCommandLine::NonEmpty(const std::string& name, const std::string& typeName,
                                    const std::string& group, const std::string& description,
                                    std::function<void(const std::string&)> store, std::string what)
{
  // By default the message uses the type name in lower case: FILE for --variant gives "--variant
  // needs a file".
  if (what.empty()) {
    what = typeName;
    for (char& c : what)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // The lambda runs during Parse, long after this method has returned, so it holds its own copies
  // of the name and the wording.
  return Value(name, typeName, group, description,
               [name, what, store = std::move(store)](const std::string& text) {
                 if (text.empty())
                   Refuse(name + " needs a " + what);
                 store(text);
               });
}

CommandLine::TOption
CommandLine::TCommandLine::Argument(const std::string& name, const std::string& description,
                                    std::function<void(const std::string&)> handle)
{
  return TOption(FApp->add_option_function<std::string>(name, std::move(handle), description));
}

CommandLine::TOption CommandLine::TCommandLine::Arguments(const std::string& name,
                                                          const std::string& description,
                                                          std::vector<std::string>& store)
{
  return TOption(FApp->add_option(name, store, description));
}

// The handlers keep a reference to choice, so it must live until Parse is done. An option that is
// not given leaves its field as it was.
void CommandLine::TCommandLine::DecodeOptions(const std::string& group, TDecodeChoice& choice,
                                              unsigned defaultPersistMs)
{
  NonEmpty("--variant", "FILE", group,
           "decode after this variant file (docs/variants.md); default\nitu, Q.421",
           [&choice](const std::string& path) { choice.Variant = path; });
  Value("--persist", "MS", group,
        "a change that reverts within MS milliseconds is a glitch,\nnot two changes (default " +
            std::to_string(defaultPersistMs) +
            ": a change seen by one poll only;\n0: every change counts)",
        [&choice](const std::string& text) {
          choice.PersistMs =
              static_cast<unsigned>(WholeNumber("--persist", text, 0, 60000, "milliseconds"));
        });
}

CommandLine::TCommandLine& CommandLine::TCommandLine::Command(const std::string& name,
                                                              const std::string& description)
{
  CLI::App* command = FApp->add_subcommand(name, description);
  // Naming no command is accepted too; the caller finds out through Chosen.
  FApp->require_subcommand(0, 1);
  // Held by pointer so that the reference returned stays valid when later commands make the vector
  // grow.
  FCommands.push_back(std::unique_ptr<TCommandLine>(new TCommandLine(FProgram, command)));
  return *FCommands.back();
}

bool CommandLine::TCommandLine::Chosen() const
{
  return FApp->parsed();
}

void CommandLine::TCommandLine::LastOneCounts()
{
  // Call this before declaring the options it is meant for. "--persist 10 --persist 20" then calls
  // the handler once, with "20"; otherwise the repetition is an error.
  FApp->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void CommandLine::TCommandLine::HelpInGroup(const std::string& group)
{
  // CLI11 removes the earlier help flag when a new one is set, so the constructor's does not clash
  // with it.
  FApp->set_help_flag("-h,--help", "show this help and exit")->group(group);
}

void CommandLine::TCommandLine::Footer(const std::string& text)
{
  FApp->footer(text);
}

void CommandLine::TCommandLine::Rules(std::function<void()> check)
{
  // CLI11 calls the check after the option handlers have stored their values, so it can compare
  // options and call Refuse. A second call replaces the first check.
  FApp->final_callback(std::move(check));
}

CommandLine::TRequest CommandLine::TCommandLine::Parse(const std::vector<std::string>& args)
{
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // The help and version requests are ParseErrors as well, so their handlers must stand before the
  // general one.
  try {
    FApp->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return TRequest::Help;
  } catch (const CLI::CallForVersion&) {
    return TRequest::Version;
  } catch (const CLI::ParseError& error) {
    throw EUsage(Message(error));
  }
  return TRequest::Run;
}

// An empty result tells the program to go on; a number is the exit code to end with.
std::optional<int> CommandLine::TCommandLine::Parse(int argc, const char* const* argv)
{
  try {
    // The program name is skipped; with argc 0 the range is simply empty.
    switch (Parse(std::vector<std::string>(argv + std::min(argc, 1), argv + argc))) {
    case TRequest::Run: return std::nullopt;
    // Once a subcommand has been chosen, CLI11 prints that command's help instead.
    case TRequest::Help: std::cout << FApp->help(); return 0;
    case TRequest::Version: std::cout << FProgram << ' ' << SLOTWATCH_VERSION << '\n'; return 0;
    }
  } catch (const EUsage& error) {
    ReportError(FProgram, error.what());
    std::cerr << "Try '" << FProgram << " --help'.\n";
  }
  return kExitUsage;
}

std::string CommandLine::TCommandLine::Message(const std::exception& error) const
{
  const std::string text = OneLine(error.what());
  if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
    // Only the first leftover is named: "--foo" becomes "unknown option '--foo'", "foo" becomes
    // "unexpected argument 'foo'". With none to name, CLI11's text stands.
    const std::vector<std::string> extras = FApp->remaining();
    if (!extras.empty())
      return (extras.front().starts_with("-") ? "unknown option '" : "unexpected argument '") +
             extras.front() + "'";
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
    // "--link: 1 required PATH missing", "--verbose was given a disallowed flag override"
    if (const std::size_t colon = text.find(": "); colon != text.npos && EndsWith(text, " missing"))
      return text.substr(0, colon) + " needs a value";
    // CLI11 names the switch here as it was typed, without its dashes.
    if (const std::string override = " was given a disallowed flag override";
        EndsWith(text, override)) {
      // The dashes are put back by length: "v" becomes "-v takes no value", "verbose" becomes
      // "--verbose takes no value".
      const std::string name = text.substr(0, text.size() - override.size());
      return (name.starts_with("-") ? ""
              : name.size() == 1    ? "-"
                                    : "--") +
             name + " takes no value";
    }
  }
  // Messages from Refuse arrive here and keep their wording.
  return text;
}
