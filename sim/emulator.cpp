#include "sim/emulator.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "ata/constants.h"
#include "ata/identify_data.h"
#include "ata/smart_data.h"
#include "driver/records.h"
#include "driver/registers.h"
#include "driver/wire.h"

namespace sim {

namespace {

constexpr uint32_t kStatusInvalidFunction = 1;
constexpr uint32_t kStatusNotFunctioning = 31;
constexpr uint32_t kStatusInvalidParameter = 87;
// The device aborted an ATA command (unsupported, SMART off, bad signature).
constexpr uint32_t kStatusDeviceError = 1117;

// The register window the driver maps: the base address keeps bits 31..18,
// so an adapter decodes 256 KiB of registers.
constexpr uint32_t kRegisterSpace = 0x40000;
// Set in a channel's configuration register while something is attached; the
// tool looks only at the queuing and switching bits.
constexpr uint32_t kConfigPortEnabled = 0x1;

// SStatus: detection 3, speed 1 or 2, interface power management "active".
constexpr uint32_t kStatusPowerActive = 0x100;
uint32_t LinkStatus(int linkSpeed) {
  const uint32_t speed = linkSpeed == 150 ? regs::kStatusSpdGen1 : regs::kStatusSpdGen2;
  return kStatusPowerActive | (speed << regs::kStatusSpdShift) | regs::kStatusDetEstablished;
}

// Port-multiplier control registers (SControl) with no speed limit set.
constexpr uint32_t kPmSControl = 0x300;
constexpr uint32_t kPmPortSStatus = 0;
constexpr uint32_t kPmPortSError = 1;
constexpr uint32_t kPmPortSControl = 2;
constexpr uint32_t kPmGscrRevision = 1;

// Fractional completions are carried in millionths: rates are kept in
// thousandths of a command per second and time in milliseconds.
constexpr uint64_t kCarryUnit = 1000000;
constexpr uint64_t kMaxAdvanceStepMs = 1000000;

void PutAtaString(uint8_t* data, int firstWord, int words, const std::string& text) {
  // ATA strings hold two characters a word, the first in the high byte.
  for (int i = 0; i < words * 2; ++i) {
    const char ch = static_cast<size_t>(i) < text.size() ? text[static_cast<size_t>(i)] : ' ';
    const size_t byte = static_cast<size_t>(firstWord) * 2 + static_cast<size_t>(i ^ 1);
    data[byte] = static_cast<uint8_t>(ch);
  }
}

void PutWord(uint8_t* data, int word, uint16_t value) {
  wire::StoreLe16(data + static_cast<size_t>(word) * 2, value);
}

void BuildIdentify(const DeviceModel& device, const std::string& serial,
                   uint8_t (&data)[kIdentifyLength]) {
  std::memset(data, 0, sizeof data);
  PutWord(data, 0, 0x0040);  // Fixed, non-removable ATA device.
  PutWord(data, 1, 16383);
  PutWord(data, 3, 16);
  PutWord(data, 6, 63);
  PutAtaString(data, 10, 10, serial);
  PutAtaString(data, 23, 4, "SIM 1.0");
  PutAtaString(data, identify::kModelWord, 20, device.model);
  PutWord(data, 47, 0x8010);
  PutWord(data, 49, 0x0F00);  // LBA and DMA.
  PutWord(data, 53, 0x0007);
  // 28-bit addressing reaches at most 0x0FFFFFFF sectors; 48-bit the rest.
  const uint64_t lba28 = std::min<uint64_t>(device.sectors, 0x0FFFFFFF);
  PutWord(data, 60, static_cast<uint16_t>(lba28));
  PutWord(data, 61, static_cast<uint16_t>(lba28 >> 16));
  PutWord(data, 63, 0x0007);
  PutWord(data, 64, 0x0003);
  PutWord(data, 75, static_cast<uint16_t>(device.maxQueueDepth - 1));
  uint16_t sata = ata::identify_words::kSataGen1Bit;
  if (device.linkSpeed == 300) sata |= ata::identify_words::kSataGen2Bit;
  if (device.ncq) sata |= identify::kSataNcqBit;
  PutWord(data, identify::kSataCapabilitiesWord, sata);
  PutWord(data, identify::kMajorVersionWord, 0x01F0);               // ATA/ATAPI-4 to ATA8.
  uint16_t supported = 0x4000 | ata::identify_words::kSecurityBit;  // NOP, security.
  if (device.smart.supported) supported |= ata::identify_words::kSmartBit;
  if (device.writeCacheSupported) supported |= identify::kWriteCacheBit;
  if (device.lookAheadSupported) supported |= identify::kLookAheadBit;
  PutWord(data, identify::kFeaturesSupportedWord, supported);
  uint16_t commandSets = 0x4400;  // Word valid, 48-bit addressing.
  if (device.tcq) commandSets |= identify::kQueuedDmaSupportedBit;
  PutWord(data, identify::kCommandSetsWord, commandSets);
  PutWord(data, 84, 0x4000);
  uint16_t enabled = 0x4000;
  if (device.smart.enabled) enabled |= ata::identify_words::kSmartBit;
  if (device.writeCacheEnabled) enabled |= identify::kWriteCacheBit;
  if (device.lookAheadEnabled) enabled |= identify::kLookAheadBit;
  PutWord(data, identify::kFeaturesEnabledWord, enabled);
  PutWord(data, 86, static_cast<uint16_t>(0x0400 | (device.tcq ? 0x0002 : 0)));
  PutWord(data, 87, 0x4000);
  PutWord(data, 88, 0x203F);  // UDMA 0..5 supported, 5 selected.
  for (int w = 0; w < 4; ++w) {
    PutWord(data, 100 + w, static_cast<uint16_t>(device.sectors >> (16 * w)));
  }
  PutWord(data, ata::identify_words::kSecurityStatus, ata::identify_words::kSecuritySupportedBit);
  // Integrity word: signature A5h, then the byte that makes the sum 0.
  data[510] = 0xA5;
  uint8_t sum = 0;
  for (size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  data[511] = static_cast<uint8_t>(0x100 - sum);
}

// The sector's last byte makes its bytes add up to 0 modulo 256.
void SealSector(uint8_t (&sector)[ata::kSectorLength], bool spoil) {
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < sizeof sector; ++i) sum = static_cast<uint8_t>(sum + sector[i]);
  sector[sizeof sector - 1] = static_cast<uint8_t>(0x100 - sum + (spoil ? 1 : 0));
}

// The attributes a device reports: the scenario's (or the default set), and
// its temperature as attribute 194 when none of them is.
std::vector<SmartAttributeModel> ReportedAttributes(const SmartModel& smart) {
  std::vector<SmartAttributeModel> attributes =
      smart.attributes.empty() ? DefaultSmartAttributes() : smart.attributes;
  const bool hasTemperature =
      std::any_of(attributes.begin(), attributes.end(),
                  [](const SmartAttributeModel& a) { return a.id == ata::kAttributeTemperature; });
  if (smart.temperature && !hasTemperature &&
      attributes.size() < static_cast<size_t>(kMaxSmartAttributes)) {
    const auto celsius = static_cast<uint8_t>(*smart.temperature);
    attributes.push_back({ata::kAttributeTemperature, 0x0022, celsius, celsius, 0, celsius});
  }
  return attributes;
}

constexpr uint16_t kSmartRevision = 0x0010;

void BuildSmartData(const SmartModel& smart, uint8_t (&sector)[ata::kSectorLength]) {
  ata::wire_smart::DataSector data{};
  data.revision.Set(kSmartRevision);
  const std::vector<SmartAttributeModel> attributes = ReportedAttributes(smart);
  for (size_t i = 0; i < attributes.size(); ++i) {
    ata::wire_smart::Attribute& slot = data.attributes[i];
    slot.id = attributes[i].id;
    slot.flags.Set(attributes[i].flags);
    slot.value = attributes[i].value;
    slot.worst = attributes[i].worst;
    for (size_t b = 0; b < sizeof slot.raw; ++b) {
      slot.raw[b] = static_cast<uint8_t>(attributes[i].raw >> (8 * b));
    }
  }
  data.offlineCapability = 0x5B;  // Offline collection, self-tests, error logging.
  data.smartCapability.Set(0x0003);
  data.errorLoggingCapability = 0x01;
  data.shortSelfTestMinutes = 2;
  data.extendedSelfTestMinutes = 90;
  std::memcpy(sector, &data, sizeof data);
  SealSector(sector, smart.badChecksum);
}

void BuildSmartThresholds(const SmartModel& smart, uint8_t (&sector)[ata::kSectorLength]) {
  ata::wire_smart::ThresholdSector thresholds{};
  thresholds.revision.Set(kSmartRevision);
  const std::vector<SmartAttributeModel> attributes = ReportedAttributes(smart);
  for (size_t i = 0; i < attributes.size(); ++i) {
    thresholds.thresholds[i].id = attributes[i].id;
    thresholds.thresholds[i].threshold = attributes[i].threshold;
  }
  std::memcpy(sector, &thresholds, sizeof thresholds);
  SealSector(sector, false);
}

// RETURN STATUS's verdict: failing when the scenario says so, or when a
// pre-failure attribute has reached its threshold.
bool SmartFailing(const SmartModel& smart) {
  if (smart.failing) return true;
  const std::vector<SmartAttributeModel> attributes = ReportedAttributes(smart);
  return std::any_of(attributes.begin(), attributes.end(), [](const SmartAttributeModel& a) {
    return (a.flags & ata::kAttributePrefailure) != 0 && a.threshold != 0 && a.value <= a.threshold;
  });
}

struct PortCounters {
  uint32_t ioCount = 0;
  uint32_t dataCount = 0;
  uint64_t carry = 0;  // Completions not yet counted, in millionths.
};

}  // namespace

std::string RequestRecord::ToJson() const {
  nlohmann::json line = {{"seq", sequence},        {"adapter", adapter}, {"ioctl", ioctlCode},
                         {"control", controlCode}, {"subCode", subCode}, {"word1", word1},
                         {"word2", word2},         {"channel", channel}, {"status", status}};
  if (subCode == SUB_ATA_COMMAND) {
    line["ataCommand"] = ataCommand;
    line["ataFeatures"] = ataFeatures;
    line["ataDevice"] = ataDevice;
  }
  if (closed) line["closed"] = true;
  return line.dump();
}

namespace {

struct ChannelState {
  ChannelModel live;      // What is attached now, with the current settings.
  ChannelModel original;  // The scenario's, for putting removed parts back.
  uint32_t queueDepthSum = 0;
  std::array<PortCounters, wire::kCountedPorts> ports;
  std::optional<uint32_t> presenceOverride;
  std::optional<uint32_t> portMaskOverride;

