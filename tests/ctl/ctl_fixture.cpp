/*
 * Builds a fixed two-adapter scenario, serves it over sockets under a private device root and runs
 * velkorctl against it inside the test process. SetUp puts the scenario into an emulator driven by
 * the test's manual clock and starts a server on top of it. Run then passes a command line to
 * RunVelkorctl and returns the exit code with both output streams, while tests change or inspect
 * the adapters through the emulator. The server is built on the emulator, so the emulator must be
 * created first and destroyed last.
 */
#include "ctl_fixture.h"

#include <sstream>

#include "driver/records.h"
#include "tests/support/scenario_builders.h"

namespace ctltest {

using testscenario::DeviceChannel;
using testscenario::Disk;
using testscenario::PmChannel;

sim::Scenario SmallScenario() {
  sim::AdapterModel first;
  first.number = 0;
  first.coreId = 1;
  first.deviceId = 0x1200;
  first.revision = 3;
  first.baseAddress = 0xFEA00000;
  first.bus = sim::ParseHostBus("pci-x 133");
  sim::DeviceModel alpha = Disk("ALPHA DISK 1000", 300, true, false);
  alpha.writeCacheSupported = alpha.writeCacheEnabled = true;
  alpha.lookAheadSupported = true;
  first.channels[0] = DeviceChannel(alpha, sim::QueuingMode::Ncq, 31);
  // Three device ports, the middle one empty.
  sim::ChannelModel pm = PmChannel(
      {{0, Disk("BRAVO DISK", 150, true, false)}, {2, Disk("CHARLIE DISK", 300, true, true)}},
      0x47261095, sim::QueuingMode::Ncq, true);
  pm.queueDepth = 16;
  first.channels[2] = pm;
  first.channels[3] =
      DeviceChannel(Disk("DELTA DISK", 300, false, false), sim::QueuingMode::Normal, 1);
  first.debug.flags = {"Error", "Warning", "Trace"};
  first.debug.modules = {{"core", 0x3}, {"io", 0x4}};

  sim::AdapterModel second;
  // Number 1 is left unused, so a test can tell an adapter's number from its position in the list.
  second.number = 2;
  second.coreId = 2;
  second.deviceId = 0x1101;
  second.revision = 1;
  second.baseAddress = 0xFD000000;
  second.bus = sim::ParseHostBus("pci 33");
  second.channels[1] = DeviceChannel(Disk("ECHO DISK", 150, false, true), sim::QueuingMode::Tcq, 8);

  sim::Scenario scenario;
  scenario.adapters = {first, second};
  return scenario;
}

void CtlTest::SetUp() {
  m_emulator = std::make_unique<sim::Emulator>(SmallScenario(), m_clock);
  // Counters move only when a test sets them, so every figure is known.
  m_emulator->SetTrafficRunning(false);
  m_server = std::make_unique<sim::Server>(*m_emulator, sim::ServerOptions{m_root.Path()});
  std::string error;
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server that
  // did not start.
  ASSERT_TRUE(m_server->Start(&error)) << error;
}

CtlResult CtlTest::Run(const std::vector<std::string>& args, const ctl::RunHooks& hooks) {
  std::vector<std::string> words{"velkorctl"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings held by words, so words must be complete by now; adding to
  // it later could move the strings.
  for (std::string& word : words) argv.push_back(word.data());
  // The closing null pointer is what main would receive; the count passed below leaves it out.
  argv.push_back(nullptr);
  std::ostringstream out, err;
  CtlResult result;
  result.code = RunVelkorctl(static_cast<int>(words.size()), argv.data(), out, err, hooks);
  result.out = out.str();
  result.err = err.str();
  return result;
}

size_t CtlTest::SettingRequests() const {
  return m_emulator->RequestCount(driver::SUB_SET_QUEUING_OFF) +
         m_emulator->RequestCount(driver::SUB_SET_QUEUE_DEPTH) +
         m_emulator->RequestCount(driver::SUB_SET_DEBUG_MASK);
}

}  // namespace ctltest
