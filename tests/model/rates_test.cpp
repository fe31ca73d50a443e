/*
 * Checks how two statistics snapshots become the rates, queue depths and device counts that are
 * displayed. Most tests fill a before and an after block, pass both to ComputeTickFigures and
 * compare the resulting numbers and texts; the device count needs just one block. A table of named
 * cases covers wrapping, truncation and division by zero, and a long sweep compares the texts with
 * printf. Blocks start with every channel absent, so a test has to mark a channel present before
 * its counters matter.
 */
#include "model/rates.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Raw counter readings of one port in the two snapshots. An after value below its before value
// means the 32-bit counter wrapped, not that it ran backwards.
struct PortDelta {
  int port;
  uint32_t ioBefore;
  uint32_t ioAfter;
  uint32_t dataBefore;
  uint32_t dataAfter;
};

// One input pair with its expected figures. At least one port must be listed, because the test
// reads the first one to know which port to check.
struct RateCase {
  const char* name;
  uint32_t timeBefore;
  uint32_t timeAfter;
  uint32_t depthSumBefore;
  uint32_t depthSumAfter;
  std::vector<PortDelta> ports;
  // Expected texts of channel 0, and of the first listed port.
  uint32_t elapsedMs;
  const char* portIo;
  const char* portMb;
  const char* channelIo;
  const char* channelMb;
  const char* queueDepth;
  // The depth cut to a whole number, not rounded: 3.50 gives 3.
  int gauge;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RateCase& rateCase, std::ostream* os) { *os << rateCase.name; }

// A pair of zeroed blocks in which every channel is marked absent. The marking is needed because a
// presence of zero means in use, so zeroing alone would make all channels present.
class Snapshots {
 public:
  Snapshots() {
    std::memset(&before, 0, sizeof before);
    std::memset(&after, 0, sizeof after);
    for (int c = 0; c < driver::kChannelCount; ++c) {
      before.channels[c].presence = driver::kChannelAbsent;
      after.channels[c].presence = driver::kChannelAbsent;
    }
  }
  driver::StatisticsBlock before;
  driver::StatisticsBlock after;
};

// Puts the whole case on channel 0, present in both blocks and with the same port mask, so that
// the counters and time stamps are all that differ.
Snapshots Build(const RateCase& rc) {
  Snapshots s;
  s.before.timeStamp = rc.timeBefore;
  s.after.timeStamp = rc.timeAfter;
  driver::ChannelStatistics& b = s.before.channels[0];
  driver::ChannelStatistics& a = s.after.channels[0];
  b.presence = a.presence = 0;
  b.queueDepthSum = rc.depthSumBefore;
  a.queueDepthSum = rc.depthSumAfter;
  for (const PortDelta& p : rc.ports) {
    b.portMask |= 1u << p.port;
    a.portMask |= 1u << p.port;
    b.ioCount[p.port] = p.ioBefore;
    a.ioCount[p.port] = p.ioAfter;
    b.dataCount[p.port] = p.dataBefore;
    a.dataCount[p.port] = p.dataAfter;
  }
  return s;
}

// Eight equal ports, each with 250000 commands and 1000000 data units. Over 2000 ms a port does
// 125000 IO/s and 500000 units per second, and 500000 / 2024 is 247.036.
std::vector<PortDelta> EightBusyPorts() {
  std::vector<PortDelta> ports;
  for (int p = 0; p < 8; ++p) ports.push_back({p, 0, 250000, 0, 1000000});
  return ports;
}