  bool Attached() const {
    return live.kind == ChannelKind::Device || live.kind == ChannelKind::PortMultiplier;
  }
  const DeviceModel* DeviceAt(int port) const {
    if (live.kind == ChannelKind::Device && port == 0) return &*live.device;
    if (live.kind == ChannelKind::PortMultiplier && port >= 0 &&
        port < live.portMultiplier->devicePorts) {
      const auto& device = live.portMultiplier->devices[static_cast<size_t>(port)];
      return device ? &*device : nullptr;
    }
    return nullptr;
  }
  DeviceModel* MutableDeviceAt(int port) {
    return const_cast<DeviceModel*>(std::as_const(*this).DeviceAt(port));
  }
  int LinkSpeed() const {
    if (live.kind == ChannelKind::Device) return live.device->linkSpeed;
    if (live.kind == ChannelKind::PortMultiplier) return live.portMultiplier->linkSpeed;
    return 0;
  }
};

struct AdapterState {
  AdapterModel model;
  ChipFamily family = FirstGeneration;
  std::array<ChannelState, kChannelCount> channels;
  bool away = false;
  uint32_t timeOffset = 0;
  std::map<uint32_t, uint32_t> registerOverrides;
  std::optional<std::pair<uint32_t, uint32_t>> debugCounts;

