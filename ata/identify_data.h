// The whole IDENTIFY DEVICE block decoded for people: strings, capacity,
// versions, link speeds, queuing, caches, SMART and security. The block
// comes from the device and is not trusted: a short block or nonsense fields
// decode to "not reported", never to a read outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/records.h"
#include "driver/registers.h"

namespace ata {

// IDENTIFY words (bit 0 = least significant). The words the topology reads
// are named in driver/registers.h (identify::) and used from there.
namespace identify_words {
constexpr int kSerial = 10;  // Words 10..19: serial number, 20 characters.
constexpr int kSerialWords = 10;
constexpr int kFirmware = 23;  // Words 23..26: firmware revision, 8 characters.
constexpr int kFirmwareWords = 4;
constexpr int kModel = driver::identify::kModelWord;  // Words 27..46: model number, 40 characters.
constexpr int kModelWords = 20;
constexpr int kLba28Capacity = 60;  // Words 60..61: sectors reachable with 28-bit LBA.
constexpr int kQueueDepth = 75;     // Word 75 bits 4..0: maximum queue depth - 1.
constexpr uint16_t kQueueDepthMask = 0x1F;
// Word 76: SATA capabilities.
constexpr int kSataCapabilities = driver::identify::kSataCapabilitiesWord;
constexpr uint16_t kSataGen1Bit = 1u << 1;                       // Word 76 bit 1: 1.5 Gb/s.
constexpr uint16_t kSataGen2Bit = 1u << 2;                       // Word 76 bit 2: 3.0 Gb/s.
constexpr uint16_t kSataGen3Bit = 1u << 3;                       // Word 76 bit 3: 6.0 Gb/s.
constexpr uint16_t kSataNcqBit = driver::identify::kSataNcqBit;  // Word 76 bit 8: NCQ.
// Word 80: major versions, bit n set for each version n supported.
constexpr int kMajorVersion = driver::identify::kMajorVersionWord;
constexpr int kFirstMajorBit = 1;  // Word 80 bits 14..1 are defined.
constexpr int kLastMajorBit = 14;
// Word 82: features supported; word 85: the same bits, on.
constexpr int kFeaturesSupported = driver::identify::kFeaturesSupportedWord;
constexpr int kFeaturesEnabled = driver::identify::kFeaturesEnabledWord;
constexpr uint16_t kSmartBit = 1u << 0;     // Words 82/85 bit 0: SMART.
constexpr uint16_t kSecurityBit = 1u << 1;  // Word 82 bit 1: security.
constexpr uint16_t kWriteCacheBit =
    driver::identify::kWriteCacheBit;  // Words 82/85 bit 5: write cache.
constexpr uint16_t kLookAheadBit =
    driver::identify::kLookAheadBit;  // Words 82/85 bit 6: look-ahead.
// Word 83: command sets supported.
constexpr int kCommandSets = driver::identify::kCommandSetsWord;
constexpr uint16_t kQueuedDmaBit =
    driver::identify::kQueuedDmaSupportedBit;  // Word 83 bit 1: queued DMA.
constexpr uint16_t kLba48Bit = 1u << 10;       // Word 83 bit 10: 48-bit addressing.
// Words 83 and 106 carry 01b in bits 15..14 when they are valid.
constexpr uint16_t kValidityMask = 0xC000;
constexpr uint16_t kValidityValue = 0x4000;
constexpr int kLba48Capacity = 100;  // Words 100..103: sectors reachable with 48-bit LBA.
// Word 106: physical and logical sector size.
constexpr int kSectorSizes = 106;
constexpr uint16_t kLogicalPerPhysicalMask = 0x000F;  // Bits 3..0: log2(logical per physical).
constexpr uint16_t kLongLogicalBit = 1u << 12;        // Bit 12: words 117..118 give the size.
constexpr uint16_t kMultipleLogicalBit = 1u << 13;    // Bit 13: bits 3..0 are valid.
constexpr int kLogicalSectorWords = 117;  // Words 117..118: logical sector size in words.
// Word 128: security status.
constexpr int kSecurityStatus = 128;
constexpr uint16_t kSecuritySupportedBit = 1u << 0;     // Bit 0: supported.
constexpr uint16_t kSecurityEnabledBit = 1u << 1;       // Bit 1: enabled (a password is set).
constexpr uint16_t kSecurityLockedBit = 1u << 2;        // Bit 2: locked.
constexpr uint16_t kSecurityFrozenBit = 1u << 3;        // Bit 3: frozen.
constexpr uint16_t kSecurityCountExpiredBit = 1u << 4;  // Bit 4: unlock attempts used up.
constexpr uint16_t kSecurityLevelMaximumBit = 1u << 8;  // Bit 8: level maximum (else high).
constexpr int kIntegrity = 255;  // Word 255: bits 7..0 signature A5h, bits 15..8 checksum.
constexpr uint8_t kIntegritySignature = 0xA5;
}  // namespace identify_words

constexpr uint32_t kDefaultSectorSize = 512;

struct FeatureState {
  bool supported = false;
  bool enabled = false;
};

enum class IntegrityState { NotReported, Valid, Invalid };

struct IdentifyInfo {
  bool complete = false;  // The whole 512-byte block arrived.
  std::string model;      // Blanks at either end removed; bytes as the device sent them.
  std::string serial;
  std::string firmware;
  uint32_t lba28Sectors = 0;
  uint64_t lba48Sectors = 0;  // 0 when 48-bit addressing is not supported.
  uint64_t sectors = 0;       // The capacity in use: 48-bit when supported, else 28-bit.
  uint32_t logicalSectorSize = kDefaultSectorSize;
  uint32_t physicalSectorSize = kDefaultSectorSize;
  int ataMajorVersion = 0;  // Highest version bit of word 80; 0 = not reported.
  bool sataGen1 = false;    // 1.5 Gb/s (150 MB/s).
  bool sataGen2 = false;    // 3.0 Gb/s (300 MB/s).
  bool sataGen3 = false;    // 6.0 Gb/s (600 MB/s).
  int sataGeneration = 0;   // Highest generation supported; 0 = not a SATA device or not reported.
  bool ncq = false;
  int ncqDepth = 0;  // 1..32 with NCQ, else 0.
  bool tcq = false;
  FeatureState writeCache;
  FeatureState lookAhead;
  FeatureState smart;
  FeatureState security;
  bool securityLocked = false;
  bool securityFrozen = false;
  bool securityCountExpired = false;
  bool securityLevelMaximum = false;
  IntegrityState integrity = IntegrityState::NotReported;

  uint64_t CapacityBytes() const { return sectors * logicalSectorSize; }
};

IdentifyInfo DecodeIdentifyBlock(const uint8_t* data, size_t size);

// "ATA8-ACS", "ATA/ATAPI-7", "ACS-3", or "" when not reported.
std::string AtaMajorVersionName(int version);
// "1.5 Gb/s", "3.0 Gb/s", "6.0 Gb/s" for generation 1..3, else "".
const char* SataGenerationName(int generation);
// "disabled", "enabled, locked", ... for the security state; "not supported".
std::string SecurityStateText(const IdentifyInfo& info);

}  // namespace ata
