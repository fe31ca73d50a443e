#include "exporter/settings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "exporter/listen_address.h"

namespace exporter {

namespace {

constexpr double kMinSeconds = 1.0;
constexpr double kMaxSeconds = 86400.0;

bool ParseSeconds(const std::string& text, double& seconds) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  seconds = std::strtod(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(seconds) &&
         seconds >= kMinSeconds && seconds <= kMaxSeconds;
}

std::chrono::milliseconds Milliseconds(double seconds) {
  return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool IsKnown(const std::string& name) {
  const std::vector<SettingSpec>& specs = SettingSpecs();
  return std::any_of(specs.begin(), specs.end(),
                     [&name](const SettingSpec& spec) { return spec.name == name; });
}

// A problem on a file's line, where being "FILE:LINE".
SettingsProblem AtLine(const std::string& where, const std::string& why) {
  std::string message = where;
  message += ": ";
  message += why;
  return {message, true};
}

// The rules' messages name a setting as it was given: --name on the command
// line, name in a file, whose line goes in front of the message. A setting
// named but not given is spelled as the ones given.
class Rules {
 public:
  explicit Rules(const GivenSettings& given) : m_given(given) {}

  bool Has(const std::string& name) const { return m_given.count(name) != 0; }
  const std::string& Text(const std::string& name) const { return m_given.at(name).text; }

  // A problem with the settings in names; why says it with {0}, {1}, ... for
  // their names, and value, the text given, follows it quoted.
  SettingsProblem Problem(const std::vector<std::string>& names, const std::string& why,
                          const std::optional<std::string>& value = std::nullopt) const {
    std::string where;
    for (const std::string& name : names) {
      const auto found = m_given.find(name);
      if (found != m_given.end() && !found->second.where.empty()) {
        where = found->second.where;
        break;
      }
    }
    std::string message = why;
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string mark = "{" + std::to_string(i) + "}";
      const auto found = m_given.find(names[i]);
      const bool inFile = found != m_given.end() ? !found->second.where.empty() : !where.empty();
      for (size_t at = message.find(mark); at != std::string::npos; at = message.find(mark)) {
        message.replace(at, mark.size(), inFile ? names[i] : "--" + names[i]);
      }
    }
    if (value) {
      message += " \"" + *value + '"';
    }
    if (where.empty()) {
      return {message, false};
    }
    return {where + ": " + message, true};
  }

 private:
  const GivenSettings& m_given;
};

}  // namespace

const std::vector<SettingSpec>& SettingSpecs() {
  static const std::vector<SettingSpec> specs = {
      {"listen", false,
       "ADDR:PORT to serve on ([ADDR]:PORT for IPv6, :PORT for every interface; default " +
           std::string(kDefaultListen) + ")"},
      {"textfile", false, "Write DIR/velkor.prom (replaced atomically) instead of serving HTTP"},
      {"interval", false, "With --textfile: seconds between writes, 1 to 86400 (default 15)"},
      {"once", true, "With --textfile: write once and exit"},
      {"scrape-timeout", false,
       "Seconds a scrape may take when the scraper sends no "
       "X-Prometheus-Scrape-Timeout-Seconds, 1 to 86400 (default 9); an adapter that has "
       "not answered by then is shown with velkor_up 0"},
      {"log-file", false,
       "Also log the start, the stop and problems to FILE, a line each with its time and "
       "level; past 1 MiB it moves to FILE.1 and a new one starts"},
      {"smart-interval", false,
       "Seconds between SMART reads of a device, 1 to 86400 (default 300); scrapes in "
       "between show the last reading"},
      {"web-config", false,
       "Serve HTTPS, ask for a login or add headers as the YAML web configuration FILE says "
       "(tls_server_config, basic_auth_users, http_server_config)"},
  };
  return specs;
}

std::optional<SettingsProblem> ParseConfigText(const std::string& text, const std::string& fileName,
                                               GivenSettings& given) {
  std::map<std::string, int> lineOf;
  std::istringstream lines(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    const std::string content = Trimmed(line);
    if (content.empty() || content.front() == '#') {
      continue;
    }
    const std::string where = fileName + ':' + std::to_string(number);
    const size_t equals = content.find('=');
    if (equals == std::string::npos) {
      return AtLine(where, "expected NAME = VALUE, not \"" + content + '"');
    }
    const std::string name = Trimmed(content.substr(0, equals));
    if (!IsKnown(name)) {
      return AtLine(where, "unknown setting \"" + name + '"');
    }
    const auto first = lineOf.find(name);
    if (first != lineOf.end()) {
      std::string twice = name;
      twice += " is set twice (first on line " + std::to_string(first->second) + ')';
      return AtLine(where, twice);
    }
    lineOf[name] = number;
    given[name] = {Trimmed(content.substr(equals + 1)), where};
  }
  return std::nullopt;
}

std::optional<SettingsProblem> ReadConfigFile(const std::string& fileName, GivenSettings& given) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(fileName, error)) {
    return SettingsProblem{"cannot read the configuration file " + fileName + ": " +
                               (error ? error.message() : std::string("not a file")),
                           true};
  }
  std::ifstream in(fileName, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) {
    return SettingsProblem{"cannot read the configuration file " + fileName, true};
  }
  return ParseConfigText(text.str(), fileName, given);
}

