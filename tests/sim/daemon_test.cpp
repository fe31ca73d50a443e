// The velkor-sim daemon as a separate process: ready line, sockets, control
// commands, request log, clean stop on signals, refusal of bad scenarios.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "driver/controller_api.h"
#include "sim/server.h"
#include "tests/sim/sim_test_support.h"
#include "tests/support/scoped_device_root.h"

namespace {

// A child process with its standard output and error on pipes.
class Process {
 public:
  // Both pipes are close-on-exec, so the child keeps only the two copies made by dup2, which do
  // not inherit that flag. The parent keeps the read ends, and ReadLine, Drain and the destructor
  // work on those.
  explicit Process(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      std::vector<char*> argv;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
      // from the test process, and Wait then reports 127.
      _exit(127);
    }
    // The parent has to give up its write ends. While it held them, read would never see the end
    // of the output and Drain would block for good.
    close(out[1]);
    close(err[1]);
    m_out = out[0];
    m_err = err[0];
  }
  // A test that leaves early through a failed ASSERT still ends its daemon here. Once the child is
  // reaped its pid may belong to another process, hence the m_reaped check before the kill.
  ~Process() {
    if (m_pid > 0 && !m_reaped) {
      // The kill comes before Wait because Wait reads both outputs to their end, and a running
      // daemon keeps them open.
      kill(m_pid, SIGKILL);
      Wait();
    }
    if (m_out >= 0) close(m_out);
    if (m_err >= 0) close(m_err);
  }

  // The next line of standard output, or "" when none comes within seconds.
  std::string ReadLine(int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      // The buffer is searched before anything is read: one read can bring several lines, and what
      // follows the first stays in m_outText for the next call or for Out.
      const size_t newline = m_outText.find('\n');
      if (newline != std::string::npos) {
        std::string line = m_outText.substr(0, newline);
        m_outText.erase(0, newline + 1);
        return line;
      }
      // The time left is worked out anew on each round, so output that trickles in without a
      // newline cannot stretch the deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd fd{m_out, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return "";
      char buffer[512];
      const ssize_t got = read(m_out, buffer, sizeof buffer);
      if (got <= 0) return "";
      m_outText.append(buffer, static_cast<size_t>(got));
    }
  }

  // Waits for the exit and collects what is left of both outputs.
  int Wait() {
    // A pid can be reaped only once, so later calls, the destructor's included, return the stored
    // status.
    if (m_reaped) return m_status;
    // Standard output is read to its end before waitpid, because a child blocked on a full pipe
    // would never exit.
    m_outText += Drain(m_out);
    m_errText += Drain(m_err);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_reaped = true;
    // Death by signal becomes 128 plus the signal number, as shells report it: SIGKILL, number 9,
    // gives 137. A daemon that dies of SIGTERM instead of handling it therefore cannot pass for a
    // clean 0.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_status;
  }

  void Signal(int number) const { kill(m_pid, number); }
  // Holds only what ReadLine has not already taken, and is complete only after Wait. After
  // StartDaemon the ready line is gone from it.
  const std::string& Out() const { return m_outText; }
  const std::string& Err() const { return m_errText; }

 private:
  static std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<size_t>(got));
    return text;
  }

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  bool m_reaped = false;
  int m_status = -1;
  std::string m_outText;
  std::string m_errText;
};

