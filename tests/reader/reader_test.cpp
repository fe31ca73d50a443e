// The adapter reader against the fake device: each register read once, last
// channel first, and a failure that stops the read and names itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "driver/registers.h"
#include "reader/adapter_reader.h"
#include "reader/channel_settings.h"
#include "reader/debug_masks.h"
#include "tests/driver/fake_fixture.h"

namespace {

using ReaderTest = FakeDeviceTest;

// Queues the requests an operation should send on one shared fake device, runs a reader or
// settings function through a ControllerApi, and compares what comes back with what the fake was
// told to answer. The expectations must be queued before the call, since the fake answers from
// them as requests arrive. Tests that loop over cases reset the device and add the adapter again
// first, so one case's leftovers cannot satisfy the next. Reading stops at its first failure, as
// does writing debug masks, while the channel settings carry on past a refusal and return a list
// of them.
constexpr uint32_t kAdapter = 2;
constexpr int kDirect = 1;      // A direct NCQ disk.
constexpr int kMultiplier = 4;  // A port multiplier with one disk on port 0.
// Both bits are set so that a single register value has to produce two texts, "NCQ Queuing" and
// "FBS". The refresh test later answers 0 for the same register and expects both to change.
constexpr uint32_t kPmConfig = driver::regs::kConfigFbs | driver::regs::kConfigNcq;

// The depths differ by channel, 8 + c, so a depth taken from the wrong channel shows up: channel 1
// has 9, channel 4 has 12 and channel 5 has 13.
driver::AdapterInfo Record() {
  driver::AdapterInfo adapter{};
  adapter.adapterNumber = static_cast<int32_t>(kAdapter);
  adapter.family = driver::SecondGeneration;
  adapter.attached[kDirect] = driver::AttachDevice;
  adapter.attached[kMultiplier] = driver::AttachPortMultiplier;
  for (int c = 0; c < driver::kChannelCount; ++c) {
    adapter.queueDepth[c] = 8 + c;
  }
  return adapter;
}

uint32_t StatusRegister(int channel) {
  return driver::regs::ChannelStatusRegister(driver::SecondGeneration, channel);
}
uint32_t ConfigRegister(int channel) { return driver::regs::ChannelConfigRegister(channel); }

// Names the one scripted request that fails. Nothing lets the whole script through.
enum class FailAt { Nothing, Topology, MultiplierConfig, DirectConfig };

// The requests of one read, in the order the reader must send them, up to
// the one that fails.
void ExpectRead(FailAt failAt) {
  // The topology part runs upwards, channel 1 and then channel 4, while the configuration
  // registers are read downwards, 4 and then 1. A change to either order in the reader has to be
  // made here too.
  fake::FakeDevice& device = fake::FakeDevice::Get();
  device.Expect(fake::RegisterRead(kAdapter, StatusRegister(kDirect), 0x123));
  device.Expect(fake::Identify(kAdapter, kDirect, 0, fake::IdentifyData("DIRECT", {{76, 0x0100}}),
                               failAt == FailAt::Topology));
  // Nothing may be queued after the failing request: the reader stops there, and anything further
  // would still be counted by Remaining().
  if (failAt == FailAt::Topology) {
    return;
  }
  device.Expect(fake::RegisterRead(kAdapter, StatusRegister(kMultiplier), 0x123));
  // The low half of this value is shown as the vendor and the high half as the device, so
  // 0x37261095 becomes "PM:Ven 1095, Dev 3726" in the report's model text.
  device.Expect(fake::PmRegisterRead(kAdapter, kMultiplier, 15, 0, 0x37261095));
  device.Expect(fake::PmRegisterRead(kAdapter, kMultiplier, 15, 2, 1));
  device.Expect(fake::PmRegisterRead(kAdapter, kMultiplier, 0, 0, 0x113));
  device.Expect(fake::Identify(kAdapter, kMultiplier, 0, fake::IdentifyData("BEHIND")));
  // Configuration registers, last channel first; the multiplier's serves
  // both its queuing box and its switching mode.
  device.Expect(fake::RegisterRead(kAdapter, ConfigRegister(kMultiplier), kPmConfig,
                                   failAt == FailAt::MultiplierConfig));
  if (failAt == FailAt::MultiplierConfig) {
    return;
  }
  device.Expect(fake::RegisterRead(kAdapter, ConfigRegister(kDirect), driver::regs::kConfigNcq,
                                   failAt == FailAt::DirectConfig));
}

// Counts register reads of one offset in the fake's log of sent requests. The size is tested first
// so that both payload words exist before they are fetched, and the sub-code is compared so that
// another request whose second word happens to equal the offset is not counted.
size_t ReadsOf(uint32_t offset) {
  size_t reads = 0;
  for (const fake::SentRequest& sent : fake::FakeDevice::Get().Sent()) {
    // The register read's offset is the payload's second word, after the
    // request header.
    if (sent.buffer.size() >= driver::wire::kHeaderLength + 8 &&
        fake::GetLe32(sent.buffer, driver::wire::kHeaderLength) == driver::SUB_READ_REGISTER &&
        fake::GetLe32(sent.buffer, driver::wire::kHeaderLength + 4) == offset) {
      ++reads;
    }
  }
  return reads;
}

TEST_F(ReaderTest, ReadsEachRegisterOnceAndStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    FailAt failAt;
    reader::ReadStep step;
    // -1 also for the IDENTIFY failure: that request goes to channel 1, but the report gives a
    // topology failure no channel.
    int failedChannel;
    driver::Request failedRequest;
    // Whether the channel's configuration register was read. Both are false when the multiplier's
    // read fails, because channel 4 comes first and channel 1 is then never asked.
    bool multiplierComplete;
    bool directComplete;
  };
  const Case cases[] = {
      {"every read succeeds", FailAt::Nothing, reader::ReadStep::None, -1, driver::Request::None,
       true, true},
      {"IDENTIFY fails", FailAt::Topology, reader::ReadStep::Topology, -1,
       driver::Request::AtaCommand, false, false},
      // The channel below the failed one is left as the topology made it.
      {"multiplier's register fails", FailAt::MultiplierConfig, reader::ReadStep::ChannelConfig,
       kMultiplier, driver::Request::ReadRegister, false, false},
      {"direct channel's register fails", FailAt::DirectConfig, reader::ReadStep::ChannelConfig,
       kDirect, driver::Request::ReadRegister, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device().Reset();
    Device().AddAdapter(kAdapter);
    ExpectRead(c.failAt);
    driver::AdapterInfo records[driver::kAdapterTableSize] = {};
    // The record sits at index 3 but describes adapter 2, so code that confuses the table index
    // with the adapter number sends its requests to the wrong adapter.
    records[3] = Record();
    std::vector<driver::PortInfo> table(driver::kPortTableSize);
    driver::ControllerApi api;

    std::vector<reader::IdentifySector> identified(1);  // Emptied first.
    const reader::AdapterReport report =
        reader::ReadAdapterReport(api, records, 3, table.data(), &identified);

    for (const std::string& problem : Device().Problems()) ADD_FAILURE() << problem;
    EXPECT_EQ(Device().Remaining(), 0u);
    // At most one rather than exactly one, because a failed topology ends the read before this
    // register is reached.
    EXPECT_LE(ReadsOf(ConfigRegister(kMultiplier)), 1u);
    EXPECT_EQ(report.failure.step, c.step);
    // Checked for the failing cases as well: the report carries the adapter's record however far
    // the read got.
    EXPECT_EQ(report.adapter.adapterNumber, static_cast<int32_t>(kAdapter));
    if (c.step != reader::ReadStep::None) {
      EXPECT_EQ(report.failure.adapterNumber, static_cast<int>(kAdapter));
      EXPECT_EQ(report.failure.channel, c.failedChannel);
      EXPECT_EQ(report.failure.outcome.request, c.failedRequest);
      EXPECT_EQ(report.failure.outcome.result, driver::RequestOutcome::Result::Failed);
      // No expectation sets a status of its own, so 31 is what the fake gives for a failed
      // exchange.
      EXPECT_EQ(report.failure.outcome.status, 31u);
    }
    // The vector went in with one element, so finding it empty shows that it is cleared even when
    // the read fails at the first IDENTIFY. The remaining checks need a finished topology, hence
    // the continue.
    if (c.step == reader::ReadStep::Topology) {
      EXPECT_FALSE(report.channels[kDirect].view.shown);
      EXPECT_TRUE(identified.empty());
      continue;
    }
    // Each device's IDENTIFY data as sent, for whoever needs more of it
    // than the topology keeps.
    ASSERT_EQ(identified.size(), 2u);
    const std::vector<uint8_t> direct = fake::IdentifyData("DIRECT", {{76, 0x0100}});
    const std::vector<uint8_t> behind = fake::IdentifyData("BEHIND");
    EXPECT_EQ(identified[0].channel, kDirect);
    EXPECT_EQ(identified[0].port, 0);
    // Compares as many bytes as the fake's data has, starting at the front of the sector. Anything
    // in the sector beyond that length is not looked at.
    EXPECT_TRUE(std::equal(direct.begin(), direct.end(), identified[0].data.begin()));
    EXPECT_EQ(identified[1].channel, kMultiplier);
    EXPECT_EQ(identified[1].port, 0);
    EXPECT_TRUE(std::equal(behind.begin(), behind.end(), identified[1].data.begin()));
    // The window's table holds what the topology read.
    EXPECT_EQ(table[0].channel, kDirect);
    // Row 1 is the multiplier's own control port, not the disk behind it. The channel report's
    // port list below leaves the control port out and holds just the disk on port 0.
    EXPECT_EQ(table[1].pmPort, driver::PmControlPort);

    const reader::ChannelReport& multiplier = report.channels[kMultiplier];
    // When this register fails, the port list, depth and model text are still expected, since they
    // come from the topology and the adapter record. The queuing and switching texts depend on the
    // register and stay empty.
    EXPECT_EQ(multiplier.view.configRead, c.multiplierComplete);
    ASSERT_EQ(multiplier.ports.size(), 1u);
    EXPECT_EQ(multiplier.ports[0].pmPort, 0);
    EXPECT_EQ(multiplier.view.queueDepth, 8 + kMultiplier);
    EXPECT_EQ(multiplier.view.modelText, "PM:Ven 1095, Dev 3726");
    if (c.multiplierComplete) {
      EXPECT_EQ(multiplier.view.queuingMode, model::QueuingMode::Ncq);
      EXPECT_EQ(multiplier.view.queuingText, "NCQ Queuing");
      EXPECT_EQ(multiplier.view.switchingText, "FBS");
    } else {
      EXPECT_EQ(multiplier.view.queuingText, "");
      EXPECT_EQ(multiplier.view.switchingText, "");
    }

    const reader::ChannelReport& directChannel = report.channels[kDirect];
    EXPECT_TRUE(directChannel.view.shown);
    EXPECT_TRUE(directChannel.view.switchable);
    // Without its register the direct channel is still shown and switchable, but it must not claim
    // to be queued.
    EXPECT_EQ(directChannel.view.configRead, c.directComplete);
    EXPECT_EQ(directChannel.view.queued, c.directComplete);
    EXPECT_FALSE(report.channels[0].view.shown);
  }
}

TEST_F(ReaderTest, RefreshReadsTheRegistersAgainWithTheNewDepths) {
  Device().AddAdapter(kAdapter);
  ExpectRead(FailAt::Nothing);
  driver::AdapterInfo records[driver::kAdapterTableSize] = {};
  records[0] = Record();
  driver::ControllerApi api;
  reader::AdapterReport report = reader::ReadAdapterReport(api, records, 0);
  ASSERT_FALSE(report.failure);

  // Queuing switched off behind the multiplier, and a new depth.
  driver::AdapterInfo fresh = Record();
  fresh.queueDepth[kDirect] = 31;
  // A refresh is expected to send just the two configuration reads, again from channel 4 down to
  // 1, and to leave the topology requests out.
  Device().Expect(fake::RegisterRead(kAdapter, ConfigRegister(kMultiplier), 0));
  Device().Expect(fake::RegisterRead(kAdapter, ConfigRegister(kDirect), 0, /*fail=*/true));
  const reader::ReadFailure failure = reader::RefreshChannels(api, fresh, report);
  EXPECT_EQ(failure.step, reader::ReadStep::ChannelConfig);
  EXPECT_EQ(failure.channel, kDirect);
  EXPECT_EQ(reader::FailureText(failure),
            "reading the channel configuration register of adapter 2 channel 1 failed");
  // The new depth arrives although this channel's register read failed, because it is taken from
  // the fresh record and not from the device.
  EXPECT_EQ(report.channels[kDirect].view.queueDepth, 31);
  EXPECT_EQ(report.channels[kMultiplier].view.queuingMode, model::QueuingMode::Normal);
  EXPECT_EQ(report.channels[kMultiplier].view.switchingText, "Command BS");
}

TEST_F(ReaderTest, DebugMaskGoesToEachModuleUntilOneRefuses) {
  struct Case {
    const char* name;
    // A half-open range: 2, 3 means module 2 alone, and 0, 3 means modules 0, 1 and 2.
    int first, end;
    int refusing;  // -1: none.
  };
  const Case cases[] = {
      {"every module", 0, 3, -1},
      {"one module", 2, 3, -1},
      {"the second refuses", 0, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device().Reset();
    Device().AddAdapter(0);
    // Queues requests up to and including the refusing module. With 0, 3 and a refusal at 1,
    // modules 0 and 1 are expected and module 2 must not be sent.
    for (int m = c.first; m < c.end && (c.refusing < 0 || m <= c.refusing); ++m) {
      std::vector<uint8_t> payload(12, 0);
      fake::PutLe32(payload, 0, driver::SUB_SET_DEBUG_MASK);
      fake::PutLe32(payload, 4, static_cast<uint32_t>(m));
      fake::PutLe32(payload, 8, 0x9);
      fake::Exchange& exchange = Device().Expect(0, driver::CTL_ADAPTER, driver::kDebugMaskLength);
      exchange.expectPayload = payload;
      exchange.fail = m == c.refusing;
    }
    driver::ControllerApi api;
    // The return value is the module that refused, or -1 when none did, which is why the table
    // uses the same convention.
    EXPECT_EQ(reader::WriteDebugMask(api, 0, c.first, c.end, 0x9), c.refusing);
    EXPECT_EQ(Device().Remaining(), 0u);
    for (const std::string& problem : Device().Problems()) ADD_FAILURE() << problem;
    if (c.refusing >= 0) {
      EXPECT_EQ(api.LastOutcome().request, driver::Request::SetDebugMask);
      EXPECT_EQ(api.LastOutcome().status, 31u);
    }
  }
}

// One three-word setting the fake expects: sub-code, channel, value.
void ExpectSetting(uint32_t subCode, int channel, uint32_t value, bool fail) {
  fake::Exchange& exchange =
      fake::FakeDevice::Get().Expect(kAdapter, driver::CTL_ADAPTER, driver::kSettingLength);
  exchange.expectPayload = fake::Words({subCode, static_cast<uint32_t>(channel), value});
  exchange.fail = fail;
}

TEST_F(ReaderTest, QueuingGoesOnlyWhereTheWantedStateDiffers) {
  struct Case {
    const char* name;
    // The channels to send are the bits that differ: 0x24 is channels 2 and 5, and 0x25 adds
    // channel 0, so that case sends channel 0 and leaves 2 and 5 alone.
    uint8_t known, wanted;  // Bit c: channel c queued.
    int refusing;           // -1: none.
    std::vector<int> sent;  // Channels, in the order sent.
  };
  const Case cases[] = {
      {"one box clicked on", 0x24, 0x25, -1, {0}},
      {"every channel off", 0x24, 0x00, -1, {2, 5}},
      {"nothing differs", 0x24, 0x24, -1, {}},
      {"the first refuses, the second still goes", 0x24, 0x00, 2, {2, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device().Reset();
    Device().AddAdapter(kAdapter);
    bool known[driver::kChannelCount] = {};
    bool wanted[driver::kChannelCount] = {};
    for (int ch = 0; ch < driver::kChannelCount; ++ch) {
      known[ch] = ((c.known >> ch) & 1U) != 0;
      wanted[ch] = ((c.wanted >> ch) & 1U) != 0;
    }
    for (const int ch : c.sent) {
      // The sub-code switches queuing off, so the value on the wire is inverted: 0 turns a
      // channel's queuing on and 1 turns it off.
      ExpectSetting(driver::SUB_SET_QUEUING_OFF, ch, wanted[ch] ? 0 : 1, ch == c.refusing);
    }
    driver::ControllerApi api;
    const std::vector<reader::RefusedSetting> refused =
        reader::SendQueuing(api, kAdapter, wanted, known);
    EXPECT_EQ(Device().Remaining(), 0u);
    for (const std::string& problem : Device().Problems()) ADD_FAILURE() << problem;
    // Refused or not, the known state is what was asked: the read-back tells.
    for (int ch = 0; ch < driver::kChannelCount; ++ch) EXPECT_EQ(known[ch], wanted[ch]) << ch;
    ASSERT_EQ(refused.size(), c.refusing < 0 ? 0u : 1u);
    if (c.refusing >= 0) {
      EXPECT_EQ(refused[0].channel, c.refusing);
      // The refusal records the wanted state, 0 for off, and not the inverted 1 that was sent.
      EXPECT_EQ(refused[0].value, 0);
      EXPECT_EQ(refused[0].outcome.request, driver::Request::SetQueuingOff);
      EXPECT_EQ(refused[0].outcome.status, 31u);
    }
  }
}

TEST_F(ReaderTest, QueueDepthGoesToChannelsThatTakeItAndARefusalKeepsTheOldDepth) {
  Device().AddAdapter(kAdapter);
  driver::AdapterInfo adapter = Record();
  adapter.attached[0] = driver::AttachNone;
  adapter.attached[3] = static_cast<driver::Attachment>(2);  // Takes no setting.
  int known[driver::kChannelCount] = {};
  // Known and wanted start out equal, so the channels changed below are the only candidates for
  // sending.
  for (int c = 0; c < driver::kChannelCount; ++c) known[c] = adapter.queueDepth[c];
  int wanted[driver::kChannelCount] = {};
  for (int c = 0; c < driver::kChannelCount; ++c) wanted[c] = known[c];
  wanted[0] = 16;           // No attachment: not sent.
  wanted[kDirect] = 16;     // Sent and taken.
  wanted[3] = 16;           // Attachment 2: not sent.
  wanted[kMultiplier] = 0;  // No depth chosen: not sent.
  adapter.attached[5] = driver::AttachDevice;
  wanted[5] = 31;  // Sent and refused.
  ExpectSetting(driver::SUB_SET_QUEUE_DEPTH, kDirect, 16, false);
  ExpectSetting(driver::SUB_SET_QUEUE_DEPTH, 5, 31, true);

  driver::ControllerApi api;
  const std::vector<reader::RefusedSetting> refused =
      reader::SendQueueDepths(api, adapter, wanted, known);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].channel, 5);
  EXPECT_EQ(refused[0].value, 31);
  EXPECT_EQ(refused[0].outcome.request, driver::Request::SetQueueDepth);
  // An accepted depth is written both to the known array and to the adapter record. A refused one
  // changes neither, so channel 5 stays at 13, unlike queuing, where the known state follows the
  // request even after a refusal.
  EXPECT_EQ(known[kDirect], 16);
  EXPECT_EQ(adapter.queueDepth[kDirect], 16);
  EXPECT_EQ(known[5], 8 + 5);
  EXPECT_EQ(adapter.queueDepth[5], 8 + 5);
  EXPECT_EQ(known[0], 8);
  // The 0 that stood for no choice must not be copied over the known depth of 12.
  EXPECT_EQ(known[kMultiplier], 8 + kMultiplier);
}

}  // namespace
