// velkor-sim: the emulated adapter driver daemon, and `velkor-sim ctl`, its
// runtime control client.
// sigaddset and pthread_sigmask are POSIX: <csignal> need not declare them.
#include <signal.h>  // NOLINT(modernize-deprecated-headers)
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/device_root.h"
#include "sim/control.h"
#include "sim/control_protocol.h"
#include "sim/emulator.h"
#include "sim/scenario.h"
#include "sim/server.h"
#include "velkor_version.h"

namespace {

constexpr int kExitUsage = 2;

// An installed velkor-sim finds the demo scenario in the data folder beside
// its own (found from where it runs, so that a package unpacked anywhere
// works); one run from a build folder takes the source tree's.
std::string DefaultScenario() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string path(self, static_cast<size_t>(length));
    path = path.substr(0, path.rfind('/') + 1) + VELKOR_SIM_INSTALLED_SCENARIO;
    if (access(path.c_str(), R_OK) == 0) {
      return path;
    }
  }
  return VELKOR_SIM_DEFAULT_SCENARIO;
}

int RunControl(const std::string& rootOption, const std::vector<std::string>& words) {
  // A malformed command is refused here, with the word at fault, whether or
  // not a daemon is running. The line sent splits at blanks, so a word must
  // hold none.
  std::string line;
  for (const std::string& word : words) {
    if (word.find_first_of(" \t\n") != std::string::npos) {
      std::cerr << "velkor-sim ctl: a word may not contain blanks: \"" << word << "\"\n";
      return kExitUsage;
    }
    line += (line.empty() ? "" : " ") + word;
  }
  line += '\n';
  sim::ControlCommand command;
  std::string problem;
  if (!sim::ParseControlCommand(words, command, problem)) {
    std::cerr << "velkor-sim ctl: " << problem << "\n";
    return kExitUsage;
  }
  const std::string root = rootOption.empty() ? platform::ResolveRoot() : rootOption;
  const std::string path = root + "/" + sim::kControlSocketName;
  std::string answer;
  switch (sim::AskControl(path, line, answer)) {
    case sim::ControlExchange::kNoDaemon:
      std::cerr << "velkor-sim ctl: no emulated driver answers at " << path << "\n";
      return 1;
    case sim::ControlExchange::kRefused:
      std::cerr << "velkor-sim ctl: the emulated driver closed the connection\n";
      return 1;
    case sim::ControlExchange::kAnswered:
      break;
  }
  if (answer.rfind("ok\n", 0) == 0) {
    std::cout << answer.substr(3) << std::flush;
    return 0;
  }
  if (answer.empty()) answer = "error: no answer from the emulated driver\n";
  std::cerr << "velkor-sim ctl: " << answer;
  return 1;
}

int RunDaemon(const std::string& scenarioPath, const std::string& root, const std::string& logPath,
              bool demoScenario) {
  sim::Scenario scenario;
  try {
    scenario = sim::LoadScenarioFile(scenarioPath);
  } catch (const sim::ScenarioError& e) {
    std::cerr << "velkor-sim: " << e.what() << "\n";
    return 1;
  }

  std::ofstream log;
  std::mutex logMutex;
  if (!logPath.empty()) {
    log.open(logPath, std::ios::out | std::ios::trunc);
    if (!log) {
      std::cerr << "velkor-sim: cannot write the log " << logPath << "\n";
      return 1;
    }
  }

  // Block the stop signals before any thread starts, so that only sigwait
  // below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  sim::Emulator emulator(std::move(scenario));
  if (log.is_open()) {
    emulator.SetRequestObserver([&](const sim::RequestRecord& record) {
      std::lock_guard<std::mutex> lock(logMutex);
      log << record.ToJson() << '\n' << std::flush;
    });
  }
  sim::ServerOptions options;
  options.root = root;
  sim::Server server(emulator, options);
  std::string error;
  if (!server.Start(&error)) {
    std::cerr << "velkor-sim: " << error << "\n";
    return 1;
  }
  std::string adapters;
  for (int n : emulator.ServedAdapters()) {
    adapters += (adapters.empty() ? "" : ",") + std::to_string(n);
  }
  // Scripts wait for the line's start; what follows the root tells someone
  // who ran it by hand what they got and how to end it.
  std::string what;
  if (demoScenario) what = "the demo scenario";
  if (root.empty()) what += std::string(what.empty() ? "" : ", ") + "the default device root";
  std::cout << "velkor-sim: serving adapters " << (adapters.empty() ? "none" : adapters) << " on "
            << server.Root();
  if (!what.empty()) std::cout << " (" << what << "; Ctrl-C or kill " << getpid() << " stops it)";
  std::cout << "\n" << std::flush;

  int received = 0;
  while (sigwait(&stopSignals, &received) != 0) {
  }
  server.Stop();
  emulator.SetRequestObserver(nullptr);
  std::cout << "velkor-sim: stopped\n" << std::flush;
  return 0;
}

int RunVelkorSim(int argc, char** argv) {
  CLI::App app{"velkor-sim: emulated Velkor adapter driver"};
  const std::string defaultScenario = DefaultScenario();
  std::string scenarioPath = defaultScenario;
  std::string root;
  std::string logPath;
  app.add_option("--scenario", scenarioPath, "scenario file (JSON)");
  app.add_option("--root", root, "device root (default: as the tool resolves it)");
  app.add_option("--log", logPath, "write every request to FILE as one JSON line");
  app.set_version_flag("--version", "velkor-sim " VELKOR_VERSION_STRING,
                       "print the version and exit");

  CLI::App* ctl = app.add_subcommand("ctl", "control a running velkor-sim");
  std::string ctlRoot;
  ctl->add_option("--root", ctlRoot, "device root of the running velkor-sim");
  ctl->prefix_command();
  ctl->footer(
      "Commands:\n"
      "  remove ADAPTER CHANNEL [PORT]   take a device or port multiplier off\n"
      "  insert ADAPTER CHANNEL [PORT]   put it back\n"
      "  away ADAPTER | back ADAPTER     the adapter's driver goes away / returns\n"
      "  stall ADAPTER | release ADAPTER the adapter's requests hang / are answered\n"
      "  fail once|always [--adapter N] [--sub-code NAME|X] [--register X] [--channel N]\n"
      "       [--status N]               make matching requests fail (status 0: hang up)\n"
      "  clear-faults\n"
      "  counters ADAPTER CHANNEL PORT IO DATA\n"
      "  log [--clear] | count           the request log");

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << (*ctl ? "velkor-sim ctl: " : "velkor-sim: ") << e.what() << " (see "
              << (*ctl ? "velkor-sim ctl --help" : "velkor-sim --help") << ")\n";
    return kExitUsage;
  }
  try {
    if (*ctl) return RunControl(ctlRoot, ctl->remaining());
    return RunDaemon(scenarioPath, root, logPath, scenarioPath == defaultScenario);
  } catch (const std::exception& e) {
    std::cerr << "velkor-sim: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Setting up the command line may throw too (allocation); no exception
  // leaves main.
  try {
    return RunVelkorSim(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "velkor-sim: " << e.what() << "\n";
    return 1;
  }
}
