// velkor-exporter: the adapters' live state for Prometheus, served over HTTP
// or written to a folder for a textfile collector. Started by the system's
// service manager it runs as the service velkor-exporter
// (exporter/service.h); from a console as a plain program.
#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

#include "exporter/log_file.h"
#include "exporter/run.h"
#include "exporter/service.h"
#include "exporter/settings.h"
#include "velkor_version.h"

namespace {

std::atomic<bool> g_stop{false};

extern "C" void NoteStop(int /*signal*/) { g_stop = true; }

// The console: stopped by Ctrl-C or SIGTERM, problems on standard error.
class ConsoleHost : public exporter::RunHost {
 public:
  ConsoleHost() {
    (void)std::signal(SIGINT, NoteStop);
    (void)std::signal(SIGTERM, NoteStop);
  }
  bool StopRequested() override { return g_stop.load(); }
  void Serving(const std::string& url) override {
    std::cout << "velkor-exporter: serving " << url << std::endl;
    m_log.Write(exporter::LogLevel::kInfo, "serving " + url);
  }
  void Writing(const std::string& file, double intervalSeconds) override {
    std::ostringstream line;
    line << "writing " << file << " every " << intervalSeconds << " s";
    m_log.Write(exporter::LogLevel::kInfo, line.str());
  }
  void Problem(const std::string& message) override {
    std::cerr << "velkor-exporter: " << message << '\n';
    m_log.Write(exporter::LogLevel::kError, message);
  }
  void UseLogFile(const std::string& path) override {
    m_log.Open(path);
    if (!m_log.Write(exporter::LogLevel::kInfo,
                     std::string("velkor-exporter ") + VELKOR_VERSION_STRING + " starting")) {
      std::cerr << "velkor-exporter: cannot write the log file " << path << '\n';
    }
  }

 private:
  exporter::LogFile m_log;
};

// --write-config: the service's configuration as an installer leaves it,
// with the settings given on the command line (checked first). A file
// already there is the user's and is kept as it is.
int WriteConfig(const std::string& file, const exporter::GivenSettings& given) {
  for (const auto& [name, setting] : given) {
    if (setting.text.find_first_of("\r\n") != std::string::npos) {
      std::cerr << "velkor-exporter: --" << name << " cannot hold a line break\n";
      return exporter::kExitUsage;
    }
  }
  std::error_code error;
  if (std::filesystem::exists(file, error)) {
    std::cout << "velkor-exporter: kept " << file << '\n';
    return exporter::kExitOk;
  }
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, error);
  }
  std::ostringstream text;
  // CRLF: the file is for Notepad on the system that runs the service.
  text << "# velkor-exporter's settings, read when the service starts: after a change,\r\n"
          "# restart it (sc stop velkor-exporter, then sc start velkor-exporter).\r\n"
          "# One NAME = VALUE a line, with the names of velkor-exporter's options\r\n"
          "# (velkor-exporter --help): listen, scrape-timeout, smart-interval, log-file, ...\r\n"
          "# The service reports its start, its stop and its problems to the Application\r\n"
          "# event log (source velkor-exporter); log-file = PATH keeps a log file too.\r\n";
  for (const exporter::SettingSpec& spec : exporter::SettingSpecs()) {
    const auto found = given.find(spec.name);
    if (found != given.end()) {
      text << spec.name << " = " << found->second.text << "\r\n";
    }
  }
  // Written whole or not at all: a half-written file would stop the service.
  const std::filesystem::path partial = file + ".new";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text.str();
    out.close();
    if (!out) {
      std::cerr << "velkor-exporter: cannot write " << partial.string() << '\n';
      std::filesystem::remove(partial, error);
      return exporter::kExitFailed;
    }
  }
  std::filesystem::rename(partial, file, error);
  if (error) {
    std::cerr << "velkor-exporter: cannot write " << file << ": " << error.message() << '\n';
    std::filesystem::remove(partial, error);
    return exporter::kExitFailed;
  }
  std::cout << "velkor-exporter: wrote " << file << '\n';
  return exporter::kExitOk;
}

