// What a statistics snapshot says about the devices behind an adapter: which
// channels are in use and which of their ports hold a device. Every front end
// decides "has the topology changed?" with SameTopology, the one rule: the
// window re-discovers, velkorctl stats starts its figures again and the
// exporter reads the topology again.
#pragma once

#include <cstdint>

#include "driver/records.h"

namespace model {

// Port mask bits that mark a device: 0..15 (port 15 carries no counters but
// is a device all the same).
constexpr int kMarkedPortCount = 16;

struct TopologyMarks {
  // Bit c: channel c's presence is not kChannelAbsent.
  uint8_t channelsInUse = 0;
  // Bits 0..15 of each channel's port mask; 0 for a channel not in use,
  // whatever its mask holds.
  uint16_t portMasks[driver::kChannelCount] = {};

  // The device count of the snapshot these marks come from.
  int DeviceCount() const;

  friend bool operator==(const TopologyMarks& a, const TopologyMarks& b);
  friend bool operator!=(const TopologyMarks& a, const TopologyMarks& b) { return !(a == b); }
};

TopologyMarks MarksOf(const driver::StatisticsBlock& block);

// The same channels in use with devices on the same ports. A device that
// moves from one port to another changes the topology although the number of
// devices stays.
bool SameTopology(const driver::StatisticsBlock& before, const driver::StatisticsBlock& after);

// Devices in a snapshot: the set bits among bits 0..15 of the port mask of
// every channel in use.
int CountSnapshotDevices(const driver::StatisticsBlock& block);

}  // namespace model
