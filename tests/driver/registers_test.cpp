// The pure decoders: families, host bus, channel status, IDENTIFY data, names.
#include "driver/registers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/names.h"
#include "tests/driver/fake_device.h"

namespace {

// The fallback is FirstGeneration: 0x1211 and 0x0000 both get it, although 0x1211 sits among
// SecondGeneration identifiers. A test on the high byte alone would therefore fail here. Family
// and bus type are separate answers, as 0x1210 is the one row with pciExpress set.
TEST(FamilyTest, EveryKnownIdentifierAndAnUnknownOne) {
  struct Case {
    uint16_t deviceId;
    driver::ChipFamily family;
    bool pciExpress;
  };
  const Case cases[] = {
      {0x1100, driver::FirstGeneration, false},  {0x1101, driver::FirstGeneration, false},
      {0x1102, driver::FirstGeneration, false},  {0x1200, driver::SecondGeneration, false},
      {0x1201, driver::SecondGeneration, false}, {0x1202, driver::SecondGeneration, false},
      {0x1210, driver::SecondGeneration, true},  {0x1211, driver::FirstGeneration, false},
      {0x0000, driver::FirstGeneration, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deviceId);
    EXPECT_EQ(driver::family::Classify(c.deviceId), c.family);
    EXPECT_EQ(driver::family::IsPciExpressPart(c.deviceId), c.pciExpress);
  }
}

TEST(BusTest, PciAndPciXDecoding) {
  struct Case {
    uint32_t clockStatus;  // Register 0x1D20.
    uint32_t mode;         // Register 0xD00.
    driver::BusMode busMode;
    int32_t speed;
  };
  // Bits 5..4 of the mode register choose first: 0 is conventional PCI, and only then does bit 0
  // of the clock status pick 33 or 66. Values 1, 2 and 3 are PCI-X at 66, 100 and 133. In
  // 0xFFFFFFCF those two bits are the clear ones among the low 32, so the bus stays conventional.
  const Case cases[] = {
      {0x0, 0x00, driver::ConventionalPci, 33},
      {0x1, 0x00, driver::ConventionalPci, 66},
      {0xFFFFFFFE, 0xFFFFFFCF, driver::ConventionalPci, 33},  // Only bit 0 and bits 5..4 count.
      {0x0, 0x10, driver::PciX, 66},
      {0x1, 0x20, driver::PciX, 100},  // Regardless of the 66 MHz bit.
      {0x0, 0x20, driver::PciX, 100},
      {0x1, 0x30, driver::PciX, 133},
      {0x0, 0xFFFFFFFF, driver::PciX, 133},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.clockStatus << " " << c.mode);
    const driver::BusDecoding bus = driver::DecodePciBus(c.clockStatus, c.mode);
    EXPECT_EQ(bus.mode, c.busMode);
    EXPECT_EQ(bus.speed, c.speed);
  }
}

TEST(BusTest, PciExpressLanesFromBits25To20) {
  struct Case {
    uint32_t linkStatus;
    int32_t lanes;
  };
  // The lane count is the six-bit field taken as a plain number, with no check against real link
  // widths: all ones gives 63. 0xFC0FFFFF has exactly bits 25..20 clear, so adding 4 shifted by 20
  // must still decode to 4.
  const Case cases[] = {
      {4u << 20, 4},
      {0xFC0FFFFF | (4u << 20), 4},  // Other bits set above and below.
      {0xFFFFFFFF, 63},
      {0x000FFFFF, 0},
  };
  for (const Case& c : cases) {
    const driver::BusDecoding bus = driver::DecodePcieBus(c.linkStatus);
    EXPECT_EQ(bus.mode, driver::PciExpress);
    EXPECT_EQ(bus.speed, c.lanes) << std::hex << c.linkStatus;
  }
}

TEST(StatusTest, ChannelStatusRegisterOffsets) {
  // The tables are written out rather than computed, so they check the formula independently. In
  // both families channels 4 to 7 repeat the pattern of 0 to 3 at 0x10000 higher. The step is
  // 0x100 in the first generation and 0x2000 in the second: channel 5 is at 0x30200 and 0x34300.
  const uint32_t first[8] = {0x20100, 0x20200, 0x20300, 0x20400,
                             0x30100, 0x30200, 0x30300, 0x30400};
  const uint32_t second[8] = {0x22300, 0x24300, 0x26300, 0x28300,
                              0x32300, 0x34300, 0x36300, 0x38300};
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(driver::regs::ChannelStatusRegister(driver::FirstGeneration, c), first[c]) << c;
    EXPECT_EQ(driver::regs::ChannelStatusRegister(driver::SecondGeneration, c), second[c]) << c;
  }
}

