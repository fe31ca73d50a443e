// Wire layouts of every request and reply exchanged with the adapter driver.
//
// Each layout is declared once here, as byte-array fields that carry no host
// alignment or byte order of their own, and checked at compile time against the
// driver's offsets. Fields are read and written little-endian through Le16/Le32
// whatever the host is, so the same code serves the tool, the emulated driver
// and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace driver::wire {

inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// A little-endian 16-bit field.
struct Le16 {
  uint8_t bytes[2];
  uint16_t Get() const { return LoadLe16(bytes); }
  void Set(uint16_t v) { StoreLe16(bytes, v); }
};

// A little-endian 32-bit field.
struct Le32 {
  uint8_t bytes[4];
  uint32_t Get() const { return LoadLe32(bytes); }
  void Set(uint32_t v) { StoreLe32(bytes, v); }
};

static_assert(sizeof(Le16) == 2 && alignof(Le16) == 1, "Le16 must be two plain bytes");
static_assert(sizeof(Le32) == 4 && alignof(Le32) == 1, "Le32 must be four plain bytes");

// I/O control code that carries every request to the miniport driver.
constexpr uint32_t kIoctlScsiMiniport = 0x0004D008;

// SRB_IO_CONTROL: the header in front of every payload.
constexpr size_t kSignatureLength = 8;
constexpr char kSignature[kSignatureLength + 1] = "VRSN_2_1";
constexpr uint32_t kRequestTimeoutSeconds = 10;

struct SrbIoControl {
  Le32 headerLength;
  char signature[kSignatureLength];  // No terminator: the timeout follows directly.
  Le32 timeout;
  Le32 controlCode;
  Le32 returnCode;
  Le32 length;
};
static_assert(sizeof(SrbIoControl) == 28, "SRB_IO_CONTROL is 28 bytes");
static_assert(offsetof(SrbIoControl, signature) == 4);
static_assert(offsetof(SrbIoControl, timeout) == 12);
static_assert(offsetof(SrbIoControl, controlCode) == 16);
static_assert(offsetof(SrbIoControl, returnCode) == 20);
static_assert(offsetof(SrbIoControl, length) == 24);

constexpr uint32_t kHeaderLength = sizeof(SrbIoControl);

// SUB_ADAPTER_INFO reply.
struct AdapterInfoPayload {
  Le32 subCode;
  Le32 reserved1;
  Le32 reserved2;
  Le32 coreId;
  Le32 deviceId;     // Low 16 bits are the PCI device identifier.
  Le32 revision;     // Low 8 bits are the PCI revision identifier.
  Le32 baseAddress;  // Bits 31..18 are kept by the tool.
  Le32 attached[8];
  Le32 queueDepth[8];
};
static_assert(sizeof(AdapterInfoPayload) == 92);
static_assert(offsetof(AdapterInfoPayload, coreId) == 12);
static_assert(offsetof(AdapterInfoPayload, deviceId) == 16);
static_assert(offsetof(AdapterInfoPayload, revision) == 20);
static_assert(offsetof(AdapterInfoPayload, baseAddress) == 24);
static_assert(offsetof(AdapterInfoPayload, attached) == 28);
static_assert(offsetof(AdapterInfoPayload, queueDepth) == 60);

// SUB_READ_REGISTER request and reply, and the three-word setting requests
// SUB_SET_QUEUING_OFF and SUB_SET_QUEUE_DEPTH (word1 = channel, word2 = value).
struct ThreeWordPayload {
  Le32 subCode;
  Le32 word1;
  Le32 word2;
};
static_assert(sizeof(ThreeWordPayload) == 12);
static_assert(offsetof(ThreeWordPayload, word1) == 4);
static_assert(offsetof(ThreeWordPayload, word2) == 8);

