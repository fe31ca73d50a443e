#include "ctl/velkorctl.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <ostream>

#include "ctl/adapter_report.h"
#include "ctl/commands.h"
#include "ctl/health.h"
#include "ctl/output.h"
#include "velkor_version.h"

namespace {

using ctl::CommandError;

[[noreturn]] void FailUsage(const std::string& message) {
  throw CommandError(ctl::kExitUsage, message);
}

// A whole decimal number in [low, high]; anything else is a usage error with
// the given message.
long ParseNumber(const std::string& text, long low, long high, const std::string& message) {
  if (text.empty() || text.size() > 12) FailUsage(message);
  for (char c : text) {
    if (c < '0' || c > '9') FailUsage(message);
  }
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < low || value > high) FailUsage(message);
  return value;
}

int ParseAdapter(const std::string& text) {
  return static_cast<int>(ParseNumber(text, 0, kMaxAdapters - 1,
                                      "adapter must be 0 to " + std::to_string(kMaxAdapters - 1) +
                                          " (as `velkorctl list` shows), not \"" + text + "\""));
}

constexpr long kMaxCount = 1000000000L;
constexpr double kMinIntervalSeconds = 0.1;
constexpr double kMaxIntervalSeconds = 3600.0;

std::chrono::milliseconds ParseInterval(const std::string& text) {
  const std::string message = "interval must be 0.1 to 3600 seconds, not \"" + text + "\"";
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) {
    FailUsage(message);
  }
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(seconds) ||
      seconds < kMinIntervalSeconds || seconds > kMaxIntervalSeconds) {
    FailUsage(message);
  }
  return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

// The command an option belongs to, or null for any other word.
const char* CommandOwningOption(const std::string& word) {
  static const struct {
    const char* option;
    const char* command;
  } kOwners[] = {{"--interval", "stats"}, {"--count", "stats"},       {"--queuing", "set"},
                 {"--depth", "set"},      {"--module", "debug"},      {"--set", "debug"},
                 {"--clear", "debug"},    {"--write-cache", "cache"}, {"--look-ahead", "cache"}};
  const std::string name = word.substr(0, word.find('='));
  for (const auto& owner : kOwners) {
    if (name == owner.option) return owner.command;
  }
  return nullptr;
}

// The options that take one value; each may be given once.
constexpr const char* kSingleValueOptions[] = {
    "--interval", "--count", "--queuing", "--depth", "--module", "--write-cache", "--look-ahead"};

constexpr const char* kCommands[] = {"list",  "show",     "stats", "set",
                                     "debug", "identify", "smart", "cache"};
constexpr const char* kCommandList = "list, show, stats, set, debug, identify, smart or cache";

int ParseChannel(const std::string& text) {
  return static_cast<int>(
      ParseNumber(text, 0, kChannelCount - 1, "channel must be 0 to 7, not \"" + text + "\""));
}

// A device's port behind a port multiplier; 15 is accepted here so that the
// command can say what that port is.
std::optional<int> ParsePort(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return static_cast<int>(
      ParseNumber(text, 0, PmControlPort, "port must be 0 to 15, not \"" + text + "\""));
}

bool ParseOnOff(const std::string& text, const char* what) {
  if (text != "on" && text != "off") {
    FailUsage(std::string(what) + " must be on or off, not \"" + text + "\"");
  }
  return text == "on";
}

std::string OptionName(const std::string& word) { return word.substr(0, word.find('=')); }

