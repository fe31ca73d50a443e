// velkorctl run in-process against emulated adapters served over real
// sockets on a private device root.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ctl/velkorctl.h"
#include "sim/clock.h"
#include "sim/emulator.h"
#include "sim/scenario.h"
#include "sim/server.h"
#include "tests/support/scoped_device_root.h"

namespace ctltest {

struct CtlResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Adapter 0 (second family, PCI-X 133): channel 0 a direct NCQ disk, channel 1
// empty, channel 2 a port multiplier with FBS and disks on ports 0 and 2 of
// three, channel 3 a disk without queuing; debug flags Error, Warning, Trace
// on modules core (0x3) and io (0x4).
// Adapter 2 (first family, conventional PCI 33): channel 1 a TCQ disk; the
// driver reports no debug messages.
sim::Scenario SmallScenario();

class CtlTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Runs velkorctl with args (without the program name).
  CtlResult Run(const std::vector<std::string>& args, const ctl::RunHooks& hooks = {});

  // Setting requests the emulator received since the last ClearRequestLog.
  size_t SettingRequests() const;

  std::shared_ptr<sim::ManualClock> m_clock = std::make_shared<sim::ManualClock>(1000);
  testsupport::ScopedDeviceRoot m_root;
  std::unique_ptr<sim::Emulator> m_emulator;
  std::unique_ptr<sim::Server> m_server;
};

}  // namespace ctltest
