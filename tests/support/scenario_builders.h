// Small builders for emulated-adapter scenarios, shared by the tests that
// serve adapters in-process (the window's and velkorctl's).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/scenario.h"

namespace testscenario {

sim::DeviceModel Disk(const std::string& model, int speed = 300, bool ncq = false,
                      bool tcq = false);
sim::ChannelModel DeviceChannel(const sim::DeviceModel& device,
                                sim::QueuingMode queuing = sim::QueuingMode::Normal,
                                uint32_t queueDepth = 31);
// A port multiplier with devices on the given ports; it reports as many
// device ports as the highest port used needs.
sim::ChannelModel PmChannel(const std::vector<std::pair<int, sim::DeviceModel>>& devices,
                            uint32_t productId = 0x47261095,
                            sim::QueuingMode queuing = sim::QueuingMode::Normal, bool fbs = false);
sim::AdapterModel Adapter(int number, uint16_t deviceId, const std::string& bus,
                          uint32_t baseAddress = 0xFE000000);

}  // namespace testscenario
