#include "cli/CommandLine.h"

#include <iostream>

namespace {

// CLI11 ends some messages with a newline or puts the option list in brackets; one line is what
// a user reads and what scripts grep.
std::string OneLine(std::string text)
{
  for (char& c : text)
    if (c == '\n')
      c = ' ';
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

bool EndsWith(const std::string& text, const std::string& end)
{
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

std::unique_ptr<CLI::App> CommandLine::MakeApp(const std::string& program,
                                               const std::string& description)
{
  auto app = std::make_unique<CLI::App>(description, program);
  app->set_help_flag("-h,--help", "show this help and exit");
  app->set_version_flag("--version", program + " " + SLOTWATCH_VERSION,
                        "show the version and exit");
  app->get_formatter()->column_width(26);
  app->get_formatter()->label("REQUIRED", "");
  app->option_defaults()->always_capture_default(false);
  return app;
}

std::optional<int> CommandLine::Parse(CLI::App& app, int argc, const char* const* argv)
{
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::CallForVersion& version) {
    std::cout << version.what() << '\n';
    return 0;
  } catch (const CLI::ParseError& error) {
    ReportError(app.get_name(), Message(app, error));
    std::cerr << "Try '" << app.get_name() << " --help'.\n";
    return kExitUsage;
  }
  return std::nullopt;
}

std::string CommandLine::Message(const CLI::App& app, const CLI::ParseError& error)
{
  const std::string text = OneLine(error.what());
  if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
    const std::vector<std::string> extras = app.remaining();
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
      const std::string name = text.substr(0, text.size() - override.size());
      return (name.starts_with("-") ? ""
              : name.size() == 1    ? "-"
                                    : "--") +
             name + " takes no value";
    }
  }
  return text;
}

void CommandLine::ReportError(const std::string& program, const std::string& message)
{
  std::cerr << program << ": " << message << std::endl;
}

void CommandLine::Refuse(const std::string& message)
{
  throw CLI::ValidationError(message);
}

CLI::Option* CommandLine::AddValue(CLI::App& app, const std::string& name,
                                   const std::string& typeName, const std::string& group,
                                   const std::string& description,
                                   std::function<void(const std::string&)> handle)
{
  return app.add_option_function<std::string>(name, std::move(handle), description)
      ->type_name(typeName)
      ->group(group);
}
