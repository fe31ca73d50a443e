// The exporter's settings, from its command line and from a configuration
// file. Both name a setting the same way (--listen on the command line,
// listen in the file) and go through the same checks, here: a setting is
// written down once, with its rules.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace exporter {

// Outside the exporter port registry's 9100-9999, which is fully taken, and
// below the ports the system hands out for outgoing connections.
inline constexpr const char* kDefaultListen = "127.0.0.1:19210";

// What a run does, once every setting is checked.
struct Settings {
  std::string host = "127.0.0.1";  // "" for every interface.
  int port = 19210;
  bool textfile = false;  // Write a file instead of serving HTTP.
  std::string textfileDir;
  std::chrono::milliseconds interval{15000};
  bool once = false;
  std::chrono::milliseconds scrapeTimeout{9000};
  std::chrono::milliseconds smartInterval{300000};
  // TLS, users and headers for HTTP (exporter/web_config.h); "" for none.
  std::string webConfig;
  std::string logFile;  // Empty: no log file.
};

// A setting as the command line (--NAME) and a configuration file (NAME)
// both know it.
struct SettingSpec {
  std::string name;
  // Given alone on the command line; true or false in a file.
  bool flag = false;
  std::string help;
};
const std::vector<SettingSpec>& SettingSpecs();

// A setting's text and where it was given: "" for the command line,
// "FILE:LINE" for a configuration file.
struct GivenSetting {
  std::string text;
  std::string where;
};
// By setting name, without dashes.
using GivenSettings = std::map<std::string, GivenSetting>;

// A setting that cannot be used, or a file that cannot be read. inFile: the
// message names the file and line (else a command-line option).
struct SettingsProblem {
  std::string message;
  bool inFile = false;
};

// Reads a configuration file's text: one "NAME = VALUE" per line, NAME a
// setting's name; spaces around either are dropped, blank lines and lines
// starting with # are skipped. A byte-order mark and Windows line ends are
// accepted. Stops at the first line it cannot use (not NAME = VALUE, an
// unknown setting, one set twice); values are checked by ResolveSettings.
std::optional<SettingsProblem> ParseConfigText(const std::string& text, const std::string& fileName,
                                               GivenSettings& given);
// ParseConfigText on a file's contents.
std::optional<SettingsProblem> ReadConfigFile(const std::string& fileName, GivenSettings& given);

// Checks each given setting and the rules between them, and fills settings.
// Call it once the command line and the file are both in given (the command
// line's values in place of the file's).
std::optional<SettingsProblem> ResolveSettings(const GivenSettings& given, Settings& settings);

}  // namespace exporter
