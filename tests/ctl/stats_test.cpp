// stats: figures from the same counters as the window's tick, one block per
// interval, the count, an interrupt and a change of devices.
#include <nlohmann/json.hpp>

#include "ctl_fixture.h"
#include "driver/controller_api.h"
#include "model/rates.h"

namespace ctltest {
namespace {

using nlohmann::json;

// Counters of adapter 0 that move by fixed steps each time the command waits
// for an interval: the worked figures on channel 0 (3000 commands, 409600 data
// units and a queue-depth sum growth of 5999 in 2000 ms) and, on the port
// multiplier of channel 2, a busy port and a port whose counter wraps.
class StatsTest : public CtlTest {
 protected:
  void SetUp() override {
    CtlTest::SetUp();
    // The probe defines the adapter's link, as discovery does for velkorctl.
    ASSERT_TRUE(m_api.Transport().ProbeAdapter(0));
    m_emulator->SetTimeStamp(0, m_timeStamp);
    Apply();
  }

  void Apply() {
    m_emulator->SetPortCounters(0, 0, 0, m_io[0], m_data[0]);
    m_emulator->SetQueueDepthSum(0, 0, m_queueSum);
    m_emulator->SetPortCounters(0, 2, 0, m_io[1], m_data[1]);
    m_emulator->SetPortCounters(0, 2, 2, m_io[2], m_data[2]);
  }

  // The next interval's counters, as the driver would report them after it.
  void Step() {
    m_timeStamp += 2000;
    m_emulator->SetTimeStamp(0, m_timeStamp);
    m_io[0] += 3000;
    m_data[0] += 409600;
    m_queueSum += 5999;
    m_io[1] += 1234567;
    m_data[1] += 3000000000u;  // Scaled to one second this overflows 32 bits.
    m_io[2] += 0x20;           // Wraps past 2^32.
    m_data[2] += 0x40;
    Apply();
  }

  driver::StatisticsBlock Snapshot() {
    driver::StatisticsBlock block{};
    EXPECT_TRUE(m_api.ReadStatistics(0, block));
    return block;
  }