// The argument library refused an option's value or its repetition, naming
// the option first ("--depth: ..."); say what the option needs in this tool's
// words.
[[noreturn]] void FailOptionValue(const std::string& libraryText) {
  const std::string name = libraryText.substr(0, libraryText.find(':'));
  if (name == "--set" || name == "--clear") {
    FailUsage(name + " needs flag names separated by commas");
  }
  for (const char* option : kSingleValueOptions) {
    if (name != option) continue;
    if (libraryText.find("At Most") != std::string::npos) {
      FailUsage("option " + name + " is given more than once");
    }
    FailUsage("option " + name + " needs a value");
  }
  FailUsage(libraryText + " (see velkorctl --help)");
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

std::vector<std::string> CheckFlagNames(const std::vector<std::string>& names, const char* option) {
  for (const std::string& name : names) {
    if (name.empty()) FailUsage(std::string(option) + " needs flag names separated by commas");
  }
  return names;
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

  CLI::App app{"Inspect and tune the adapters the driver serves.", "velkorctl"};
  app.require_subcommand(1, 1);
  bool json = false;
  app.add_flag("--json", json, "Write one JSON document (stats: one per line)");
  app.set_version_flag("--version", "velkorctl " VELKOR_VERSION_STRING,
                       "Print the version and exit");

  // Values arrive as text and are checked by this file, so that each error
  // names what was asked in the command line's own words.
  std::string adapterArg;
  std::string channelArg;
  std::string intervalArg = "2";
  std::string countArg;
  std::string queuingArg;
  std::string depthArg;
  std::string moduleArg;
  std::vector<std::string> setFlags;
  std::vector<std::string> clearFlags;
  std::string portArg;
  std::string writeCacheArg;
  std::string lookAheadArg;

  CLI::App* list = app.add_subcommand("list", "List the adapters found");
  CLI::App* show = app.add_subcommand("show", "Show an adapter's host bus, channels and ports");
  show->add_option("ADAPTER", adapterArg, "Adapter number (0 to 8)")->required();
  CLI::App* stats =
      app.add_subcommand("stats", "Show IO/s, MB/s and queue depth per channel and port");
  stats->add_option("ADAPTER", adapterArg, "Adapter number (0 to 8)")->required();
  stats->add_option("--interval", intervalArg, "Seconds between blocks (default 2)");
  stats->add_option("--count", countArg, "Stop after this many blocks (default: until Ctrl-C)");
  CLI::App* set = app.add_subcommand("set", "Change a channel's queuing or queue depth");
  set->add_option("ADAPTER", adapterArg, "Adapter number (0 to 8)")->required();
  set->add_option("CHANNEL", channelArg, "Channel number (0 to 7)")->required();
  CLI::Option* queuingOption = set->add_option("--queuing", queuingArg, "on or off");
  CLI::Option* depthOption = set->add_option("--depth", depthArg, "Queue depth, 1 to 31");
  CLI::App* debug = app.add_subcommand("debug", "Show or change the driver's debug flags");
  debug->add_option("ADAPTER", adapterArg, "Adapter number (0 to 8)")->required();
  CLI::Option* moduleOption =
      debug->add_option("--module", moduleArg, "Module name, or all for every module");
  CLI::Option* setOption =
      debug->add_option("--set", setFlags, "Flags to switch on, separated by commas")
          ->delimiter(',');
  CLI::Option* clearOption =
      debug->add_option("--clear", clearFlags, "Flags to switch off, separated by commas")
          ->delimiter(',');
  CLI::App* identify = app.add_subcommand(
      "identify", "Show a device's IDENTIFY data: model, capacity, link, queuing, caches, SMART");
  CLI::App* smart = app.add_subcommand(
      "smart", "Show a device's SMART health and attributes (exit status 3: the drive is failing)");
  CLI::App* cache =
      app.add_subcommand("cache", "Show or switch a device's write cache and look-ahead");
  for (CLI::App* command : {identify, smart, cache}) {
    command->add_option("ADAPTER", adapterArg, "Adapter number (0 to 8)")->required();
    command->add_option("CHANNEL", channelArg, "Channel number (0 to 7)")->required();
    command->add_option("PORT", portArg,
                        "Port behind a port multiplier (0 to 14); leave out for a direct device");
  }
  CLI::Option* writeCacheOption = cache->add_option("--write-cache", writeCacheArg, "on or off");
  CLI::Option* lookAheadOption = cache->add_option("--look-ahead", lookAheadArg, "on or off");
  app.footer(
      "Exit status: 0 success; 1 a driver request failed, or the adapter or device lacks what "
      "was asked; 2 the command line is wrong; 3 (smart) the drive reports that it is failing.");
  for (CLI::App* command : {list, show, stats, set, debug, identify, smart, cache}) {
    command->fallthrough();
  }

  try {
    // CLI11 reads an unknown command as a stray argument; name it plainly. The
    // main command's only options take no value, so the first word is the
    // command.
    if (jsonGiven > 1) FailUsage("option --json is given more than once");
    for (int i = 1; i < argc; ++i) {
      const std::string word = argv[i];
      // A command's own option placed before the command would otherwise be
      // taken for the command, its value for an unknown command.
      const char* owner = CommandOwningOption(word);
      if (owner != nullptr) {
        FailUsage("option " + word.substr(0, word.find('=')) + " goes after its command (" + owner +
                  ")");
      }
      if (!word.empty() && word[0] == '-') {
        if (word != "--json" && word != "--help" && word != "-h" && word != "--version") {
          FailUsage("unknown option " + OptionName(word) + " (see velkorctl --help)");
        }
        continue;
      }
      bool known = false;
      for (const char* command : kCommands) known = known || word == command;
      if (!known) {
        FailUsage("unknown command \"" + word + "\"; the commands are " +
                  "list, show, stats, set, debug, identify, smart and cache");
      }
      break;
    }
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
        FailUsage(std::string("a command is required: ") + kCommandList);
      }
      FailUsage(std::string(e.what()) + " (see velkorctl --help)");
    } catch (const CLI::ArgumentMismatch& e) {
      FailOptionValue(e.what());
    } catch (const CLI::ExtrasError& e) {
      FailExtras(e.what());
    } catch (const CLI::ParseError& e) {
      FailUsage(std::string(e.what()) + " (see velkorctl --help)");
    }

    ControllerApi api;
    // Discovery's trace line is the window's log; here it would corrupt the
    // text and JSON on standard output.
    api.SetTraceSink(trace::Discard);
    const ctl::OutputStreams io{out, err, json};
    if (list->parsed()) {
      ctl::ListCommand(api, io);
    } else if (show->parsed()) {
      ctl::ShowCommand(api, ParseAdapter(adapterArg), io);
    } else if (stats->parsed()) {
      ctl::StatsRequest request;
      request.adapterNumber = ParseAdapter(adapterArg);
      request.interval = ParseInterval(intervalArg);
      if (!countArg.empty()) {
        request.count = static_cast<uint64_t>(ParseNumber(
            countArg, 1, kMaxCount, "count must be 1 to 1000000000, not \"" + countArg + "\""));
      }
      const ctl::IntervalWait wait =
          hooks.waitInterval ? hooks.waitInterval : ctl::IntervalWait(ctl::SleepUnlessInterrupted);
      ctl::StatsCommand(api, request, wait, io);
    } else if (set->parsed()) {
      ctl::SetRequest request;
      request.adapterNumber = ParseAdapter(adapterArg);
      request.channel = ParseChannel(channelArg);
      if (queuingOption->count() == 0 && depthOption->count() == 0) {
        FailUsage("set needs --queuing on|off or --depth 1..31");
      }
      if (queuingOption->count() != 0) {
        if (queuingArg != "on" && queuingArg != "off") {
          FailUsage("queuing must be on or off, not \"" + queuingArg + "\"");
        }
        request.queuingOn = queuingArg == "on";
      }
      if (depthOption->count() != 0) {
        request.queueDepth = static_cast<int>(ParseNumber(
            depthArg, 1, kQueueDepthMax, "queue depth must be 1 to 31, not \"" + depthArg + "\""));
      }
      ctl::SetCommand(api, request, io);
    } else if (debug->parsed()) {
      ctl::DebugRequest request;
      request.adapterNumber = ParseAdapter(adapterArg);
      const bool changes = setOption->count() != 0 || clearOption->count() != 0;
      if (moduleOption->count() != 0 && !changes) {
        FailUsage("--module needs --set FLAG,... or --clear FLAG,...");
      }
      if (changes && moduleOption->count() == 0) {
        FailUsage("--set and --clear need --module NAME or --module all");
      }
      if (changes) {
        if (moduleArg.empty()) FailUsage("--module needs a module name or all");
        request.module = moduleArg;
        request.setFlags = CheckFlagNames(setFlags, "--set");
        request.clearFlags = CheckFlagNames(clearFlags, "--clear");
        for (const std::string& name : request.setFlags) {
          for (const std::string& cleared : request.clearFlags) {
            if (name == cleared) FailUsage("flag \"" + name + "\" is both set and cleared");
          }
        }
      }
      ctl::DebugCommand(api, request, io);
    } else if (identify->parsed() || smart->parsed() || cache->parsed()) {
      ctl::DeviceRequest device;
      device.adapterNumber = ParseAdapter(adapterArg);
      device.channel = ParseChannel(channelArg);
      device.port = ParsePort(portArg);
      if (identify->parsed()) {
        ctl::IdentifyCommand(api, device, io);
      } else if (smart->parsed()) {
        ctl::SmartCommand(api, device, io);
      } else {
        ctl::CacheRequest request;
        request.device = device;
        if (writeCacheOption->count() != 0) {
          request.writeCacheOn = ParseOnOff(writeCacheArg, "write cache");
        }
        if (lookAheadOption->count() != 0) {
          request.lookAheadOn = ParseOnOff(lookAheadArg, "look-ahead");
        }
        ctl::CacheCommand(api, request, io);
      }
    }
    return ctl::kExitOk;
  } catch (const CommandError& e) {
    ReportFailure(out, err, jsonGiven > 0 && !e.InJsonDocument(), e.what(), e.Status());
    return e.Code();
  } catch (const std::exception& e) {
    ReportFailure(out, err, jsonGiven > 0, e.what(), std::nullopt);
    return ctl::kExitRequestFailed;
  }
}
