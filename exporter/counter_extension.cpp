#include "exporter/counter_extension.h"

#include <algorithm>

namespace exporter {

namespace {

bool PortCounted(const driver::ChannelStatistics& channel, int port) {
  return (channel.portMask & (1U << port)) != 0;
}

// A channel seen for the first time, or again after it was gone: its series
// start at the driver's values.
void StartChannel(ChannelTotals& totals, const driver::ChannelStatistics& channel) {
  totals = ChannelTotals{};
  totals.present = true;
  totals.queueDepthSum = channel.queueDepthSum;
  for (int p = 0; p < driver::wire::kCountedPorts; ++p) {
    if (!PortCounted(channel, p)) {
      continue;
    }
    PortTotals& port = totals.ports[static_cast<size_t>(p)];
    port.present = true;
    port.commands = channel.ioCount[p];
    port.dataUnits = channel.dataCount[p];
    totals.commands += port.commands;
    totals.dataUnits += port.dataUnits;
  }
}

}  // namespace

void AdapterCounters::StartAgain(const driver::StatisticsBlock& block) {
  for (int c = 0; c < driver::kChannelCount; ++c) {
    ChannelTotals& totals = m_channels[static_cast<size_t>(c)];
    if (block.channels[c].presence == driver::kChannelAbsent) {
      totals = ChannelTotals{};
    } else {
      StartChannel(totals, block.channels[c]);
    }
  }
  m_previous = block;
  m_known = true;
}

Continuity AdapterCounters::Update(const driver::StatisticsBlock& block, uint64_t hostElapsedMs) {
  m_restartedPorts = 0;
  if (!m_known) {
    StartAgain(block);
    return Continuity::First;
  }
  // Modulo 2^32: the driver's millisecond clock wraps too, every 49.7 days.
  const uint32_t driverElapsedMs = block.timeStamp - m_previous.timeStamp;
  if (driverElapsedMs > hostElapsedMs + kClockSlackMs) {
    StartAgain(block);
    return Continuity::DriverRestarted;
  }
  // Equal time stamps still allow what one millisecond could carry.
  const uint64_t boundMs = std::max<uint64_t>(driverElapsedMs, 1);
  const uint64_t maxCommands = kMaxCommandsPerSecond * boundMs / 1000;
  const uint64_t maxDataUnits = kMaxDataUnitsPerSecond * boundMs / 1000;

  for (int c = 0; c < driver::kChannelCount; ++c) {
    const driver::ChannelStatistics& current = block.channels[c];
    const driver::ChannelStatistics& previous = m_previous.channels[c];
    ChannelTotals& totals = m_channels[static_cast<size_t>(c)];
    if (current.presence == driver::kChannelAbsent) {
      totals = ChannelTotals{};
      continue;
    }
    if (!totals.present) {
      StartChannel(totals, current);
      continue;
    }
    uint64_t commandsAdded = 0;
    uint64_t dataUnitsAdded = 0;
    for (int p = 0; p < driver::wire::kCountedPorts; ++p) {
      PortTotals& port = totals.ports[static_cast<size_t>(p)];
      if (!PortCounted(current, p)) {
        port = PortTotals{};
        continue;
      }
      if (!port.present) {
        // A device that came: its series starts at the driver's value, and
        // the channel counts it from here on.
        port = PortTotals{true, current.ioCount[p], current.dataCount[p]};
        continue;
      }
      const uint32_t commands = current.ioCount[p] - previous.ioCount[p];
      const uint32_t dataUnits = current.dataCount[p] - previous.dataCount[p];
      if (commands > maxCommands || dataUnits > maxDataUnits) {
        // No link carries that much: the port's counters started again. As
        // Prometheus reads a counter that fell, the new values are what was
        // done since.
        port.commands = current.ioCount[p];
        port.dataUnits = current.dataCount[p];
        commandsAdded += current.ioCount[p];
        dataUnitsAdded += current.dataCount[p];
        ++m_restartedPorts;
        continue;
      }
      port.commands += commands;
      port.dataUnits += dataUnits;
      commandsAdded += commands;
      dataUnitsAdded += dataUnits;
    }
    totals.commands += commandsAdded;
    totals.dataUnits += dataUnitsAdded;
    const uint32_t depth = current.queueDepthSum - previous.queueDepthSum;
    if (depth > kMaxQueueDepthPerCommand * (commandsAdded + 1)) {
      totals.queueDepthSum = current.queueDepthSum;
    } else {
      totals.queueDepthSum += depth;
    }
  }
  m_previous = block;
  return Continuity::Continued;
}

}  // namespace exporter
