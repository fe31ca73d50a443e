#include "driver/registers.h"

#include "driver/wire.h"

namespace driver {

namespace regs {

uint32_t ChannelStatusRegister(ChipFamily family, int channel) {
  // Callers pass channels 0..7; anything else must not index the block table.
  if (channel < 0 || channel >= kChannelCount) {
    return 0;
  }
  const auto c = static_cast<uint32_t>(channel);
  if (family == SecondGeneration) {
    return kChannelRegisterBase[c] + kSecondGenStatusOffset;
  }
  // Unknown families use the first family's layout, as discovery classifies them.
  return 0x20000U + 0x10000U * (c / 4) + 0x100U * ((c % 4) + 1);
}

bool DecodeChannelStatus(uint32_t status, int32_t& speedMbs) {
  if (StatusDetection(status) != kStatusDetEstablished) {
    return false;
  }
  switch (StatusSpeed(status)) {
    case kStatusSpdGen1:
      speedMbs = 150;
      return true;
    case kStatusSpdGen2:
      speedMbs = 300;
      return true;
    default:
      return false;
  }
}

}  // namespace regs

namespace identify {

namespace {

uint16_t Word(const uint8_t data[kIdentifyLength], int word) {
  return wire::LoadLe16(data + 2 * static_cast<size_t>(word));
}

bool Has(uint16_t value, uint16_t bit) { return (value & bit) != 0; }

}  // namespace

void DecodeIdentify(const uint8_t data[kIdentifyLength], PortInfo& entry) {
  // ATA strings carry the first character of each pair in the word's high byte.
  for (int i = 0; i + 1 < kModelBytesRead; i += 2) {
    entry.model[i] = static_cast<char>(data[kModelByteOffset + i + 1]);
    entry.model[i + 1] = static_cast<char>(data[kModelByteOffset + i]);
  }
  entry.model[kModelLength - 1] = '\0';

  const uint16_t sataCapabilities = Word(data, kSataCapabilitiesWord);
  const uint16_t majorVersion = Word(data, kMajorVersionWord);
  const uint16_t commandSets = Word(data, kCommandSetsWord);
  const uint16_t supported = Word(data, kFeaturesSupportedWord);
  const uint16_t enabled = Word(data, kFeaturesEnabledWord);

  entry.tcq = Has(majorVersion, kAta5Bit) && Has(commandSets, kQueuedDmaSupportedBit);
  // NCQ support is word 76 bit 8 alone: look-ahead (word 82 bit 6) says nothing
  // about queuing, and pairing the two would hide NCQ on drives without
  // look-ahead. Devices that do not report SATA capabilities leave word 76 at
  // 0x0000 or 0xFFFF, where bit 8 means nothing.
  entry.ncq = sataCapabilities != kWordNotReportedZero &&
              sataCapabilities != kWordNotReportedOnes && Has(sataCapabilities, kSataNcqBit);
  entry.writeCacheSupported = Has(supported, kWriteCacheBit);
  entry.writeCacheEnabled = Has(supported, kWriteCacheBit) && Has(enabled, kWriteCacheBit);
  entry.readAheadSupported = Has(supported, kLookAheadBit);
  entry.readAheadEnabled = Has(supported, kLookAheadBit) && Has(enabled, kLookAheadBit);
}

}  // namespace identify

namespace family {

ChipFamily Classify(uint16_t deviceId) {
  for (uint16_t id : kSecondGenerationIds) {
    if (id == deviceId) {
      return SecondGeneration;
    }
  }
  // First-generation identifiers and unknown ones share the first layout.
  return FirstGeneration;
}

}  // namespace family

BusDecoding DecodePcieBus(uint32_t linkStatus) {
  return {PciExpress, static_cast<int32_t>(regs::PcieLanes(linkStatus))};
}

BusDecoding DecodePciBus(uint32_t clockStatus, uint32_t modeRegister) {
  switch (regs::PciXModeBits(modeRegister)) {
    case 1:
      return {PciX, 66};
    case 2:
      return {PciX, 100};
    case 3:
      return {PciX, 133};
    default:
      return {ConventionalPci, regs::Pci66Mhz(clockStatus) ? 66 : 33};
  }
}

}  // namespace driver