// Gives each test its own device root, with a scenario file and a log path inside it. No daemon is
// started in SetUp, since some tests need none and others start one with different arguments.
class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scenarioPath = root.Path() + "/scenario.json";
    // The temporary stream closes at the end of the statement, so the whole scenario is on disk
    // before a daemon opens it.
    std::ofstream(scenarioPath) << simtest::kScenario;
    logPath = root.Path() + "/requests.log";
  }

  // Returns after the ready line has been read, so the caller can go straight to the sockets. The
  // line's "0,2" are the adapters of the shared test scenario.
  std::unique_ptr<Process> StartDaemon() {
    auto daemon = std::make_unique<Process>(std::vector<std::string>{
        VELKOR_SIM_PATH, "--scenario", scenarioPath, "--root", root.Path(), "--log", logPath});
    const std::string ready = daemon->ReadLine();
    EXPECT_EQ(ready, "velkor-sim: serving adapters 0,2 on " + root.Path());
    return daemon;
  }

  // Runs `velkor-sim ctl` with the words and returns its exit status.
  int Ctl(std::vector<std::string> words, std::string* out = nullptr, std::string* err = nullptr) {
    // The fixed words go in front: {"away", "2"} runs as "ctl --root ROOT away 2". Options a test
    // passes therefore come after a complete --root.
    words.insert(words.begin(), {VELKOR_SIM_PATH, "ctl", "--root", root.Path()});
    Process ctl(words);
    const int status = ctl.Wait();
    if (out != nullptr) *out = ctl.Out();
    if (err != nullptr) *err = ctl.Err();
    return status;
  }

  // Asks through the driver interface in the test process itself, so the answer depends on the
  // daemon's sockets. Slots with a negative adapter number hold no adapter and are left out.
  std::vector<int> Discover() {
    driver::ControllerApi api;
    driver::AdapterInfo records[driver::kAdapterTableSize];
    api.ReadAdapters(records, driver::kAdapterTableSize);
    std::vector<int> found;
    for (const driver::AdapterInfo& record : records) {
      if (record.adapterNumber >= 0) found.push_back(record.adapterNumber);
    }
    return found;
  }

  testsupport::ScopedDeviceRoot root;
  std::string scenarioPath;
  std::string logPath;
};

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// One daemon serves the whole sequence, and later steps build on earlier ones: the port mask after
// the removal, the second removal of channel 0 and the log counts all depend on the order.
TEST_F(DaemonTest, ServesControlsLogsAndStopsCleanly) {
  auto daemon = StartDaemon();
  const std::string socket0 = root.Path() + "/Device/SCSI/Velkor1";
  const std::string control = root.Path() + "/" + sim::kControlSocketName;
  struct stat info {};
  ASSERT_EQ(stat(socket0.c_str(), &info), 0);
  // The mask drops the file-type bits that st_mode also carries, leaving the permissions: read and
  // write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(control.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_EQ(Discover(), (std::vector<int>{0, 2}));
  driver::ControllerApi api;
  driver::StatisticsBlock block{};
  ASSERT_TRUE(api.ReadStatistics(0, block));
  EXPECT_EQ(block.channels[1].portMask, 0x8005u);

  EXPECT_EQ(Ctl({"remove", "0", "1", "2"}), 0);
  ASSERT_TRUE(api.ReadStatistics(0, block));
  // Removing port 2 clears bit 2 only: 0x8005 without 0x4 is 0x8001.
  EXPECT_EQ(block.channels[1].portMask, 0x8001u);

  EXPECT_EQ(Ctl({"fail", "once", "--adapter", "0", "--sub-code", "statistics"}), 0);
  EXPECT_FALSE(api.ReadStatistics(0, block));
  EXPECT_TRUE(api.ReadStatistics(0, block));

  EXPECT_EQ(Ctl({"away", "2"}), 0);
  EXPECT_FALSE(Exists(root.Path() + "/Device/SCSI/Velkor3"));
  EXPECT_EQ(Discover(), std::vector<int>{0});
  EXPECT_EQ(Ctl({"back", "2"}), 0);
  EXPECT_EQ(Discover(), (std::vector<int>{0, 2}));

  std::string out;
  std::string err;
  EXPECT_EQ(Ctl({"remove", "0", "0"}), 0);
  EXPECT_EQ(Ctl({"remove", "0", "0"}, &out, &err), 1);
  EXPECT_EQ(err, "velkor-sim ctl: error: nothing to remove at adapter 0 channel 0\n");
  EXPECT_EQ(Ctl({"log"}, &out), 0);
  size_t logged = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line); ++logged) {
    EXPECT_TRUE(nlohmann::json::parse(line).contains("subCode")) << line;
  }
  // A lower bound, because how many requests each discovery sends is the driver interface's
  // affair. The exact count is compared with the log file further down.
  EXPECT_GT(logged, 10u);

  // No driver request is made between reading the log through ctl and this signal, so the file
  // must end up with the same number of records.
  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->Wait(), 0);
  EXPECT_FALSE(Exists(socket0));
  EXPECT_FALSE(Exists(control));
  EXPECT_EQ(daemon->Out(), "velkor-sim: stopped\n");

  // --log holds the same requests, one JSON line each.
  std::ifstream log(logPath);
  size_t written = 0;
  for (std::string line; std::getline(log, line); ++written) {
    const nlohmann::json record = nlohmann::json::parse(line);
    EXPECT_TRUE(record.contains("adapter") && record.contains("status")) << line;
  }
  EXPECT_EQ(written, logged);
}

