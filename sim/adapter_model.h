// The emulated adapter's model: what hangs off each channel now, the
// registers the tool reads, the traffic counters that move on with the clock,
// and the adapter's answers to every sub-code but the ATA command. Internal to
// the emulator; callers hold its lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "driver/records.h"
#include "driver/wire.h"
#include "sim/scenario.h"

namespace sim {

// SStatus of an established link at linkSpeed MB/s.
uint32_t LinkStatus(int linkSpeed);

inline bool ValidChannel(int channel) { return channel >= 0 && channel < driver::kChannelCount; }

struct PortCounters {
  uint32_t ioCount = 0;
  uint32_t dataCount = 0;
  uint64_t carry = 0;  // Completions not yet counted, in millionths.
};

struct ChannelState {
  ChannelModel live;      // What is attached now, with the current settings.
  ChannelModel original;  // The scenario's, for putting removed parts back.
  uint32_t queueDepthSum = 0;
  std::array<PortCounters, driver::wire::kCountedPorts> ports;
  std::optional<uint32_t> presenceOverride;
  std::optional<uint32_t> portMaskOverride;

  bool Attached() const {
    return live.kind == ChannelKind::Device || live.kind == ChannelKind::PortMultiplier;
  }
  // The device answering on port (0 for a directly attached one), or null.
  const DeviceModel* DeviceAt(int port) const;
  DeviceModel* MutableDeviceAt(int port);
  int LinkSpeed() const;

  // port -1 = the whole channel; false when there is nothing to take away or
  // nothing of the scenario's to put back.
  bool Remove(int port);
  bool Insert(int port);

  // Counts the commands the devices' workloads complete in dtMs.
  void Advance(uint64_t dtMs);
};

struct AdapterState {
  AdapterModel model;  // The scenario's adapter; its channels are in channels.
  driver::ChipFamily family = driver::FirstGeneration;
  std::array<ChannelState, driver::kChannelCount> channels;
  bool away = false;
  uint32_t timeOffset = 0;
  std::map<uint32_t, uint32_t> registerOverrides;
  std::optional<std::pair<uint32_t, uint32_t>> debugCounts;
  // What differs from the scenario beyond the traffic counters, which only
  // the clock moves. The emulator's Reset puts back no more than these say,
  // so whatever changes the adapter must set one of them:
  // settingsChanged, by a request that changes a setting (a channel's queuing
  // or queue depth, a debug mask, a device's caches); changed, by anything
  // else, every control included, and the adapter is then copied whole.
  bool settingsChanged = false;
  bool changed = false;

  explicit AdapterState(AdapterModel scenarioModel);

  // Put back fresh's traffic counters, and the settings the requests change
  // (the topology must be fresh's).
  void TakeCountersFrom(const AdapterState& fresh);
  void TakeSettingsFrom(const AdapterState& fresh);

  bool SecondFamily() const { return family == driver::SecondGeneration; }

  // The channel whose status or configuration register sits at offset, or -1.
  int RegisterChannel(uint32_t offset) const;
  uint32_t ConfigRegister(int channel) const;
  uint32_t StatusRegister(int channel) const;
  // Registers the tool reads; everything else in the window reads 0.
  uint32_t Register(uint32_t offset) const;
  static bool InRegisterWindow(uint32_t offset);

  uint32_t Presence(int channel) const;
  uint32_t PortMask(int channel) const;
  // The scenario's serial number, or one made up from where the device sits.
  std::string Serial(int channel, int port) const;

  // The answers to one sub-code each: the payload is answered in place and
  // the status returned (0 = success).
  uint32_t ReadRegister(uint8_t* payload, uint32_t length) const;
  uint32_t ReportAdapterInfo(uint8_t* payload, uint32_t length) const;
  uint32_t ReportStatistics(uint8_t* payload, uint32_t length, uint64_t nowMs) const;
  uint32_t ReportDebugMasks(uint8_t* payload, uint32_t length) const;
  uint32_t SetDebugMask(const uint8_t* payload, uint32_t length);
  uint32_t SetQueuingOff(const uint8_t* payload, uint32_t length);
  uint32_t SetQueueDepth(const uint8_t* payload, uint32_t length);
};

}  // namespace sim