// Differences are taken modulo 2^32. In the wrapped case the time runs from 0xFFFFFF00 to 0x6D0,
// which is 0x100 + 0x6D0 = 2000 ms; 32 commands give 16 IO/s; 8096 units give 4048 per second, or
// 2.000; and the depth is (69 + 1) / 32 = 2.19. With no commands the depth is 0.00 and nothing is
// divided.
const RateCase kCases[] = {
    // 204800 units per second over 2024.0; (5999 + 1) / 3000 commands.
    {"WorkedFigures",
     10000,
     12000,
     100,
     6099,
     {{0, 7, 3007, 50, 409650}},
     2000,
     "1500",
     "101.186",
     "1500",
     "101.186",
     "2.00",
     2},
    {"EqualTimeStampsDivideByOneMs",
     5000,
     5000,
     0,
     2,
     {{0, 0, 3, 0, 2024}},
     1,
     "3000",
     "1000.000",
     "3000",
     "1000.000",
     "1.00",
     1},
    {"WrappedCounterAndTimeStamp",
     0xFFFFFF00u,
     0x000006D0u,
     0xFFFFFFFEu,
     0x00000043u,
     {{3, 0xFFFFFFF0u, 0x00000010u, 0xFFFFF000u, 0x00000FA0u}},
     2000,
     "16",
     "2.000",
     "16",
     "2.000",
     "2.19",
     2},
    // 8 x 1000000 units x 1000 exceeds 32 bits; the true rate is 4000000.
    {"BusyChannelNeedsSixtyFourBits", 0, 2000, 0, 1999999, EightBusyPorts(), 2000, "125000",
     "247.036", "1000000", "1976.285", "1.00", 1},
    {"NoCompletionsShowZeroDepth",
     0,
     2000,
     40,
     40,
     {{0, 9, 9, 0, 0}},
     2000,
     "0",
     "0.000",
     "0",
     "0.000",
     "0.00",
     0},
    // Each port truncates to 0 IO/s; the channel uses the summed raw counts.
    {"ChannelSumsRawDifferences",
     0,
     2000,
     0,
     1,
     {{1, 0, 1, 0, 1}, {2, 0, 1, 0, 1}},
     2000,
     "0",
     "0.000",
     "1",
     "0.000",
     "1.00",
     1},
    {"FractionalQueueDepth",
     0,
     2000,
     0,
     6999,
     {{0, 0, 2000, 0, 0}},
     2000,
     "1000",
     "0.000",
     "1000",
     "0.000",
     "3.50",
     3},
};

class RateTable : public testing::TestWithParam<RateCase> {};

TEST_P(RateTable, ComputesTexts) {
  const RateCase& rc = GetParam();
  const Snapshots s = Build(rc);
  model::TickFigures figures;
  model::ComputeTickFigures(s.before, s.after, figures);

  EXPECT_EQ(figures.elapsedMs, rc.elapsedMs);
  const model::ChannelFigures& channel = figures.channels[0];
  // Stops the case here if the channel is absent, since the figures below would mean nothing.
  ASSERT_TRUE(channel.present);
  const model::PortFigures& port = channel.ports[rc.ports.front().port];
  EXPECT_TRUE(port.shown);
  EXPECT_STREQ(port.ioText, rc.portIo);
  EXPECT_STREQ(port.mbText, rc.portMb);
  EXPECT_STREQ(channel.ioText, rc.channelIo);
  EXPECT_STREQ(channel.mbText, rc.channelMb);
  EXPECT_STREQ(channel.queueDepthText, rc.queueDepth);
  EXPECT_EQ(channel.gaugeValue, rc.gauge);
}

INSTANTIATE_TEST_SUITE_P(Rates, RateTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RateCase>& rateCase) {
                           // GoogleTest builds the test's name from this string and accepts only
                           // letters, digits and underscores, without duplicates. Names added to
                           // the table must keep to that.
                           return std::string(rateCase.param.name);
                         });

// A port needs its mask bit to be shown or summed; a nonzero counter is not enough. The mask is
// set in the after block alone, and port 0 is still shown.
TEST(Rates, OnlyListedPortsOfPresentChannelsAreShown) {
  Snapshots s;
  s.before.channels[2].presence = s.after.channels[2].presence = 1;
  // Port 15 is in the mask but carries no counters; port 4 is absent.
  s.after.channels[2].portMask = (1u << 15) | (1u << 0);
  s.after.channels[2].ioCount[4] = 1000;
  s.after.timeStamp = 2000;
  model::TickFigures figures;
  model::ComputeTickFigures(s.before, s.after, figures);

  EXPECT_FALSE(figures.channels[0].present);
  ASSERT_TRUE(figures.channels[2].present);
  EXPECT_TRUE(figures.channels[2].ports[0].shown);
  EXPECT_FALSE(figures.channels[2].ports[4].shown);
  EXPECT_STREQ(figures.channels[2].ioText, "0");  // Port 4's counter is not summed.
}

// One command with a depth sum of 4294967280 gives a depth of 4294967281, too large for the
// gauge's signed value, which stops at INT32_MAX. The text ends in 296 because single precision
// rounds that depth to 2^32.
TEST(Rates, HugeQueueDepthSaturatesTheGaugeValue) {
  Snapshots s;
  s.before.channels[0].presence = s.after.channels[0].presence = 0;
  s.before.channels[0].portMask = s.after.channels[0].portMask = 1;
  s.after.channels[0].ioCount[0] = 1;
  s.after.channels[0].queueDepthSum = 0xFFFFFFF0u;
  model::TickFigures figures;
  model::ComputeTickFigures(s.before, s.after, figures);
  EXPECT_EQ(figures.channels[0].gaugeValue, INT32_MAX);
  EXPECT_STREQ(figures.channels[0].queueDepthText, "4294967296.00");
}

