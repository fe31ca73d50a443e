// The 64-bit extension of the driver's 32-bit counters, one table row per
// sequence of snapshots of channel 0, port 0.
#include "exporter/counter_extension.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using exporter::AdapterCounters;
using exporter::Continuity;

// One snapshot as the driver reports it, followed by what AdapterCounters must hold once it has
// been applied. The rows are positional initializers, so the field order here must match every row
// of the table.
struct Step {
  uint32_t timeStamp;
  // Time since the previous snapshot on the exporter's own clock, not since the start of the case;
  // a first step has 0.
  uint64_t hostElapsedMs;
  bool portPresent;
  uint32_t commands;
  uint32_t dataUnits;
  // Kept per channel, not per port, so it still counts while the port is absent.
  uint32_t queueDepthSum;
  // What the totals must be after the step.
  Continuity continuity;
  uint64_t portCommands;  // Ignored when the port is absent.
  uint64_t portDataUnits;
  // Carries on when the port starts again: 3000000000 commands followed by a fresh 50 give
  // 3000000050 here, while the port itself shows 50.
  uint64_t channelCommands;
  uint64_t channelQueueDepthSum;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// Builds the block for a step with channel 0 as the only one reporting and port 0 as its only
// possible port.
driver::StatisticsBlock Snapshot(const Step& step) {
  driver::StatisticsBlock block{};
  block.timeStamp = step.timeStamp;
  for (driver::ChannelStatistics& channel : block.channels) {
    // A zeroed presence reads as a reporting channel, so each channel is marked absent before
    // channel 0 is switched back on.
    channel.presence = driver::kChannelAbsent;
  }
  driver::ChannelStatistics& channel = block.channels[0];
  channel.presence = 0;
  channel.portMask = step.portPresent ? 1U : 0U;
  channel.queueDepthSum = step.queueDepthSum;
  channel.ioCount[0] = step.commands;
  channel.dataCount[0] = step.dataUnits;
  return block;
}

constexpr uint64_t k2p32 = 1ULL << 32;
constexpr Continuity kFirst = Continuity::First;
constexpr Continuity kOn = Continuity::Continued;
constexpr Continuity kRestart = Continuity::DriverRestarted;

// A lower reading counts as a wrap only when the growth it implies fits the elapsed time. Data
// going from 4000000000 to 1000000000 means 1294967296 units, plausible over an hour; commands
// going from 3000000000 to 50 within two seconds do not, so the port starts again. The driver's
// clock is compared modulo 2^32 in the same way: 0xFFFFF000 to 0x400 is 5120 ms, close to the 5000
// elapsed, whereas 100000 to 500 would be weeks against 2000 ms. A returning port's first 1500
// commands are only a baseline for the channel, which stays at 1000 and then grows by 100.
const Case kCases[] = {
    {"first snapshot starts at the driver's values",
     {{1000, 0, true, 70, 560, 140, kFirst, 70, 560, 70, 140}}},
    {"commands wrap",
     {{1000, 0, true, 0xFFFFFF00, 8, 0, kFirst, 0xFFFFFF00, 8, 0xFFFFFF00, 0},
      {3000, 2000, true, 0x100, 16, 0x200, kOn, k2p32 + 0x100, 16, k2p32 + 0x100, 0x200}}},
    {"data wraps over an hour at full link speed",
     {{1000, 0, true, 10, 4000000000U, 0, kFirst, 10, 4000000000U, 10, 0},
      {3601000, 3600000, true, 20, 1000000000U, 20, kOn, 20, k2p32 + 1000000000U, 20, 20}}},
    {"a counter that fell is a port that started again",
     {{1000, 0, true, 3000000000U, 500, 0, kFirst, 3000000000U, 500, 3000000000U, 0},
      {3000, 2000, true, 50, 400, 0, kOn, 50, 400, 3000000050U, 0}}},
    {"a data counter that fell restarts the port's commands too",
     {{1000, 0, true, 100, 2000000000U, 0, kFirst, 100, 2000000000U, 100, 0},
      {3000, 2000, true, 120, 1000, 0, kOn, 120, 1000, 220, 0}}},
    {"equal time stamps, nothing moved",
     {{5000, 0, true, 100, 800, 100, kFirst, 100, 800, 100, 100},
      {5000, 10, true, 100, 800, 100, kOn, 100, 800, 100, 100}}},
    {"equal time stamps allow one millisecond of traffic",
     {{5000, 0, true, 100, 800, 100, kFirst, 100, 800, 100, 100},
      {5000, 10, true, 110, 880, 110, kOn, 110, 880, 110, 110}}},
    {"equal time stamps with a counter that fell",
     {{5000, 0, true, 100, 800, 100, kFirst, 100, 800, 100, 100},
      {5000, 10, true, 40, 320, 40, kOn, 40, 320, 140, 40}}},
    {"the driver's clock wraps",
     {{0xFFFFF000, 0, true, 10, 80, 10, kFirst, 10, 80, 10, 10},
      {0x00000400, 5000, true, 20, 160, 20, kOn, 20, 160, 20, 20}}},
    {"a clock that ran ahead of the exporter's is a restarted driver",
     {{100000, 0, true, 5000, 40000, 5000, kFirst, 5000, 40000, 5000, 5000},
      {500, 2000, true, 20, 160, 20, kRestart, 20, 160, 20, 20},
      {2500, 2000, true, 30, 240, 30, kOn, 30, 240, 30, 30}}},
    {"a device goes and comes back",
     {{1000, 0, true, 1000, 8000, 1000, kFirst, 1000, 8000, 1000, 1000},
      {3000, 2000, false, 0, 0, 1000, kOn, 0, 0, 1000, 1000},
      {5000, 2000, true, 1500, 12000, 1000, kOn, 1500, 12000, 1000, 1000},
      {7000, 2000, true, 1600, 12800, 1100, kOn, 1600, 12800, 1100, 1100}}},
    {"a queue depth sum that fell starts again",
     {{1000, 0, true, 100, 800, 3000000000U, kFirst, 100, 800, 100, 3000000000U},
      {3000, 2000, true, 200, 1600, 400, kOn, 200, 1600, 200, 400}}},
};

TEST(CounterExtensionTest, Table) {
  for (const Case& c : kCases) {
    // Fresh for each case but shared by its steps, since each update is judged against the
    // snapshot before it.
    AdapterCounters counters;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(i));
      EXPECT_EQ(counters.Update(Snapshot(step), step.hostElapsedMs), step.continuity);
      const exporter::ChannelTotals& channel = counters.Channels()[0];
      // Holds even in the step without a device: an empty port mask does not make the channel
      // absent.
      ASSERT_TRUE(channel.present);
      EXPECT_EQ(channel.ports[0].present, step.portPresent);
      if (step.portPresent) {
        EXPECT_EQ(channel.ports[0].commands, step.portCommands);
        EXPECT_EQ(channel.ports[0].dataUnits, step.portDataUnits);
      }
      EXPECT_EQ(channel.commands, step.channelCommands);
      EXPECT_EQ(channel.queueDepthSum, step.channelQueueDepthSum);
      EXPECT_FALSE(counters.Channels()[1].present);
    }
  }
}

