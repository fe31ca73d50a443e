/*
 * Reduces a snapshot to the few bits that identify its devices. Comparison and counting both go
 * through MarksOf, so they treat absent channels and high mask bits alike.
 */
#include "model/snapshot_topology.h"

#include <bitset>

namespace model {

int TopologyMarks::DeviceCount() const {
  int devices = 0;
  for (const uint16_t mask : portMasks) {
    devices += static_cast<int>(std::bitset<kMarkedPortCount>(mask).count());
  }
  return devices;
}

bool operator==(const TopologyMarks& a, const TopologyMarks& b) {
  // A channel in use with an empty port mask differs from an absent one only here: both have port
  // mask 0.
  if (a.channelsInUse != b.channelsInUse) {
    return false;
  }
  for (int c = 0; c < driver::kChannelCount; ++c) {
    if (a.portMasks[c] != b.portMasks[c]) {
      return false;
    }
  }
  return true;
}

TopologyMarks MarksOf(const driver::StatisticsBlock& block) {
  TopologyMarks marks;
  for (int c = 0; c < driver::kChannelCount; ++c) {
    const driver::ChannelStatistics& channel = block.channels[c];
    if (channel.presence == driver::kChannelAbsent) {
      continue;
    }
    marks.channelsInUse = static_cast<uint8_t>(marks.channelsInUse | (1U << c));
    // Bits above 15 mark no device: a mask of 0x18003 is kept as 0x8003, three devices on ports 0,
    // 1 and 15.
    marks.portMasks[c] = static_cast<uint16_t>(channel.portMask & 0xFFFFU);
  }
  return marks;
}

bool SameTopology(const driver::StatisticsBlock& before, const driver::StatisticsBlock& after) {
  return MarksOf(before) == MarksOf(after);
}

int CountSnapshotDevices(const driver::StatisticsBlock& block) {
  return MarksOf(block).DeviceCount();
}

}  // namespace model
