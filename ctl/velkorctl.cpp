#include "ctl/velkorctl.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>

#include "ctl/adapter_report.h"
#include "ctl/command_table.h"
#include "ctl/output.h"
#include "driver/controller_api.h"
#include "driver/wire.h"
#include "velkor_version.h"

namespace {

using ctl::CommandError;
using ctl::FailUsage;

std::string OptionName(const std::string& word) { return word.substr(0, word.find('=')); }

bool IsCommandName(const std::string& word) {
  const std::vector<ctl::CommandSpec>& table = ctl::CommandTable();
  return std::any_of(table.begin(), table.end(),
                     [&word](const ctl::CommandSpec& command) { return word == command.name; });
}

// The main command and one subcommand per row of the command table. Values
// arrive as text in each row's CommandArguments and are checked by its
// handler.
class CommandLine {
 public:
  CommandLine() : m_arguments(ctl::CommandTable().size()) {
    m_app.require_subcommand(1, 1);
    m_app.add_flag("--json", m_json, "Write one JSON document (stats: one per line)");
    m_app
        .add_option("--timeout", m_timeoutText,
                    "Seconds the driver has to answer each request (1-60, default 10)")
        ->type_name("SECONDS");
    m_app.set_version_flag("--version", "velkorctl " VELKOR_VERSION_STRING,
                           "Print the version and exit");
    const std::vector<ctl::CommandSpec>& table = ctl::CommandTable();
    for (size_t row = 0; row < table.size(); ++row) {
      const ctl::CommandSpec& spec = table[row];
      ctl::CommandArguments& arguments = m_arguments[row];
      CLI::App* command = m_app.add_subcommand(spec.name, spec.help);
      for (const ctl::ArgumentSpec& argument : spec.arguments) {
        CLI::Option* option =
            command->add_option(argument.name, arguments.texts[argument.name], argument.help)
                ->type_name(argument.valueName);
        if (argument.required) option->required();
      }
      for (const ctl::OptionSpec& option : spec.options) {
        if (option.value == ctl::OptionValue::kFlagList) {
          command->add_option(option.name, arguments.lists[option.name], option.help)
              ->delimiter(',')
              ->type_name(option.valueName);
        } else {
          command->add_option(option.name, arguments.texts[option.name], option.help)
              ->type_name(option.valueName);
        }
      }
      command->fallthrough();
      m_commands.push_back(command);
    }
    m_app.footer(
        "Exit status: 0 success; 1 a driver request failed, or the adapter or device lacks what "
        "was asked; 2 the command line is wrong. smart ORs in 8 the drive reports that it is "
        "failing, 16 a pre-fail attribute is at or below its threshold now, 32 an attribute's "
        "worst value is at or below its threshold.");
  }

  CLI::App& App() { return m_app; }
  bool Json() const { return m_json; }
  // The request timeout asked for; the default when --timeout was not given.
  uint32_t TimeoutSeconds() const {
    if (m_app.get_option("--timeout")->count() == 0) return driver::wire::kRequestTimeoutSeconds;
    const std::string& text = m_timeoutText;
    const bool digits =
        !text.empty() && text.size() <= 2 && std::all_of(text.begin(), text.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c));
        });
    const unsigned long seconds = digits ? std::stoul(text) : 0;
    if (seconds < driver::ControllerApi::kMinRequestTimeout ||
        seconds > driver::ControllerApi::kMaxRequestTimeout) {
      FailUsage("option --timeout needs whole seconds from " +
                std::to_string(driver::ControllerApi::kMinRequestTimeout) + " to " +
                std::to_string(driver::ControllerApi::kMaxRequestTimeout) + ", not \"" + text +
                "\"");
    }
    return static_cast<uint32_t>(seconds);
  }

  // Before the argument library reads the line: it would take an unknown
  // command for a stray argument, and a command's own option placed before the
  // command for the command, its value for an unknown command.
  void CheckWordsBeforeCommand(int argc, char** argv) const {
    for (int i = 1; i < argc; ++i) {
      const std::string word = argv[i];
      if (const ctl::CommandSpec* owner = ctl::CommandOwningOption(word)) {
        FailUsage("option " + OptionName(word) + " goes after its command (" + owner->name + ")");
      }
      // Of the main command's options only --timeout takes a value, so the
      // first other word is the command.
      if (!word.empty() && word[0] == '-') {
        if (m_app.get_option_no_throw(OptionName(word)) == nullptr) {
          FailUsage("unknown option " + OptionName(word) + " (see velkorctl --help)");
        }
        if (word == "--timeout") {
          // "--timeout list" would give the command's name as the value and
          // leave no command.
          if (i + 1 >= argc || IsCommandName(argv[i + 1])) {
            FailUsage("option --timeout needs whole seconds from " +
                      std::to_string(driver::ControllerApi::kMinRequestTimeout) + " to " +
                      std::to_string(driver::ControllerApi::kMaxRequestTimeout) +
                      " before the command");
          }
          ++i;
        }
        continue;
      }
      if (IsCommandName(word)) return;
      FailUsage("unknown command \"" + word + "\"; the commands are " + ctl::CommandNames(" and "));
    }
  }

  // The row of the command that was parsed, with the options it was given.
  std::pair<const ctl::CommandSpec*, ctl::CommandArguments*> Parsed() {
    for (size_t row = 0; row < m_commands.size(); ++row) {
      if (!m_commands[row]->parsed()) continue;
      const ctl::CommandSpec& spec = ctl::CommandTable()[row];
      ctl::CommandArguments& arguments = m_arguments[row];
      for (const ctl::OptionSpec& option : spec.options) {
        if (m_commands[row]->get_option(option.name)->count() != 0) {
          arguments.given.insert(option.name);
        }
      }
      return {&spec, &arguments};
    }
    return {nullptr, nullptr};
  }

 private:
  CLI::App m_app{"Inspect and tune the adapters the driver serves.", "velkorctl"};
  bool m_json = false;
  std::string m_timeoutText;
  std::vector<CLI::App*> m_commands;  // One per table row.
  // One per table row, sized once: the parser writes through references into
  // each row's maps.
  std::vector<ctl::CommandArguments> m_arguments;
};

