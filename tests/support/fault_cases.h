// The faults a driver shows in daily use, as one table that the window's
// tests and velkorctl's tests both run, and the exporter's where a case says
// what a scrape shows: the driver stalled (stopped with SIGSTOP), killed, an
// adapter away and back, a setting refused, and one adapter hanging. Each
// case says how to cause the fault and mend it, and what each tool must say
// about it. The driver is velkor-sim as its own process, so that it can be
// stopped and killed as a real one can hang or crash.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace faultcases {

// The request timeout the tools are given in these tests: short, so that a
// stalled driver costs little.
constexpr unsigned int kTimeoutSeconds = 2;
// How soon a tool must answer while a fault lasts: generous, twice the
// timeout, so a loaded machine does not fail it.
constexpr std::chrono::seconds kAnswerBound{2 * kTimeoutSeconds};

enum class Fault {
  Stalled,          // The driver process is stopped and answers nothing.
  Killed,           // The driver process is gone; it is started again.
  AwayAndBack,      // Adapter 0's driver goes away and returns.
  SettingRefused,   // The next queue-depth change fails with error 31.
  OneAdapterHangs,  // The driver holds every request to adapter 1 (velkor-sim ctl stall 1).
};

// How soon a tool must answer while only one adapter hangs: one timeout, and
// a second for everything else.
constexpr std::chrono::seconds kOneHangBound{kTimeoutSeconds + 1};

// Both suites act on adapter 0's direct device on this channel.
constexpr int kChannel = 1;
constexpr int kRefusedDepth = 16;

struct FaultCase {
  const char* name;
  Fault fault;
  // The start of the window's status line once its action ended: a Refresh,
  // or for a refused setting the choice of kRefusedDepth on kChannel, or for
  // an adapter away the next statistics tick.
  std::string windowSays;
  // Whether the window still lists adapter 0 after the action.
  bool windowListsAdapter0;
  // velkorctl commands (the words after --timeout), each with this exit
  // status and this text on its standard error.
  std::vector<std::vector<std::string>> ctlCommands;
  int ctlExit;
  std::string ctlSays;
  // Commands that succeed while the fault lasts.
  std::vector<std::vector<std::string>> ctlServed;
  // A scrape's velkor_up per adapter while the fault lasts; empty when the
  // exporter's suite leaves the case out.
  std::vector<std::pair<int, int>> exporterUp;
  // The answer bound while the fault lasts.
  std::chrono::seconds answerBound = kAnswerBound;
};

const std::vector<FaultCase>& Cases();
// Test failures name the case.
void PrintTo(const FaultCase& faultCase, std::ostream* out);

// Adapters 0 and 1, each with a direct disk on kChannel and a port
// multiplier on channel 0, as the scenario file velkor-sim reads.
const char* ScenarioJson();

// velkor-sim serving ScenarioJson() on a device root, as its own process.
class SimDaemon {
 public:
  SimDaemon(std::string executable, std::string root);
  ~SimDaemon();  // Continues a stopped process and ends it.
  SimDaemon(const SimDaemon&) = delete;
  SimDaemon& operator=(const SimDaemon&) = delete;

  // Starts the process and waits (bounded) until it serves adapter 0.
  bool Start();
  bool Inject(Fault fault);
  bool Recover(Fault fault);
  // `velkor-sim ctl` with these words; its exit status, or -1.
  int Control(const std::vector<std::string>& words) const;

 private:
  void End();

  std::string m_executable;
  std::string m_root;
  std::string m_scenarioPath;
  pid_t m_pid = -1;
};

// Runs a program with its output gathered in files of folder (a private
// one: the device root); exit status -1 when it did not end normally.
struct ProgramResult {
  int code = -1;
  std::string out;
  std::string err;
  std::chrono::milliseconds took{0};
};
ProgramResult RunProgram(const std::vector<std::string>& args, const std::string& folder);

}  // namespace faultcases
