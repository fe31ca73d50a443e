// Each ATA command as it leaves the tool: the pass-through request's
// registers, direction and data length, byte for byte, for a device on a
// channel and one behind a port multiplier; and what comes back.
#include "ata/requests.h"

#include <cstring>
#include <functional>
#include <vector>

#include "tests/driver/fake_device.h"
#include "tests/driver/fake_fixture.h"

namespace {

class AtaRequestTest : public FakeDeviceTest {};

// The fixed part of a SUB_ATA_COMMAND request, written out from the wire
// layout: six words, then the register words with the value in the low byte.
std::vector<uint8_t> FixedPart(uint32_t channel, uint32_t port, uint32_t direction,
                               uint32_t dataLength, uint8_t features, uint8_t command,
                               uint8_t sectorCount, uint8_t lbaMid, uint8_t lbaHigh,
                               uint8_t device) {
  std::vector<uint8_t> bytes = fake::Words({0x00020000, channel, port, direction, 0, dataLength});
  const uint8_t registers[16] = {0, 0, features, 0, command, 0, sectorCount, 0,
                                 0, 0, lbaMid,   0, lbaHigh, 0, device,      0};
  bytes.insert(bytes.end(), registers, registers + sizeof registers);
  return bytes;
}

using Send = std::function<bool(driver::ControllerApi&, const ata::DeviceAddress&)>;

TEST_F(AtaRequestTest, EachCommandSendsItsRegistersDirectionAndLength) {
  uint8_t sector[512];
  ata::SmartVerdict verdict{};
  struct Case {
    const char* name;
    Send send;
    uint32_t direction;
    uint32_t dataLength;
    uint8_t features, command, sectorCount, lbaMid, lbaHigh;
  };
  const Case cases[] = {
      {"IDENTIFY DEVICE",
       [&](driver::ControllerApi& api, const ata::DeviceAddress& d) {
         return ata::IdentifyDevice(api, d, sector);
       },
       1, 512, 0x00, 0xEC, 0, 0x00, 0x00},
      {"SMART READ DATA",
       [&](driver::ControllerApi& api, const ata::DeviceAddress& d) {
         return ata::SmartReadData(api, d, sector);
       },
       1, 512, 0xD0, 0xB0, 1, 0x4F, 0xC2},
      {"SMART READ THRESHOLDS",
       [&](driver::ControllerApi& api, const ata::DeviceAddress& d) {
         return ata::SmartReadThresholds(api, d, sector);
       },
       1, 512, 0xD1, 0xB0, 1, 0x4F, 0xC2},
      {"SMART RETURN STATUS",
       [&](driver::ControllerApi& api, const ata::DeviceAddress& d) {
         return ata::SmartReturnStatus(api, d, verdict);
       },
       0, 0, 0xDA, 0xB0, 0, 0x4F, 0xC2},
      {"write cache on",
       [](driver::ControllerApi& api, const ata::DeviceAddress& d) {
         return ata::SetFeatures(api, d, ata::kFeatureEnableWriteCache);
       },
       0, 0, 0x02, 0xEF, 0, 0x00, 0x00},
      {"write cache off",
       [](driver::ControllerApi& api, const ata::DeviceAddress& d) {
         return ata::SetFeatures(api, d, ata::kFeatureDisableWriteCache);
       },
       0, 0, 0x82, 0xEF, 0, 0x00, 0x00},
      {"look-ahead on",
       [](driver::ControllerApi& api, const ata::DeviceAddress& d) {
         return ata::SetFeatures(api, d, ata::kFeatureEnableLookAhead);
       },
       0, 0, 0xAA, 0xEF, 0, 0x00, 0x00},
      {"look-ahead off",
       [](driver::ControllerApi& api, const ata::DeviceAddress& d) {
         return ata::SetFeatures(api, d, ata::kFeatureDisableLookAhead);
       },
       0, 0, 0x55, 0xEF, 0, 0x00, 0x00},
  };
  const ata::DeviceAddress places[] = {{2, 3, 0}, {2, 5, 14}};
  Device().AddAdapter(2);
  for (const Case& c : cases) {
    for (const ata::DeviceAddress& place : places) {
      SCOPED_TRACE(std::string(c.name) + " on channel " + std::to_string(place.channel));
      fake::Exchange& exchange = Device().Expect(2, 0xFACE0001, c.dataLength + 72);
      exchange.expectPayload = FixedPart(
          static_cast<uint32_t>(place.channel), static_cast<uint32_t>(place.pmPort), c.direction,
          c.dataLength, c.features, c.command, c.sectorCount, c.lbaMid, c.lbaHigh, 0x40);
      // The data area and the unused tail go out zeroed.
      exchange.expectPayload.resize(40 + c.dataLength + 32, 0);
      driver::ControllerApi api;
      EXPECT_TRUE(c.send(api, place));
    }
  }
}

TEST_F(AtaRequestTest, ReadsDeliverTheSectorOnlyOnSuccess) {
  Device().AddAdapter(0);
  const std::vector<uint8_t> reply = fake::RandomBytes(512, 7);
  fake::Exchange& read = Device().Expect(0, 0xFACE0001, 512 + 72);
  read.reply = reply;
  read.replyOffset = 40;
  driver::ControllerApi api;
  uint8_t sector[512];
  std::memset(sector, 0xEE, sizeof sector);
  ASSERT_TRUE(ata::SmartReadData(api, {0, 1, 0}, sector));
  EXPECT_EQ(std::vector<uint8_t>(sector, sector + 512), reply);

  Device().Expect(0, 0xFACE0001, 512 + 72).fail = true;
  std::memset(sector, 0xEE, sizeof sector);
  EXPECT_FALSE(ata::SmartReadThresholds(api, {0, 1, 0}, sector));
  EXPECT_EQ(std::vector<uint8_t>(sector, sector + 512), std::vector<uint8_t>(512, 0xEE));
  EXPECT_EQ(api.LastOutcome().status, 31u);
}

TEST_F(AtaRequestTest, ReturnStatusVerdictComesFromLbaMidAndHigh) {
  struct Case {
    uint8_t mid, high;
    ata::SmartVerdict verdict;
  };
  const Case cases[] = {
      {0x4F, 0xC2, ata::SmartVerdict::Healthy},
      {0xF4, 0x2C, ata::SmartVerdict::ThresholdExceeded},
      {0x00, 0x00, ata::SmartVerdict::Unknown},
      {0x4F, 0x2C, ata::SmartVerdict::Unknown},
  };
  Device().AddAdapter(0);
  driver::ControllerApi api;
  for (const Case& c : cases) {
    fake::Exchange& exchange = Device().Expect(0, 0xFACE0001, 72);
    // Result registers words 3..6: sector count, LBA low, mid, high; the high
    // bytes are not part of the register.
    exchange.reply = {0x00, 0xFF, 0x00, 0xFF, c.mid, 0xFF, c.high, 0xFF};
    exchange.replyOffset = 30;
    ata::SmartVerdict verdict = ata::SmartVerdict::Unknown;
    ASSERT_TRUE(ata::SmartReturnStatus(api, {0, 0, 0}, verdict));
    EXPECT_EQ(verdict, c.verdict) << int{c.mid} << "/" << int{c.high};
  }
  Device().Expect(0, 0xFACE0001, 72).fail = true;
  ata::SmartVerdict kept = ata::SmartVerdict::Healthy;
  EXPECT_FALSE(ata::SmartReturnStatus(api, {0, 0, 0}, kept));
  EXPECT_EQ(kept, ata::SmartVerdict::Healthy);
}

}  // namespace