  bool SecondFamily() const { return family == SecondGeneration; }

  // The channel whose status or configuration register sits at offset, or -1.
  int RegisterChannel(uint32_t offset) const {
    for (int c = 0; c < kChannelCount; ++c) {
      if (offset == regs::ChannelStatusRegister(family, c) ||
          offset == regs::ChannelConfigRegister(c)) {
        return c;
      }
    }
    return -1;
  }

  uint32_t ConfigRegister(int c) const {
    const ChannelState& channel = channels[static_cast<size_t>(c)];
    if (!channel.Attached()) return 0;
    uint32_t value = kConfigPortEnabled;
    if (channel.live.queuing == QueuingMode::Ncq) value |= regs::kConfigNcq;
    if (channel.live.queuing == QueuingMode::Tcq) value |= regs::kConfigTcq;
    if (channel.live.fbs && channel.live.kind == ChannelKind::PortMultiplier) {
      value |= regs::kConfigFbs;
    }
    return value;
  }

  uint32_t StatusRegister(int c) const {
    const ChannelState& channel = channels[static_cast<size_t>(c)];
    return channel.Attached() ? LinkStatus(channel.LinkSpeed()) : 0;
  }

  // Registers the tool reads; everything else in the window reads 0.
  uint32_t Register(uint32_t offset) const {
    const auto overridden = registerOverrides.find(offset);
    if (overridden != registerOverrides.end()) return overridden->second;
    const HostBus& bus = model.bus;
    if (offset == regs::kPcieLinkStatus) {
      if (bus.kind != BusKind::PciExpress) return 0;
      // Lanes in 25..20, with the link speed and slot-clock bits around them.
      return (1u << 28) | (static_cast<uint32_t>(bus.speed) << regs::kPcieLanesShift) | (1u << 16) |
             0x0008;
    }
    if (offset == regs::kPciClockStatus) {
      // A PCI-X bus runs at 66 MHz or more, so the clock bit is set there too.
      const bool fast =
          (bus.kind == BusKind::ConventionalPci && bus.speed == 66) || bus.kind == BusKind::PciX;
      return 0x100 | (fast ? regs::kPci66MhzBit : 0);
    }
    if (offset == regs::kPciXMode) {
      uint32_t mode = 0;
      if (bus.kind == BusKind::PciX) mode = bus.speed == 66 ? 1 : bus.speed == 100 ? 2 : 3;
      return 0x1 | (mode << regs::kPciXModeShift);
    }
    for (int c = 0; c < kChannelCount; ++c) {
      if (offset == regs::ChannelConfigRegister(c)) return ConfigRegister(c);
      if (offset == regs::ChannelStatusRegister(family, c)) return StatusRegister(c);
    }
    return 0;
  }

  uint32_t Presence(int c) const {
    const ChannelState& channel = channels[static_cast<size_t>(c)];
    if (channel.presenceOverride) return *channel.presenceOverride;
    return channel.Attached() ? 0 : kChannelAbsent;
  }

  uint32_t PortMask(int c) const {
    const ChannelState& channel = channels[static_cast<size_t>(c)];
    if (channel.portMaskOverride) return *channel.portMaskOverride;
    if (channel.live.kind == ChannelKind::Device) return 1;
    if (channel.live.kind != ChannelKind::PortMultiplier) return 0;
    // The multiplier itself answers on its control port 15.
    uint32_t mask = 1u << PmControlPort;
    for (int p = 0; p < kMaxPmDevicePorts; ++p) {
      if (channel.DeviceAt(p) != nullptr) mask |= 1u << p;
    }
    return mask;
  }

  std::string Serial(int c, int port) const {
    const DeviceModel* device = channels[static_cast<size_t>(c)].DeviceAt(port);
    if (device != nullptr && !device->serial.empty()) return device->serial;
    char serial[24];
    std::snprintf(serial, sizeof serial, "VS%02d%02d%02d", model.number, c, port);
    return serial;
  }
};

void AdvanceChannel(ChannelState& channel, uint64_t dtMs) {
  const uint32_t depth = std::max<uint32_t>(1, channel.live.queueDepth);
  for (int p = 0; p < wire::kCountedPorts; ++p) {
    const DeviceModel* device = channel.DeviceAt(p);
    if (device == nullptr) continue;
    const Workload& w = device->workload;
    const auto rateMilli = static_cast<uint64_t>(std::llround(w.commandsPerSecond * 1000.0));
    if (rateMilli == 0) continue;
    PortCounters& counters = channel.ports[static_cast<size_t>(p)];
    uint64_t completions = 0;
    for (uint64_t left = dtMs; left > 0;) {
      const uint64_t step = std::min(left, kMaxAdvanceStepMs);
      counters.carry += rateMilli * step;
      completions += counters.carry / kCarryUnit;
      counters.carry %= kCarryUnit;
      left -= step;
    }
    // A channel without queuing runs one command at a time.
    uint32_t effective = 1;
    if (channel.live.queuing != QueuingMode::Normal) {
      effective = std::min({w.outstanding, depth, static_cast<uint32_t>(device->maxQueueDepth)});
    }
    // The counters wrap modulo 2^32 like the driver's.
    counters.ioCount += static_cast<uint32_t>(completions);
    counters.dataCount += static_cast<uint32_t>(completions * w.sectorsPerCommand);
    channel.queueDepthSum += static_cast<uint32_t>(completions * effective);
  }
}

bool ValidChannel(int channel) { return channel >= 0 && channel < kChannelCount; }

}  // namespace

struct Emulator::State {
  std::array<std::unique_ptr<AdapterState>, kAdapterSlots> adapters;
  std::vector<Fault> faults;
  bool trafficRunning = true;
  uint64_t lastAdvanceMs = 0;
  std::deque<RequestRecord> log;
  std::map<uint32_t, size_t> countBySubCode;
  size_t requestCount = 0;
  uint64_t sequence = 0;
  std::function<void(const RequestRecord&)> observer;

