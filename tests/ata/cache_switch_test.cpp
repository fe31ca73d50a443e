// One cache switch as a click or `velkorctl cache` makes it, against the fake
// device: SET FEATURES to the addressed device only, then IDENTIFY read back,
// and nothing after a refusal.
#include "ata/cache_switch.h"

#include <vector>

#include "tests/driver/fake_device.h"
#include "tests/driver/fake_fixture.h"

namespace {

class CacheSwitchTest : public FakeDeviceTest {};

constexpr uint32_t kControlCode = 0xFACE0001;
constexpr uint32_t kNoDataLength = 72;

// SUB_ATA_COMMAND SET FEATURES with no data to a channel and port, up to and
// including the register words.
fake::Exchange SetFeaturesTo(uint32_t adapter, uint32_t channel, uint32_t port, uint8_t feature) {
  fake::Exchange exchange;
  exchange.adapter = adapter;
  exchange.controlCode = kControlCode;
  exchange.length = kNoDataLength;
  exchange.expectPayload = fake::Words({0x00020000, channel, port, 0, 0, 0});
  const uint8_t registers[16] = {0, 0, feature, 0, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0};
  exchange.expectPayload.insert(exchange.expectPayload.end(), registers,
                                registers + sizeof registers);
  return exchange;
}

// IDENTIFY data reporting write cache and look-ahead, both supported, with
// the enabled bits given.
std::vector<uint8_t> CachesReported(bool writeCacheOn, bool lookAheadOn) {
  const uint16_t enabled =
      static_cast<uint16_t>((writeCacheOn ? 1u << 5 : 0u) | (lookAheadOn ? 1u << 6 : 0u));
  return fake::IdentifyData("CACHED DISK", {{82, 0x0060}, {85, enabled}});
}

TEST_F(CacheSwitchTest, SwitchesTheAddressedDeviceAndReadsItBack) {
  using Step = ata::CacheSwitchResult::Step;
  struct Case {
    const char* name;
    const ata::CacheSetting* setting;
    bool on;
    ata::DeviceAddress device;
    uint8_t feature;
    bool refused;        // SET FEATURES fails with error 31.
    bool readBackFails;  // IDENTIFY fails with error 31.
    bool reportedOn;     // What IDENTIFY reports for the setting afterwards.
    Step step;
  };
  const Case cases[] = {
      {"write cache on, direct device",
       &ata::kWriteCacheSetting,
       true,
       {1, 3, 0},
       0x02,
       false,
       false,
       true,
       Step::Switched},
      {"write cache off, behind a multiplier",
       &ata::kWriteCacheSetting,
       false,
       {1, 5, 14},
       0x82,
       false,
       false,
       false,
       Step::Switched},
      {"look-ahead on",
       &ata::kLookAheadSetting,
       true,
       {1, 5, 2},
       0xAA,
       false,
       false,
       true,
       Step::Switched},
      {"look-ahead off",
       &ata::kLookAheadSetting,
       false,
       {1, 0, 0},
       0x55,
       false,
       false,
       false,
       Step::Switched},
      // Taken but not applied: the device's report decides.
      {"write cache kept by the device",
       &ata::kWriteCacheSetting,
       true,
       {1, 3, 0},
       0x02,
       false,
       false,
       false,
       Step::Switched},
      {"refused",
       &ata::kWriteCacheSetting,
       true,
       {1, 5, 2},
       0x02,
       true,
       false,
       false,
       Step::Refused},
      {"read back failed",
       &ata::kLookAheadSetting,
       false,
       {1, 5, 2},
       0x55,
       false,
       true,
       false,
       Step::ReadBackFailed},
  };
  Device().AddAdapter(1);
  driver::ControllerApi api;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto channel = static_cast<uint32_t>(c.device.channel);
    const auto port = static_cast<uint32_t>(c.device.pmPort);
    fake::Exchange& set = Device().Expect(SetFeaturesTo(1, channel, port, c.feature));
    set.fail = c.refused;
    if (!c.refused) {
      const bool writeCacheOn = c.setting == &ata::kWriteCacheSetting && c.reportedOn;
      const bool lookAheadOn = c.setting == &ata::kLookAheadSetting && c.reportedOn;
      Device().Expect(fake::Identify(1, channel, port, CachesReported(writeCacheOn, lookAheadOn),
                                     c.readBackFails));
    }

    const ata::CacheSwitchResult result =
        ata::SwitchCacheAndReadBack(api, c.device, *c.setting, c.on);
    EXPECT_EQ(result.step, c.step);
    EXPECT_EQ(result.status, c.step == Step::Switched ? 0u : 31u);
    if (c.step == Step::Switched) {
      EXPECT_EQ(result.after.model, "CACHED DISK");
      EXPECT_TRUE(ata::Reported(result.after, *c.setting).supported);
      EXPECT_EQ(ata::Reported(result.after, *c.setting).enabled, c.reportedOn);
    }
    // Each case uses exactly its own exchanges, in order.
    EXPECT_EQ(Device().Remaining(), 0u);
  }
}

}  // namespace
