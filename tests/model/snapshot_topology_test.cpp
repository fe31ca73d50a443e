// The one rule for "has the topology changed?", as every front end applies it
// to two statistics snapshots.
#include "model/snapshot_topology.h"

#include <gtest/gtest.h>

namespace {

struct Channel {
  uint32_t presence;
  uint32_t portMask;
};

// Builds a block in which channel 3 is the variable part. Channel 0 stays in use with one device,
// so both snapshots share an unchanged neighbour and the total is one more than channel 3 adds.
driver::StatisticsBlock Snapshot(Channel channel3) {
  driver::StatisticsBlock block{};
  for (driver::ChannelStatistics& channel : block.channels) {
    // Has to be set explicitly, because a zeroed presence counts as in use.
    channel.presence = driver::kChannelAbsent;
  }
  block.channels[0].presence = 0;
  block.channels[0].portMask = 0x1;
  block.channels[3].presence = channel3.presence;
  block.channels[3].portMask = channel3.portMask;
  return block;
}

// Presence counts just as in use or not, and the mask matters only while in use, in its low
// sixteen bits.
TEST(SnapshotTopology, ChangesWhenADeviceComesGoesOrMoves) {
  struct Case {
    const char* name;
    Channel before, after;
    bool same;
  };
  const Case cases[] = {
      {"nothing changed", {0, 0x5}, {0, 0x5}, true},
      {"a device came", {0, 0x5}, {0, 0x7}, false},
      {"a device went", {0, 0x5}, {0, 0x4}, false},
      // The count stays at two: only the masks see it.
      {"a device moved to another port", {0, 0x5}, {0, 0x6}, false},
      {"the channel went out of use", {0, 0x5}, {driver::kChannelAbsent, 0x5}, false},
      {"the channel came into use with no device", {driver::kChannelAbsent, 0}, {0, 0}, false},
      {"another in-use presence value", {0, 0x5}, {7, 0x5}, true},
      {"bits above port 15 changed", {0, 0x0005}, {0, 0xFFFF0005}, true},
      {"port 15 came", {0, 0x0005}, {0, 0x8005}, false},
      {"an absent channel's mask changed",
       {driver::kChannelAbsent, 0x1},
       {driver::kChannelAbsent, 0x3},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const driver::StatisticsBlock before = Snapshot(c.before);
    const driver::StatisticsBlock after = Snapshot(c.after);
    EXPECT_EQ(model::SameTopology(before, after), c.same);
    // Comparing stored marks must give the same answer as comparing the blocks, so a caller may
    // keep the marks instead of a whole block.
    EXPECT_EQ(model::MarksOf(before) == model::MarksOf(after), c.same);
    EXPECT_EQ(model::MarksOf(after).DeviceCount(), model::CountSnapshotDevices(after));
  }
}

}  // namespace