  AdapterState* Find(int adapter) {
    if (adapter < 0 || adapter >= kAdapterSlots) return nullptr;
    return adapters[static_cast<size_t>(adapter)].get();
  }
  ChannelState* FindChannel(int adapter, int channel) {
    AdapterState* state = Find(adapter);
    if (state == nullptr || !ValidChannel(channel)) return nullptr;
    return &state->channels[static_cast<size_t>(channel)];
  }

  void Advance(uint64_t nowMs) {
    if (nowMs <= lastAdvanceMs) return;
    const uint64_t dt = nowMs - lastAdvanceMs;
    lastAdvanceMs = nowMs;
    if (!trafficRunning) return;
    for (auto& adapter : adapters) {
      if (!adapter) continue;
      for (ChannelState& channel : adapter->channels) AdvanceChannel(channel, dt);
    }
  }

  void Record(RequestRecord& record) {
    record.sequence = ++sequence;
    ++requestCount;
    ++countBySubCode[record.subCode];
    log.push_back(record);
    if (log.size() > kLogCapacity) log.pop_front();
    if (observer) observer(record);
  }

  // A matching fault, consumed when it fires once.
  std::optional<Fault> TakeFault(const RequestRecord& request, bool hasRegister) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      const Fault& f = *it;
      if (f.adapter >= 0 && f.adapter != request.adapter) continue;
      if (f.subCode && *f.subCode != request.subCode) continue;
      if (f.registerOffset && (!hasRegister || *f.registerOffset != request.word1)) continue;
      if (f.channel >= 0 && f.channel != request.channel) continue;
      Fault fired = f;
      if (f.once) faults.erase(it);
      return fired;
    }
    return std::nullopt;
  }

  uint32_t Dispatch(AdapterState& adapter, uint32_t subCode, uint8_t* payload, uint32_t length,
                    uint64_t nowMs);
  uint32_t ReadRegister(AdapterState& adapter, uint8_t* payload, uint32_t length);
  uint32_t AtaCommand(AdapterState& adapter, uint8_t* payload, uint32_t length);
  uint32_t AdapterInfo(AdapterState& adapter, uint8_t* payload, uint32_t length);
  uint32_t Statistics(AdapterState& adapter, uint8_t* payload, uint32_t length, uint64_t nowMs);
  uint32_t DebugMasks(AdapterState& adapter, uint8_t* payload, uint32_t length);
  uint32_t SetDebugMask(AdapterState& adapter, uint8_t* payload, uint32_t length);
  uint32_t SetQueuingOff(AdapterState& adapter, uint8_t* payload, uint32_t length);
  uint32_t SetQueueDepth(AdapterState& adapter, uint8_t* payload, uint32_t length);
};

uint32_t Emulator::State::Dispatch(AdapterState& adapter, uint32_t subCode, uint8_t* payload,
                                   uint32_t length, uint64_t nowMs) {
  switch (subCode) {
    case SUB_READ_REGISTER:
      return ReadRegister(adapter, payload, length);
    case SUB_ATA_COMMAND:
      return AtaCommand(adapter, payload, length);
    case SUB_ADAPTER_INFO:
      return AdapterInfo(adapter, payload, length);
    case SUB_STATISTICS:
      return Statistics(adapter, payload, length, nowMs);
    case SUB_GET_DEBUG_MASKS:
      return DebugMasks(adapter, payload, length);
    case SUB_SET_DEBUG_MASK:
      return SetDebugMask(adapter, payload, length);
    case SUB_SET_QUEUING_OFF:
      return SetQueuingOff(adapter, payload, length);
    case SUB_SET_QUEUE_DEPTH:
      return SetQueueDepth(adapter, payload, length);
    default:
      return kStatusInvalidFunction;
  }
}

uint32_t Emulator::State::ReadRegister(AdapterState& adapter, uint8_t* payload, uint32_t length) {
  if (length < sizeof(wire::ThreeWordPayload)) return kStatusInvalidParameter;
  auto* request = reinterpret_cast<wire::ThreeWordPayload*>(payload);
  const uint32_t offset = request->word1.Get();
  if (offset >= kRegisterSpace || offset % 4 != 0) return kStatusInvalidParameter;
  request->word2.Set(adapter.Register(offset));
  return 0;
}

