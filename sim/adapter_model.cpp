// The emulated adapter's registers, topology and traffic counters, and its
// answers to the register, information, statistics and setting sub-codes.
#include "sim/adapter_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/registers.h"
#include "sim/reply_status.h"

namespace sim {

namespace {

// The register window the driver maps: the base address keeps bits 31..18,
// so an adapter decodes 256 KiB of registers.
constexpr uint32_t kRegisterSpace = 0x40000;
// Set in a channel's configuration register while something is attached; the
// tool looks only at the queuing and switching bits.
constexpr uint32_t kConfigPortEnabled = 0x1;
// SStatus: interface power management "active".
constexpr uint32_t kStatusPowerActive = 0x100;

// Fractional completions are carried in millionths: rates are kept in
// thousandths of a command per second and time in milliseconds.
constexpr uint64_t kCarryUnit = 1000000;
// Keeps the product of rate and step within 64 bits. With steps of at most 1,000,000 ms and a
// carry below one million, rates up to about 1.8e13 thousandths per second fit.
constexpr uint64_t kMaxAdvanceStepMs = 1000000;

}  // namespace

// Any speed other than 150 is reported as the second generation.
uint32_t LinkStatus(int linkSpeed) {
  // Detection 3, speed 1 or 2, interface power management "active".
  const uint32_t speed =
      linkSpeed == 150 ? driver::regs::kStatusSpdGen1 : driver::regs::kStatusSpdGen2;
  return kStatusPowerActive | (speed << driver::regs::kStatusSpdShift) |
         driver::regs::kStatusDetEstablished;
}

// --- Channel topology and traffic -------------------------------------------

const DeviceModel* ChannelState::DeviceAt(int port) const {
  // A device directly on the channel answers on port 0 only. Behind a multiplier, a port below
  // devicePorts may still be an empty slot, which gives nullptr like a port out of range. The
  // dereferences rely on live.kind agreeing with the optional that is filled.
  if (live.kind == ChannelKind::Device && port == 0) return &*live.device;
  if (live.kind == ChannelKind::PortMultiplier && port >= 0 &&
      port < live.portMultiplier->devicePorts) {
    const auto& device = live.portMultiplier->devices[static_cast<size_t>(port)];
    return device ? &*device : nullptr;
  }
  return nullptr;
}

// Casting const away is valid because this method is not const itself, so the device found belongs
// to a modifiable object.
DeviceModel* ChannelState::MutableDeviceAt(int port) {
  return const_cast<DeviceModel*>(std::as_const(*this).DeviceAt(port));
}

// 0 when the channel has neither a device nor a multiplier, which includes the Raw kind.
int ChannelState::LinkSpeed() const {
  if (live.kind == ChannelKind::Device) return live.device->linkSpeed;
  if (live.kind == ChannelKind::PortMultiplier) return live.portMultiplier->linkSpeed;
  return 0;
}

// A negative port unplugs whatever is on the channel; any other port unplugs one device behind a
// multiplier. A device directly on the channel therefore leaves with -1, not 0. Returns false when
// there was nothing to remove, and the traffic counters stay as they were.
bool ChannelState::Remove(int port) {
  if (port < 0) {
    if (!Attached()) return false;
    // The kind and both optionals change together, because DeviceAt and LinkSpeed dereference by
    // kind without testing the optional.
    live.kind = ChannelKind::Empty;
    live.device.reset();
    live.portMultiplier.reset();
    return true;
  }
  if (live.kind != ChannelKind::PortMultiplier || port >= kMaxPmDevicePorts) return false;
  auto& device = live.portMultiplier->devices[static_cast<size_t>(port)];
  if (!device) return false;
  device.reset();
  return true;
}

// Undoes Remove from the scenario's copy, with the same meaning of port. Returns false when the
// place is taken or the scenario had nothing there.
bool ChannelState::Insert(int port) {
  if (port < 0) {
    if (Attached()) return false;
    if (original.kind != ChannelKind::Device && original.kind != ChannelKind::PortMultiplier) {
      return false;
    }
    // The depth is the driver's setting, not the device's: it stays.
    const uint32_t depth = live.queueDepth;
    // The whole channel returns to its scenario state: the queuing mode and cache settings go back
    // too, and so do devices removed one by one from behind a multiplier.
    live = original;
    live.queueDepth = depth;
    return true;
  }
  if (live.kind != ChannelKind::PortMultiplier || port >= kMaxPmDevicePorts) return false;
  auto& device = live.portMultiplier->devices[static_cast<size_t>(port)];
  // A multiplier in live was copied from original, so original has one to look into.
  const auto& before = original.portMultiplier->devices[static_cast<size_t>(port)];
  if (device || !before) return false;
  device = before;
  return true;
}

void ChannelState::Advance(uint64_t dtMs) {
  // Runs for every channel at every request, in the fuzzers too, where each
  // container access is a checked call: only the ports a device can answer
  // on are looked at, through plain pointers.
  const DeviceModel* direct = nullptr;
  const std::optional<DeviceModel>* behindMultiplier = nullptr;
  // A direct device is handled as a single port, so the loop below serves both kinds.
  int devicePorts = 1;
  if (live.kind == ChannelKind::Device) {
    direct = &*live.device;
  } else if (live.kind == ChannelKind::PortMultiplier) {
    behindMultiplier = live.portMultiplier->devices.data();
    // Ports beyond kCountedPorts have no counters in the statistics reply, so their traffic is not
    // counted.
    devicePorts = std::min(live.portMultiplier->devicePorts, driver::wire::kCountedPorts);
  } else {
    return;
  }
  // A depth of 0 counts as 1, since a command that runs occupies at least one place.
  const uint32_t depth = live.queueDepth > 0 ? live.queueDepth : 1;
  PortCounters* counters = ports.data();
  for (int p = 0; p < devicePorts; ++p, ++counters) {
    const DeviceModel* device = direct;
    if (behindMultiplier != nullptr) {
      const std::optional<DeviceModel>& slot = behindMultiplier[p];
      // The loop header still moves counters along with p, so an empty slot does not shift the
      // ports after it.
      if (!slot) continue;
      device = &*slot;
    }
    const Workload& w = device->workload;
    // Rounds to whole thousandths: 2.5 commands per second become 2500, and a rate below 0.0005
    // becomes 0 and makes no traffic.
    const auto rateMilli = static_cast<uint64_t>(std::llround(w.commandsPerSecond * 1000.0));
    if (rateMilli == 0) continue;
    uint64_t completions = 0;
    for (uint64_t left = dtMs; left > 0;) {
      const uint64_t step = left < kMaxAdvanceStepMs ? left : kMaxAdvanceStepMs;
      // At 2500 thousandths, 300 ms add 750,000 millionths and complete nothing. Another 300 ms
      // bring the carry to 1,500,000, which gives one completion and leaves 500,000. Many short
      // calls thus count the same as one long call.
      counters->carry += rateMilli * step;
      completions += counters->carry / kCarryUnit;
      counters->carry %= kCarryUnit;
      left -= step;
    }
    // A channel without queuing runs one command at a time.
    uint32_t effective = 1;
    if (live.queuing != QueuingMode::Normal) {
      const auto deviceDepth = static_cast<uint32_t>(device->maxQueueDepth);
      // The smallest of the three limits applies: 32 outstanding commands on a channel depth of 16
      // and a device depth of 31 run 16 at a time.
      effective = w.outstanding < depth ? w.outstanding : depth;
      if (deviceDepth < effective) effective = deviceDepth;
    }
    // The counters wrap modulo 2^32 like the driver's.
    counters->ioCount += static_cast<uint32_t>(completions);
    counters->dataCount += static_cast<uint32_t>(completions * w.sectorsPerCommand);
    // One sum serves all ports of the channel. Ten completions at depth 16 add 160, so the growth
    // of this sum divided by the growth of the I/O counts gives the mean depth.
    queueDepthSum += static_cast<uint32_t>(completions * effective);
  }
}

// --- Registers ------------------------------------------------------------------

AdapterState::AdapterState(AdapterModel scenarioModel)
    : model(std::move(scenarioModel)), family(driver::family::Classify(model.deviceId)) {
  // The channels move into their states; a third copy left in the model
  // would only cost every Reset its copying.
  for (size_t c = 0; c < driver::kChannelCount; ++c) {
    // The copy must come before the move on the next line, which empties the model's channel.
    channels[c].original = model.channels[c];
    channels[c].live = std::move(model.channels[c]);
    // Leaves a defined empty channel instead of a moved-from one. From here on, channels holds the
    // topology and model.channels says nothing about it.
    model.channels[c] = ChannelModel{};
  }
}

// The ports are copied with their fractional carry, so later traffic repeats exactly as from a
// fresh state. Topology and settings are left alone.
void AdapterState::TakeCountersFrom(const AdapterState& fresh) {
  // Plain pointers: the fuzzers run this after every input, in builds where
  // each container access is a checked call.
  ChannelState* channel = channels.data();
  const ChannelState* from = fresh.channels.data();
  for (int c = 0; c < driver::kChannelCount; ++c, ++channel, ++from) {
    channel->ports = from->ports;
    channel->queueDepthSum = from->queueDepthSum;
  }
}

namespace {

void TakeCacheSettings(DeviceModel& device, const DeviceModel& fresh) {
  device.writeCacheEnabled = fresh.writeCacheEnabled;
  device.lookAheadEnabled = fresh.lookAheadEnabled;
}

}  // namespace

// Puts back the settings requests can change, without undoing removals. fresh must come from the
// same scenario with its devices still plugged in, since its device is dereferenced wherever this
// state has one, and its debug modules are read by this state's indexes. settingsChanged is not
// reset here.
void AdapterState::TakeSettingsFrom(const AdapterState& fresh) {
  for (size_t c = 0; c < channels.size(); ++c) {
    ChannelModel& live = channels[c].live;
    const ChannelModel& freshLive = fresh.channels[c].live;
    live.queuing = freshLive.queuing;
    live.queueDepth = freshLive.queueDepth;
    if (live.kind == ChannelKind::Device) TakeCacheSettings(*live.device, *freshLive.device);
    if (live.kind != ChannelKind::PortMultiplier) continue;
    for (size_t p = 0; p < live.portMultiplier->devices.size(); ++p) {
      std::optional<DeviceModel>& device = live.portMultiplier->devices[p];
      if (device) TakeCacheSettings(*device, *freshLive.portMultiplier->devices[p]);
    }
  }
  std::vector<DebugModule>& modules = model.debug.modules;
  for (size_t m = 0; m < modules.size(); ++m) modules[m].mask = fresh.model.debug.modules[m].mask;
}

// Which channel a register offset belongs to, or -1 for none. The status register's offset depends
// on the adapter family, the configuration register's does not.
int AdapterState::RegisterChannel(uint32_t offset) const {
  for (int c = 0; c < driver::kChannelCount; ++c) {
    if (offset == driver::regs::ChannelStatusRegister(family, c) ||
        offset == driver::regs::ChannelConfigRegister(c)) {
      return c;
    }
  }
  return -1;
}

uint32_t AdapterState::ConfigRegister(int c) const {
  const ChannelState& channel = channels[static_cast<size_t>(c)];
  // An empty channel reads 0, without even the enabled bit.
  if (!channel.Attached()) return 0;
  uint32_t value = kConfigPortEnabled;
  if (channel.live.queuing == QueuingMode::Ncq) value |= driver::regs::kConfigNcq;
  if (channel.live.queuing == QueuingMode::Tcq) value |= driver::regs::kConfigTcq;
  // The switching bit is shown only for a multiplier, even if the scenario sets fbs on a single
  // device.
  if (channel.live.fbs && channel.live.kind == ChannelKind::PortMultiplier) {
    value |= driver::regs::kConfigFbs;
  }
  return value;
}

uint32_t AdapterState::StatusRegister(int c) const {
  const ChannelState& channel = channels[static_cast<size_t>(c)];
  return channel.Attached() ? LinkStatus(channel.LinkSpeed()) : 0;
}

uint32_t AdapterState::Register(uint32_t offset) const {
  // An override wins over everything computed below, and also gives a value to offsets that would
  // otherwise read 0.
  const auto overridden = registerOverrides.find(offset);
  if (overridden != registerOverrides.end()) return overridden->second;
  const HostBus& bus = model.bus;
  if (offset == driver::regs::kPcieLinkStatus) {
    if (bus.kind != BusKind::PciExpress) return 0;
    // Lanes in 25..20, with the link speed and slot-clock bits around them.
    return (1u << 28) | (static_cast<uint32_t>(bus.speed) << driver::regs::kPcieLanesShift) |
           (1u << 16) | 0x0008;
  }
  if (offset == driver::regs::kPciClockStatus) {
    // A PCI-X bus runs at 66 MHz or more, so the clock bit is set there too.
    const bool fast =
        (bus.kind == BusKind::ConventionalPci && bus.speed == 66) || bus.kind == BusKind::PciX;
    return 0x100 | (fast ? driver::regs::kPci66MhzBit : 0);
  }
  if (offset == driver::regs::kPciXMode) {
    uint32_t mode = 0;
    // 66 MHz gives mode 1, 100 MHz mode 2 and any other speed mode 3. Mode 0 is left for a bus
    // that is not PCI-X.
    if (bus.kind == BusKind::PciX) mode = bus.speed == 66 ? 1 : bus.speed == 100 ? 2 : 3;
    return 0x1 | (mode << driver::regs::kPciXModeShift);
  }
  for (int c = 0; c < driver::kChannelCount; ++c) {
    if (offset == driver::regs::ChannelConfigRegister(c)) return ConfigRegister(c);
    if (offset == driver::regs::ChannelStatusRegister(family, c)) return StatusRegister(c);
  }
  // A register the model does not know reads 0 and is not an error.
  return 0;
}

bool AdapterState::InRegisterWindow(uint32_t offset) {
  // Registers are whole 32-bit words: 0x3FFFC is the last offset accepted, while 0x3FFFE and
  // 0x40000 are refused.
  return offset < kRegisterSpace && offset % 4 == 0;
}

uint32_t AdapterState::Presence(int c) const {
  const ChannelState& channel = channels[static_cast<size_t>(c)];
  if (channel.presenceOverride) return *channel.presenceOverride;
  // 0 means something is attached, so the value must not be read as a yes-or-no flag.
  return channel.Attached() ? 0 : driver::kChannelAbsent;
}

uint32_t AdapterState::PortMask(int c) const {
  const ChannelState& channel = channels[static_cast<size_t>(c)];
  if (channel.portMaskOverride) return *channel.portMaskOverride;
  if (channel.live.kind == ChannelKind::Device) return 1;
  if (channel.live.kind != ChannelKind::PortMultiplier) return 0;
  // The multiplier itself answers on its control port 15.
  uint32_t mask = 1u << driver::PmControlPort;
  for (int p = 0; p < kMaxPmDevicePorts; ++p) {
    // With devices on ports 0 and 2 the mask is 0x8005. DeviceAt gives nullptr from devicePorts
    // on, so a slot filled beyond the multiplier's size sets no bit.
    if (channel.DeviceAt(p) != nullptr) mask |= 1u << p;
  }
  return mask;
}

// A device without a serial number gets one made from its place: adapter 1, channel 2, port 3
// gives VS010203. An empty port gets the same kind of text, so the result does not prove that a
// device exists.
std::string AdapterState::Serial(int c, int port) const {
  const DeviceModel* device = channels[static_cast<size_t>(c)].DeviceAt(port);
  if (device != nullptr && !device->serial.empty()) return device->serial;
  char serial[24];
  std::snprintf(serial, sizeof serial, "VS%02d%02d%02d", model.number, c, port);
  return serial;
}

// --- Sub-code answers -------------------------------------------------------------

uint32_t AdapterState::ReadRegister(uint8_t* payload, uint32_t length) const {
  // The length is checked before the payload is viewed as a structure. The reply goes into the
  // request's own buffer: word1 holds the offset and word2 takes the value.
  if (length < sizeof(driver::wire::ThreeWordPayload)) return kStatusInvalidParameter;
  auto* request = reinterpret_cast<driver::wire::ThreeWordPayload*>(payload);
  const uint32_t offset = request->word1.Get();
  if (!InRegisterWindow(offset)) return kStatusInvalidParameter;
  request->word2.Set(Register(offset));
  return 0;
}

uint32_t AdapterState::ReportAdapterInfo(uint8_t* payload, uint32_t length) const {
  if (length < driver::kAdapterInfoLength) return kStatusInvalidParameter;
  auto* info = reinterpret_cast<driver::wire::AdapterInfoPayload*>(payload);
  info->reserved1.Set(0);
  info->reserved2.Set(0);
  info->coreId.Set(model.coreId);
  info->deviceId.Set(model.deviceId);
  info->revision.Set(model.revision);
  info->baseAddress.Set(model.baseAddress);
  // The attachment and depth come from the live state, so a removed device disappears from the
  // next report while its channel's depth stays.
  for (int c = 0; c < driver::kChannelCount; ++c) {
    const ChannelModel& live = channels[static_cast<size_t>(c)].live;
    uint32_t attached = driver::AttachNone;
    if (live.kind == ChannelKind::Device) attached = driver::AttachDevice;
    if (live.kind == ChannelKind::PortMultiplier) attached = driver::AttachPortMultiplier;
    // A Raw channel passes the scenario's number on unchanged, even when it matches none of the
    // known attachment kinds.
    if (live.kind == ChannelKind::Raw) attached = live.rawAttachment;
    info->attached[c].Set(attached);
    info->queueDepth[c].Set(live.queueDepth);
  }
  return 0;
}

uint32_t AdapterState::ReportStatistics(uint8_t* payload, uint32_t length, uint64_t nowMs) const {
  if (length < driver::kStatisticsLength) return kStatusInvalidParameter;
  auto* stats = reinterpret_cast<driver::wire::StatisticsPayload*>(payload);
  // Only the low 32 bits of the clock are kept before the offset is added. The counters are not
  // advanced here, so they must already have been brought up to nowMs by Advance.
  stats->timeStamp.Set(static_cast<uint32_t>(nowMs) + timeOffset);
  stats->reserved.Set(0);
  for (int c = 0; c < driver::kChannelCount; ++c) {
    const ChannelState& channel = channels[static_cast<size_t>(c)];
    driver::wire::ChannelStatisticsWire& out = stats->channels[c];
    out.presence.Set(Presence(c));
    out.portMask.Set(PortMask(c));
    out.queueDepthSum.Set(channel.queueDepthSum);
    for (int p = 0; p < driver::wire::kCountedPorts; ++p) {
      out.ioCount[p].Set(channel.ports[static_cast<size_t>(p)].ioCount);
      out.dataCount[p].Set(channel.ports[static_cast<size_t>(p)].dataCount);
    }
  }
  return 0;
}

uint32_t AdapterState::ReportDebugMasks(uint8_t* payload, uint32_t length) const {
  if (length < driver::kDebugMaskLength) return kStatusInvalidParameter;
  auto* block = reinterpret_cast<driver::wire::DebugMaskPayload*>(payload);
  const DebugModel& debug = model.debug;
  // The first word of the payload keeps what the caller put there. Clearing the rest blanks unused
  // slots and supplies the final zero of each name, since strncpy below writes at most
  // kDebugNameLength - 1 characters.
  std::memset(payload + sizeof(uint32_t), 0, driver::kDebugMaskLength - sizeof(uint32_t));
  // debugCounts, when set, replaces both counts without changing the names written, so a reply can
  // announce more or fewer entries than it holds.
  block->flagCount.Set(debugCounts ? debugCounts->first
                                   : static_cast<uint32_t>(debug.flags.size()));
  block->moduleCount.Set(debugCounts ? debugCounts->second
                                     : static_cast<uint32_t>(debug.modules.size()));
  // The payload has kDebugSlots slots. Names past that are dropped, although the count above still
  // includes them.
  for (size_t f = 0; f < debug.flags.size() && f < driver::wire::kDebugSlots; ++f) {
    std::strncpy(block->flagNames[f], debug.flags[f].c_str(), driver::wire::kDebugNameLength - 1);
  }
  for (size_t m = 0; m < debug.modules.size() && m < driver::wire::kDebugSlots; ++m) {
    std::strncpy(block->moduleNames[m], debug.modules[m].name.c_str(),
                 driver::wire::kDebugNameLength - 1);
    block->moduleMasks[m].Set(debug.modules[m].mask);
  }
  return 0;
}

uint32_t AdapterState::SetDebugMask(const uint8_t* payload, uint32_t length) {
  if (length < driver::kSettingLength) return kStatusInvalidParameter;
  const auto* request = reinterpret_cast<const driver::wire::ThreeWordPayload*>(payload);
  const uint32_t module = request->word1.Get();
  std::vector<DebugModule>& modules = model.debug.modules;
  // Checked before anything changes, so a refused request leaves both the masks and
  // settingsChanged untouched.
  if (module >= modules.size()) return kStatusInvalidParameter;
  settingsChanged = true;
  modules[module].mask = request->word2.Get();
  return 0;
}

uint32_t AdapterState::SetQueuingOff(const uint8_t* payload, uint32_t length) {
  if (length < driver::kSettingLength) return kStatusInvalidParameter;
  const auto* request = reinterpret_cast<const driver::wire::ThreeWordPayload*>(payload);
  const uint32_t c = request->word1.Get();
  const uint32_t off = request->word2.Get();
  // The switch takes exactly 0 or 1; any other value is refused, not treated as on.
  if (c >= static_cast<uint32_t>(driver::kChannelCount) || off > 1) return kStatusInvalidParameter;
  settingsChanged = true;
  ChannelModel& live = channels[c].live;
  // Turning queuing back on does not recall the earlier mode: the best one for what is attached
  // now is worked out again.
  live.queuing = off == 1 ? QueuingMode::Normal : BestQueuingMode(live, SecondFamily());
  return 0;
}

uint32_t AdapterState::SetQueueDepth(const uint8_t* payload, uint32_t length) {
  if (length < driver::kSettingLength) return kStatusInvalidParameter;
  const auto* request = reinterpret_cast<const driver::wire::ThreeWordPayload*>(payload);
  const uint32_t c = request->word1.Get();
  const uint32_t depth = request->word2.Get();
  // Depths from 1 to kQueueDepthMax are accepted, so a request cannot store 0.
  if (c >= static_cast<uint32_t>(driver::kChannelCount) || depth < 1 ||
      depth > static_cast<uint32_t>(driver::kQueueDepthMax)) {
    return kStatusInvalidParameter;
  }
  settingsChanged = true;
  // What is attached does not matter: an empty channel takes the depth too, and Insert keeps it
  // for the device that comes back.
  channels[c].live.queueDepth = depth;
  return 0;
}

}  // namespace sim
