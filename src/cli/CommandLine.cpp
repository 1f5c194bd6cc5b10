#include "cli/CommandLine.h"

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

unsigned long long CommandLine::WholeNumber(std::string_view name, std::string_view text,
                                            unsigned long long low, unsigned long long high,
                                            std::string_view of)
{
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    Refuse(std::string(name) + " needs a whole number" + (of.empty() ? "" : " of ") +
           std::string(of) + " from " + std::to_string(low) + " to " + std::to_string(high) +
           ", not '" + std::string(text) + "'");
  return value;
}

CLI::Option* CommandLine::AddPath(CLI::App& app, const std::string& name,
                                  const std::string& typeName, const std::string& group,
                                  const std::string& description,
                                  std::function<void(const std::string&)> store)
{
  std::string what = typeName;
  for (char& c : what)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return AddValue(app, name, typeName, group, description,
                  [name, what, store = std::move(store)](const std::string& path) {
                    if (path.empty())
                      Refuse(name + " needs a " + what);
                    store(path);
                  });
}

void CommandLine::AddDecodeOptions(CLI::App& app, const std::string& group, TDecodeChoice& choice,
                                   unsigned defaultPersistMs)
{
  AddPath(app, "--variant", "FILE", group,
          "decode after this variant file (docs/variants.md); default\nitu, Q.421",
          [&choice](const std::string& path) { choice.Variant = path; });
  AddValue(app, "--persist", "MS", group,
           "a change that reverts within MS milliseconds is a glitch,\nnot two changes (default " +
               std::to_string(defaultPersistMs) +
               ": a change seen by one poll only;\n0: every change counts)",
           [&choice](const std::string& text) {
             choice.PersistMs =
                 static_cast<unsigned>(WholeNumber("--persist", text, 0, 60000, "milliseconds"));
           });
}