uint32_t Emulator::State::AtaCommand(AdapterState& adapter, uint8_t* payload, uint32_t length) {
  if (length < wire::AtaCommandLength(0)) return kStatusInvalidParameter;
  auto* command = reinterpret_cast<wire::AtaCommandPayload*>(payload);
  const uint32_t channelNumber = command->channel.Get();
  const uint32_t pmPort = command->pmPort.Get();
  const uint32_t direction = command->direction.Get();
  const uint32_t dataLength = command->dataLength.Get();
  // The data must lie wholly inside the payload that was sent.
  if (static_cast<uint64_t>(dataLength) + wire::AtaCommandLength(0) > length) {
    return kStatusInvalidParameter;
  }
  if (channelNumber >= static_cast<uint32_t>(kChannelCount) || pmPort > PmControlPort ||
      direction > AtaDataOut) {
    return kStatusInvalidParameter;
  }
  const int c = static_cast<int>(channelNumber);
  const ChannelState& channel = adapter.channels[static_cast<size_t>(c)];
  wire::AtaRegistersWire& registers = command->registers;
  uint8_t* data = payload + sizeof(wire::AtaCommandPayload);
  const auto ataCommand = static_cast<uint8_t>(registers.command.Get());

  if (ataCommand == kAtaIdentifyDevice) {
    if (direction != AtaDataIn || dataLength < kIdentifyLength) return kStatusInvalidParameter;
    // Behind a multiplier the device answers on its own port; a directly
    // attached device only on port 0.
    const int port = static_cast<int>(pmPort);
    const DeviceModel* device = channel.DeviceAt(port);
    if (device == nullptr) return kStatusNotFunctioning;
    uint8_t identifyData[kIdentifyLength];
    BuildIdentify(*device, adapter.Serial(c, port), identifyData);
    std::memcpy(data, identifyData, kIdentifyLength);
    std::memset(data + kIdentifyLength, 0, dataLength - kIdentifyLength);
    registers.sectorCount.Set(0);
    registers.lbaLow.Set(0);
    registers.lbaMid.Set(0);
    registers.lbaHigh.Set(0);
    return 0;
  }

  if (ataCommand == ata::kCommandSmart) {
    DeviceModel* device =
        adapter.channels[static_cast<size_t>(c)].MutableDeviceAt(static_cast<int>(pmPort));
    if (device == nullptr) return kStatusNotFunctioning;
    const SmartModel& smart = device->smart;
    const auto feature = static_cast<uint8_t>(registers.features.Get());
    // Without the signature, or with SMART off, the device aborts.
    if (!smart.enabled || registers.lbaMid.Get() != ata::kSmartSignatureMid ||
        registers.lbaHigh.Get() != ata::kSmartSignatureHigh) {
      return kStatusDeviceError;
    }
    if (feature == ata::kSmartReadData || feature == ata::kSmartReadThresholds) {
      if (direction != AtaDataIn || dataLength < ata::kSectorLength) return kStatusInvalidParameter;
      uint8_t sector[ata::kSectorLength];
      if (feature == ata::kSmartReadData) {
        BuildSmartData(smart, sector);
      } else {
        BuildSmartThresholds(smart, sector);
      }
      std::memcpy(data, sector, sizeof sector);
      std::memset(data + sizeof sector, 0, dataLength - sizeof sector);
      return 0;
    }
    if (feature == ata::kSmartReturnStatus) {
      if (direction != AtaNoData) return kStatusInvalidParameter;
      if (SmartFailing(smart)) {
        registers.lbaMid.Set(ata::kSmartThresholdExceededMid);
        registers.lbaHigh.Set(ata::kSmartThresholdExceededHigh);
      }
      return 0;
    }
    return kStatusDeviceError;
  }

  if (ataCommand == ata::kCommandSetFeatures) {
    DeviceModel* device =
        adapter.channels[static_cast<size_t>(c)].MutableDeviceAt(static_cast<int>(pmPort));
    if (device == nullptr) return kStatusNotFunctioning;
    if (direction != AtaNoData) return kStatusInvalidParameter;
    // The cache words of IDENTIFY follow, as on a real device.
    const auto feature = static_cast<uint8_t>(registers.features.Get());
    switch (feature) {
      case ata::kFeatureEnableWriteCache:
      case ata::kFeatureDisableWriteCache:
        if (!device->writeCacheSupported) return kStatusDeviceError;
        if (!device->cachesFixed) {
          device->writeCacheEnabled = feature == ata::kFeatureEnableWriteCache;
        }
        return 0;
      case ata::kFeatureEnableLookAhead:
      case ata::kFeatureDisableLookAhead:
        if (!device->lookAheadSupported) return kStatusDeviceError;
        if (!device->cachesFixed)
          device->lookAheadEnabled = feature == ata::kFeatureEnableLookAhead;
        return 0;
      default:
        return kStatusDeviceError;
    }
  }

  if (ataCommand == kAtaReadPortMultiplier) {
    if (channel.live.kind != ChannelKind::PortMultiplier) return kStatusNotFunctioning;
    if (pmPort != PmControlPort || direction != AtaNoData) return kStatusInvalidParameter;
    const PortMultiplierModel& pm = *channel.live.portMultiplier;
    const uint32_t target = registers.device.Get() & 0x0F;
    const uint32_t number = registers.features.Get() & 0xFF;
    uint32_t value = 0;
    if (target == PmControlPort) {
      if (number == kPmGscrProductId) value = pm.productId;
      if (number == kPmGscrRevision) value = pm.revision;
      if (number == kPmGscrPortInfo) value = static_cast<uint32_t>(pm.devicePorts);
    } else {
      if (target >= static_cast<uint32_t>(pm.devicePorts)) return kStatusInvalidParameter;
      const DeviceModel* device = channel.DeviceAt(static_cast<int>(target));
      if (number == kPmPortSStatus && device != nullptr) value = LinkStatus(device->linkSpeed);
      if (number == kPmPortSError) value = 0;
      if (number == kPmPortSControl) value = kPmSControl;
    }
    registers.sectorCount.Set(static_cast<uint16_t>(value & 0xFF));
    registers.lbaLow.Set(static_cast<uint16_t>((value >> 8) & 0xFF));
    registers.lbaMid.Set(static_cast<uint16_t>((value >> 16) & 0xFF));
    registers.lbaHigh.Set(static_cast<uint16_t>((value >> 24) & 0xFF));
    return 0;
  }
  return kStatusInvalidFunction;
}

uint32_t Emulator::State::AdapterInfo(AdapterState& adapter, uint8_t* payload, uint32_t length) {
  if (length < kAdapterInfoLength) return kStatusInvalidParameter;
  auto* info = reinterpret_cast<wire::AdapterInfoPayload*>(payload);
  info->reserved1.Set(0);
  info->reserved2.Set(0);
  info->coreId.Set(adapter.model.coreId);
  info->deviceId.Set(adapter.model.deviceId);
  info->revision.Set(adapter.model.revision);
  info->baseAddress.Set(adapter.model.baseAddress);
  for (int c = 0; c < kChannelCount; ++c) {
    const ChannelModel& live = adapter.channels[static_cast<size_t>(c)].live;
    uint32_t attached = AttachNone;
    if (live.kind == ChannelKind::Device) attached = AttachDevice;
    if (live.kind == ChannelKind::PortMultiplier) attached = AttachPortMultiplier;
    if (live.kind == ChannelKind::Raw) attached = live.rawAttachment;
    info->attached[c].Set(attached);
    info->queueDepth[c].Set(live.queueDepth);
  }
  return 0;
}