TEST(StatusTest, UsableOnlyWithDeviceEstablishedAtAKnownSpeed) {
  struct Case {
    uint32_t status;
    bool usable;
    int32_t speed;
  };
  // The low four bits must be 3 and the next four must be 1 (150) or 2 (300). 0x13 shows that bit
  // 8 is not required, 0x103 has a device but no speed, 0x121 a speed but no established device,
  // and 0x133 a speed value that is not accepted.
  const Case cases[] = {
      {0x113, true, 150}, {0x123, true, 300}, {0x13, true, 150},
      {0x133, false, 0},  {0x101, false, 0},  {0x103, false, 0},
      {0x121, false, 0},  {0x000, false, 0},  {0xFFFFFFF3, false, 0},
  };
  for (const Case& c : cases) {
    // A value no decode yields, so an unusable status is seen to leave the output parameter alone.
    int32_t speed = -7;
    EXPECT_EQ(driver::regs::DecodeChannelStatus(c.status, speed), c.usable) << std::hex << c.status;
    EXPECT_EQ(speed, c.usable ? c.speed : -7) << std::hex << c.status;
  }
}

TEST(IdentifyTest, ModelIsStoredInReadingOrderAndTerminatedAt29) {
  // Forty characters, the full width of the model field in IDENTIFY data, so the decoder has to
  // cut it to 29.
  const std::string model = "ABCDEFGHIJ KLMNOPQRSTUVWXYZ0123456789XYZ";
  const std::vector<uint8_t> data = fake::IdentifyData(model);
  // As the device sends it: each word's characters exchanged.
  EXPECT_EQ(std::string(data.begin() + 54, data.begin() + 58), "BADC");
  driver::PortInfo entry{};
  // Without this fill the terminator at index 29 could come from the zeroed entry instead of from
  // the decoder.
  std::memset(entry.model, 'x', sizeof entry.model);
  driver::identify::DecodeIdentify(data.data(), entry);
  EXPECT_EQ(std::string(entry.model), model.substr(0, 29));
  EXPECT_EQ(entry.model[29], '\0');
}

TEST(IdentifyTest, CapabilityFlags) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, uint16_t>> words;
    uint8_t tcq, ncq, wcSupported, wcEnabled, raSupported, raEnabled;
  };
  // Queued DMA needs both word 80 bit 5 and word 83 bit 1. NCQ is word 76 bit 8, unless the word
  // is 0xFFFF. In words 82 (supported) and 85 (enabled), bit 5 is the write cache and bit 6
  // look-ahead, and an enabled bit counts only when its supported bit is set.
  const Case cases[] = {
      {"nothing", {}, 0, 0, 0, 0, 0, 0},
      {"queued DMA with ATA-5", {{80, 0x20}, {83, 0x2}}, 1, 0, 0, 0, 0, 0},
      {"queued DMA without ATA-5", {{83, 0x2}}, 0, 0, 0, 0, 0, 0},
      {"ATA-5 without queued DMA", {{80, 0x20}}, 0, 0, 0, 0, 0, 0},
      {"NCQ alone", {{76, 0x0100}}, 0, 1, 0, 0, 0, 0},
      {"NCQ without look-ahead", {{76, 0x0106}, {82, 0x20}}, 0, 1, 1, 0, 0, 0},
      {"word 76 all ones is not reported", {{76, 0xFFFF}}, 0, 0, 0, 0, 0, 0},
      {"word 76 without bit 8", {{76, 0xFEFF}}, 0, 0, 0, 0, 0, 0},
      {"caches supported and on", {{82, 0x60}, {85, 0x60}}, 0, 0, 1, 1, 1, 1},
      {"caches supported, off", {{82, 0x60}}, 0, 0, 1, 0, 1, 0},
      {"enabled without supported", {{85, 0x60}}, 0, 0, 0, 0, 0, 0},
      {"write cache on, look-ahead off", {{82, 0x60}, {85, 0x20}}, 0, 0, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> data(512, 0);
    for (const auto& [word, value] : c.words) {
      // IDENTIFY words are little-endian: word 76 with 0x0100 puts 0x00 in byte 152 and 0x01 in
      // byte 153.
      data[2 * word] = static_cast<uint8_t>(value);
      data[2 * word + 1] = static_cast<uint8_t>(value >> 8);
    }
    driver::PortInfo entry{};
    driver::identify::DecodeIdentify(data.data(), entry);
    EXPECT_EQ(entry.tcq, c.tcq);
    EXPECT_EQ(entry.ncq, c.ncq);
    EXPECT_EQ(entry.writeCacheSupported, c.wcSupported);
    EXPECT_EQ(entry.writeCacheEnabled, c.wcEnabled);
    EXPECT_EQ(entry.readAheadSupported, c.raSupported);
    EXPECT_EQ(entry.readAheadEnabled, c.raEnabled);
  }
}

TEST(NamesTest, BoundedNameStopsAtTheNulOrTheFieldsEnd) {
  char field[8];
  // Copied by length because the text holds a NUL in the middle, where a string copy would stop.
  std::memcpy(field, "ab\0cdefg", 8);
  EXPECT_EQ(driver::BoundedName(field), "ab");
  // All eight bytes are used and the literal's own NUL is left out, so only the array's size can
  // end the name.
  std::memcpy(field, "abcdefgh", 8);
  EXPECT_EQ(driver::BoundedName(field), "abcdefgh");
  EXPECT_EQ(driver::BoundedName(field, 3), "abc");
  field[0] = '\0';
  EXPECT_EQ(driver::BoundedName(field), "");
}

}  // namespace
