// The IDENTIFY block decoder over blocks shaped like real drives', and over
// short and nonsense blocks, which must decode to "not reported".
#include "ata/identify_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "driver/wire.h"

namespace {

// Two characters a word, the first in the high byte, padded with blanks.
void PutString(std::vector<uint8_t>& block, int firstWord, int words, const std::string& text) {
  for (int i = 0; i < words * 2; ++i) {
    const char ch = static_cast<size_t>(i) < text.size() ? text[static_cast<size_t>(i)] : ' ';
    block[static_cast<size_t>(firstWord * 2 + (i ^ 1))] = static_cast<uint8_t>(ch);
  }
}

std::vector<uint8_t> Block(std::initializer_list<std::pair<int, uint16_t>> words,
                           bool sealed = false) {
  std::vector<uint8_t> block(512, 0);
  PutString(block, 10, 10, "  WD-WCAV12345678");  // Serials are often right-aligned.
  PutString(block, 23, 4, "01.01A01");
  PutString(block, 27, 20, "EXAMPLE DISK 500GB");
  for (const auto& [word, value] : words) driver::wire::StoreLe16(block.data() + 2 * word, value);
  if (sealed) {
    block[510] = 0xA5;
    uint8_t sum = 0;
    for (size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + block[i]);
    block[511] = static_cast<uint8_t>(0x100 - sum);
  }
  return block;
}

// A SATA II drive of the 2008 era: 500 GB, NCQ depth 32, caches on, SMART on,
// security supported and frozen, a valid integrity word.
std::vector<uint8_t> SataTwoDrive() {
  return Block({{60, 0xFFFF},
                {61, 0x0FFF},
                {75, 0x001F},
                {76, 0x0106},
                {80, 0x01F0},
                {82, 0x746B},
                {83, 0x7F01 | 0x0400},
                {84, 0x4123},
                {85, 0x7469},
                {86, 0xBC01 | 0x0400},
                {87, 0x4123},
                {100, 0x6030},
                {101, 0x3A38},
                {128, 0x0009}},
               true);
}

TEST(IdentifyDataTest, RealWorldShapedBlocks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    size_t size;
    std::function<void(const ata::IdentifyInfo&)> check;
  };
  const std::vector<uint8_t> sealedTwo = SataTwoDrive();
  std::vector<uint8_t> spoiled = sealedTwo;
  spoiled[100] ^= 0x01;
  const Case cases[] = {
      {"SATA II drive", sealedTwo, 512,
       [](const ata::IdentifyInfo& i) {
         EXPECT_TRUE(i.complete);
         EXPECT_EQ(i.model, "EXAMPLE DISK 500GB");
         EXPECT_EQ(i.serial, "WD-WCAV12345678");
         EXPECT_EQ(i.firmware, "01.01A01");
         EXPECT_EQ(i.lba28Sectors, 0x0FFFFFFFu);
         EXPECT_EQ(i.lba48Sectors, 976773168u);
         EXPECT_EQ(i.sectors, 976773168u);
         EXPECT_EQ(i.CapacityBytes(), 500107862016u);
         EXPECT_EQ(i.logicalSectorSize, 512u);
         EXPECT_EQ(i.physicalSectorSize, 512u);
         EXPECT_EQ(i.ataMajorVersion, 8);
         EXPECT_EQ(ata::AtaMajorVersionName(i.ataMajorVersion), "ATA8-ACS");
         EXPECT_TRUE(i.sataGen1 && i.sataGen2 && !i.sataGen3);
         EXPECT_EQ(i.sataGeneration, 2);
         EXPECT_TRUE(i.ncq);
         EXPECT_EQ(i.ncqDepth, 32);
         EXPECT_FALSE(i.tcq);
         EXPECT_TRUE(i.writeCache.supported && i.writeCache.enabled);
         EXPECT_TRUE(i.lookAhead.supported && i.lookAhead.enabled);
         EXPECT_TRUE(i.smart.supported && i.smart.enabled);
         EXPECT_TRUE(i.security.supported && !i.security.enabled && i.securityFrozen);
         EXPECT_EQ(ata::SecurityStateText(i), "disabled, frozen");
         EXPECT_EQ(i.integrity, ata::IntegrityState::Valid);
       }},
      {"integrity checksum wrong", spoiled, 512,
       [](const ata::IdentifyInfo& i) { EXPECT_EQ(i.integrity, ata::IntegrityState::Invalid); }},
      {"SMART supported but off, look-ahead off, 28-bit only, no signature",
       Block({{60, 0x1000}, {61, 0x0001}, {82, 0x0061}, {83, 0x4000}, {85, 0x0020}}), 512,
       [](const ata::IdentifyInfo& i) {
         EXPECT_TRUE(i.smart.supported);
         EXPECT_FALSE(i.smart.enabled);
         EXPECT_TRUE(i.writeCache.enabled);
         EXPECT_TRUE(i.lookAhead.supported && !i.lookAhead.enabled);
         EXPECT_EQ(i.lba48Sectors, 0u);
         EXPECT_EQ(i.sectors, 0x11000u);
         EXPECT_EQ(i.integrity, ata::IntegrityState::NotReported);
         EXPECT_EQ(i.sataGeneration, 0);
         EXPECT_EQ(ata::SecurityStateText(i), "not supported");
       }},
      {"Advanced Format: 4 KiB physical, 512-byte logical", Block({{106, 0x6003}}), 512,
       [](const ata::IdentifyInfo& i) {
         EXPECT_EQ(i.logicalSectorSize, 512u);
         EXPECT_EQ(i.physicalSectorSize, 4096u);
       }},
      {"4 KiB logical sectors", Block({{106, 0x5000}, {117, 2048}, {60, 100}}), 512,
       [](const ata::IdentifyInfo& i) {
         EXPECT_EQ(i.logicalSectorSize, 4096u);
         EXPECT_EQ(i.physicalSectorSize, 4096u);
         EXPECT_EQ(i.CapacityBytes(), 409600u);
       }},
      {"SATA 6 Gb/s, ACS-3, locked at level maximum",
       Block({{76, 0x010E}, {80, 0x07F0}, {82, 0x0002}, {128, 0x0107}}), 512,
       [](const ata::IdentifyInfo& i) {
         EXPECT_EQ(i.sataGeneration, 3);
         EXPECT_EQ(ata::SataGenerationName(i.sataGeneration), std::string("6.0 Gb/s"));
         EXPECT_EQ(ata::AtaMajorVersionName(i.ataMajorVersion), "ACS-3");
         EXPECT_EQ(ata::SecurityStateText(i), "enabled, level maximum, locked");
       }},
      {"truncated to the serial number", SataTwoDrive(), 30,
       [](const ata::IdentifyInfo& i) {
         EXPECT_FALSE(i.complete);
         EXPECT_EQ(i.serial, "WD-WCAV1");
         EXPECT_EQ(i.model, "");
         EXPECT_EQ(i.sectors, 0u);
         EXPECT_FALSE(i.ncq || i.smart.supported || i.writeCache.supported);
         EXPECT_EQ(i.integrity, ata::IntegrityState::NotReported);
       }},
      {"every word 0xFFFF", std::vector<uint8_t>(512, 0xFF), 512,
       [](const ata::IdentifyInfo& i) {
         EXPECT_EQ(i.ataMajorVersion, 0);
         EXPECT_EQ(i.sataGeneration, 0);
         EXPECT_FALSE(i.ncq);
         EXPECT_EQ(i.ncqDepth, 0);
         EXPECT_EQ(i.lba48Sectors, 0u);  // Word 83's validity bits are 11b.
         EXPECT_EQ(i.logicalSectorSize, 512u);
         EXPECT_EQ(i.physicalSectorSize, 512u);
         EXPECT_EQ(i.integrity, ata::IntegrityState::NotReported);
       }},
      {"nonsense sector sizes", Block({{106, 0x700F}, {117, 0xFFFF}, {118, 0xFFFF}}), 512,
       [](const ata::IdentifyInfo& i) {
         EXPECT_EQ(i.logicalSectorSize, 512u);
         EXPECT_EQ(i.physicalSectorSize, 512u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(ata::DecodeIdentifyBlock(c.block.data(), c.size));
  }
  EXPECT_FALSE(ata::DecodeIdentifyBlock(nullptr, 512).complete);
}

}  // namespace