uint32_t Emulator::State::Statistics(AdapterState& adapter, uint8_t* payload, uint32_t length,
                                     uint64_t nowMs) {
  if (length < kStatisticsLength) return kStatusInvalidParameter;
  auto* stats = reinterpret_cast<wire::StatisticsPayload*>(payload);
  stats->timeStamp.Set(static_cast<uint32_t>(nowMs) + adapter.timeOffset);
  stats->reserved.Set(0);
  for (int c = 0; c < kChannelCount; ++c) {
    const ChannelState& channel = adapter.channels[static_cast<size_t>(c)];
    wire::ChannelStatisticsWire& out = stats->channels[c];
    out.presence.Set(adapter.Presence(c));
    out.portMask.Set(adapter.PortMask(c));
    out.queueDepthSum.Set(channel.queueDepthSum);
    for (int p = 0; p < wire::kCountedPorts; ++p) {
      out.ioCount[p].Set(channel.ports[static_cast<size_t>(p)].ioCount);
      out.dataCount[p].Set(channel.ports[static_cast<size_t>(p)].dataCount);
    }
  }
  return 0;
}

uint32_t Emulator::State::DebugMasks(AdapterState& adapter, uint8_t* payload, uint32_t length) {
  if (length < kDebugMaskLength) return kStatusInvalidParameter;
  auto* block = reinterpret_cast<wire::DebugMaskPayload*>(payload);
  const DebugModel& debug = adapter.model.debug;
  std::memset(payload + sizeof(uint32_t), 0, kDebugMaskLength - sizeof(uint32_t));
  block->flagCount.Set(adapter.debugCounts ? adapter.debugCounts->first
                                           : static_cast<uint32_t>(debug.flags.size()));
  block->moduleCount.Set(adapter.debugCounts ? adapter.debugCounts->second
                                             : static_cast<uint32_t>(debug.modules.size()));
  for (size_t f = 0; f < debug.flags.size() && f < wire::kDebugSlots; ++f) {
    std::strncpy(block->flagNames[f], debug.flags[f].c_str(), wire::kDebugNameLength - 1);
  }
  for (size_t m = 0; m < debug.modules.size() && m < wire::kDebugSlots; ++m) {
    std::strncpy(block->moduleNames[m], debug.modules[m].name.c_str(), wire::kDebugNameLength - 1);
    block->moduleMasks[m].Set(debug.modules[m].mask);
  }
  return 0;
}

uint32_t Emulator::State::SetDebugMask(AdapterState& adapter, uint8_t* payload, uint32_t length) {
  if (length < kSettingLength) return kStatusInvalidParameter;
  const auto* request = reinterpret_cast<const wire::ThreeWordPayload*>(payload);
  const uint32_t module = request->word1.Get();
  std::vector<DebugModule>& modules = adapter.model.debug.modules;
  if (module >= modules.size()) return kStatusInvalidParameter;
  modules[module].mask = request->word2.Get();
  return 0;
}

uint32_t Emulator::State::SetQueuingOff(AdapterState& adapter, uint8_t* payload, uint32_t length) {
  if (length < kSettingLength) return kStatusInvalidParameter;
  const auto* request = reinterpret_cast<const wire::ThreeWordPayload*>(payload);
  const uint32_t c = request->word1.Get();
  const uint32_t off = request->word2.Get();
  if (c >= static_cast<uint32_t>(kChannelCount) || off > 1) return kStatusInvalidParameter;
  ChannelModel& live = adapter.channels[c].live;
  live.queuing = off == 1 ? QueuingMode::Normal : BestQueuingMode(live, adapter.SecondFamily());
  return 0;
}

uint32_t Emulator::State::SetQueueDepth(AdapterState& adapter, uint8_t* payload, uint32_t length) {
  if (length < kSettingLength) return kStatusInvalidParameter;
  const auto* request = reinterpret_cast<const wire::ThreeWordPayload*>(payload);
  const uint32_t c = request->word1.Get();
  const uint32_t depth = request->word2.Get();
  if (c >= static_cast<uint32_t>(kChannelCount) || depth < 1 ||
      depth > static_cast<uint32_t>(kQueueDepthMax)) {
    return kStatusInvalidParameter;
  }
  adapter.channels[c].live.queueDepth = depth;
  return 0;
}

Emulator::Emulator(Scenario scenario, std::shared_ptr<Clock> clock)
    : m_clock(clock ? std::move(clock) : std::make_shared<SteadyClock>()),
      m_state(std::make_unique<State>()) {
  ValidateScenario(scenario, "scenario");
  for (AdapterModel& model : scenario.adapters) {
    auto adapter = std::make_unique<AdapterState>();
    adapter->family = family::Classify(model.deviceId);
    for (size_t c = 0; c < kChannelCount; ++c) {
      adapter->channels[c].live = model.channels[c];
      adapter->channels[c].original = model.channels[c];
    }
    adapter->model = std::move(model);
    const auto slot = static_cast<size_t>(adapter->model.number);
    m_state->adapters[slot] = std::move(adapter);
  }
  m_state->lastAdvanceMs = m_clock->NowMs();
}

Emulator::~Emulator() = default;

