// Records, codes and register layouts shared by the request layer, the views,
// the command line and the emulated driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/wire.h"

namespace driver {

// Control codes, one per transport entry point.
constexpr uint32_t CTL_REGISTER = 0xFACE0000;
constexpr uint32_t CTL_COMMAND = 0xFACE0001;
constexpr uint32_t CTL_ADAPTER = 0xFACE0002;

// Sub-codes: the high half names the group of the control code, the low half
// the operation.
constexpr uint32_t SUB_READ_REGISTER = 0x00010000;
constexpr uint32_t SUB_ATA_COMMAND = 0x00020000;
constexpr uint32_t SUB_ADAPTER_INFO = 0x00030000;
constexpr uint32_t SUB_STATISTICS = 0x00030001;
constexpr uint32_t SUB_GET_DEBUG_MASKS = 0x00030002;
constexpr uint32_t SUB_SET_DEBUG_MASK = 0x00030003;
constexpr uint32_t SUB_SET_QUEUING_OFF = 0x00030004;
constexpr uint32_t SUB_SET_QUEUE_DEPTH = 0x00030005;

// Payload lengths sent with each sub-code (SUB_ATA_COMMAND: wire::AtaCommandLength).
constexpr uint32_t kReadRegisterLength = sizeof(wire::ThreeWordPayload);
constexpr uint32_t kAdapterInfoLength = sizeof(wire::AdapterInfoPayload);
constexpr uint32_t kStatisticsLength = sizeof(wire::StatisticsPayload);
constexpr uint32_t kDebugMaskLength = sizeof(wire::DebugMaskPayload);
constexpr uint32_t kSettingLength = sizeof(wire::ThreeWordPayload);

constexpr int kMaxAdapters = 9;        // The driver numbers adapters 0 to 8.
constexpr int kAdapterTableSize = 10;  // The frame's table; the last slot stays empty.
constexpr int kPortTableSize = 128;
constexpr int kChannelCount = wire::kChannels;
constexpr int kPmPortsPerChannel = 16;  // Rows 0..14 are devices, 15 the multiplier.
constexpr int kQueueDepthMax = 31;

enum ChipFamily : int32_t {
  FirstGeneration = 0,
  SecondGeneration = 1,
};

enum BusMode : uint8_t {
  BusNotDecoded = 0,
  ConventionalPci = 1,
  PciX = 2,
  PciExpress = 3,
};

enum Attachment : int32_t {
  AttachNone = 0,
  AttachDevice = 1,
  AttachReserved = 2,  // Reported by the driver; nothing enumerates it.
  AttachPortMultiplier = 3,
};

struct AdapterInfo {
  int32_t adapterNumber;  // -1 marks an empty record.
  uint16_t deviceId;
  ChipFamily family;
  uint8_t revision;
  BusMode busMode;
  int32_t busSpeed;  // MHz for PCI and PCI-X, lanes for PCI-Express, 0 = unknown.
  uint32_t baseAddress;
  Attachment attached[kChannelCount];
  int32_t queueDepth[kChannelCount];
};

constexpr uint8_t PmControlPort = 15;
constexpr int kModelLength = 30;

struct PortInfo {
  uint8_t valid;
  uint8_t channel;
  uint8_t pmPort;  // 0 direct, 0..14 behind a multiplier, 15 the multiplier itself.
  char model[kModelLength];
  int32_t speed;  // MB/s: 150 or 300.
  uint8_t tcq;
  uint8_t ncq;
  uint8_t writeCacheSupported;
  uint8_t writeCacheEnabled;
  uint8_t readAheadSupported;
  uint8_t readAheadEnabled;
  uint32_t pmProductId;  // Vendor in bits 15..0, device in bits 31..16.
};

// The statistics reply, decoded field by field into the same layout.
struct ChannelStatistics {
  uint32_t presence;  // kChannelAbsent = no statistics for the channel.
  uint32_t portMask;
  uint32_t queueDepthSum;
  uint32_t ioCount[wire::kCountedPorts];
  uint32_t dataCount[wire::kCountedPorts];
};
constexpr uint32_t kChannelAbsent = 0xFFFFFFFF;

struct StatisticsBlock {
  uint32_t subCode;
  uint32_t timeStamp;  // Milliseconds.
  uint32_t reserved;
  ChannelStatistics channels[kChannelCount];
};
static_assert(sizeof(ChannelStatistics) == sizeof(wire::ChannelStatisticsWire));
static_assert(sizeof(StatisticsBlock) == sizeof(wire::StatisticsPayload));
static_assert(offsetof(StatisticsBlock, channels) == offsetof(wire::StatisticsPayload, channels));

// The debug-mask reply, decoded field by field into the same layout. Counts are
// clamped to the ten slots when the reply is decoded.
struct DebugMaskBlock {
  uint32_t subCode;
  uint32_t flagCount;
  uint32_t moduleCount;
  char flagNames[wire::kDebugSlots][wire::kDebugNameLength];
  uint32_t moduleMasks[wire::kDebugSlots];
  char moduleNames[wire::kDebugSlots][wire::kDebugNameLength];
};
static_assert(sizeof(DebugMaskBlock) == sizeof(wire::DebugMaskPayload));
static_assert(offsetof(DebugMaskBlock, moduleMasks) ==
              offsetof(wire::DebugMaskPayload, moduleMasks));

// ATA task-file registers as the caller sees them (low bytes of the wire words).
struct AtaRegisters {
  uint8_t features;
  uint8_t command;
  uint8_t sectorCount;
  uint8_t lbaLow;
  uint8_t lbaMid;
  uint8_t lbaHigh;
  uint8_t device;
};

enum AtaDirection : uint32_t {
  AtaNoData = 0,
  AtaDataIn = 1,   // From the device.
  AtaDataOut = 2,  // To the device.
};

constexpr uint8_t kAtaReadPortMultiplier = 0xE4;
constexpr uint8_t kAtaIdentifyDevice = 0xEC;
constexpr uint8_t kAtaIdentifyDeviceRegister = 0x40;
constexpr uint32_t kIdentifyLength = 512;

// Port-multiplier general registers read through READ PORT MULTIPLIER on the
// control port.
constexpr uint32_t kPmGscrProductId = 0;       // GSCR[0]: vendor 15..0, device 31..16.
constexpr uint32_t kPmGscrPortInfo = 2;        // GSCR[2]: bits 3..0 = device ports.
constexpr uint32_t kPmPortStatusRegister = 0;  // PSCR[0] of a device port: SStatus.

}  // namespace driver
