// velkorctl's commands as one table: each command's name, arguments, options
// and handler. The argument parser, the help and the dispatch all read it, so
// a command or an option is named in one place.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ctl/commands.h"
#include "ctl/velkorctl.h"
#include "driver/controller_api.h"

namespace ctl {

// A positional argument, in the order the command line gives them.
struct ArgumentSpec {
  const char* name;  // As the help shows it: "ADAPTER".
  const char* help;
  bool required;
  const char* valueName;  // What the help shows for its value: "N".
};

enum class OptionValue {
  kOne,       // One value, at most once.
  kFlagList,  // Names separated by commas; may be repeated.
};

struct OptionSpec {
  const char* name;  // "--depth".
  const char* help;
  OptionValue value;
  const char* valueName;  // What the help shows for its value: "1-31".
};

// What the command line gave one command, still as text: the handler checks
// each value so that its error names what was asked in the command line's own
// words.
struct CommandArguments {
  std::map<std::string, std::string> texts;               // Arguments and kOne options.
  std::map<std::string, std::vector<std::string>> lists;  // kFlagList options.
  std::set<std::string> given;                            // The options the command line named.

  bool Given(const std::string& option) const { return given.count(option) != 0; }
  // "" when absent.
  std::string Text(const std::string& name) const;
  std::vector<std::string> List(const std::string& option) const;
};

struct CommandContext {
  const CommandArguments& arguments;
  driver::ControllerApi& api;
  const OutputStreams& io;
  const RunHooks& hooks;
};

using CommandHandler = void (*)(const CommandContext& context);

struct CommandSpec {
  const char* name;
  const char* help;
  std::vector<ArgumentSpec> arguments;
  std::vector<OptionSpec> options;
  CommandHandler handler;
};

// In the order the help lists them.
const std::vector<CommandSpec>& CommandTable();

// The command names joined for a sentence: "list, show ... smart or cache"
// with lastJoin " or ".
std::string CommandNames(const char* lastJoin);

// The command whose option this is ("--depth" or "--depth=4"), or null.
const CommandSpec* CommandOwningOption(const std::string& word);

// The option of any command with this name, or null.
const OptionSpec* FindOption(const std::string& name);

// A usage error: the command line is wrong and nothing was sent.
[[noreturn]] void FailUsage(const std::string& message);

}  // namespace ctl
