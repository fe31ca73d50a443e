// The collector against emulated adapters served in-process: what its scrapes
// ask the driver, and what they show while one adapter hangs.
#include "exporter/collector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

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

// Adapter 1 hangs: adapters 0 and 2 are served whole in every scrape, and
// adapter 1 is shown not answering, counted, with the identity its last
// discovery gave; once it answers again, the scrape is whole.
TEST_F(StalledAdapterTest, OneHangingAdapterHoldsOnlyItself) {
  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds budget{1000};
  exporter::Collector collector("test");
  std::string text = collector.Scrape(budget);
  for (const char* adapter : {"0", "1", "2"}) {
    ASSERT_TRUE(Has(text, std::string("velkor_up{adapter=\"") + adapter + "\"} 1")) << text;
  }

  ASSERT_TRUE(m_emulator.StallAdapter(1));
  // The first scrape waits for adapter 1 until its deadline; the second finds
  // its request still held and does not wait.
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
    for (const char* adapter : {"0", "2"}) {
      const std::string labels = std::string("{adapter=\"") + adapter + "\"";
      EXPECT_TRUE(Has(text, "velkor_up" + labels + "} 1")) << text;
      EXPECT_NE(text.find(std::string("model=\"DISK ") + adapter + "\""), std::string::npos)
          << text;
      EXPECT_TRUE(Has(text, "velkor_adapter_unanswered_scrapes_total" + labels + "} 0")) << text;
      EXPECT_NE(text.find("velkor_port_commands_total" + labels), std::string::npos) << text;
    }
    EXPECT_TRUE(Has(text, "velkor_up{adapter=\"1\"} 0")) << text;
    EXPECT_TRUE(Has(text, "velkor_adapter_state{adapter=\"1\",state=\"not_answering\"} 1")) << text;
    EXPECT_TRUE(Has(text, "velkor_adapter_unanswered_scrapes_total{adapter=\"1\"} " + unanswered))
        << text;
    EXPECT_NE(text.find("velkor_adapter_info{adapter=\"1\",device_id=\"0x1200\""),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("velkor_port_commands_total{adapter=\"1\""), std::string::npos) << text;
    EXPECT_TRUE(Has(text, "velkor_driver_adapters 3")) << text;
  }

  ASSERT_TRUE(m_emulator.ReleaseAdapter(1));
  // The held request ends at the release; a scrape after it is whole.
  const auto limit = Clock::now() + std::chrono::seconds(5);
  bool whole = false;
  while (!whole && Clock::now() < limit) {
    text = collector.Scrape(budget);
    whole = Has(text, "velkor_up{adapter=\"1\"} 1");
  }
  for (const char* adapter : {"0", "1", "2"}) {
    EXPECT_TRUE(Has(text, std::string("velkor_up{adapter=\"") + adapter + "\"} 1")) << text;
  }
}

// A scrape queued behind a slower one that outlasts its deadline still shows
// every adapter known: the one the slower scrape waits for as not answering,
// the others as last read.
TEST_F(StalledAdapterTest, QueuedScrapeShowsEveryKnownAdapter) {
  exporter::Collector collector("test");
  std::string text = collector.Scrape(std::chrono::milliseconds(1000));
  ASSERT_TRUE(Has(text, "velkor_up{adapter=\"1\"} 1")) << text;

  ASSERT_TRUE(m_emulator.StallAdapter(1));
  std::string slower;
  std::thread first([&collector, &slower] { slower = collector.Scrape(std::chrono::seconds(4)); });
  // Whichever scrape takes the lock first, the other finds adapter 1 held.
  text = collector.Scrape(std::chrono::milliseconds(1000));
  ASSERT_TRUE(m_emulator.ReleaseAdapter(1));
  first.join();
  for (const std::string* answer : {&text, &slower}) {
    EXPECT_TRUE(Has(*answer, "velkor_up{adapter=\"0\"} 1")) << *answer;
    EXPECT_TRUE(Has(*answer, "velkor_up{adapter=\"2\"} 1")) << *answer;
    EXPECT_TRUE(Has(*answer, "velkor_up{adapter=\"1\"} 0") ||
                Has(*answer, "velkor_up{adapter=\"1\"} 1"))
        << *answer;
  }
  EXPECT_TRUE(Has(text, "velkor_up{adapter=\"1\"} 0")) << text;
  EXPECT_NE(text.find("velkor_adapter_info{adapter=\"1\","), std::string::npos) << text;
}

