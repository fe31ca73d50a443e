// End to end: the window against `velkor-sim` running as a separate process,
// with a device unplugged and plugged back through `velkor-sim ctl`.
#include <fcntl.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill() is POSIX, not in <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui/frame_probe.h"
#include "tests/gui/gui_fixture.h"

// POSIX has the program declare it; glibc declares it only with _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

using guitest::RunLoopUntil;

// Runs the simulator as a child process on a scenario file and the window in the test process,
// joined by the socket under the fixture's root. Short-lived control processes change the
// simulated devices, and the tests run the event loop until a tick brings the change to the
// window. The socket must exist before the frame opens, and the frame closes before the simulator
// is stopped.
constexpr int kPmChannel = 0;
// The next tick comes at most one interval after the change; the rest is
// margin for a loaded machine.
constexpr int kWithinOneTickMs = static_cast<int>(guitest::kShortTickMs) + 3000;

// Three devices: ports 0 and 1 behind the multiplier on channel 0, and a direct one on channel 1.
// Removing port 1 must therefore bring the count from 3 to 2.
const char* const kScenario = R"({
  "adapters": [{
    "number": 0,
    "deviceId": "0x1200",
    "bus": "pci-x 133",
    "channels": {
      "0": {"portMultiplier": {"devicePorts": 3, "devices": {
              "0": {"model": "E2E DISK 0", "workload": {"commandsPerSecond": 50}},
              "1": {"model": "E2E DISK 1", "workload": {"commandsPerSecond": 80}}}}},
      "1": {"device": {"model": "E2E DIRECT", "workload": {"commandsPerSecond": 20}}}
    }
  }]
})";

// Starts a program with arguments; returns its process id, or -1.
pid_t Spawn(const std::vector<std::string>& args) {
  // These pointers lead into the strings of args, which outlive the spawn call; posix_spawn wants
  // non-const pointers and a null at the end.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is dropped; the child's error messages still reach the test's log.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// Gives the exit code, or -1 for a child ended by a signal. A simulator that died of SIGTERM
// instead of exiting by itself thus fails the check for 0 in TearDown.
int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SimProcess : public GuiFixture {
 protected:
  SimProcess() { statisticsIntervalMs = guitest::kShortTickMs; }

  void SetUp() override {
    GuiFixture::SetUp();
    scenarioPath = root->Path() + "/unplug-scenario.json";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // simulator starts.
    std::ofstream(scenarioPath) << kScenario;
    daemon = Spawn({VELKOR_SIM_EXE, "--scenario", scenarioPath, "--root", root->Path()});
    ASSERT_GT(daemon, 0) << "velkor-sim did not start";
    const std::string socket = root->Path() + "/Device/SCSI/Velkor1";
    struct stat info {};
    // A started process need not be listening yet, so wait for its socket to appear.
    ASSERT_TRUE(RunLoopUntil([&] { return stat(socket.c_str(), &info) == 0; }, 10000))
        << "velkor-sim serves no adapter at " << socket;
  }

  void TearDown() override {
    CloseFrame();
    // After a failed start this is still -1, and kill(-1) would signal every process the user may
    // signal.
    if (daemon > 0) {
      kill(daemon, SIGTERM);
      EXPECT_EQ(WaitExit(daemon), 0);
    }
    GuiFixture::TearDown();
  }

  // Waits for the control program to end, so its exit code is known before the test goes on.
  int Control(const std::vector<std::string>& words) {
    std::vector<std::string> args = {VELKOR_SIM_EXE, "ctl", "--root", root->Path()};
    args.insert(args.end(), words.begin(), words.end());
    const pid_t pid = Spawn(args);
    return pid > 0 ? WaitExit(pid) : -1;
  }

  bool PortShown(int port) const {
    return !Probe(frame).PmVendorText(kPmChannel, port)->GetLabel().empty();
  }

  std::string StatusLine() const { return guitest::Str(frame->GetStatusBar()->GetStatusText(0)); }

  std::string scenarioPath;
  pid_t daemon = -1;
};

TEST_F(SimProcess, UnpluggedDeviceIsRediscoveredByTheNextTick) {
  OpenFrame();
  ASSERT_TRUE(frame);
  ASSERT_TRUE(PortShown(1));
  ASSERT_NE(Probe(frame).TimerId(), 0u);
  const int devices = Probe(frame).DeviceCount();

  ASSERT_EQ(Control({"remove", "0", "0", "1"}), 0);
  EXPECT_TRUE(RunLoopUntil([this] { return !PortShown(1); }, kWithinOneTickMs));
  EXPECT_EQ(Probe(frame).DeviceCount(), devices - 1);
  EXPECT_EQ(StatusLine(), "Adapter 0: devices changed; pages refreshed");
  EXPECT_TRUE(PortShown(0));
  EXPECT_NE(Probe(frame).TimerId(), 0u);

  ASSERT_EQ(Control({"insert", "0", "0", "1"}), 0);
  EXPECT_TRUE(RunLoopUntil([this] { return PortShown(1); }, kWithinOneTickMs));
  EXPECT_EQ(Probe(frame).DeviceCount(), devices);
}

TEST_F(SimProcess, StatusLineTellsOfARefusedDepthAndAnAdapterGone) {
  OpenFrame();
  ASSERT_TRUE(frame);
  const int direct = 1;
  // Entry 15 stands for depth 16; were it already selected, choosing it would change nothing.
  ASSERT_NE(Probe(frame).PortChoice(direct)->GetSelection(), 15);
  char subCode[16];
  std::snprintf(subCode, sizeof subCode, "0x%08X", driver::SUB_SET_QUEUE_DEPTH);
  ASSERT_EQ(Control({"fail", "once", "--adapter", "0", "--sub-code", subCode, "--status", "31"}),
            0);

  Choose(Probe(frame).PortChoice(direct), 15);
  EXPECT_EQ(StatusLine(), "Adapter 0: queue depth 16 on channel 1 refused (error 31)");

  ASSERT_EQ(Control({"away", "0"}), 0);
  const std::string stopped = "Adapter 0 stopped answering; figures stopped at ";
  // Only the start is compared, since the time that follows depends on when the tick came.
  ASSERT_TRUE(RunLoopUntil([&] { return StatusLine().rfind(stopped, 0) == 0; }, kWithinOneTickMs))
      << StatusLine();
  const std::string clock = StatusLine().substr(stopped.size());
  // HH:MM:SS is eight characters.
  EXPECT_EQ(clock.size(), 8u) << clock;
  EXPECT_EQ(Probe(frame).TimerId(), 0u);
}

}  // namespace