// The texts are printf's "%03.03f", "%03.02f" and decimal count, whatever
// writes them, and the rounded numbers read as their texts: every rounding of
// small figures, ties among them, and figures up to the largest a tick can
// give.
TEST(Rates, TextsReadAsPrintfWritesThem) {
  std::vector<std::pair<uint32_t, uint32_t>> deltasAndElapsed;
  // Over 2000 ms the rate is half the delta, so the sweep covers small rates without gaps.
  for (uint32_t delta = 0; delta < 50000; ++delta) {
    deltasAndElapsed.emplace_back(delta, 2000);
  }
  // A fixed seed: every run checks the same figures.
  std::minstd_rand random(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  for (int i = 0; i < 50000; ++i) {
    deltasAndElapsed.emplace_back(static_cast<uint32_t>(random()),
                                  static_cast<uint32_t>(1 + random() % 4000));
  }
  // The largest counter difference over the shortest elapsed time, which gives the highest rate.
  deltasAndElapsed.emplace_back(0xFFFFFFFFu, 1);
  // Eight commands whose depths sum to one: a depth of 0.125, a tie.
  deltasAndElapsed.emplace_back(8, 1000);
  for (const auto& [delta, elapsedMs] : deltasAndElapsed) {
    Snapshots s;
    s.before.channels[0].presence = s.after.channels[0].presence = 0;
    s.after.channels[0].portMask = 1;
    // One delta feeds both counters of the channel's single port, so port and channel must show
    // the same MB text and one expected string serves for both.
    s.after.channels[0].ioCount[0] = s.after.channels[0].dataCount[0] = delta;
    // Spreads the depth sums over 0 to 100002 in a repeatable way; the unsigned product may wrap
    // without harm. A delta of 8 is forced to zero so that (0 + 1) / 8 lands exactly on 0.125.
    s.after.channels[0].queueDepthSum = delta == 8 ? 0 : delta * 7919U % 100003U;
    s.after.timeStamp = elapsedMs;
    model::TickFigures figures;
    model::ComputeTickFigures(s.before, s.after, figures);
    const model::PortFigures& port = figures.channels[0].ports[0];
    char mb[model::kFigureTextSize];
    char io[model::kFigureTextSize];
    char depth[model::kFigureTextSize];
    std::snprintf(mb, sizeof mb, "%03.03f",
                  static_cast<double>(port.dataRate) / model::kDataUnitsPerMegabyte);
    std::snprintf(io, sizeof io, "%" PRIu64, port.ioRate);
    std::snprintf(depth, sizeof depth, "%03.02f",
                  static_cast<double>(figures.channels[0].queueDepth));
    ASSERT_STREQ(port.mbText, mb) << delta << " in " << elapsedMs << " ms";
    ASSERT_STREQ(port.ioText, io) << delta << " in " << elapsedMs << " ms";
    ASSERT_STREQ(figures.channels[0].mbText, mb);
    ASSERT_STREQ(figures.channels[0].queueDepthText, depth) << "depth over " << delta;
    // Exact equality is intended: the stored number has to be the very double that parsing its
    // text yields, not merely one close to it.
    ASSERT_EQ(port.mbPerSecond, std::strtod(port.mbText, nullptr)) << port.mbText;
    ASSERT_EQ(figures.channels[0].mbPerSecond, std::strtod(mb, nullptr)) << mb;
    ASSERT_EQ(figures.channels[0].shownQueueDepth, std::strtod(depth, nullptr)) << depth;
  }
}

// Counts the set bits among the low sixteen of each present channel's mask. 0xFFFF0005 keeps just
// 0x5, two devices, and an absent channel adds none even with a full mask.
TEST(Rates, DeviceCountSkipsAbsentChannelsAndCountsPortFifteen) {
  struct Case {
    uint32_t presence;
    uint32_t portMask;
    int devices;
  };
  const Case cases[] = {
      {0, 0x0000, 0},
      {0, 0x0001, 1},
      {7, 0x8000, 1},      // Port 15: no counters, still a device.
      {0, 0xFFFF0005, 2},  // Bits above 15 are not ports.
      {driver::kChannelAbsent, 0xFFFF, 0},
  };
  for (const Case& c : cases) {
    Snapshots s;
    s.after.channels[5].presence = c.presence;
    s.after.channels[5].portMask = c.portMask;
    EXPECT_EQ(model::CountSnapshotDevices(s.after), c.devices)
        << "presence " << c.presence << " mask " << c.portMask;
  }

  Snapshots both;
  both.after.channels[0].presence = both.after.channels[7].presence = 0;
  // Counts add up across channels: three bits here and one on channel 7 make 4.
  both.after.channels[0].portMask = 0x7;
  both.after.channels[7].portMask = 0x1;
  EXPECT_EQ(model::CountSnapshotDevices(both.after), 4);
}

}  // namespace
