// Controller register offsets and bit fields, each named once with one getter,
// and the pure decoding built on them. The window, the command line and the
// emulated driver all use these, so a register means the same thing everywhere.
#pragma once

#include <cstdint>

#include "driver/records.h"

namespace driver {

namespace regs {

// Host bus registers read during discovery.
constexpr uint32_t kPcieLinkStatus = 0x70;    // PCI-Express part: bits 25..20 = lanes.
constexpr uint32_t kPciClockStatus = 0x1D20;  // Bit 0 = 66 MHz conventional bus.
constexpr uint32_t kPciXMode = 0xD00;         // Bits 5..4 = PCI-X clock, 00 = not PCI-X.

constexpr uint32_t kPcieLanesShift = 20;
constexpr uint32_t kPcieLanesMask = 0x3F;
constexpr uint32_t kPciXModeShift = 4;
constexpr uint32_t kPciXModeMask = 0x3;
constexpr uint32_t kPci66MhzBit = 0x1;

inline uint32_t PcieLanes(uint32_t linkStatus) {
  return (linkStatus >> kPcieLanesShift) & kPcieLanesMask;
}
inline uint32_t PciXModeBits(uint32_t modeRegister) {
  return (modeRegister >> kPciXModeShift) & kPciXModeMask;
}
inline bool Pci66Mhz(uint32_t clockStatus) { return (clockStatus & kPci66MhzBit) != 0; }

// Mask applied to the reported base address (bits 17..0 cleared).
constexpr uint32_t kBaseAddressMask = 0xFFFC0000;

// Channel register blocks of the second family; the channel configuration
// register sits at the start of each block for both families.
constexpr uint32_t kChannelRegisterBase[kChannelCount] = {0x22000, 0x24000, 0x26000, 0x28000,
                                                          0x32000, 0x34000, 0x36000, 0x38000};
constexpr uint32_t kSecondGenStatusOffset = 0x300;

// Offset of the SATA status register (SStatus) of channel 0..7.
uint32_t ChannelStatusRegister(ChipFamily family, int channel);
// Offset of the channel configuration register of channel 0..7.
inline uint32_t ChannelConfigRegister(int channel) { return kChannelRegisterBase[channel]; }

// SStatus fields.
constexpr uint32_t kStatusDetMask = 0xF;  // Bits 3..0: detection.
constexpr uint32_t kStatusSpdShift = 4;   // Bits 7..4: negotiated speed.
constexpr uint32_t kStatusSpdMask = 0xF;
constexpr uint32_t kStatusDetEstablished = 3;  // Device present, communication up.
constexpr uint32_t kStatusSpdGen1 = 1;         // 1.5 Gb/s = 150 MB/s.
constexpr uint32_t kStatusSpdGen2 = 2;         // 3.0 Gb/s = 300 MB/s.

inline uint32_t StatusDetection(uint32_t status) { return status & kStatusDetMask; }
inline uint32_t StatusSpeed(uint32_t status) {
  return (status >> kStatusSpdShift) & kStatusSpdMask;
}
// True when the status is usable; then speedMbs receives 150 or 300.
bool DecodeChannelStatus(uint32_t status, int32_t& speedMbs);

// Channel configuration register bits.
constexpr uint32_t kConfigNcq = 0x20;     // Native command queuing on.
constexpr uint32_t kConfigTcq = 0x200;    // Tagged (queued DMA) queuing on.
constexpr uint32_t kConfigFbs = 0x10000;  // FIS-based switching (second family).

inline bool ConfigNcq(uint32_t config) { return (config & kConfigNcq) != 0; }
inline bool ConfigTcq(uint32_t config) { return (config & kConfigTcq) != 0; }
inline bool ConfigFbs(uint32_t config) { return (config & kConfigFbs) != 0; }

}  // namespace regs

namespace identify {

// IDENTIFY DEVICE words used by the tool (bit 0 = least significant).
constexpr int kModelWord = 27;             // Words 27..46: model number, two characters a word.
constexpr int kModelByteOffset = 54;       // Byte offset of word 27.
constexpr int kModelBytesRead = 30;        // Words 27..41 are copied into PortInfo::model.
constexpr int kSataCapabilitiesWord = 76;  // Word 76 bit 8: native command queuing.
constexpr uint16_t kSataNcqBit = 1u << 8;
constexpr int kCommandSetsWord = 83;  // Word 83 bit 1: queued DMA feature set supported.
constexpr uint16_t kQueuedDmaSupportedBit = 1u << 1;
constexpr int kMajorVersionWord = 80;  // Word 80 bit 5: ATA/ATAPI-5 (queued DMA era).
constexpr uint16_t kAta5Bit = 1u << 5;
constexpr int kFeaturesSupportedWord = 82;  // Word 82: bit 5 write cache, bit 6 look-ahead.
constexpr int kFeaturesEnabledWord = 85;    // Word 85: bit 5 write cache, bit 6 look-ahead on.
constexpr uint16_t kWriteCacheBit = 1u << 5;
constexpr uint16_t kLookAheadBit = 1u << 6;

// Word 76 values that mean "not reported".
constexpr uint16_t kWordNotReportedZero = 0x0000;
constexpr uint16_t kWordNotReportedOnes = 0xFFFF;

// Fills model, tcq, ncq and the cache flags of entry from 512 bytes of
// IDENTIFY data; other fields are left alone.
void DecodeIdentify(const uint8_t data[kIdentifyLength], PortInfo& entry);

}  // namespace identify

// Chip families: the one table of device identifiers the tool knows.
namespace family {
constexpr uint16_t kFirstGenerationIds[] = {0x1100, 0x1101, 0x1102};
constexpr uint16_t kSecondGenerationIds[] = {0x1200, 0x1201, 0x1202, 0x1210};
constexpr uint16_t kPciExpressPart = 0x1210;

// Unknown identifiers are handled as FirstGeneration.
ChipFamily Classify(uint16_t deviceId);
inline bool IsPciExpressPart(uint16_t deviceId) { return deviceId == kPciExpressPart; }
}  // namespace family

// Host bus decoding from the register values read during discovery. For the
// PCI-Express part only linkStatus is used; for others clockStatus and mode.
struct BusDecoding {
  BusMode mode;
  int32_t speed;
};
BusDecoding DecodePcieBus(uint32_t linkStatus);
BusDecoding DecodePciBus(uint32_t clockStatus, uint32_t modeRegister);

}  // namespace driver