Reply Emulator::Handle(int adapterNumber, uint32_t ioctlCode, const uint8_t* input,
                       size_t inputSize, uint32_t outputSize) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const uint64_t nowMs = m_clock->NowMs();
  m_state->Advance(nowMs);

  RequestRecord record;
  record.adapter = adapterNumber;
  record.ioctlCode = ioctlCode;
  Reply reply;
  auto finish = [&](uint32_t status) {
    record.status = status;
    m_state->Record(record);
    reply.status = status;
    if (status != 0) reply.data.clear();
    return reply;
  };

  AdapterState* adapter = m_state->Find(adapterNumber);
  if (adapter == nullptr || adapter->away) {
    // The driver is gone: the connection ends without an answer.
    record.closed = true;
    reply.closeConnection = true;
    return finish(kStatusNotFunctioning);
  }
  if (ioctlCode != wire::kIoctlScsiMiniport) return finish(kStatusInvalidFunction);
  if (input == nullptr || inputSize < wire::kHeaderLength) return finish(kStatusInvalidParameter);

  const auto* header = reinterpret_cast<const wire::SrbIoControl*>(input);
  record.controlCode = header->controlCode.Get();
  const uint32_t length = header->length.Get();
  const uint64_t total = static_cast<uint64_t>(wire::kHeaderLength) + length;
  if (header->headerLength.Get() != wire::kHeaderLength ||
      std::memcmp(header->signature, wire::kSignature, wire::kSignatureLength) != 0 ||
      total > inputSize || total > outputSize) {
    return finish(kStatusInvalidParameter);
  }
  if (record.controlCode != CTL_REGISTER && record.controlCode != CTL_COMMAND &&
      record.controlCode != CTL_ADAPTER) {
    return finish(kStatusInvalidFunction);
  }
  if (length < sizeof(uint32_t)) return finish(kStatusInvalidParameter);

  // The reply is the request buffer with its payload answered in place.
  reply.data.assign(input, input + total);
  uint8_t* payload = reply.data.data() + wire::kHeaderLength;
  record.subCode = wire::LoadLe32(payload);
  if (length >= 8) record.word1 = wire::LoadLe32(payload + 4);
  if (length >= 12) record.word2 = wire::LoadLe32(payload + 8);

  // Each control code carries only its own group of sub-codes.
  const uint32_t group = record.controlCode - CTL_REGISTER + 1;
  if ((record.subCode >> 16) != group) return finish(kStatusInvalidFunction);

  bool hasRegister = false;
  switch (record.subCode) {
    case SUB_READ_REGISTER:
      hasRegister = length >= 8;
      if (hasRegister) record.channel = adapter->RegisterChannel(record.word1);
      break;
    case SUB_ATA_COMMAND:
    case SUB_SET_QUEUING_OFF:
    case SUB_SET_QUEUE_DEPTH:
      if (length >= 8 && record.word1 < static_cast<uint32_t>(kChannelCount)) {
        record.channel = static_cast<int>(record.word1);
      }
      break;
    default:
      break;
  }
  if (record.subCode == SUB_ATA_COMMAND && length >= sizeof(wire::AtaCommandPayload)) {
    const auto* command = reinterpret_cast<const wire::AtaCommandPayload*>(payload);
    record.ataCommand = static_cast<uint8_t>(command->registers.command.Get());
    record.ataFeatures = static_cast<uint8_t>(command->registers.features.Get());
    record.ataDevice = static_cast<uint8_t>(command->registers.device.Get());
  }

  if (const auto fault = m_state->TakeFault(record, hasRegister)) {
    if (fault->status == 0) {
      record.closed = true;
      reply.closeConnection = true;
      return finish(kStatusNotFunctioning);
    }
    return finish(fault->status);
  }
  return finish(m_state->Dispatch(*adapter, record.subCode, payload, length, nowMs));
}

bool Emulator::HasAdapter(int adapter) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state->Find(adapter) != nullptr;
}

bool Emulator::IsServed(int adapter) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const AdapterState* state = m_state->Find(adapter);
  return state != nullptr && !state->away;
}

std::vector<int> Emulator::ServedAdapters() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<int> served;
  for (int n = 0; n < kAdapterSlots; ++n) {
    const AdapterState* state = m_state->Find(n);
    if (state != nullptr && !state->away) served.push_back(n);
  }
  return served;
}

bool Emulator::TakeAdapterAway(int adapter) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    AdapterState* state = m_state->Find(adapter);
    if (state == nullptr || state->away) return false;
    state->away = true;
  }
  NotifyServedChange();
  return true;
}

bool Emulator::BringAdapterBack(int adapter) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    AdapterState* state = m_state->Find(adapter);
    if (state == nullptr || !state->away) return false;
    state->away = false;
  }
  if (NotifyServedChange()) return true;
  // No socket leads to the adapter, so it is as good as away; saying so keeps
  // the state truthful for the next attempt.
  std::lock_guard<std::mutex> lock(m_mutex);
  AdapterState* state = m_state->Find(adapter);
  if (state != nullptr) state->away = true;
  return false;
}

void Emulator::SetServedChangeListener(std::function<bool()> listener) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_servedListener = std::move(listener);
}

bool Emulator::NotifyServedChange() {
  std::function<bool()> listener;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    listener = m_servedListener;
  }
  return !listener || listener();
}

bool Emulator::RemoveDevice(int adapter, int channel, int port) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state->Advance(m_clock->NowMs());
  ChannelState* state = m_state->FindChannel(adapter, channel);
  if (state == nullptr) return false;
  if (port < 0) {
    if (!state->Attached()) return false;
    state->live.kind = ChannelKind::Empty;
    state->live.device.reset();
    state->live.portMultiplier.reset();
    return true;
  }
  if (state->live.kind != ChannelKind::PortMultiplier || port >= kMaxPmDevicePorts) return false;
  auto& device = state->live.portMultiplier->devices[static_cast<size_t>(port)];
  if (!device) return false;
  device.reset();
  return true;
}

bool Emulator::InsertDevice(int adapter, int channel, int port) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state->Advance(m_clock->NowMs());
  ChannelState* state = m_state->FindChannel(adapter, channel);
  if (state == nullptr) return false;
  const ChannelModel& original = state->original;
  if (port < 0) {
    if (state->Attached()) return false;
    if (original.kind != ChannelKind::Device && original.kind != ChannelKind::PortMultiplier) {
      return false;
    }
    const uint32_t depth = state->live.queueDepth;
    state->live = original;
    state->live.queueDepth = depth;
    return true;
  }
  if (state->live.kind != ChannelKind::PortMultiplier || port >= kMaxPmDevicePorts) return false;
  auto& device = state->live.portMultiplier->devices[static_cast<size_t>(port)];
  const auto& before = original.portMultiplier->devices[static_cast<size_t>(port)];
  if (device || !before) return false;
  device = before;
  return true;
}

