// The driver's traffic counters are 32 bits wide and wrap; Prometheus counters
// must only grow. AdapterCounters keeps a 64-bit total per counter and adds
// each difference modulo 2^32, telling a wrap from a counter that started
// again by the driver's time stamp and by what a SATA link can carry.
#pragma once

#include <array>
#include <cstdint>

#include "driver/records.h"

namespace exporter {

// Upper bounds on what one port can do per second. A SATA link moves at most
// 600 MB/s; the window shows 2024 data units as one MB, so that is about 1.2
// million units. A command costs at least a command and a status frame of
// some 60 bytes on the link, so no port completes more than 10 million a
// second. Twice the bound is allowed before a difference counts as a reset.
constexpr uint64_t kMaxDataUnitsPerSecond = 600ULL * 2024ULL * 2ULL;
constexpr uint64_t kMaxCommandsPerSecond = 10000000ULL * 2ULL;
// The queue-depth sum grows by at most the commands in flight at each
// completion: 32 per device, 15 devices behind a multiplier.
constexpr uint64_t kMaxQueueDepthPerCommand = 32ULL * 15ULL;
// The driver's clock may run ahead of the exporter's between two reads by
// request latency and clock drift; more than this means it started again.
constexpr uint64_t kClockSlackMs = 2000;

struct PortTotals {
  bool present = false;  // The port's bit is set in the latest snapshot.
  uint64_t commands = 0;
  uint64_t dataUnits = 0;
};

struct ChannelTotals {
  bool present = false;  // The channel reported statistics in the latest snapshot.
  uint64_t commands = 0;
  uint64_t dataUnits = 0;
  uint64_t queueDepthSum = 0;
  std::array<PortTotals, driver::wire::kCountedPorts> ports{};
};

// What the latest update made of the driver's counters.
enum class Continuity {
  First,            // No earlier snapshot: every series starts at the driver's value.
  Continued,        // Differences were added (ports that restarted are counted separately).
  DriverRestarted,  // The driver's clock started again: every series starts again.
};

class AdapterCounters {
 public:
  // Adds the snapshot. hostElapsedMs is the exporter's own time since the
  // previous update (ignored for the first); a driver time stamp that moved
  // on by more than that cannot be its clock wrapping and means the driver
  // started again.
  Continuity Update(const driver::StatisticsBlock& block, uint64_t hostElapsedMs);

  const std::array<ChannelTotals, driver::kChannelCount>& Channels() const { return m_channels; }
  // Ports whose counters started again in the latest update.
  int RestartedPorts() const { return m_restartedPorts; }

 private:
  void StartAgain(const driver::StatisticsBlock& block);

  bool m_known = false;
  driver::StatisticsBlock m_previous{};
  std::array<ChannelTotals, driver::kChannelCount> m_channels{};
  int m_restartedPorts = 0;
};

}  // namespace exporter
