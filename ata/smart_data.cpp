/*
 * Decodes the raw SMART data and threshold sectors into one table of attributes, each paired with
 * its threshold and judged against it, plus a drive temperature. Sizes are first turned into a
 * count of whole slots, and the loops run only over those. Checksum results are recorded beside
 * the attributes and do not stop the decoding, so a caller has to look at them itself. The
 * temperature is picked last, because it is searched for among the attributes already decoded.
 */
#include "ata/smart_data.h"

#include <algorithm>

namespace ata {

namespace {

namespace ws = wire_smart;

// Normalised values outside 1..253 and thresholds outside 1..253 carry no
// verdict: 0 means "always passing" for a threshold, 254 and 255 are reserved.
constexpr uint8_t kMinNormalised = 1;
constexpr uint8_t kMaxNormalised = 253;
bool Normalised(uint8_t value) { return value >= kMinNormalised && value <= kMaxNormalised; }

// A drive temperature a device can plausibly report, in degrees Celsius.
constexpr uint64_t kMaxTemperature = 127;

// The size is tested before summing, so the checksum runs only over a full sector; bytes beyond
// kSectorLength are ignored.
ChecksumState SectorState(const uint8_t* sector, size_t size) {
  if (sector == nullptr || size < kSectorLength) return ChecksumState::Truncated;
  return SectorChecksumValid(sector, kSectorLength) ? ChecksumState::Valid : ChecksumState::Invalid;
}

// Whole slots that arrived, of the thirty.
size_t WholeSlots(size_t size) {
  const size_t first = offsetof(ws::DataSector, attributes);
  // Without this test the unsigned subtraction below would wrap for sizes 0 and 1. With 100 bytes,
  // (100 - 2) / 12 gives 8 slots; a full 512 gives 42, capped at 30. Threshold sectors use the
  // same count, since their entries also start at offset 2 and take 12 bytes.
  if (size <= first) return 0;
  return std::min<size_t>((size - first) / sizeof(ws::Attribute), ws::kAttributeSlots);
}

uint64_t Raw48(const uint8_t (&raw)[6]) {
  uint64_t value = 0;
  // Runs from the last byte down because the first is the least significant: 10h 27h 00h 00h 00h
  // 00h becomes 2710h, or 10000.
  for (int i = 5; i >= 0; --i) value = (value << 8) | raw[i];
  return value;
}

}  // namespace

// The stored checksum byte is part of the sum, which is why the total must be 0. A size of 0 also
// returns true, so callers check the length first.
bool SectorChecksumValid(const uint8_t* sector, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + sector[i]);
  return sum == 0;
}

bool SmartTable::AnyFailing(WhenFailed when) const {
  return std::any_of(attributes.begin(), attributes.end(),
                     [when](const SmartAttribute& a) { return a.whenFailed == when; });
}