bool Emulator::SetChannel(int adapter, int channel, const ChannelModel& model) {
  AdapterState* state = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    state = m_state->Find(adapter);
    if (state == nullptr || !ValidChannel(channel)) return false;
  }
  // Check the new channel by the scenario rules before it replaces the old one.
  Scenario check;
  AdapterModel probe;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    probe.number = state->model.number;
    probe.deviceId = state->model.deviceId;
    probe.bus = state->model.bus;
  }
  probe.channels[static_cast<size_t>(channel)] = model;
  check.adapters.push_back(probe);
  ValidateScenario(check, "channel");

  std::lock_guard<std::mutex> lock(m_mutex);
  m_state->Advance(m_clock->NowMs());
  ChannelState fresh;
  fresh.live = model;
  fresh.original = model;
  state->channels[static_cast<size_t>(channel)] = fresh;
  return true;
}

bool Emulator::SetWorkload(int adapter, int channel, int port, const Workload& workload) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state->Advance(m_clock->NowMs());
  ChannelState* state = m_state->FindChannel(adapter, channel);
  if (state == nullptr) return false;
  DeviceModel* device = nullptr;
  if (state->live.kind == ChannelKind::Device && port == 0) device = &*state->live.device;
  if (state->live.kind == ChannelKind::PortMultiplier && port >= 0 && port < kMaxPmDevicePorts) {
    auto& slot = state->live.portMultiplier->devices[static_cast<size_t>(port)];
    if (slot) device = &*slot;
  }
  if (device == nullptr) return false;
  device->workload = workload;
  return true;
}

void Emulator::AddFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state->faults.push_back(fault);
}

void Emulator::ClearFaults() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state->faults.clear();
}

size_t Emulator::FaultCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state->faults.size();
}

void Emulator::SetTrafficRunning(bool running) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state->Advance(m_clock->NowMs());
  m_state->trafficRunning = running;
}

bool Emulator::SetPortCounters(int adapter, int channel, int port, uint32_t ioCount,
                               uint32_t dataCount) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state->Advance(m_clock->NowMs());
  ChannelState* state = m_state->FindChannel(adapter, channel);
  if (state == nullptr || port < 0 || port >= wire::kCountedPorts) return false;
  PortCounters& counters = state->ports[static_cast<size_t>(port)];
  counters.ioCount = ioCount;
  counters.dataCount = dataCount;
  return true;
}

bool Emulator::SetQueueDepthSum(int adapter, int channel, uint32_t queueDepthSum) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state->Advance(m_clock->NowMs());
  ChannelState* state = m_state->FindChannel(adapter, channel);
  if (state == nullptr) return false;
  state->queueDepthSum = queueDepthSum;
  return true;
}

bool Emulator::SetTimeStamp(int adapter, uint32_t ms) {
  std::lock_guard<std::mutex> lock(m_mutex);
  AdapterState* state = m_state->Find(adapter);
  if (state == nullptr) return false;
  state->timeOffset = ms - static_cast<uint32_t>(m_clock->NowMs());
  return true;
}

bool Emulator::SetPresence(int adapter, int channel, uint32_t presence) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ChannelState* state = m_state->FindChannel(adapter, channel);
  if (state == nullptr) return false;
  state->presenceOverride = presence;
  return true;
}

bool Emulator::SetPortMask(int adapter, int channel, uint32_t portMask) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ChannelState* state = m_state->FindChannel(adapter, channel);
  if (state == nullptr) return false;
  state->portMaskOverride = portMask;
  return true;
}

bool Emulator::ClearStatisticsOverrides(int adapter, int channel) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ChannelState* state = m_state->FindChannel(adapter, channel);
  if (state == nullptr) return false;
  state->presenceOverride.reset();
  state->portMaskOverride.reset();
  return true;
}

bool Emulator::SetRegister(int adapter, uint32_t offset, uint32_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  AdapterState* state = m_state->Find(adapter);
  if (state == nullptr || offset >= kRegisterSpace || offset % 4 != 0) return false;
  state->registerOverrides[offset] = value;
  return true;
}

bool Emulator::ClearRegister(int adapter, uint32_t offset) {
  std::lock_guard<std::mutex> lock(m_mutex);
  AdapterState* state = m_state->Find(adapter);
  return state != nullptr && state->registerOverrides.erase(offset) == 1;
}

bool Emulator::SetDebugCounts(int adapter, uint32_t flagCount, uint32_t moduleCount) {
  std::lock_guard<std::mutex> lock(m_mutex);
  AdapterState* state = m_state->Find(adapter);
  if (state == nullptr) return false;
  state->debugCounts = std::make_pair(flagCount, moduleCount);
  return true;
}

std::optional<uint32_t> Emulator::ChannelConfig(int adapter, int channel) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const AdapterState* state = m_state->Find(adapter);
  if (state == nullptr || !ValidChannel(channel)) return std::nullopt;
  return state->ConfigRegister(channel);
}

std::optional<uint32_t> Emulator::QueueDepth(int adapter, int channel) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const AdapterState* state = m_state->Find(adapter);
  if (state == nullptr || !ValidChannel(channel)) return std::nullopt;
  return state->channels[static_cast<size_t>(channel)].live.queueDepth;
}

std::optional<uint32_t> Emulator::DebugMask(int adapter, int module) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const AdapterState* state = m_state->Find(adapter);
  if (state == nullptr || module < 0 ||
      static_cast<size_t>(module) >= state->model.debug.modules.size()) {
    return std::nullopt;
  }
  return state->model.debug.modules[static_cast<size_t>(module)].mask;
}

std::vector<RequestRecord> Emulator::RequestLog() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return {m_state->log.begin(), m_state->log.end()};
}

size_t Emulator::RequestCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state->requestCount;
}

size_t Emulator::RequestCount(uint32_t subCode) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_state->countBySubCode.find(subCode);
  return it == m_state->countBySubCode.end() ? 0 : it->second;
}

void Emulator::ClearRequestLog() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state->log.clear();
  m_state->countBySubCode.clear();
  m_state->requestCount = 0;
}

void Emulator::SetRequestObserver(std::function<void(const RequestRecord&)> observer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state->observer = std::move(observer);
}

SteadyClock::SteadyClock()
    : m_originNs(std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count()) {}

uint64_t SteadyClock::NowMs() const {
  const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  return static_cast<uint64_t>((nowNs - m_originNs) / 1000000);
}

}  // namespace sim
