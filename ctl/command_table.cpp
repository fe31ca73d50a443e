#include "ctl/command_table.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "ctl/adapter_report.h"
#include "ctl/health.h"

namespace ctl {

std::string CommandArguments::Text(const std::string& name) const {
  const auto found = texts.find(name);
  return found == texts.end() ? std::string() : found->second;
}

std::vector<std::string> CommandArguments::List(const std::string& option) const {
  const auto found = lists.find(option);
  return found == lists.end() ? std::vector<std::string>() : found->second;
}

void FailUsage(const std::string& message) { throw CommandError(kExitUsage, message); }

namespace {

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
  return static_cast<int>(ParseNumber(text, 0, driver::kMaxAdapters - 1,
                                      "adapter must be 0 to " +
                                          std::to_string(driver::kMaxAdapters - 1) +
                                          " (as `velkorctl list` shows), not \"" + text + "\""));
}

int ParseChannel(const std::string& text) {
  return static_cast<int>(ParseNumber(text, 0, driver::kChannelCount - 1,
                                      "channel must be 0 to 7, not \"" + text + "\""));
}

// A device's port behind a port multiplier, 0 to 14. 15, the multiplier's
// own control port, is let through so that the command can say what it is.
std::optional<int> ParsePort(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return static_cast<int>(ParseNumber(
      text, 0, driver::PmControlPort,
      "port must be 0 to " + std::to_string(driver::PmControlPort - 1) + ", not \"" + text + "\""));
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

// Every on/off value of every command.
bool ParseOnOff(const std::string& text, const char* what) {
  if (text != "on" && text != "off") {
    FailUsage(std::string(what) + " must be on or off, not \"" + text + "\"");
  }
  return text == "on";
}

std::vector<std::string> CheckFlagNames(const std::vector<std::string>& names, const char* option) {
  for (const std::string& name : names) {
    if (name.empty()) FailUsage(std::string(option) + " needs flag names separated by commas");
  }
  return names;
}

DeviceRequest ParseDevice(const CommandArguments& arguments) {
  DeviceRequest device;
  device.adapterNumber = ParseAdapter(arguments.Text("ADAPTER"));
  device.channel = ParseChannel(arguments.Text("CHANNEL"));
  device.port = ParsePort(arguments.Text("PORT"));
  return device;
}

void RunList(const CommandContext& context) { ListCommand(context.api, context.io); }

void RunShow(const CommandContext& context) {
  ShowCommand(context.api, ParseAdapter(context.arguments.Text("ADAPTER")), context.io);
}

void RunStats(const CommandContext& context) {
  const CommandArguments& arguments = context.arguments;
  StatsRequest request;
  request.adapterNumber = ParseAdapter(arguments.Text("ADAPTER"));
  if (arguments.Given("--interval")) request.interval = ParseInterval(arguments.Text("--interval"));
  if (arguments.Given("--count")) {
    const std::string count = arguments.Text("--count");
    request.count = static_cast<uint64_t>(
        ParseNumber(count, 1, kMaxCount, "count must be 1 to 1000000000, not \"" + count + "\""));
  }
  const IntervalWait wait = context.hooks.waitInterval ? context.hooks.waitInterval
                                                       : IntervalWait(SleepUnlessInterrupted);
  StatsCommand(context.api, request, wait, context.io);
}

void RunSet(const CommandContext& context) {
  const CommandArguments& arguments = context.arguments;
  SetRequest request;
  request.adapterNumber = ParseAdapter(arguments.Text("ADAPTER"));
  request.channel = ParseChannel(arguments.Text("CHANNEL"));
  if (!arguments.Given("--queuing") && !arguments.Given("--depth")) {
    FailUsage("set needs --queuing on|off or --depth 1..31");
  }
  if (arguments.Given("--queuing")) {
    request.queuingOn = ParseOnOff(arguments.Text("--queuing"), "queuing");
  }
  if (arguments.Given("--depth")) {
    const std::string depth = arguments.Text("--depth");
    request.queueDepth = static_cast<int>(ParseNumber(
        depth, 1, driver::kQueueDepthMax, "queue depth must be 1 to 31, not \"" + depth + "\""));
  }
  SetCommand(context.api, request, context.io);
}

void RunDebug(const CommandContext& context) {
  const CommandArguments& arguments = context.arguments;
  DebugRequest request;
  request.adapterNumber = ParseAdapter(arguments.Text("ADAPTER"));
  const bool module = arguments.Given("--module");
  const bool changes = arguments.Given("--set") || arguments.Given("--clear");
  if (module && !changes) FailUsage("--module needs --set FLAG,... or --clear FLAG,...");
  if (changes && !module) FailUsage("--set and --clear need --module NAME or --module all");
  if (changes) {
    request.module = arguments.Text("--module");
    if (request.module->empty()) FailUsage("--module needs a module name or all");
    request.setFlags = CheckFlagNames(arguments.List("--set"), "--set");
    request.clearFlags = CheckFlagNames(arguments.List("--clear"), "--clear");
    for (const std::string& name : request.setFlags) {
      for (const std::string& cleared : request.clearFlags) {
        if (name == cleared) FailUsage("flag \"" + name + "\" is both set and cleared");
      }
    }
  }
  DebugCommand(context.api, request, context.io);
}

void RunIdentify(const CommandContext& context) {
  IdentifyCommand(context.api, ParseDevice(context.arguments), context.io);
}

void RunSmart(const CommandContext& context) {
  SmartCommand(context.api, ParseDevice(context.arguments), context.io);
}

void RunCache(const CommandContext& context) {
  const CommandArguments& arguments = context.arguments;
  CacheRequest request;
  request.device = ParseDevice(arguments);
  if (arguments.Given("--write-cache")) {
    request.writeCacheOn = ParseOnOff(arguments.Text("--write-cache"), "write cache");
  }
  if (arguments.Given("--look-ahead")) {
    request.lookAheadOn = ParseOnOff(arguments.Text("--look-ahead"), "look-ahead");
  }
  CacheCommand(context.api, request, context.io);
}

constexpr ArgumentSpec kAdapter{"ADAPTER", "Adapter number (0 to 8)", true, "N"};
constexpr ArgumentSpec kChannel{"CHANNEL", "Channel number (0 to 7)", true, "N"};
constexpr ArgumentSpec kPort{
    "PORT", "Port behind a port multiplier (0 to 14); leave out for a direct device", false, "N"};

}  // namespace

const std::vector<CommandSpec>& CommandTable() {
  static const std::vector<CommandSpec> kTable = {
      {"list", "List the adapters found", {}, {}, RunList},
      {"show", "Show an adapter's host bus, channels and ports", {kAdapter}, {}, RunShow},
      {"stats",
       "Show IO/s, MB/s and queue depth per channel and port",
       {kAdapter},
       {{"--interval", "Seconds between blocks (default 2)", OptionValue::kOne, "SECONDS"},
        {"--count", "Stop after this many blocks (default: until Ctrl-C)", OptionValue::kOne, "N"}},
       RunStats},
      {"set",
       "Change a channel's queuing or queue depth",
       {kAdapter, kChannel},
       {{"--queuing", "on or off", OptionValue::kOne, "on|off"},
        {"--depth", "Queue depth, 1 to 31", OptionValue::kOne, "1-31"}},
       RunSet},
      {"debug",
       "Show or change the driver's debug flags",
       {kAdapter},
       {{"--module", "Module name, or all for every module", OptionValue::kOne, "NAME"},
        {"--set", "Flags to switch on, separated by commas", OptionValue::kFlagList, "FLAG,..."},
        {"--clear", "Flags to switch off, separated by commas", OptionValue::kFlagList,
         "FLAG,..."}},
       RunDebug},
      {"identify",
       "Show a device's IDENTIFY data: model, capacity, link, queuing, caches, SMART",
       {kAdapter, kChannel, kPort},
       {},
       RunIdentify},
      {"smart",
       "Show a device's SMART health and attributes (exit status: the health bits 8, 16, 32)",
       {kAdapter, kChannel, kPort},
       {},
       RunSmart},
      {"cache",
       "Show or switch a device's write cache and look-ahead",
       {kAdapter, kChannel, kPort},
       {{"--write-cache", "on or off", OptionValue::kOne, "on|off"},
        {"--look-ahead", "on or off", OptionValue::kOne, "on|off"}},
       RunCache},
  };
  return kTable;
}

std::string CommandNames(const char* lastJoin) {
  const std::vector<CommandSpec>& table = CommandTable();
  std::string names;
  for (size_t i = 0; i < table.size(); ++i) {
    if (i != 0) names += i + 1 == table.size() ? lastJoin : ", ";
    names += table[i].name;
  }
  return names;
}

const CommandSpec* CommandOwningOption(const std::string& word) {
  const std::string name = word.substr(0, word.find('='));
  for (const CommandSpec& command : CommandTable()) {
    for (const OptionSpec& option : command.options) {
      if (name == option.name) return &command;
    }
  }
  return nullptr;
}

const OptionSpec* FindOption(const std::string& name) {
  const CommandSpec* command = CommandOwningOption(name);
  if (command == nullptr) return nullptr;
  for (const OptionSpec& option : command->options) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

}  // namespace ctl