// A channel that stops reporting loses its series; when it reports again they
// start at the driver's values, summed over its ports.
TEST(CounterExtensionTest, ChannelComingBackStartsAgain) {
  AdapterCounters counters;
  // Only the snapshot half is used here; the expected totals stay zero and are not checked.
  Step step{1000, 0, true, 10, 80, 10, kFirst, 0, 0, 0, 0};
  driver::StatisticsBlock block = Snapshot(step);
  block.channels[0].portMask = 0x3;
  block.channels[0].ioCount[1] = 5;
  counters.Update(block, 0);
  EXPECT_EQ(counters.Channels()[0].commands, 15U);

  // A copy, so block keeps channel 0 reporting and can be sent again below.
  driver::StatisticsBlock gone = block;
  gone.timeStamp = 3000;
  gone.channels[0].presence = driver::kChannelAbsent;
  counters.Update(gone, 2000);
  EXPECT_FALSE(counters.Channels()[0].present);

  block.timeStamp = 5000;
  block.channels[0].ioCount[0] = 2;
  block.channels[0].ioCount[1] = 3;
  counters.Update(block, 2000);
  EXPECT_TRUE(counters.Channels()[0].present);
  // 2 + 3 from the new readings alone; the 15 from before the gap is not carried over.
  EXPECT_EQ(counters.Channels()[0].commands, 5U);
  EXPECT_EQ(counters.Channels()[0].ports[1].commands, 3U);
}

}  // namespace
