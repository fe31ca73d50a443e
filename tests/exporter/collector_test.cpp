// The collector against emulated adapters served in-process: what its scrapes
// ask the driver.
#include "exporter/collector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/records.h"
#include "sim/clock.h"
#include "sim/emulator.h"
#include "sim/server.h"
#include "tests/support/scenario_builders.h"
#include "tests/support/scoped_device_root.h"

namespace {

using testscenario::DeviceChannel;
using testscenario::Disk;
using testscenario::PmChannel;

constexpr int kAdapter = 0;
constexpr int kMultiplierChannel = 2;
constexpr size_t kDevices = 3;

// One adapter: a direct disk with SMART on, and a port multiplier with a disk
// with SMART on and one without SMART.
sim::Scenario OneAdapter() {
  sim::AdapterModel adapter = testscenario::Adapter(kAdapter, 0x1200, "pci-x 133");
  adapter.channels[0] = DeviceChannel(Disk("DIRECT DISK"));
  sim::DeviceModel withoutSmart = Disk("NO SMART DISK");
  withoutSmart.smart.supported = false;
  withoutSmart.smart.enabled = false;
  adapter.channels[kMultiplierChannel] = PmChannel({{0, Disk("BEHIND DISK")}, {1, withoutSmart}});
  sim::Scenario scenario;
  scenario.adapters = {adapter};
  return scenario;
}

class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(m_server.Start(&error)) << error;
  }

  size_t IdentifyRequests() const {
    size_t count = 0;
    for (const sim::RequestRecord& request : m_emulator.RequestLog()) {
      count += request.subCode == driver::SUB_ATA_COMMAND &&
               request.ataCommand == driver::kAtaIdentifyDevice;
    }
    return count;
  }

  testsupport::ScopedDeviceRoot m_root;
  sim::Emulator m_emulator{OneAdapter(), std::make_shared<sim::ManualClock>(1000)};
  sim::Server m_server{m_emulator, sim::ServerOptions{m_root.Path()}};
};

// The topology read identifies every device; its data serves the device's
// identity and whether SMART is on, so no device is identified twice.
TEST_F(CollectorTest, IdentifiesEachDeviceOncePerTopologyChange) {
  exporter::Collector collector("test");
  std::string text = collector.Scrape();
  ASSERT_NE(text.find("velkor_up{adapter=\"0\"} 1"), std::string::npos) << text;
  EXPECT_NE(text.find("serial=\""), std::string::npos);
  EXPECT_EQ(IdentifyRequests(), kDevices);

  m_emulator.ClearRequestLog();
  text = collector.Scrape();
  ASSERT_NE(text.find("velkor_up{adapter=\"0\"} 1"), std::string::npos) << text;
  EXPECT_EQ(IdentifyRequests(), 0u);

  // A port mask that changes reads the topology again.
  m_emulator.ClearRequestLog();
  ASSERT_TRUE(m_emulator.SetPortMask(kAdapter, kMultiplierChannel, 0x1));
  text = collector.Scrape();
  ASSERT_NE(text.find("velkor_up{adapter=\"0\"} 1"), std::string::npos) << text;
  EXPECT_EQ(IdentifyRequests(), kDevices);
}

}  // namespace