  driver::ControllerApi m_api;
  uint32_t m_timeStamp = 50000;
  uint32_t m_io[3] = {1000, 7, 0xFFFFFFF0u};
  uint32_t m_data[3] = {5000, 9, 0xFFFFFFE0u};
  uint32_t m_queueSum = 100;
};

TEST_F(StatsTest, JsonFiguresAreTheWindowsFiguresForTheSameCounters) {
  const driver::StatisticsBlock before = Snapshot();
  driver::StatisticsBlock after{};
  ctl::RunHooks hooks;
  int waits = 0;
  hooks.waitInterval = [&](std::chrono::milliseconds interval) {
    EXPECT_EQ(interval.count(), 2000);
    ++waits;
    Step();
    after = Snapshot();
    return true;
  };
  const CtlResult result = Run({"stats", "0", "--count", "1", "--json"}, hooks);
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(waits, 1);

  model::TickFigures expected{};
  model::ComputeTickFigures(before, after, expected);
  const json doc = json::parse(result.out);  // A single line: one document.
  EXPECT_EQ(result.out.find('\n'), result.out.size() - 1);
  EXPECT_EQ(doc["elapsedMs"], 2000);
  ASSERT_EQ(doc["channels"].size(), 3u);  // Channels 0, 2 and 3 are in use.
  for (const json& channel : doc["channels"]) {
    const model::ChannelFigures& figures = expected.channels[channel["channel"].get<int>()];
    SCOPED_TRACE(channel.dump());
    ASSERT_TRUE(figures.present);
    EXPECT_EQ(channel["ioPerSecond"], figures.ioRate);
    EXPECT_EQ(channel["dataUnitsPerSecond"], figures.dataRate);
    EXPECT_EQ(channel["mbPerSecond"], std::stod(figures.mbText));
    EXPECT_EQ(channel["queueDepth"], std::stod(figures.queueDepthText));
    for (const json& port : channel["ports"]) {
      const model::PortFigures& portFigures = figures.ports[port["port"].get<int>()];
      ASSERT_TRUE(portFigures.shown);
      EXPECT_EQ(port["ioPerSecond"], portFigures.ioRate);
      EXPECT_EQ(port["dataUnitsPerSecond"], portFigures.dataRate);
      EXPECT_EQ(port["mbPerSecond"], std::stod(portFigures.mbText));
    }
  }

  // The worked figures, and the two cases 32-bit arithmetic gets wrong.
  const json& direct = doc["channels"][0];
  EXPECT_EQ(direct["ioPerSecond"], 1500);
  EXPECT_EQ(direct["mbPerSecond"], 101.186);
  EXPECT_EQ(direct["queueDepth"], 2.0);
  const json& pm = doc["channels"][1];
  ASSERT_EQ(pm["ports"].size(), 2u);
  EXPECT_EQ(pm["ports"][0]["dataUnitsPerSecond"], 1500000000u);
  EXPECT_EQ(pm["ports"][1]["ioPerSecond"], 16);
}

TEST_F(StatsTest, TextPrintsOneBlockPerIntervalUntilTheCount) {
  ctl::RunHooks hooks;
  hooks.waitInterval = [&](std::chrono::milliseconds) {
    Step();
    return true;
  };
  const CtlResult result = Run({"stats", "0", "--count", "2"}, hooks);
  ASSERT_EQ(result.code, 0) << result.err;
  const std::string block =
      "adapter 0, 2000 ms\n"
      "  Channel     IO/s      MB/s        Queue Depth\n"
      "  0           1500      101.186     2.00\n"
      "    port 0    1500      101.186\n"
      "  2           617299    741106.735  0.00\n"
      "    port 0    617283    741106.719\n"
      "    port 2    16        0.016\n"
      "  3           0         0.000       0.00\n"
      "    port 0    0         0.000\n"
      "\n";
  EXPECT_EQ(result.out, block + block);
}

TEST_F(StatsTest, InterruptEndsAfterTheLastCompleteBlock) {
  ctl::RunHooks hooks;
  int waits = 0;
  hooks.waitInterval = [&](std::chrono::milliseconds) {
    Step();
    return ++waits < 3;
  };
  const CtlResult result = Run({"stats", "0", "--json"}, hooks);
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(waits, 3);
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2);
}

TEST_F(StatsTest, DeviceChangeRestartsTheFigures) {
  ctl::RunHooks hooks;
  int waits = 0;
  hooks.waitInterval = [&](std::chrono::milliseconds) {
    Step();
    if (++waits == 1) m_emulator->RemoveDevice(0, 2, 2);
    return true;
  };
  const CtlResult result = Run({"stats", "0", "--count", "1", "--json"}, hooks);
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(result.err,
            "velkorctl: adapter 0: device count changed from 5 to 4; figures start again\n");
  const json doc = json::parse(result.out);
  EXPECT_EQ(doc["channels"][1]["ports"].size(), 1u);
}

TEST_F(StatsTest, DeviceMovedToAnotherPortRestartsTheFigures) {
  // Port 2 of channel 2's multiplier empty at the start; then its device is
  // back and the one on port 0 gone: still four devices.
  ASSERT_TRUE(m_emulator->RemoveDevice(0, 2, 2));
  ctl::RunHooks hooks;
  int waits = 0;
  hooks.waitInterval = [&](std::chrono::milliseconds) {
    Step();
    if (++waits == 1) {
      m_emulator->InsertDevice(0, 2, 2);
      m_emulator->RemoveDevice(0, 2, 0);
    }
    return true;
  };
  const CtlResult result = Run({"stats", "0", "--count", "1", "--json"}, hooks);
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(result.err,
            "velkorctl: adapter 0: devices moved to other ports; figures start again\n");
  const json doc = json::parse(result.out);
  ASSERT_EQ(doc["channels"][1]["ports"].size(), 1u);
  EXPECT_EQ(doc["channels"][1]["ports"][0]["port"], 2);
}

}  // namespace
}  // namespace ctltest
