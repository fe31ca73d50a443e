/*
 * Runs the simulated driver as a child process, breaks it in a chosen way and mends it, and runs
 * other programs while gathering their output, exit status and time. SimDaemon writes its scenario
 * file when built, and Start() must succeed before Inject() and Recover(). Signals to m_pid stall,
 * continue or kill the process; the other faults go through Control(), which runs the same
 * executable again with the word ctl. Spawn() starts each child, and m_pid is positive only while
 * there is a daemon for End() to stop.
 */
#include "tests/support/fault_cases.h"

#include <fcntl.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill() is POSIX, not in <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "driver/records.h"

// POSIX has the program declare it; glibc declares it only with _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace faultcases {

namespace {

using Clock = std::chrono::steady_clock;

// Every wait on a child is bounded: a child still running after this is
// killed and counts as failed.
constexpr std::chrono::seconds kChildLimit{30};

// Starts args[0] with its output sent to the two files and returns its pid, or -1. posix_spawn
// does not search PATH, so args[0] must be a path, and args must not be empty.
pid_t Spawn(const std::vector<std::string>& args, const std::string& outPath,
            const std::string& errPath) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers reach into args' own strings, which live through the call; posix_spawn takes
  // char* but does not write to them.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number and may leave pid unspecified on failure, so the -1 is
  // chosen here.
  return failed == 0 ? pid : -1;
}

