// The SMART data and threshold decoder over sectors shaped like real drives':
// healthy, a failing attribute, a past failure, bad checksums, short sectors.
#include "ata/smart_data.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

struct Attr {
  uint8_t id;
  uint16_t flags;
  uint8_t value, worst, threshold;
  uint64_t raw;
};

void Seal(std::vector<uint8_t>& sector) {
  uint8_t sum = 0;
  for (size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + sector[i]);
  sector[511] = static_cast<uint8_t>(0x100 - sum);
}

// The data sector: revision, then 12-byte slots from offset 2 (id, flags,
// value, worst, six raw bytes, reserved), checksum in the last byte.
std::vector<uint8_t> DataSector(const std::vector<Attr>& attributes) {
  std::vector<uint8_t> sector(512, 0);
  sector[0] = 0x10;
  for (size_t i = 0; i < attributes.size(); ++i) {
    uint8_t* slot = sector.data() + 2 + 12 * i;
    const Attr& a = attributes[i];
    slot[0] = a.id;
    slot[1] = static_cast<uint8_t>(a.flags);
    slot[2] = static_cast<uint8_t>(a.flags >> 8);
    slot[3] = a.value;
    slot[4] = a.worst;
    for (int b = 0; b < 6; ++b) slot[5 + b] = static_cast<uint8_t>(a.raw >> (8 * b));
  }
  Seal(sector);
  return sector;
}

// The threshold sector: the same slots holding id and threshold.
std::vector<uint8_t> ThresholdSector(const std::vector<Attr>& attributes) {
  std::vector<uint8_t> sector(512, 0);
  sector[0] = 0x10;
  for (size_t i = 0; i < attributes.size(); ++i) {
    sector[2 + 12 * i] = attributes[i].id;
    sector[3 + 12 * i] = attributes[i].threshold;
  }
  Seal(sector);
  return sector;
}

const std::vector<Attr> kHealthy = {
    {1, 0x000F, 117, 99, 6, 0x0000076A2B1C},
    {5, 0x0033, 100, 100, 36, 0},
    {9, 0x0032, 88, 88, 0, 10752},
    {194, 0x0022, 38, 52, 0, 0x0012000E0026},  // 38 C now, min 14, max 18 packed above.
    {199, 0x003E, 200, 200, 0, 0},
};

TEST(SmartDataTest, DecodesRealWorldShapedSectors) {
  std::vector<Attr> failingNow = kHealthy;
  failingNow[1] = {5, 0x0033, 30, 30, 36, 3712};
  std::vector<Attr> failedInPast = kHealthy;
  failedInPast[0] = {1, 0x000F, 80, 51, 51, 0};
  std::vector<uint8_t> spoiled = DataSector(kHealthy);
  spoiled[20] ^= 0x40;
  std::vector<uint8_t> spoiledThresholds = ThresholdSector(kHealthy);
  spoiledThresholds[511] ^= 0x01;

  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    std::vector<uint8_t> thresholds;
    ata::WhenFailed attribute5;
    ata::WhenFailed attribute1;
    ata::ChecksumState dataChecksum;
    ata::ChecksumState thresholdsChecksum;
  };
  using W = ata::WhenFailed;
  using C = ata::ChecksumState;
  const Case cases[] = {
      {"healthy", DataSector(kHealthy), ThresholdSector(kHealthy), W::Never, W::Never, C::Valid,
       C::Valid},
      {"reallocated sectors below threshold", DataSector(failingNow), ThresholdSector(failingNow),
       W::Now, W::Never, C::Valid, C::Valid},
      {"read errors reached the threshold once", DataSector(failedInPast),
       ThresholdSector(failedInPast), W::Never, W::Past, C::Valid, C::Valid},
      {"data checksum wrong", spoiled, ThresholdSector(kHealthy), W::Never, W::Never, C::Invalid,
       C::Valid},
      {"threshold checksum wrong", DataSector(kHealthy), spoiledThresholds, W::Never, W::Never,
       C::Valid, C::Invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ata::SmartTable table = ata::DecodeSmartTable(c.data.data(), c.data.size(),
                                                        c.thresholds.data(), c.thresholds.size());
    EXPECT_EQ(table.dataChecksum, c.dataChecksum);
    EXPECT_EQ(table.thresholdsChecksum, c.thresholdsChecksum);
    EXPECT_EQ(table.revision, 0x10);
    ASSERT_EQ(table.attributes.size(), 5u);
    EXPECT_EQ(table.attributes[0].id, 1);
    EXPECT_EQ(table.attributes[0].whenFailed, c.attribute1);
    EXPECT_EQ(table.attributes[1].id, 5);
    EXPECT_EQ(table.attributes[1].whenFailed, c.attribute5);
    EXPECT_EQ(table.AnyFailing(W::Now), c.attribute5 == W::Now);
    EXPECT_EQ(table.temperatureCelsius, 38);
  }

  const ata::SmartTable healthy = ata::DecodeSmartTable(DataSector(kHealthy).data(), 512,
                                                        ThresholdSector(kHealthy).data(), 512);
  const ata::SmartAttribute& read = healthy.attributes[0];
  EXPECT_EQ(read.flags, 0x000F);
  EXPECT_TRUE(read.Prefailure() && read.Online());
  EXPECT_EQ(read.value, 117);
  EXPECT_EQ(read.worst, 99);
  EXPECT_EQ(read.threshold, 6);
  EXPECT_EQ(read.raw, 0x0000076A2B1Cu);
  EXPECT_FALSE(healthy.attributes[2].Prefailure());
  EXPECT_EQ(ata::SmartAttributeName(5), std::string("Reallocated_Sector_Count"));
  EXPECT_EQ(ata::SmartAttributeName(250), std::string("Unknown_Attribute"));
}