// SIGINT has to take the same path as SIGTERM: exit status 0 and the sockets removed.
TEST_F(DaemonTest, InterruptStopsItToo) {
  auto daemon = StartDaemon();
  daemon->Signal(SIGINT);
  EXPECT_EQ(daemon->Wait(), 0);
  EXPECT_FALSE(Exists(root.Path() + "/Device/SCSI/Velkor1"));
}

TEST_F(DaemonTest, RefusesBadScenariosWithTheError) {
  struct Case {
    std::string contents;  // Empty: the file does not exist.
    std::string message;
  };
  const Case cases[] = {
      {"", ": cannot be read"},
      {"{\"adapters\": [", ": not valid JSON"},
      {R"({"adapters": [{"number": 0, "deviceId": "0x1200", "bus": "pci-x 150"}]})",
       ": adapters[0].bus: \"pci-x 150\": PCI-X runs at 66, 100 or 133 MHz"},
  };
  for (const Case& c : cases) {
    const std::string path = root.Path() + "/bad.json";
    // The cases share one path. Removing it first keeps an earlier case's contents out and leaves
    // the file absent for the case with empty contents.
    unlink(path.c_str());
    if (!c.contents.empty()) std::ofstream(path) << c.contents;
    Process daemon({VELKOR_SIM_PATH, "--scenario", path, "--root", root.Path()});
    EXPECT_EQ(daemon.Wait(), 1);
    // rfind with position 0 can match only at the start, which makes this a prefix test; the
    // parser's own details may follow the message.
    EXPECT_EQ(daemon.Err().rfind("velkor-sim: " + path + c.message, 0), 0u) << daemon.Err();
    EXPECT_TRUE(daemon.Out().empty());
    // A refused scenario must leave nothing behind: it is rejected before the socket directory is
    // made.
    EXPECT_FALSE(Exists(root.Path() + "/Device"));
  }
}

// Status 1 is for a driver that does not answer or cannot do what was asked; wrong usage gives 2,
// as the next test checks.
TEST_F(DaemonTest, CtlWithoutADaemonSaysSo) {
  std::string err;
  EXPECT_EQ(Ctl({"count"}, nullptr, &err), 1);
  EXPECT_EQ(err, "velkor-sim ctl: no emulated driver answers at " + root.Path() + "/" +
                     sim::kControlSocketName + "\n");
}

// Usage errors are told apart from a failing driver by their status, daemon
// or not, and name what is wrong.
TEST_F(DaemonTest, CtlUsageErrorsExitTwoNamingTheBadArgument) {
  auto daemon = StartDaemon();
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // Ctl puts its own words in front, so the empty list is a call with no command, and the last
  // case is a second --root with no value after it.
  const Case cases[] = {
      {{}, "no command (try: "},
      {{"explode"}, "unknown command \"explode\""},
      {{"remove", "0", "nine"}, "remove: CHANNEL must be 0..7, not \"nine\""},
      {{"fail", "once", "--colour", "red"}, "fail: unknown option \"--colour\""},
      {{"two words"}, "a word may not contain blanks: \"two words\""},
      {{"--root"}, "--root"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(Ctl(c.words, nullptr, &err), 2) << c.message;
    EXPECT_EQ(err.rfind("velkor-sim ctl: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // StartDaemon sends no driver request, so the count is still 0 unless one of the bad commands
  // got through.
  std::string out;
  EXPECT_EQ(Ctl({"count"}, &out), 0);
  EXPECT_EQ(out, "0\n");  // None of them reached the emulated adapters.
}

// Starts the process directly, because StartDaemon passes a scenario and expects that scenario's
// ready line. Only the beginning and the end of the line are compared, not the words between them.
TEST_F(DaemonTest, WithoutArgumentsItSaysItServesTheDemoAndHowToStop) {
  // The default root is the one the tool resolves: here the test's own.
  Process daemon({VELKOR_SIM_PATH});
  const std::string ready = daemon.ReadLine();
  const std::string start = "velkor-sim: serving adapters 0,1,2,4 on " + root.Path() +
                            " (the demo scenario, the default device root; Ctrl-C or kill ";
  EXPECT_EQ(ready.rfind(start, 0), 0u) << ready;
  EXPECT_EQ(ready.substr(ready.size() - std::string(" stops it)").size()), " stops it)");
  daemon.Signal(SIGINT);
  EXPECT_EQ(daemon.Wait(), 0);
}

}  // namespace