// The child's exit status, or -1 when it did not exit normally or had to be
// killed after the limit.
int WaitBounded(pid_t pid) {
  const Clock::time_point limit = Clock::now() + kChildLimit;
  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // With WNOHANG, waitpid gives 0 while the child still runs, and the loop sleeps and asks
    // again. Death by a signal is also -1.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    if (Clock::now() > limit) {
      kill(pid, SIGKILL);
      // Collects the killed child, which would otherwise stay as a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Waits (bounded) until the child reports that it stopped or continued: a
// signal is only sent when kill() returns, and a test that acts before the
// process took it would see a driver that still answers.
bool WaitForStopOrContinue(pid_t pid, bool stopped) {
  const Clock::time_point limit = Clock::now() + kChildLimit;
  while (Clock::now() < limit) {
    int status = 0;
    // Without WUNTRACED or WCONTINUED, waitpid reports only children that ended.
    const pid_t done = waitpid(pid, &status, WNOHANG | (stopped ? WUNTRACED : WCONTINUED));
    if (done < 0) return false;
    if (done == pid && (stopped ? WIFSTOPPED(status) : WIFCONTINUED(status))) return true;
    // The child ended instead, so the state waited for can no longer come.
    if (done == pid && (WIFEXITED(status) || WIFSIGNALED(status))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// A file that is empty or cannot be opened gives an empty string.
std::string ReadWhole(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

const std::vector<FaultCase>& Cases() {
  // Built on the first call and kept, so references to the cases stay valid. The refused setting's
  // texts come from the shared constants: depth 16 on channel 1 gives the command "set 0 1 --depth
  // 16" and a status line naming the same numbers, so changing a constant changes both.
  static const std::vector<FaultCase> kCases = {
      {"Stalled",
       Fault::Stalled,
       "Adapter 0 stopped answering; figures stopped at ",
       false,
       {{"list"}, {"show", "0"}, {"stats", "0", "--count", "1"}},
       1,
       "adapter 0 did not answer: error 121 (the request timed out)",
       {},
       {},
       kAnswerBound},
      {"Killed",
       Fault::Killed,
       "No adapters found",
       false,
       {{"show", "0"}},
       1,
       "adapter 0 not found",
       {},
       {},
       kAnswerBound},
      {"AwayAndBack",
       Fault::AwayAndBack,
       "Adapter 0 stopped answering; figures stopped at ",
       true,
       {{"show", "0"}},
       1,
       "adapter 0 not found",
       {},
       {},
       kAnswerBound},
      {"SettingRefused",
       Fault::SettingRefused,
       "Adapter 0: queue depth " + std::to_string(kRefusedDepth) + " on channel " +
           std::to_string(kChannel) + " refused (error 31)",
       true,
       {{"set", "0", std::to_string(kChannel), "--depth", std::to_string(kRefusedDepth)}},
       1,
       "error 31",
       {},
       {},
       kAnswerBound},
      // Adapter 1 hangs: it costs one timeout, is named, and adapter 0 is
      // served whole meanwhile.
      {"OneAdapterHangs",
       Fault::OneAdapterHangs,
       "Adapter 1 did not answer",
       true,
       {{"list"}, {"show", "1"}},
       1,
       "adapter 1 did not answer: error 121 (the request timed out)",
       {{"show", "0"}, {"stats", "0", "--count", "1"}, {"identify", "0", std::to_string(kChannel)}},
       {{0, 1}, {1, 0}},
       kOneHangBound},
  };
  return kCases;
}

void PrintTo(const FaultCase& faultCase, std::ostream* out) { *out << faultCase.name; }

// Adapter 0's channel 1 starts at queue depth 8, so asking for kRefusedDepth (16) is a real
// change. Only adapter 0 has a port multiplier here.
const char* ScenarioJson() {
  return R"({
  "adapters": [
    {"number": 0, "deviceId": "0x1200", "bus": "pci-x 133",
     "channels": {
       "0": {"portMultiplier": {"devicePorts": 3, "devices": {
               "0": {"model": "FAULT PM DISK", "workload": {"commandsPerSecond": 40}}}}},
       "1": {"device": {"model": "FAULT DISK 0", "ncq": true}, "queueDepth": 8}}},
    {"number": 1, "deviceId": "0x1200", "bus": "pci-x 100",
     "channels": {"1": {"device": {"model": "FAULT DISK 1"}}}}
  ]
})";
}

SimDaemon::SimDaemon(std::string executable, std::string root)
    : m_executable(std::move(executable)),
      m_root(std::move(root)),
      m_scenarioPath(m_root + "/fault-scenario.json") {
  // The temporary stream closes at the end of this statement, so the file is complete before
  // Start() can run. The root folder must already exist.
  std::ofstream(m_scenarioPath) << ScenarioJson();
}

SimDaemon::~SimDaemon() { End(); }

void SimDaemon::End() {
  // Also keeps kill() from being called with -1, which would signal every process the user may
  // signal.
  if (m_pid <= 0) return;
  // A stopped process does not act on SIGTERM until it is continued, so SIGCONT has to be sent as
  // well.
  kill(m_pid, SIGCONT);
  kill(m_pid, SIGTERM);
  WaitBounded(m_pid);
  m_pid = -1;
}

bool SimDaemon::Start() {
  m_pid = Spawn({m_executable, "--scenario", m_scenarioPath, "--root", m_root}, "/dev/null",
                "/dev/null");
  if (m_pid <= 0) return false;
  // Device names count from 1, so Velkor1 is adapter 0.
  const std::string socket = m_root + "/Device/SCSI/Velkor1";
  const Clock::time_point limit = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < limit) {
    // A socket left by a killed process is there before the new one binds;
    // the control socket answering says the new process serves.
    struct stat info {};
    if (stat(socket.c_str(), &info) == 0 && Control({"log"}) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // m_pid keeps its value, so End() can still stop a process that never came to serve.
  return false;
}

bool SimDaemon::Inject(Fault fault) {
  switch (fault) {
    case Fault::Stalled:
      return kill(m_pid, SIGSTOP) == 0 && WaitForStopOrContinue(m_pid, true);
    case Fault::Killed: {
      const bool killed = kill(m_pid, SIGKILL) == 0;
      int status = 0;
      // Collects the dead process; SIGKILL cannot be caught or ignored. m_pid is then cleared,
      // because the system may give that pid to another process, which End() would signal.
      waitpid(m_pid, &status, 0);
      m_pid = -1;
      return killed;
    }
    case Fault::AwayAndBack:
      return Control({"away", "0"}) == 0;
    case Fault::OneAdapterHangs:
      return Control({"stall", "1"}) == 0;
    case Fault::SettingRefused: {
      char subCode[16];
      // Ten characters and the final NUL, 11 bytes, fit in the 16.
      std::snprintf(subCode, sizeof subCode, "0x%08X", driver::SUB_SET_QUEUE_DEPTH);
      return Control({"fail", "once", "--adapter", "0", "--sub-code", subCode, "--status", "31"}) ==
             0;
    }
  }
  return false;
}

bool SimDaemon::Recover(Fault fault) {
  switch (fault) {
    case Fault::Stalled:
      return kill(m_pid, SIGCONT) == 0 && WaitForStopOrContinue(m_pid, false);
    case Fault::Killed:
      return Start();
    case Fault::AwayAndBack:
      return Control({"back", "0"}) == 0;
    case Fault::SettingRefused:
      return true;  // The fault was for one request only.
    case Fault::OneAdapterHangs:
      return Control({"release", "1"}) == 0;
  }
  return false;
}

// Waits for the ctl process to end, for kChildLimit at most, and leaves m_pid alone. Callers here
// take 0 as success.
int SimDaemon::Control(const std::vector<std::string>& words) const {
  std::vector<std::string> args = {m_executable, "ctl", "--root", m_root};
  args.insert(args.end(), words.begin(), words.end());
  const pid_t pid = Spawn(args, "/dev/null", "/dev/null");
  return pid > 0 ? WaitBounded(pid) : -1;
}

// The time includes starting the program and up to about 5 ms of polling, but not reading the
// files. Their names are fixed, so two runs at once need different folders.
ProgramResult RunProgram(const std::vector<std::string>& args, const std::string& folder) {
  ProgramResult result;
  const std::string outPath = folder + "/program.out";
  const std::string errPath = folder + "/program.err";
  const Clock::time_point start = Clock::now();
  const pid_t pid = Spawn(args, outPath, errPath);
  if (pid > 0) result.code = WaitBounded(pid);
  result.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  result.out = ReadWhole(outPath);
  result.err = ReadWhole(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}

}  // namespace faultcases
