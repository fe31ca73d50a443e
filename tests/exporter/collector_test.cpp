// The collector against emulated adapters served in-process: what its scrapes
// ask the driver, and what they show while one adapter hangs.
#include "exporter/collector.h"

#include <gtest/gtest.h>

#include <chrono>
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

// Adapters 0, 1 and 2, each with a direct disk.
sim::Scenario ThreeAdapters() {
  sim::Scenario scenario;
  for (int number = 0; number < 3; ++number) {
    sim::AdapterModel adapter = testscenario::Adapter(number, 0x1200, "pci-x 133");
    adapter.channels[0] = DeviceChannel(Disk("DISK " + std::to_string(number)));
    scenario.adapters.push_back(adapter);
  }
  return scenario;
}

class CollectorTest : public ::testing::Test {
 protected:
  explicit CollectorTest(sim::Scenario scenario = OneAdapter())
      : m_emulator(std::move(scenario), std::make_shared<sim::ManualClock>(1000)) {}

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
  sim::Emulator m_emulator;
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

class StalledAdapterTest : public CollectorTest {
 protected:
  StalledAdapterTest() : CollectorTest(ThreeAdapters()) {}
  // A request still held would hold the server's stop until it times out.
  void TearDown() override { m_emulator.ReleaseAdapter(1); }
};

bool Has(const std::string& text, const std::string& line) {
  return text.find(line + "\n") != std::string::npos;
}

// Adapter 1 hangs, first in discovery: adapter 0, found before it, is served
// whole; adapter 1 and adapter 2, which discovery has not reached, are shown
// not answering; once adapter 1 answers again, the scrape is whole.
TEST_F(StalledAdapterTest, DiscoveryHangingOnOneAdapterServesThoseFoundBeforeIt) {
  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds budget{1000};
  exporter::Collector collector("test");
  std::string text = collector.Scrape(budget);
  for (const char* adapter : {"0", "1", "2"}) {
    ASSERT_TRUE(Has(text, std::string("velkor_up{adapter=\"") + adapter + "\"} 1")) << text;
  }

  ASSERT_TRUE(m_emulator.StallAdapter(1));
  // The first scrape starts the discovery that hangs and waits for it until
  // its deadline; the second finds it still hanging and does not wait.
  const struct {
    const char* unanswered;
    std::chrono::milliseconds longest;
  } kRounds[] = {{"1", budget + std::chrono::milliseconds(500)}, {"2", budget / 2}};
  for (const auto& round : kRounds) {
    const std::string unanswered = round.unanswered;
    SCOPED_TRACE("unanswered " + unanswered);
    const auto started = Clock::now();
    text = collector.Scrape(budget);
    EXPECT_LT(Clock::now() - started, round.longest);
    EXPECT_TRUE(Has(text, "velkor_up{adapter=\"0\"} 1")) << text;
    EXPECT_NE(text.find("model=\"DISK 0\""), std::string::npos) << text;
    EXPECT_TRUE(Has(text, "velkor_adapter_unanswered_scrapes_total{adapter=\"0\"} 0")) << text;
    for (const char* adapter : {"1", "2"}) {
      EXPECT_TRUE(Has(text, std::string("velkor_up{adapter=\"") + adapter + "\"} 0")) << text;
      EXPECT_TRUE(Has(text, std::string("velkor_adapter_unanswered_scrapes_total{adapter=\"") +
                                adapter + "\"} " + unanswered))
          << text;
      EXPECT_EQ(text.find(std::string("velkor_port_commands_total{adapter=\"") + adapter),
                std::string::npos)
          << text;
    }
  }

  ASSERT_TRUE(m_emulator.ReleaseAdapter(1));
  text = collector.Scrape(budget);
  for (const char* adapter : {"0", "1", "2"}) {
    EXPECT_TRUE(Has(text, std::string("velkor_up{adapter=\"") + adapter + "\"} 1")) << text;
  }
}

}  // namespace
