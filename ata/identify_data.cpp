#include "ata/identify_data.h"

#include <algorithm>
#include <cstring>

#include "driver/wire.h"

namespace ata {

namespace {

namespace w = identify_words;

// The block widened to a whole sector (a short reply reads as zero words,
// which every field takes as "not reported"), so no field reads past it.
struct Block {
  uint8_t bytes[driver::kIdentifyLength] = {};

  uint16_t Word(int word) const {
    return driver::wire::LoadLe16(bytes + 2 * static_cast<size_t>(word));
  }
  uint32_t Dword(int word) const {
    return static_cast<uint32_t>(Word(word)) | (static_cast<uint32_t>(Word(word + 1)) << 16);
  }
  uint64_t Qword(int word) const {
    return static_cast<uint64_t>(Dword(word)) | (static_cast<uint64_t>(Dword(word + 2)) << 32);
  }
  // ATA strings carry the first character of each pair in the word's high
  // byte; blanks (and NULs some devices pad with) at either end are dropped.
  std::string String(int firstWord, int words) const {
    std::string text;
    for (int i = 0; i < words; ++i) {
      const uint16_t value = Word(firstWord + i);
      text.push_back(static_cast<char>(value >> 8));
      text.push_back(static_cast<char>(value & 0xFF));
    }
    const auto blank = [](char c) { return c == ' ' || c == '\0'; };
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
  }
};

bool Has(uint16_t value, uint16_t bit) { return (value & bit) != 0; }
bool Valid(uint16_t value) { return (value & w::kValidityMask) == w::kValidityValue; }
bool Reported(uint16_t value) { return value != 0x0000 && value != 0xFFFF; }

// Logical sectors the capacity arithmetic can carry: 2^48 sectors of up to
// 32 KiB stay within 64 bits.
constexpr uint64_t kLba48Mask = (uint64_t{1} << 48) - 1;
constexpr uint32_t kMaxLogicalSectorSize = 32768;
constexpr uint32_t kMaxLogicalPerPhysicalShift = 7;  // At most 128 logical sectors a physical one.

}  // namespace

// Long by design: one decode per IDENTIFY word, in word order, each with its own validity rule.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
IdentifyInfo DecodeIdentifyBlock(const uint8_t* data, size_t size) {
  Block block;
  if (data != nullptr)
    std::memcpy(block.bytes, data, std::min<size_t>(size, driver::kIdentifyLength));
  IdentifyInfo info;
  info.complete = data != nullptr && size >= driver::kIdentifyLength;

  info.serial = block.String(w::kSerial, w::kSerialWords);
  info.firmware = block.String(w::kFirmware, w::kFirmwareWords);
  info.model = block.String(w::kModel, w::kModelWords);

  // Queuing and cache flags follow the topology's rules, so every front end
  // shows a device the same way.
  driver::PortInfo flags{};
  driver::identify::DecodeIdentify(block.bytes, flags);
  info.tcq = flags.tcq != 0;
  info.ncq = flags.ncq != 0;
  info.writeCache = {flags.writeCacheSupported != 0, flags.writeCacheEnabled != 0};
  info.lookAhead = {flags.readAheadSupported != 0, flags.readAheadEnabled != 0};
  if (info.ncq) info.ncqDepth = (block.Word(w::kQueueDepth) & w::kQueueDepthMask) + 1;

  const uint16_t sata = block.Word(w::kSataCapabilities);
  if (Reported(sata)) {
    info.sataGen1 = Has(sata, w::kSataGen1Bit);
    info.sataGen2 = Has(sata, w::kSataGen2Bit);
    info.sataGen3 = Has(sata, w::kSataGen3Bit);
    info.sataGeneration = info.sataGen3 ? 3 : info.sataGen2 ? 2 : info.sataGen1 ? 1 : 0;
  }

  const uint16_t major = block.Word(w::kMajorVersion);
  if (Reported(major)) {
    for (int bit = w::kLastMajorBit; bit >= w::kFirstMajorBit; --bit) {
      if (Has(major, static_cast<uint16_t>(1u << bit))) {
        info.ataMajorVersion = bit;
        break;
      }
    }
  }

  const uint16_t supported = block.Word(w::kFeaturesSupported);
  const uint16_t enabled = block.Word(w::kFeaturesEnabled);
  info.smart = {Has(supported, w::kSmartBit),
                Has(supported, w::kSmartBit) && Has(enabled, w::kSmartBit)};

  info.lba28Sectors = block.Dword(w::kLba28Capacity);
  const uint16_t commandSets = block.Word(w::kCommandSets);
  if (Valid(commandSets) && Has(commandSets, w::kLba48Bit)) {
    info.lba48Sectors = block.Qword(w::kLba48Capacity) & kLba48Mask;
  }
  info.sectors = info.lba48Sectors != 0 ? info.lba48Sectors : info.lba28Sectors;

  const uint16_t sizes = block.Word(w::kSectorSizes);
  if (Valid(sizes)) {
    if (Has(sizes, w::kLongLogicalBit)) {
      const uint64_t bytes = uint64_t{block.Dword(w::kLogicalSectorWords)} * 2;
      if (bytes >= kDefaultSectorSize && bytes <= kMaxLogicalSectorSize) {
        info.logicalSectorSize = static_cast<uint32_t>(bytes);
      }
    }
    info.physicalSectorSize = info.logicalSectorSize;
    const uint32_t shift = sizes & w::kLogicalPerPhysicalMask;
    if (Has(sizes, w::kMultipleLogicalBit) && shift <= kMaxLogicalPerPhysicalShift) {
      info.physicalSectorSize = info.logicalSectorSize << shift;
    }
  }

  const uint16_t security = block.Word(w::kSecurityStatus);
  info.security.supported =
      Has(supported, w::kSecurityBit) && Has(security, w::kSecuritySupportedBit);
  if (info.security.supported) {
    info.security.enabled = Has(security, w::kSecurityEnabledBit);
    info.securityLocked = Has(security, w::kSecurityLockedBit);
    info.securityFrozen = Has(security, w::kSecurityFrozenBit);
    info.securityCountExpired = Has(security, w::kSecurityCountExpiredBit);
    info.securityLevelMaximum = Has(security, w::kSecurityLevelMaximumBit);
  }

  // The checksum byte makes the block's bytes add up to 0 modulo 256.
  if ((block.Word(w::kIntegrity) & 0xFF) == w::kIntegritySignature) {
    uint8_t sum = 0;
    for (uint8_t byte : block.bytes) sum = static_cast<uint8_t>(sum + byte);
    info.integrity = sum == 0 ? IntegrityState::Valid : IntegrityState::Invalid;
  }
  return info;
}

std::string AtaMajorVersionName(int version) {
  if (version <= 0) return "";
  if (version <= 3) return "ATA-" + std::to_string(version);
  if (version <= 7) return "ATA/ATAPI-" + std::to_string(version);
  if (version == 8) return "ATA8-ACS";
  return "ACS-" + std::to_string(version - 7);
}

uint64_t SataGenerationBytesPerSecond(int generation) {
  constexpr uint64_t kFirstGenerationBytes = 150000000;
  if (generation < 1 || generation > 3) {
    return 0;
  }
  return kFirstGenerationBytes << (generation - 1);
}

const char* SataGenerationName(int generation) {
  switch (generation) {
    case 1:
      return "1.5 Gb/s";
    case 2:
      return "3.0 Gb/s";
    case 3:
      return "6.0 Gb/s";
    default:
      return "";
  }
}

std::string SecurityStateText(const IdentifyInfo& info) {
  if (!info.security.supported) return "not supported";
  std::string text = info.security.enabled ? "enabled" : "disabled";
  if (info.security.enabled) text += info.securityLevelMaximum ? ", level maximum" : ", level high";
  if (info.securityLocked) text += ", locked";
  if (info.securityFrozen) text += ", frozen";
  if (info.securityCountExpired) text += ", unlock attempts used up";
  return text;
}

}  // namespace ata
