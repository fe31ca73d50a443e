// The SMART READ DATA and READ THRESHOLDS sectors: their wire layouts and a
// decoder into an attribute table with failure verdicts and the temperature.
// Both sectors come from the device and are not trusted: a short sector, a
// wrong checksum or nonsense values are reported, never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ata/constants.h"
#include "driver/wire.h"

namespace ata {

namespace wire_smart {

constexpr int kAttributeSlots = 30;

// One attribute of the data sector.
struct Attribute {
  uint8_t id;  // 0 = slot unused.
  driver::wire::Le16 flags;
  uint8_t value;  // Normalised, 1..253 in use.
  uint8_t worst;
  uint8_t raw[6];  // Little-endian, meaning up to the vendor.
  uint8_t reserved;
};
static_assert(sizeof(Attribute) == 12);
static_assert(offsetof(Attribute, flags) == 1);
static_assert(offsetof(Attribute, value) == 3);
static_assert(offsetof(Attribute, worst) == 4);
static_assert(offsetof(Attribute, raw) == 5);

struct DataSector {
  driver::wire::Le16 revision;
  Attribute attributes[kAttributeSlots];
  uint8_t offlineCollectionStatus;
  uint8_t selfTestStatus;
  driver::wire::Le16 offlineCollectionSeconds;
  uint8_t vendor1;
  uint8_t offlineCapability;
  driver::wire::Le16 smartCapability;
  uint8_t errorLoggingCapability;
  uint8_t vendor2;
  uint8_t shortSelfTestMinutes;
  uint8_t extendedSelfTestMinutes;
  uint8_t conveyanceSelfTestMinutes;
  driver::wire::Le16 extendedSelfTestMinutesWord;
  uint8_t reserved[9];
  uint8_t vendor3[125];
  uint8_t checksum;  // Makes the sector's bytes add up to 0 modulo 256.
};
static_assert(sizeof(DataSector) == kSectorLength);
static_assert(offsetof(DataSector, attributes) == 2);
static_assert(offsetof(DataSector, offlineCollectionStatus) == 362);
static_assert(offsetof(DataSector, selfTestStatus) == 363);
static_assert(offsetof(DataSector, smartCapability) == 368);
static_assert(offsetof(DataSector, extendedSelfTestMinutesWord) == 375);
static_assert(offsetof(DataSector, vendor3) == 386);
static_assert(offsetof(DataSector, checksum) == 511);

struct Threshold {
  uint8_t id;  // The attribute it belongs to; 0 = slot unused.
  uint8_t threshold;
  uint8_t reserved[10];
};
static_assert(sizeof(Threshold) == 12);

struct ThresholdSector {
  driver::wire::Le16 revision;
  Threshold thresholds[kAttributeSlots];
  uint8_t reserved[18];
  uint8_t vendor[131];
  uint8_t checksum;
};
static_assert(sizeof(ThresholdSector) == kSectorLength);
static_assert(offsetof(ThresholdSector, thresholds) == 2);
static_assert(offsetof(ThresholdSector, reserved) == 362);
static_assert(offsetof(ThresholdSector, checksum) == 511);

}  // namespace wire_smart

// Attribute flag bits.
constexpr uint16_t kAttributePrefailure = 1u << 0;  // Crossing the threshold predicts failure.
constexpr uint16_t kAttributeOnline = 1u << 1;      // Updated during normal operation.

// Attribute ids whose raw value's low byte is the drive temperature in degrees
// Celsius, in order of preference.
constexpr uint8_t kAttributeTemperature = 194;
constexpr uint8_t kAttributeAirflowTemperature = 190;

enum class WhenFailed {
  Never,
  Past,  // The worst value reached the threshold; the current one is above it.
  Now,   // The current value is at or below the threshold.
};

struct SmartAttribute {
  uint8_t id = 0;
  uint16_t flags = 0;
  uint8_t value = 0;
  uint8_t worst = 0;
  uint64_t raw = 0;                  // 48 bits.
  std::optional<uint8_t> threshold;  // None when the threshold sector has no entry for it.
  WhenFailed whenFailed = WhenFailed::Never;

  bool Prefailure() const { return (flags & kAttributePrefailure) != 0; }
  bool Online() const { return (flags & kAttributeOnline) != 0; }
};

enum class ChecksumState { Valid, Invalid, Truncated };

struct SmartTable {
  uint16_t revision = 0;
  std::vector<SmartAttribute> attributes;  // Used slots, in the device's order.
  ChecksumState dataChecksum = ChecksumState::Truncated;
  ChecksumState thresholdsChecksum = ChecksumState::Truncated;
  std::optional<int> temperatureCelsius;

  bool AnyFailing(WhenFailed when) const;
};

// Decodes the data and threshold sectors; sizes below a whole sector decode
// only the slots that arrived whole.
SmartTable DecodeSmartTable(const uint8_t* data, size_t dataSize, const uint8_t* thresholds,
                            size_t thresholdsSize);

// The sum of the sector's bytes is 0 modulo 256.
bool SectorChecksumValid(const uint8_t* sector, size_t size);

// The well-known name of an attribute id, or "Unknown_Attribute".
const char* SmartAttributeName(uint8_t id);

}  // namespace ata
