// The emulated ATA devices' sectors (IDENTIFY, SMART data and thresholds) and
// the ATA commands a channel's devices and port multiplier answer.
#include "sim/ata_device.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ata/constants.h"
#include "ata/identify_data.h"
#include "ata/smart_data.h"
#include "driver/records.h"
#include "driver/wire.h"
#include "sim/adapter_model.h"
#include "sim/reply_status.h"

namespace sim {

namespace {

// Port-multiplier control registers (SControl) with no speed limit set.
constexpr uint32_t kPmSControl = 0x300;
// These numbers count only within one device port. On the control port the same number selects a
// different register, so 1 is SError here and the revision there.
constexpr uint32_t kPmPortSStatus = 0;
constexpr uint32_t kPmPortSError = 1;
constexpr uint32_t kPmPortSControl = 2;
constexpr uint32_t kPmGscrRevision = 1;

// Text longer than the field is cut at words * 2 characters, and shorter text is padded with
// spaces, so no terminator is stored.
void PutAtaString(uint8_t* data, int firstWord, int words, const std::string& text) {
  // ATA strings hold two characters a word, the first in the high byte.
  for (int i = 0; i < words * 2; ++i) {
    const char ch = static_cast<size_t>(i) < text.size() ? text[static_cast<size_t>(i)] : ' ';
    // Words are stored low byte first, so i ^ 1 swaps each pair: with firstWord 10, character 0
    // goes to byte 21 and character 1 to byte 20.
    const size_t byte = static_cast<size_t>(firstWord) * 2 + static_cast<size_t>(i ^ 1);
    data[byte] = static_cast<uint8_t>(ch);
  }
}

void PutWord(uint8_t* data, int word, uint16_t value) {
  driver::wire::StoreLe16(data + static_cast<size_t>(word) * 2, value);
}

// The sector is built afresh from the device's current model on each call, so a cache setting
// changed by SetFeatures shows in the next IDENTIFY.
void BuildIdentify(const DeviceModel& device, const std::string& serial,
                   uint8_t (&data)[driver::kIdentifyLength]) {
  // Words not set below must read 0, and the integrity byte at the end is summed over all of them.
  std::memset(data, 0, sizeof data);
  PutWord(data, 0, 0x0040);  // Fixed, non-removable ATA device.
  // Words 1, 3 and 6 give the conventional cylinder, head and sector limits whatever the disk's
  // size; the capacity is in words 60-61 and 100-103.
  PutWord(data, 1, 16383);
  PutWord(data, 3, 16);
  PutWord(data, 6, 63);
  PutAtaString(data, 10, 10, serial);
  PutAtaString(data, 23, 4, "SIM 1.0");
  PutAtaString(data, driver::identify::kModelWord, 20, device.model);
  PutWord(data, 47, 0x8010);
  PutWord(data, 49, 0x0F00);  // LBA and DMA.
  PutWord(data, 53, 0x0007);
  // 28-bit addressing reaches at most 0x0FFFFFFF sectors; 48-bit the rest.
  const uint64_t lba28 = std::min<uint64_t>(device.sectors, 0x0FFFFFFF);
  // Low word first: a disk at the 28-bit limit gets FFFFh in word 60 and 0FFFh in word 61.
  PutWord(data, 60, static_cast<uint16_t>(lba28));
  PutWord(data, 61, static_cast<uint16_t>(lba28 >> 16));
  PutWord(data, 63, 0x0007);
  PutWord(data, 64, 0x0003);
  // The word holds the depth less one, so a depth of 32 is stored as 31. maxQueueDepth must be at
  // least 1, as 0 would wrap to FFFFh.
  PutWord(data, 75, static_cast<uint16_t>(device.maxQueueDepth - 1));
  uint16_t sata = ata::identify_words::kSataGen1Bit;
  if (device.linkSpeed == 300) sata |= ata::identify_words::kSataGen2Bit;
  if (device.ncq) sata |= driver::identify::kSataNcqBit;
  PutWord(data, driver::identify::kSataCapabilitiesWord, sata);
  PutWord(data, driver::identify::kMajorVersionWord, 0x01F0);       // ATA/ATAPI-4 to ATA8.
  uint16_t supported = 0x4000 | ata::identify_words::kSecurityBit;  // NOP, security.
  if (device.smart.supported) supported |= ata::identify_words::kSmartBit;
  if (device.writeCacheSupported) supported |= driver::identify::kWriteCacheBit;
  if (device.lookAheadSupported) supported |= driver::identify::kLookAheadBit;
  PutWord(data, driver::identify::kFeaturesSupportedWord, supported);
  uint16_t commandSets = 0x4400;  // Word valid, 48-bit addressing.
  if (device.tcq) commandSets |= driver::identify::kQueuedDmaSupportedBit;
  PutWord(data, driver::identify::kCommandSetsWord, commandSets);
  PutWord(data, 84, 0x4000);
  // This word mirrors the supported one but follows the current settings, so a cache can be
  // reported as supported and switched off.
  uint16_t enabled = 0x4000;
  if (device.smart.enabled) enabled |= ata::identify_words::kSmartBit;
  if (device.writeCacheEnabled) enabled |= driver::identify::kWriteCacheBit;
  if (device.lookAheadEnabled) enabled |= driver::identify::kLookAheadBit;
  PutWord(data, driver::identify::kFeaturesEnabledWord, enabled);
  // Queued DMA has no switch of its own in the model: a device with tcq reports it both as
  // supported and as enabled.
  PutWord(data, 86, static_cast<uint16_t>(0x0400 | (device.tcq ? 0x0002 : 0)));
  PutWord(data, 87, 0x4000);
  PutWord(data, 88, 0x203F);  // UDMA 0..5 supported, 5 selected.
  // The full 64-bit count, low word first and not capped: 123456789h sectors give 6789h, 2345h, 1
  // and 0 in words 100 to 103.
  for (int w = 0; w < 4; ++w) {
    PutWord(data, 100 + w, static_cast<uint16_t>(device.sectors >> (16 * w)));
  }
  PutWord(data, ata::identify_words::kSecurityStatus, ata::identify_words::kSecuritySupportedBit);
  // Integrity word: signature A5h, then the byte that makes the sum 0.
  data[510] = 0xA5;
  // This must stay last, since any byte changed afterwards breaks the sum. If the first 511 bytes
  // add up to 3Ch, the last becomes C4h; if they add up to 0, 100h is cut to 0.
  uint8_t sum = 0;
  for (size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  data[511] = static_cast<uint8_t>(0x100 - sum);
}

// The sector's last byte makes its bytes add up to 0 modulo 256.
void SealSector(uint8_t (&sector)[ata::kSectorLength], bool spoil) {
  // The sum leaves out the last byte, so whatever it held before does not matter. Spoiling adds
  // one, which makes the whole sector add up to 1 instead of 0.
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < sizeof sector; ++i) sum = static_cast<uint8_t>(sum + sector[i]);
  sector[sizeof sector - 1] = static_cast<uint8_t>(0x100 - sum + (spoil ? 1 : 0));
}

// The attributes a device reports: the scenario's (or the default set), and
// its temperature as attribute 194 when none of them is.
std::vector<SmartAttributeModel> ReportedAttributes(const SmartModel& smart) {
  // A copy, so adding the temperature does not touch the scenario's model. The data sector, the
  // threshold sector and SmartFailing all take their list from here, which keeps ids and slot
  // order the same in each.
  std::vector<SmartAttributeModel> attributes =
      smart.attributes.empty() ? DefaultSmartAttributes() : smart.attributes;
  const bool hasTemperature =
      std::any_of(attributes.begin(), attributes.end(),
                  [](const SmartAttributeModel& a) { return a.id == ata::kAttributeTemperature; });
  // The sectors have a fixed number of slots, so a list that is already full goes without the
  // temperature.
  if (smart.temperature && !hasTemperature &&
      attributes.size() < static_cast<size_t>(kMaxSmartAttributes)) {
    const auto celsius = static_cast<uint8_t>(*smart.temperature);
    // The reading serves as value, worst and raw alike. The threshold of 0 keeps this attribute
    // out of SmartFailing's verdict.
    attributes.push_back({ata::kAttributeTemperature, 0x0022, celsius, celsius, 0, celsius});
  }
  return attributes;
}

constexpr uint16_t kSmartRevision = 0x0010;

void BuildSmartData(const SmartModel& smart, uint8_t (&sector)[ata::kSectorLength]) {
  // Zeroed first, so slots past the last attribute keep id 0, which marks them as empty.
  ata::wire_smart::DataSector data{};
  data.revision.Set(kSmartRevision);
  const std::vector<SmartAttributeModel> attributes = ReportedAttributes(smart);
  // The index is not checked against the slots here, so the list must hold no more attributes than
  // the sector has room for.
  for (size_t i = 0; i < attributes.size(); ++i) {
    ata::wire_smart::Attribute& slot = data.attributes[i];
    slot.id = attributes[i].id;
    slot.flags.Set(attributes[i].flags);
    slot.value = attributes[i].value;
    slot.worst = attributes[i].worst;
    // The raw value is stored low byte first: 1234h becomes 34h, 12h and then zeros. Bits beyond
    // the field's width are dropped.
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
  // Sealing has to follow the copy, as the checksum covers the finished sector.
  SealSector(sector, smart.badChecksum);
}

// Each threshold sits in the same slot and under the same id as its attribute in the data sector,
// so a reader can pair them either way.
void BuildSmartThresholds(const SmartModel& smart, uint8_t (&sector)[ata::kSectorLength]) {
  ata::wire_smart::ThresholdSector thresholds{};
  thresholds.revision.Set(kSmartRevision);
  const std::vector<SmartAttributeModel> attributes = ReportedAttributes(smart);
  for (size_t i = 0; i < attributes.size(); ++i) {
    thresholds.thresholds[i].id = attributes[i].id;
    thresholds.thresholds[i].threshold = attributes[i].threshold;
  }
  std::memcpy(sector, &thresholds, sizeof thresholds);
  // badChecksum spoils the data sector alone; the thresholds stay readable.
  SealSector(sector, false);
}

// RETURN STATUS's verdict: failing when the scenario says so, or when a
// pre-failure attribute has reached its threshold.
bool SmartFailing(const SmartModel& smart) {
  if (smart.failing) return true;
  const std::vector<SmartAttributeModel> attributes = ReportedAttributes(smart);
  return std::any_of(attributes.begin(), attributes.end(), [](const SmartAttributeModel& a) {
    // Reaching the threshold is enough: with a threshold of 51, a value of 51 fails and 52 passes.
    // A threshold of 0 means the attribute has no limit, so even a value of 0 does not fail.
    return (a.flags & ata::kAttributePrefailure) != 0 && a.threshold != 0 && a.value <= a.threshold;
  });
}

// One ATA command as the driver passed it on: its registers are answered in
// place, its data buffer lies wholly inside the payload.
struct AtaCall {
  // A reference into the payload, so setting a register here writes the answer the caller sends
  // back. The numbers below are copies taken from the request.
  driver::wire::AtaRegistersWire& registers;
  uint32_t pmPort;
  uint32_t direction;
  uint32_t dataLength;
  uint8_t* data;

  // The data buffer holds the sector and zeros after it.
  void PutSector(const uint8_t* sector, uint32_t sectorLength) const {
    // The caller must have checked that dataLength is at least sectorLength, or the subtraction
    // below wraps round. A 512-byte sector in a 1024-byte buffer is followed by 512 zeros.
    std::memcpy(data, sector, sectorLength);
    std::memset(data + sectorLength, 0, dataLength - sectorLength);
  }
};

uint32_t IdentifyDevice(const AdapterState& adapter, int c, AtaCall& call) {
  // The request's shape is checked before the device is looked up, so a short buffer is an invalid
  // parameter even on an empty port.
  if (call.direction != driver::AtaDataIn || call.dataLength < driver::kIdentifyLength) {
    return kStatusInvalidParameter;
  }
  // Behind a multiplier the device answers on its own port; a directly
  // attached device only on port 0.
  const int port = static_cast<int>(call.pmPort);
  const DeviceModel* device = adapter.channels[static_cast<size_t>(c)].DeviceAt(port);
  if (device == nullptr) return kStatusNotFunctioning;
  uint8_t identifyData[driver::kIdentifyLength];
  // The serial comes from the adapter, not the device, because one the scenario leaves out is made
  // up from channel and port.
  BuildIdentify(*device, adapter.Serial(c, port), identifyData);
  call.PutSector(identifyData, driver::kIdentifyLength);
  call.registers.sectorCount.Set(0);
  call.registers.lbaLow.Set(0);
  call.registers.lbaMid.Set(0);
  call.registers.lbaHigh.Set(0);
  return 0;
}

uint32_t Smart(const DeviceModel& device, AtaCall& call) {
  const SmartModel& smart = device.smart;
  driver::wire::AtaRegistersWire& registers = call.registers;
  const auto feature = static_cast<uint8_t>(registers.features.Get());
  // Without the signature, or with SMART off, the device aborts.
  if (!smart.enabled || registers.lbaMid.Get() != ata::kSmartSignatureMid ||
      registers.lbaHigh.Get() != ata::kSmartSignatureHigh) {
    return kStatusDeviceError;
  }
  if (feature == ata::kSmartReadData || feature == ata::kSmartReadThresholds) {
    if (call.direction != driver::AtaDataIn || call.dataLength < ata::kSectorLength) {
      return kStatusInvalidParameter;
    }
    uint8_t sector[ata::kSectorLength];
    if (feature == ata::kSmartReadData) {
      BuildSmartData(smart, sector);
    } else {
      BuildSmartThresholds(smart, sector);
    }
    call.PutSector(sector, sizeof sector);
    return 0;
  }
  if (feature == ata::kSmartReturnStatus) {
    if (call.direction != driver::AtaNoData) return kStatusInvalidParameter;
    // A healthy device leaves both registers as they came. They hold the signature checked above,
    // and its return unchanged is the passing verdict.
    if (SmartFailing(smart)) {
      registers.lbaMid.Set(ata::kSmartThresholdExceededMid);
      registers.lbaHigh.Set(ata::kSmartThresholdExceededHigh);
    }
    return 0;
  }
  return kStatusDeviceError;
}

uint32_t SetFeatures(DeviceModel& device, const AtaCall& call) {
  if (call.direction != driver::AtaNoData) return kStatusInvalidParameter;
  // The cache words of IDENTIFY follow, as on a real device.
  const auto feature = static_cast<uint8_t>(call.registers.features.Get());
  switch (feature) {
    case ata::kFeatureEnableWriteCache:
    case ata::kFeatureDisableWriteCache:
      if (!device.writeCacheSupported) return kStatusDeviceError;
      // With cachesFixed the command succeeds but the setting stays as it was, so the caller can
      // tell only by reading IDENTIFY again.
      if (!device.cachesFixed) device.writeCacheEnabled = feature == ata::kFeatureEnableWriteCache;
      return 0;
    case ata::kFeatureEnableLookAhead:
    case ata::kFeatureDisableLookAhead:
      if (!device.lookAheadSupported) return kStatusDeviceError;
      if (!device.cachesFixed) device.lookAheadEnabled = feature == ata::kFeatureEnableLookAhead;
      return 0;
    default:
      return kStatusDeviceError;
  }
}

// The request names the port in the device register and the register number in features; the
// 32-bit value comes back spread over the count and LBA registers.
uint32_t ReadPortMultiplier(const ChannelState& channel, AtaCall& call) {
  if (channel.live.kind != ChannelKind::PortMultiplier) return kStatusNotFunctioning;
  // The command itself goes to the control port even when it asks about a device port, which is
  // named by target below.
  if (call.pmPort != driver::PmControlPort || call.direction != driver::AtaNoData)
    return kStatusInvalidParameter;
  const PortMultiplierModel& pm = *channel.live.portMultiplier;
  driver::wire::AtaRegistersWire& registers = call.registers;
  const uint32_t target = registers.device.Get() & 0x0F;
  const uint32_t number = registers.features.Get() & 0xFF;
  // Stays 0 for a register number not known here, and for the SStatus of a port without a device;
  // both still succeed.
  uint32_t value = 0;
  if (target == driver::PmControlPort) {
    if (number == driver::kPmGscrProductId) value = pm.productId;
    if (number == kPmGscrRevision) value = pm.revision;
    if (number == driver::kPmGscrPortInfo) value = static_cast<uint32_t>(pm.devicePorts);
  } else {
    // With 5 device ports, targets 0 to 4 are answered and 5 is refused. The control port was
    // dealt with above.
    if (target >= static_cast<uint32_t>(pm.devicePorts)) return kStatusInvalidParameter;
    const DeviceModel* device = channel.DeviceAt(static_cast<int>(target));
    if (number == kPmPortSStatus && device != nullptr) value = LinkStatus(device->linkSpeed);
    if (number == kPmPortSError) value = 0;
    if (number == kPmPortSControl) value = kPmSControl;
  }
  // Lowest byte first: a value of 123h gives 23h in the sector count, 01h in LBA low and 0 in the
  // other two.
  registers.sectorCount.Set(static_cast<uint16_t>(value & 0xFF));
  registers.lbaLow.Set(static_cast<uint16_t>((value >> 8) & 0xFF));
  registers.lbaMid.Set(static_cast<uint16_t>((value >> 16) & 0xFF));
  registers.lbaHigh.Set(static_cast<uint16_t>((value >> 24) & 0xFF));
  return 0;
}

}  // namespace

uint32_t RunAtaCommand(AdapterState& adapter, uint8_t* payload, uint32_t length) {
  if (length < driver::wire::AtaCommandLength(0)) return kStatusInvalidParameter;
  auto* command = reinterpret_cast<driver::wire::AtaCommandPayload*>(payload);
  const uint32_t channelNumber = command->channel.Get();
  // The data pointer is only formed here and must not be used until the length check below has
  // passed. That check adds in 64 bits, so a dataLength near the 32-bit limit cannot wrap to a
  // small sum.
  AtaCall call{command->registers, command->pmPort.Get(), command->direction.Get(),
               command->dataLength.Get(), payload + sizeof(driver::wire::AtaCommandPayload)};
  // The data must lie wholly inside the payload that was sent.
  if (static_cast<uint64_t>(call.dataLength) + driver::wire::AtaCommandLength(0) > length) {
    return kStatusInvalidParameter;
  }
  // Compared while still unsigned, so a huge channel number is refused here and cannot turn
  // negative in the cast below or index outside channels.
  if (channelNumber >= static_cast<uint32_t>(driver::kChannelCount) ||
      call.pmPort > driver::PmControlPort || call.direction > driver::AtaDataOut) {
    return kStatusInvalidParameter;
  }
  const int c = static_cast<int>(channelNumber);
  ChannelState& channel = adapter.channels[static_cast<size_t>(c)];
  const auto ataCommand = static_cast<uint8_t>(call.registers.command.Get());
  // These two look up their own target and check the request first; the commands after them need a
  // device on the addressed port before anything else.
  if (ataCommand == driver::kAtaIdentifyDevice) return IdentifyDevice(adapter, c, call);
  if (ataCommand == driver::kAtaReadPortMultiplier) return ReadPortMultiplier(channel, call);
  const int port = static_cast<int>(call.pmPort);
  if (ataCommand == ata::kCommandSmart) {
    const DeviceModel* device = channel.DeviceAt(port);
    if (device == nullptr) return kStatusNotFunctioning;
    return Smart(*device, call);
  }
  if (ataCommand == ata::kCommandSetFeatures) {
    DeviceModel* device = channel.MutableDeviceAt(port);
    if (device == nullptr) return kStatusNotFunctioning;
    // Set before the outcome is known, so a refused command sets it too. Reset may then put back
    // settings that did not change, but does not miss one that did.
    adapter.settingsChanged = true;
    return SetFeatures(*device, call);
  }
  return kStatusInvalidFunction;
}

}  // namespace sim
