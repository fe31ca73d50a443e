#include "bench/largest_topology.h"

namespace bench {

sim::Scenario LargestTopology() {
  constexpr int kPortMultipliers = 7;
  sim::AdapterModel adapter;
  adapter.number = kLargestTopologyAdapter;
  adapter.deviceId = 0x1210;
  adapter.bus = sim::ParseHostBus("pcie x4");
  sim::DeviceModel disk;
  disk.ncq = true;
  disk.writeCacheSupported = disk.writeCacheEnabled = true;
  disk.lookAheadSupported = disk.lookAheadEnabled = true;
  disk.workload.commandsPerSecond = 2000;
  for (int c = 0; c < kPortMultipliers; ++c) {
    sim::PortMultiplierModel pm;
    pm.devicePorts = sim::kMaxPmDevicePorts;
    for (auto& device : pm.devices) {
      device = disk;
    }
    adapter.channels[c].kind = sim::ChannelKind::PortMultiplier;
    adapter.channels[c].portMultiplier = pm;
    adapter.channels[c].queuing = sim::QueuingMode::Ncq;
    adapter.channels[c].fbs = true;
  }
  adapter.channels[7].kind = sim::ChannelKind::Device;
  adapter.channels[7].device = disk;
  adapter.channels[7].queuing = sim::QueuingMode::Ncq;
  sim::Scenario scenario;
  scenario.adapters.push_back(adapter);
  return scenario;
}

sim::Scenario LargestTopology(int adapterCount) {
  sim::Scenario scenario = LargestTopology();
  const sim::AdapterModel adapter = scenario.adapters.front();
  for (int number = 1; number < adapterCount; ++number) {
    scenario.adapters.push_back(adapter);
    scenario.adapters.back().number = number;
  }
  return scenario;
}

}  // namespace bench