// The ATA task-file registers: eight 16-bit words, the value in the low byte.
struct AtaRegistersWire {
  Le16 reserved;
  Le16 features;
  Le16 command;
  Le16 sectorCount;
  Le16 lbaLow;
  Le16 lbaMid;
  Le16 lbaHigh;
  Le16 device;
};
static_assert(sizeof(AtaRegistersWire) == 16);
static_assert(offsetof(AtaRegistersWire, features) == 2);
static_assert(offsetof(AtaRegistersWire, command) == 4);
static_assert(offsetof(AtaRegistersWire, sectorCount) == 6);
static_assert(offsetof(AtaRegistersWire, lbaLow) == 8);
static_assert(offsetof(AtaRegistersWire, lbaMid) == 10);
static_assert(offsetof(AtaRegistersWire, lbaHigh) == 12);
static_assert(offsetof(AtaRegistersWire, device) == 14);

// SUB_ATA_COMMAND: this fixed part, then N data bytes, then 32 unused bytes.
struct AtaCommandPayload {
  Le32 subCode;
  Le32 channel;
  Le32 pmPort;
  Le32 direction;
  Le32 flags;
  Le32 dataLength;
  AtaRegistersWire registers;
};
static_assert(sizeof(AtaCommandPayload) == 40);
static_assert(offsetof(AtaCommandPayload, channel) == 4);
static_assert(offsetof(AtaCommandPayload, pmPort) == 8);
static_assert(offsetof(AtaCommandPayload, direction) == 12);
static_assert(offsetof(AtaCommandPayload, flags) == 16);
static_assert(offsetof(AtaCommandPayload, dataLength) == 20);
static_assert(offsetof(AtaCommandPayload, registers) == 24);

// The payload length named for an ATA command of N data bytes is N + 72: the
// 40-byte fixed part, the data, 32 unused bytes.
constexpr uint32_t kAtaCommandTrailer = 32;
constexpr uint32_t AtaCommandLength(uint32_t dataLength) {
  return static_cast<uint32_t>(sizeof(AtaCommandPayload)) + dataLength + kAtaCommandTrailer;
}
static_assert(AtaCommandLength(0) == 72);

// SUB_STATISTICS reply.
constexpr int kChannels = 8;
constexpr int kCountedPorts = 15;

struct ChannelStatisticsWire {
  Le32 presence;
  Le32 portMask;
  Le32 queueDepthSum;
  Le32 ioCount[kCountedPorts];
  Le32 dataCount[kCountedPorts];
};
static_assert(sizeof(ChannelStatisticsWire) == 132);
static_assert(offsetof(ChannelStatisticsWire, portMask) == 4);
static_assert(offsetof(ChannelStatisticsWire, queueDepthSum) == 8);
static_assert(offsetof(ChannelStatisticsWire, ioCount) == 12);
static_assert(offsetof(ChannelStatisticsWire, dataCount) == 72);

struct StatisticsPayload {
  Le32 subCode;
  Le32 timeStamp;
  Le32 reserved;
  ChannelStatisticsWire channels[kChannels];
};
static_assert(sizeof(StatisticsPayload) == 1068);
static_assert(offsetof(StatisticsPayload, timeStamp) == 4);
static_assert(offsetof(StatisticsPayload, channels) == 12);

// SUB_GET_DEBUG_MASKS reply; SUB_SET_DEBUG_MASK is sent with this length too.
constexpr int kDebugSlots = 10;
constexpr int kDebugNameLength = 40;

struct DebugMaskPayload {
  Le32 subCode;
  Le32 flagCount;
  Le32 moduleCount;
  char flagNames[kDebugSlots][kDebugNameLength];
  Le32 moduleMasks[kDebugSlots];
  char moduleNames[kDebugSlots][kDebugNameLength];
};
static_assert(sizeof(DebugMaskPayload) == 852);
static_assert(offsetof(DebugMaskPayload, flagCount) == 4);
static_assert(offsetof(DebugMaskPayload, moduleCount) == 8);
static_assert(offsetof(DebugMaskPayload, flagNames) == 12);
static_assert(offsetof(DebugMaskPayload, moduleMasks) == 412);
static_assert(offsetof(DebugMaskPayload, moduleNames) == 452);

// Limits of the socket frames that carry requests off Windows.
constexpr uint32_t kMaxFrameData = 65536;

}  // namespace driver::wire