// Long by design: the data and threshold sectors are walked together, entry by entry, with their
// checks.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
SmartTable DecodeSmartTable(const uint8_t* data, size_t dataSize, const uint8_t* thresholds,
                            size_t thresholdsSize) {
  SmartTable table;
  // A null pointer is treated as an empty sector whatever size came with it, so no later step
  // dereferences it.
  if (data == nullptr) dataSize = 0;
  if (thresholds == nullptr) thresholdsSize = 0;
  table.dataChecksum = SectorState(data, dataSize);
  table.thresholdsChecksum = SectorState(thresholds, thresholdsSize);
  if (dataSize >= sizeof(driver::wire::Le16)) table.revision = driver::wire::LoadLe16(data);

  const size_t dataSlots = WholeSlots(dataSize);
  const size_t thresholdSlots = WholeSlots(thresholdsSize);
  for (size_t slot = 0; slot < dataSlots; ++slot) {
    ws::Attribute stored{};
    std::copy_n(data + offsetof(ws::DataSector, attributes) + slot * sizeof stored, sizeof stored,
                reinterpret_cast<uint8_t*>(&stored));
    // Skipping id 0 also keeps an unused data slot from pairing with an unused threshold slot,
    // whose id is 0 too.
    if (stored.id == 0) continue;
    SmartAttribute attribute;
    attribute.id = stored.id;
    attribute.flags = stored.flags.Get();
    attribute.value = stored.value;
    attribute.worst = stored.worst;
    attribute.raw = Raw48(stored.raw);
    // Thresholds pair with attributes by id; devices keep the same slot
    // order, but nothing obliges them to.
    for (size_t t = 0; t < thresholdSlots; ++t) {
      const uint8_t* entry =
          thresholds + offsetof(ws::ThresholdSector, thresholds) + t * sizeof(ws::Threshold);
      // The first entry with the id wins. With no match the threshold stays empty and whenFailed
      // stays Never.
      if (entry[offsetof(ws::Threshold, id)] == stored.id) {
        attribute.threshold = entry[offsetof(ws::Threshold, threshold)];
        break;
      }
    }
    if (attribute.threshold && Normalised(*attribute.threshold)) {
      // The current value is tested first, so Now takes precedence over Past. With threshold 36,
      // value 30 gives Now; value 100 with worst 36 gives Past, as equality counts; value 100 with
      // worst 37 gives Never. A value outside 1..253 is passed over and worst alone decides.
      if (Normalised(attribute.value) && attribute.value <= *attribute.threshold) {
        attribute.whenFailed = WhenFailed::Now;
      } else if (Normalised(attribute.worst) && attribute.worst <= *attribute.threshold) {
        attribute.whenFailed = WhenFailed::Past;
      }
    }
    table.attributes.push_back(attribute);
  }

  // The list order is the preference: 190 is tried only when 194 is absent or its reading is
  // implausible.
  for (uint8_t id : {kAttributeTemperature, kAttributeAirflowTemperature}) {
    const auto found = std::find_if(table.attributes.begin(), table.attributes.end(),
                                    [id](const SmartAttribute& a) { return a.id == id; });
    if (found == table.attributes.end()) continue;
    // The higher raw bytes can hold other vendor data, so only the low one is read: 2D00140023h
    // gives 23h, or 35 degrees. A reading of 0 or above 127 is dropped, and temperatureCelsius
    // stays empty if neither attribute qualifies.
    const uint64_t celsius = found->raw & 0xFF;
    if (celsius > 0 && celsius <= kMaxTemperature) {
      table.temperatureCelsius = static_cast<int>(celsius);
      break;
    }
  }
  return table;
}

// Returns string literals, so the pointer is never null, stays valid for the whole run and must
// not be freed.
const char* SmartAttributeName(uint8_t id) {
  static const struct {
    uint8_t id;
    const char* name;
  } kNames[] = {
      {1, "Raw_Read_Error_Rate"},
      {2, "Throughput_Performance"},
      {3, "Spin_Up_Time"},
      {4, "Start_Stop_Count"},
      {5, "Reallocated_Sector_Count"},
      {7, "Seek_Error_Rate"},
      {8, "Seek_Time_Performance"},
      {9, "Power_On_Hours"},
      {10, "Spin_Retry_Count"},
      {11, "Calibration_Retry_Count"},
      {12, "Power_Cycle_Count"},
      {183, "Runtime_Bad_Block"},
      {184, "End_to_End_Error"},
      {187, "Reported_Uncorrectable"},
      {188, "Command_Timeout"},
      {189, "High_Fly_Writes"},
      {190, "Airflow_Temperature"},
      {191, "G_Sense_Error_Rate"},
      {192, "Power_Off_Retract_Count"},
      {193, "Load_Cycle_Count"},
      {194, "Temperature_Celsius"},
      {195, "Hardware_ECC_Recovered"},
      {196, "Reallocated_Event_Count"},
      {197, "Current_Pending_Sector"},
      {198, "Offline_Uncorrectable"},
      {199, "UDMA_CRC_Error_Count"},
      {200, "Multi_Zone_Error_Rate"},
      {220, "Disk_Shift"},
      {222, "Loaded_Hours"},
      {240, "Head_Flying_Hours"},
      {241, "Total_LBAs_Written"},
      {242, "Total_LBAs_Read"},
  };
  for (const auto& known : kNames) {
    if (known.id == id) return known.name;
  }
  return "Unknown_Attribute";
}

}  // namespace ata