// Long by design: one check per setting, in the order the help lists them, each with its own
// message.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
std::optional<SettingsProblem> ResolveSettings(const GivenSettings& given, Settings& settings) {
  const Rules rules(given);
  // A flag from the command line is "true"; a file spells it out.
  for (const SettingSpec& spec : SettingSpecs()) {
    if (spec.flag && rules.Has(spec.name) && rules.Text(spec.name) != "true" &&
        rules.Text(spec.name) != "false") {
      return rules.Problem({spec.name}, "{0} must be true or false, not", rules.Text(spec.name));
    }
  }
  settings.textfile = rules.Has("textfile");
  settings.once = rules.Has("once") && rules.Text("once") == "true";
  if (!settings.textfile && (rules.Has("interval") || settings.once)) {
    return rules.Problem({"interval", "once", "textfile"}, "{0} and {1} go with {2}");
  }
  for (const char* served : {"listen", "web-config"}) {
    if (settings.textfile && rules.Has(served)) {
      return rules.Problem({served, "textfile"}, "{0} and {1} exclude each other");
    }
  }
  if (rules.Has("web-config")) {
    settings.webConfig = rules.Text("web-config");
    if (settings.webConfig.empty()) {
      return rules.Problem({"web-config"}, "{0} needs a file");
    }
  }
  struct Duration {
    const char* name;
    const char* what;
    std::chrono::milliseconds& value;
  };
  for (const Duration& duration :
       {Duration{"interval", "interval", settings.interval},
        Duration{"scrape-timeout", "scrape timeout", settings.scrapeTimeout},
        Duration{"smart-interval", "SMART interval", settings.smartInterval}}) {
    if (!rules.Has(duration.name)) {
      continue;
    }
    double seconds = 0;
    if (!ParseSeconds(rules.Text(duration.name), seconds)) {
      return rules.Problem({duration.name},
                           std::string(duration.what) + " must be 1 to 86400 seconds, not",
                           rules.Text(duration.name));
    }
    duration.value = Milliseconds(seconds);
  }
  if (!settings.textfile) {
    const std::string listen = rules.Has("listen") ? rules.Text("listen") : kDefaultListen;
    if (!ParseListenAddress(listen, settings.host, settings.port)) {
      return rules.Problem({"listen"}, "{0} needs ADDR:PORT with a port from 1 to 65535, not",
                           listen);
    }
  }
  if (rules.Has("log-file")) {
    settings.logFile = rules.Text("log-file");
    if (settings.logFile.empty()) {
      return rules.Problem({"log-file"}, "{0} needs a file");
    }
  }
  if (settings.textfile) {
    settings.textfileDir = rules.Text("textfile");
    if (settings.textfileDir.empty()) {
      return rules.Problem({"textfile"}, "{0} needs a folder");
    }
  }
  return std::nullopt;
}

}  // namespace exporter