// A scrape that comes while another reads the driver takes that reading's
// findings instead of reading again after it: both are whole once the held
// adapter answers, and each adapter was read once.
TEST_F(StalledAdapterTest, ScrapeDuringAReadingSharesIt) {
  using Clock = std::chrono::steady_clock;
  exporter::Collector collector("test");
  std::string text = collector.Scrape(std::chrono::milliseconds(1000));
  ASSERT_TRUE(Has(text, "velkor_up{adapter=\"1\"} 1")) << text;

  m_emulator.ClearRequestLog();
  ASSERT_TRUE(m_emulator.StallAdapter(1));
  std::string first;
  std::string second;
  std::thread reader([&collector, &first] { first = collector.Scrape(std::chrono::seconds(30)); });
  const auto limit = Clock::now() + std::chrono::seconds(20);
  std::thread sharer;
  while (Clock::now() < limit && collector.WaitingScrapes() == 0) {
    if (!sharer.joinable() && !m_emulator.RequestLog().empty()) {
      // The first scrape has begun its reading.
      sharer = std::thread(
          [&collector, &second] { second = collector.Scrape(std::chrono::seconds(30)); });
    }
    std::this_thread::yield();
  }
  EXPECT_EQ(collector.WaitingScrapes(), 1u);
  ASSERT_TRUE(m_emulator.ReleaseAdapter(1));
  reader.join();
  if (sharer.joinable()) {
    sharer.join();
  }
  for (const std::string* answer : {&first, &second}) {
    for (const char* adapter : {"0", "1", "2"}) {
      EXPECT_TRUE(Has(*answer, std::string("velkor_up{adapter=\"") + adapter + "\"} 1")) << *answer;
    }
  }
  size_t statisticsReads[3] = {};
  for (const sim::RequestRecord& request : m_emulator.RequestLog()) {
    if (request.subCode == driver::SUB_STATISTICS && request.adapter >= 0 && request.adapter < 3) {
      ++statisticsReads[request.adapter];
    }
  }
  EXPECT_EQ(statisticsReads[0], 1u);
  EXPECT_EQ(statisticsReads[1], 1u);
  EXPECT_EQ(statisticsReads[2], 1u);
}

// No driver at all: every scrape still says so.
TEST(CollectorWithoutDriver, SaysThereIsNone) {
  testsupport::ScopedDeviceRoot root;
  exporter::Collector collector("test");
  const std::string text = collector.Scrape(std::chrono::milliseconds(1000));
  EXPECT_TRUE(Has(text, "velkor_driver_answering 0")) << text;
  EXPECT_TRUE(Has(text, "velkor_driver_adapters 0")) << text;
  EXPECT_EQ(text.find("velkor_up{"), std::string::npos) << text;
}

// An adapter the driver no longer serves stays down and gone for the gone
// time, then is forgotten.
TEST_F(CollectorTest, GoneAdapterStaysDownForTheGoneTime) {
  exporter::CollectorOptions options;
  options.goneTime = std::chrono::milliseconds(300);
  exporter::Collector collector("test", options);
  std::string text = collector.Scrape(std::chrono::milliseconds(1000));
  ASSERT_TRUE(Has(text, "velkor_up{adapter=\"0\"} 1")) << text;

  ASSERT_TRUE(m_emulator.TakeAdapterAway(kAdapter));
  text = collector.Scrape(std::chrono::milliseconds(1000));
  EXPECT_TRUE(Has(text, "velkor_up{adapter=\"0\"} 0")) << text;
  EXPECT_TRUE(Has(text, "velkor_adapter_state{adapter=\"0\",state=\"gone\"} 1")) << text;
  EXPECT_NE(text.find("velkor_adapter_info{adapter=\"0\","), std::string::npos) << text;
  EXPECT_TRUE(Has(text, "velkor_driver_adapters 0")) << text;

  using Clock = std::chrono::steady_clock;
  const auto limit = Clock::now() + std::chrono::seconds(5);
  while (text.find("velkor_up{adapter=\"0\"}") != std::string::npos && Clock::now() < limit) {
    text = collector.Scrape(std::chrono::milliseconds(1000));
  }
  EXPECT_EQ(text.find("velkor_up{adapter=\"0\"}"), std::string::npos) << text;
}

}  // namespace