// The argument library refused an option's value or its repetition, naming
// the option first ("--depth: ..."); say what the option needs in this tool's
// words.
[[noreturn]] void FailOptionValue(const std::string& libraryText) {
  const std::string name = libraryText.substr(0, libraryText.find(':'));
  const bool repeated = libraryText.find("At Most") != std::string::npos;
  if (name == "--timeout") {
    FailUsage(repeated ? "option --timeout is given more than once"
                       : "option --timeout needs a value");
  }
  const ctl::OptionSpec* option = ctl::FindOption(name);
  if (option == nullptr) FailUsage(libraryText + " (see velkorctl --help)");
  if (option->value == ctl::OptionValue::kFlagList) {
    FailUsage(name + " needs flag names separated by commas");
  }
  if (repeated) {
    FailUsage("option " + name + " is given more than once");
  }
  FailUsage("option " + name + " needs a value");
}

// "The following argument(s) was/were not expected: a b" from the argument
// library, named plainly.
[[noreturn]] void FailExtras(const std::string& libraryText) {
  const size_t colon = libraryText.find(": ");
  const std::string extras =
      colon == std::string::npos ? libraryText : libraryText.substr(colon + 2);
  if (!extras.empty() && extras[0] == '-') {
    FailUsage("unknown option " + extras + " (see velkorctl --help)");
  }
  FailUsage("unexpected argument " + extras + " (see velkorctl --help)");
}

// Reads the command line into commandLine; a usage error throws. Returns the
// exit status when the line asked only for the help or the version.
std::optional<int> Parse(CommandLine& commandLine, int argc, char** argv, std::ostream& out,
                         std::ostream& err) {
  CLI::App& app = commandLine.App();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e, out, err);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e, out, err);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e, out, err);
  } catch (const CLI::RequiredError& e) {
    if (app.get_subcommands().empty()) {
      FailUsage("a command is required: " + ctl::CommandNames(" or "));
    }
    FailUsage(std::string(e.what()) + " (see velkorctl --help)");
  } catch (const CLI::ArgumentMismatch& e) {
    FailOptionValue(e.what());
  } catch (const CLI::ExtrasError& e) {
    FailExtras(e.what());
  } catch (const CLI::ParseError& e) {
    FailUsage(std::string(e.what()) + " (see velkorctl --help)");
  }
  return std::nullopt;
}

// Every failure is one line on standard error and, with --json, one JSON
// document on standard output, so a script never meets an empty stream.
void ReportFailure(std::ostream& out, std::ostream& err, bool json, const std::string& message,
                   std::optional<uint32_t> status) {
  if (json) {
    ctl::WriteJson(out, ctl::Json{{"error", ctl::ErrorJson(message, status)}}, -1);
  }
  out.flush();
  err << "velkorctl: " << message << '\n';
}

}  // namespace

int RunVelkorctl(int argc, char** argv, std::ostream& out, std::ostream& err,
                 const ctl::RunHooks& hooks) {
  // Known before parsing, so that even a usage error reaches a script that
  // reads standard output as one JSON document.
  int jsonGiven = 0;
  for (int i = 1; i < argc; ++i) jsonGiven += std::string(argv[i]) == "--json" ? 1 : 0;

  CommandLine commandLine;
  try {
    if (jsonGiven > 1) FailUsage("option --json is given more than once");
    commandLine.CheckWordsBeforeCommand(argc, argv);
    if (const std::optional<int> status = Parse(commandLine, argc, argv, out, err)) return *status;

    driver::ControllerApi api;
    api.SetRequestTimeout(commandLine.TimeoutSeconds());
    // Discovery's trace line is the window's log; here it would corrupt the
    // text and JSON on standard output.
    api.SetTraceSink(driver::trace::Discard);
    // The whole command is one operation: an adapter that let a request time
    // out is not asked again, so a stalled driver costs one timeout.
    const driver::ControllerApi::Operation operation(api);
    const ctl::OutputStreams io{out, err, commandLine.Json()};
    const auto [command, arguments] = commandLine.Parsed();
    // The argument library requires exactly one command.
    if (command == nullptr) return ctl::kExitOk;
    command->handler(ctl::CommandContext{*arguments, api, io, hooks});
    return ctl::kExitOk;
  } catch (const CommandError& e) {
    ReportFailure(out, err, jsonGiven > 0 && !e.InJsonDocument(), e.what(), e.Status());
    return e.Code();
  } catch (const std::exception& e) {
    ReportFailure(out, err, jsonGiven > 0, e.what(), std::nullopt);
    return ctl::kExitRequestFailed;
  }
}
