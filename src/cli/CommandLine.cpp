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

} // namespace

std::unique_ptr<CLI::App> CommandLine::MakeApp(const std::string& program,
                                               const std::string& description)
{
  auto app = std::make_unique<CLI::App>(description, program);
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
  } catch (const CLI::ParseError& error) {
    ReportError(app.get_name(), OneLine(error.what()));
    std::cerr << "Try '" << app.get_name() << " --help'.\n";
    return kExitUsage;
  }
  return std::nullopt;
}

void CommandLine::ReportError(const std::string& program, const std::string& message)
{
  std::cerr << program << ": " << message << std::endl;
}
