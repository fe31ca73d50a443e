/*
 * Fills the simulator's plain model structs from a few arguments: Disk() makes a device,
 * DeviceChannel() and PmChannel() place devices on a channel, and Adapter() makes the adapter that
 * the caller then gives its channels.
 */
#include "tests/support/scenario_builders.h"

namespace testscenario {

sim::DeviceModel Disk(const std::string& model, int speed, bool ncq, bool tcq) {
  sim::DeviceModel disk;
  disk.model = model;
  disk.linkSpeed = speed;
  disk.ncq = ncq;
  disk.tcq = tcq;
  return disk;
}

sim::ChannelModel DeviceChannel(const sim::DeviceModel& device, sim::QueuingMode queuing,
                                uint32_t queueDepth) {
  sim::ChannelModel channel;
  channel.kind = sim::ChannelKind::Device;
  channel.device = device;
  channel.queuing = queuing;
  channel.queueDepth = queueDepth;
  return channel;
}

// A port listed twice keeps the last device given. Ports must not be negative, since the cast
// would turn -1 into a huge index.
sim::ChannelModel PmChannel(const std::vector<std::pair<int, sim::DeviceModel>>& devices,
                            uint32_t productId, sim::QueuingMode queuing, bool fbs) {
  sim::ChannelModel channel;
  channel.kind = sim::ChannelKind::PortMultiplier;
  sim::PortMultiplierModel pm;
  pm.productId = productId;
  pm.devicePorts = 0;
  for (const auto& [port, device] : devices) {
    pm.devices[static_cast<size_t>(port)] = device;
    // Ports count from 0: devices on ports 0 and 3 give devicePorts 4, and an empty list leaves it
    // 0.
    if (port + 1 > pm.devicePorts) {
      pm.devicePorts = port + 1;
    }
  }
  channel.portMultiplier = pm;
  channel.queuing = queuing;
  channel.fbs = fbs;
  return channel;
}

sim::AdapterModel Adapter(int number, uint16_t deviceId, const std::string& bus,
                          uint32_t baseAddress) {
  sim::AdapterModel adapter;
  adapter.number = number;
  adapter.deviceId = deviceId;
  adapter.bus = sim::ParseHostBus(bus);
  adapter.baseAddress = baseAddress;
  return adapter;
}

}  // namespace testscenario