TEST(SmartDataTest, ThresholdsPairByIdAndOnlyMeaningfulValuesFail) {
  const std::vector<Attr> data = {
      {5, 0x0033, 10, 10, 0, 0},      // Threshold 0: always passing.
      {7, 0x000F, 0, 0, 30, 0},       // Value 0 carries no verdict.
      {10, 0x0013, 254, 254, 51, 0},  // Reserved value.
      {3, 0x0003, 20, 20, 21, 0},     // Threshold comes from another slot.
      {11, 0x0012, 50, 50, 0, 0},     // No threshold entry at all.
  };
  std::vector<Attr> thresholds = {
      {3, 0, 0, 0, 21, 0}, {5, 0, 0, 0, 0, 0}, {7, 0, 0, 0, 30, 0}, {10, 0, 0, 0, 51, 0}};
  const std::vector<uint8_t> dataSector = DataSector(data);
  const std::vector<uint8_t> thresholdSector = ThresholdSector(thresholds);
  const ata::SmartTable table =
      ata::DecodeSmartTable(dataSector.data(), 512, thresholdSector.data(), 512);
  ASSERT_EQ(table.attributes.size(), 5u);
  EXPECT_EQ(table.attributes[0].whenFailed, ata::WhenFailed::Never);
  EXPECT_EQ(table.attributes[1].whenFailed, ata::WhenFailed::Never);
  EXPECT_EQ(table.attributes[2].whenFailed, ata::WhenFailed::Never);
  EXPECT_EQ(table.attributes[3].threshold, 21);
  EXPECT_EQ(table.attributes[3].whenFailed, ata::WhenFailed::Now);
  EXPECT_FALSE(table.attributes[4].threshold.has_value());
  EXPECT_FALSE(table.temperatureCelsius.has_value());
}

TEST(SmartDataTest, TemperatureFromAttribute194ElseAirflow) {
  struct Case {
    std::vector<Attr> attributes;
    std::optional<int> celsius;
  };
  const Case cases[] = {
      {{{194, 0x0022, 40, 40, 0, 40}, {190, 0x0022, 60, 60, 0, 45}}, 40},
      {{{190, 0x0022, 55, 40, 45, 0x1E2D002D}}, 45},
      {{{194, 0x0022, 0, 0, 0, 0}, {190, 0x0022, 67, 60, 45, 33}}, 33},  // 194 reads 0.
      {{{194, 0x0022, 100, 100, 0, 0xC8}}, std::nullopt},                // 200 C is no reading.
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> sector = DataSector(c.attributes);
    EXPECT_EQ(ata::DecodeSmartTable(sector.data(), 512, nullptr, 0).temperatureCelsius, c.celsius);
  }
}

TEST(SmartDataTest, ShortSectorsDecodeOnlyWholeSlots) {
  const std::vector<uint8_t> data = DataSector(kHealthy);
  const std::vector<uint8_t> thresholds = ThresholdSector(kHealthy);
  // Two whole slots and part of a third.
  const ata::SmartTable table =
      ata::DecodeSmartTable(data.data(), 2 + 12 * 2 + 5, thresholds.data(), 2 + 12);
  EXPECT_EQ(table.dataChecksum, ata::ChecksumState::Truncated);
  EXPECT_EQ(table.thresholdsChecksum, ata::ChecksumState::Truncated);
  ASSERT_EQ(table.attributes.size(), 2u);
  EXPECT_EQ(table.attributes[0].threshold, 6);
  EXPECT_FALSE(table.attributes[1].threshold.has_value());
  EXPECT_TRUE(ata::DecodeSmartTable(data.data(), 1, nullptr, 0).attributes.empty());
  EXPECT_TRUE(ata::DecodeSmartTable(nullptr, 512, nullptr, 512).attributes.empty());
}

}  // namespace