// --write-config FILE: only what is given on the command line goes in the
// file, checked as the service will check it, the web configuration it
// names included: an installer fails rather than leave a service that
// cannot start.
int CheckAndWriteConfig(const exporter::GivenSettings& given, const std::string& file,
                        const std::string& configFile, exporter::RunHost& host) {
  exporter::Settings settings;
  if (const auto problem = exporter::ResolveSettings(given, settings)) {
    host.Problem(problem->message + " (see velkor-exporter --help)");
    return exporter::kExitUsage;
  }
  if (!exporter::CheckWebConfig(settings, host)) {
    return exporter::kExitUsage;
  }
  if (file.empty() || !configFile.empty()) {
    host.Problem("--write-config needs a file, and goes without --config");
    return exporter::kExitUsage;
  }
  return WriteConfig(file, given);
}

// Reads the command line and the configuration file (--config, else
// defaultConfigFile when it exists), then runs.
int Run(int argc, char** argv, const std::string& defaultConfigFile, exporter::RunHost& host) {
  CLI::App app{
      "Serves the adapters' live state in the Prometheus text format at /metrics, or writes it "
      "to a folder for a textfile collector. The driver is read once per scrape.",
      "velkor-exporter"};
  std::map<std::string, std::string> values;
  std::map<std::string, bool> flags;
  for (const exporter::SettingSpec& spec : exporter::SettingSpecs()) {
    if (spec.flag) {
      app.add_flag("--" + spec.name, flags[spec.name], spec.help);
    } else {
      app.add_option("--" + spec.name, values[spec.name], spec.help);
    }
  }
  std::string configFile;
  bool version = false;
  app.add_option("--config", configFile,
                 "Read settings from FILE, one NAME = VALUE a line with the options' names "
                 "(listen = 0.0.0.0:19210); the command line wins over it");
  std::string writeConfig;
  app.add_option("--write-config", writeConfig,
                 "Write FILE with the settings given here, for the service, and exit; a FILE "
                 "already there is kept as it is");
  app.add_flag("--version", version, "Print the version and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    host.Problem(std::string(e.what()) + " (see velkor-exporter --help)");
    return exporter::kExitUsage;
  }
  if (version) {
    std::cout << "velkor-exporter " << VELKOR_VERSION_STRING << '\n';
    return exporter::kExitOk;
  }

  exporter::GivenSettings given;
  for (const exporter::SettingSpec& spec : exporter::SettingSpecs()) {
    if (app.count("--" + spec.name) != 0) {
      given[spec.name] = {spec.flag ? "true" : values[spec.name], ""};
    }
  }
  if (app.count("--write-config") != 0) {
    return CheckAndWriteConfig(given, writeConfig, configFile, host);
  }
  std::error_code error;
  if (app.count("--config") == 0 && !defaultConfigFile.empty() &&
      std::filesystem::exists(defaultConfigFile, error)) {
    configFile = defaultConfigFile;
  }
  if (!configFile.empty()) {
    // The command line's values are in given already and stay.
    exporter::GivenSettings fromFile;
    if (const auto problem = exporter::ReadConfigFile(configFile, fromFile)) {
      host.Problem(problem->message);
      return exporter::kExitUsage;
    }
    given.insert(fromFile.begin(), fromFile.end());
  }
  exporter::Settings settings;
  if (const auto problem = exporter::ResolveSettings(given, settings)) {
    host.Problem(problem->inFile ? problem->message
                                 : problem->message + " (see velkor-exporter --help)");
    return exporter::kExitUsage;
  }
  host.UseLogFile(settings.logFile);
  return exporter::RunExporter(settings, host);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    int status = exporter::kExitOk;
    if (exporter::service::RunUnderServiceManager(
            [argc, argv](const std::string& defaultConfigFile, exporter::RunHost& host) {
              return Run(argc, argv, defaultConfigFile, host);
            },
            status)) {
      return status;
    }
    ConsoleHost console;
    return Run(argc, argv, std::string(), console);
  } catch (const std::exception& e) {
    std::cerr << "velkor-exporter: " << e.what() << '\n';
    return exporter::kExitFailed;
  }
}
