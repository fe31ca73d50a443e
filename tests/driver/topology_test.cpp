// Port topology, port-multiplier registers, IDENTIFY and the ATA pass-through
// against the fake device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/controller_api.h"
#include "tests/driver/fake_fixture.h"

namespace {

using TopologyTest = FakeDeviceTest;

driver::AdapterInfo Adapter(int32_t number, driver::ChipFamily family,
                            std::initializer_list<std::pair<int, driver::Attachment>> channels) {
  // Value-initialised, so channels that are not listed keep attachment 0 and produce no requests.
  // The tests use adapter number -1 for an empty record.
  driver::AdapterInfo adapter{};
  adapter.adapterNumber = number;
  adapter.family = family;
  for (const auto& [c, attached] : channels) {
    adapter.attached[c] = attached;
  }
  return adapter;
}

std::vector<driver::PortInfo> Entries(size_t count) {
  std::vector<driver::PortInfo> entries(count);
  // The fill makes valid nonzero (0x5A), so a later 0 proves that the code under test cleared the
  // entry, and an entry still holding the pattern proves that it was not written.
  std::memset(entries.data(), 0x5A, count * sizeof(driver::PortInfo));
  return entries;
}

TEST_F(TopologyTest, Channels2And5InOrderForBothFamilies) {
  struct Case {
    driver::ChipFamily family;
    uint32_t status2;
    uint32_t status5;
  };
  // The two families differ only in the channel status registers. The port-multiplier and IDENTIFY
  // requests that follow are the same for both.
  for (const Case& c : {Case{driver::FirstGeneration, 0x20300, 0x30200},
                        Case{driver::SecondGeneration, 0x26300, 0x34300}}) {
    SCOPED_TRACE(c.family);
    // Drops the previous family's expectations and records, so each pass is judged by itself.
    Device().Reset();
    Device().AddAdapter(1);
    Device().Expect(fake::RegisterRead(1, c.status2, 0x123));
    // NCQ is reported by word 76 bit 8. Word 82 says both caches are supported, but word 85 holds
    // only bit 5, so the write cache is on and look-ahead is off.
    Device().Expect(fake::Identify(
        1, 2, 0, fake::IdentifyData("Direct Disk", {{76, 0x0100}, {82, 0x60}, {85, 0x20}})));
    Device().Expect(fake::RegisterRead(1, c.status5, 0x113));
    // Port 15 is the multiplier's control port: its register 0 gives the product id and register 2
    // the number of device ports.
    Device().Expect(fake::PmRegisterRead(1, 5, 15, 0, 0x37261095));
    Device().Expect(fake::PmRegisterRead(1, 5, 15, 2, 0xFFFFFFF3));  // Three device ports.
    Device().Expect(fake::PmRegisterRead(1, 5, 0, 0, 0x123));
    Device().Expect(
        fake::Identify(1, 5, 0, fake::IdentifyData("Port Zero", {{80, 0x20}, {83, 2}})));
    Device().Expect(fake::PmRegisterRead(1, 5, 1, 0, 0x101));  // No device: skipped.
    Device().Expect(fake::PmRegisterRead(1, 5, 2, 0, 0x113));
    Device().Expect(fake::Identify(1, 5, 2, fake::IdentifyData("Port Two")));

    // The first argument of ReadPortTopology is an index into this array. The empty record at
    // index 0 must be passed over, with the requests going to adapter 1.
    driver::AdapterInfo records[2] = {
        Adapter(-1, driver::FirstGeneration, {}),
        Adapter(1, c.family, {{2, driver::AttachDevice}, {5, driver::AttachPortMultiplier}})};
    std::vector<driver::PortInfo> entries(128);
    driver::ControllerApi api;
    EXPECT_TRUE(api.ReadPortTopology(1, records, entries.data(), 128));

    struct Expected {
      uint8_t channel, pmPort;
      int32_t speed;
      const char* model;
      uint8_t tcq, ncq, wcEnabled, raEnabled;
    };
    // The multiplier's own entry comes before its ports, as port 15 with no model and the speed of
    // the channel itself (0x113, so 150). Port speeds come from each port's own status: port 0
    // answers 0x123 and is listed at 300. Port 1 has no device and leaves no gap, so port 2 lands
    // in entry 3.
    const Expected expected[] = {
        {2, 0, 300, "Direct Disk", 0, 1, 1, 0},
        {5, 15, 150, "", 0, 0, 0, 0},
        {5, 0, 300, "Port Zero", 1, 0, 0, 0},
        {5, 2, 150, "Port Two", 0, 0, 0, 0},
    };
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const driver::PortInfo& e = entries[i];
      EXPECT_EQ(e.valid, 1);
      EXPECT_EQ(e.channel, expected[i].channel);
      EXPECT_EQ(e.pmPort, expected[i].pmPort);
      EXPECT_EQ(e.speed, expected[i].speed);
      // The decoded model is padded with spaces to its full length, so only the expected prefix is
      // compared.
      EXPECT_EQ(std::string(e.model).substr(0, std::strlen(expected[i].model)), expected[i].model);
      EXPECT_EQ(e.tcq, expected[i].tcq);
      EXPECT_EQ(e.ncq, expected[i].ncq);
      EXPECT_EQ(e.writeCacheEnabled, expected[i].wcEnabled);
      EXPECT_EQ(e.readAheadEnabled, expected[i].raEnabled);
    }
    EXPECT_EQ(entries[1].pmProductId, 0x37261095u);
    for (size_t i = 4; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].valid, 0) << i;
    }
    // Zero left means that every queued exchange was used, so no expected request was skipped.
    EXPECT_EQ(Device().Remaining(), 0u);
    for (const std::string& problem : Device().Problems()) {
      ADD_FAILURE() << problem;
    }
  }
}

// A channel with a port multiplier that reports no device ports.
void ExpectEmptyMultiplier(uint32_t n, uint32_t c) {
  // First-generation offsets only, so callers must pair this helper with a FirstGeneration
  // adapter.
  const uint32_t status[8] = {0x20100, 0x20200, 0x20300, 0x20400,
                              0x30100, 0x30200, 0x30300, 0x30400};
  fake::FakeDevice::Get().Expect(fake::RegisterRead(n, status[c], 0x123));
  // The id carries the channel number, which lets a test tell which channel filled an entry.
  fake::FakeDevice::Get().Expect(fake::PmRegisterRead(n, c, 15, 0, 0x1000 + c));
  // A nonzero register whose low four bits are 0: taking the whole value as the count would look
  // for 16 ports.
  fake::FakeDevice::Get().Expect(fake::PmRegisterRead(n, c, 15, 2, 0x10));  // Bits 3..0 = 0 ports.
}

TEST_F(TopologyTest, CapacityRules) {
  Device().AddAdapter(0);
  driver::ControllerApi api;
  // One more entry than the largest capacity passed below; the last one is a guard that must keep
  // its pattern.
  std::vector<driver::PortInfo> entries = Entries(129);
  const driver::PortInfo sentinel = entries[128];

  // Each multiplier takes what it reports: eight without device ports take
  // eight entries, and every one is read.
  driver::AdapterInfo eight = Adapter(0, driver::FirstGeneration, {});
  for (int c = 0; c < 8; ++c) {
    eight.attached[c] = driver::AttachPortMultiplier;
  }
  for (uint32_t c = 0; c < 8; ++c) {
    ExpectEmptyMultiplier(0, c);
  }
  EXPECT_TRUE(api.ReadPortTopology(0, &eight, entries.data(), 128));
  EXPECT_EQ(Device().Remaining(), 0u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(entries[i].valid, 1);
    EXPECT_EQ(entries[i].pmPort, 15);
    // Entry i holds channel i's id, so the channels were read in ascending order with no entries
    // reserved for absent ports.
    EXPECT_EQ(entries[i].pmProductId, 0x1000u + i);
  }
  // The entry held the fill pattern before the call, so the read clears the entries it does not
  // use.
  EXPECT_EQ(entries[8].valid, 0);

  // Only when the entries really run out does the read fail, refused,
  // without asking the channel that finds none left; those before it stay.
  for (uint32_t c = 0; c < 3; ++c) {
    ExpectEmptyMultiplier(0, c);
  }
  // Three multipliers use up the three entries. The fourth channel is attached too, but has no
  // expectation queued because it must not be asked.
  EXPECT_FALSE(api.ReadPortTopology(0, &eight, entries.data(), 3));
  EXPECT_EQ(api.LastOutcome().result, driver::RequestOutcome::Result::Refused);
  // The outcome names the whole topology read, not the last register read that was actually sent.
  EXPECT_EQ(api.LastOutcome().request, driver::Request::PortTopology);
  EXPECT_EQ(Device().Remaining(), 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].valid, 1);
  }

  // Seven multipliers and one direct device fit.
  driver::AdapterInfo mixed = eight;
  mixed.attached[7] = driver::AttachDevice;
  for (uint32_t c = 0; c < 7; ++c) {
    ExpectEmptyMultiplier(0, c);
  }
  // 0x30400 is the status register of channel 7 in the first generation. With seven multipliers
  // before it, the device takes entry 7.
  Device().Expect(fake::RegisterRead(0, 0x30400, 0x113));
  Device().Expect(fake::Identify(0, 7, 0, fake::IdentifyData("Last")));
  EXPECT_TRUE(api.ReadPortTopology(0, &mixed, entries.data(), 128));
  EXPECT_EQ(entries[7].valid, 1);
  EXPECT_EQ(entries[7].channel, 7);
  EXPECT_EQ(entries[8].valid, 0);
  // Checked after several reads with capacities of 128 and 3, so none of them wrote past the
  // stated capacity.
  EXPECT_EQ(std::memcmp(&entries[128], &sentinel, sizeof sentinel), 0);

  // Capacity 1: a single direct device fits; a second one fails before any
  // request of its own, and nothing beyond the capacity is touched.
  driver::AdapterInfo two = Adapter(0, driver::FirstGeneration, {{0, driver::AttachDevice}});
  Device().Expect(fake::RegisterRead(0, 0x20100, 0x113));
  Device().Expect(fake::Identify(0, 0, 0, fake::IdentifyData("Only")));
  EXPECT_TRUE(api.ReadPortTopology(0, &two, entries.data(), 1));
  EXPECT_EQ(entries[0].valid, 1);
  two.attached[1] = driver::AttachDevice;
  // Only channel 0 gets expectations. Channel 1 has no room left and must be refused before its
  // status is read.
  Device().Expect(fake::RegisterRead(0, 0x20100, 0x113));
  Device().Expect(fake::Identify(0, 0, 0, fake::IdentifyData("Only")));
  // Taken just before the call, because earlier reads have already changed this entry.
  const driver::PortInfo beyond = entries[1];
  EXPECT_FALSE(api.ReadPortTopology(0, &two, entries.data(), 1));
  EXPECT_EQ(api.LastOutcome().result, driver::RequestOutcome::Result::Refused);
  EXPECT_EQ(std::memcmp(&entries[1], &beyond, sizeof beyond), 0);
  EXPECT_EQ(Device().Remaining(), 0u);

  // A multiplier that reports five device ports with four entries left is
  // refused before its ports are asked, and writes nothing.
  Device().Expect(fake::RegisterRead(0, 0x20100, 0x123));
  Device().Expect(fake::PmRegisterRead(0, 0, 15, 0, 1));
  Device().Expect(fake::PmRegisterRead(0, 0, 15, 2, 0x5));
  const driver::AdapterInfo one =
      Adapter(0, driver::FirstGeneration, {{0, driver::AttachPortMultiplier}});
  std::vector<driver::PortInfo> few = Entries(5);
  const std::vector<driver::PortInfo> untouched = few;
  driver::PortInfo* next = nullptr;
  // The fourth argument is an exclusive end. One entry for the multiplier plus five for its ports
  // makes 6, more than the 4 available.
  EXPECT_FALSE(api.ReadPortMultiplier(one, 0, few.data(), few.data() + 4, next));
  EXPECT_EQ(api.LastOutcome().result, driver::RequestOutcome::Result::Refused);
  // All five entries are compared, so not even the multiplier's own entry was written before the
  // refusal.
  EXPECT_EQ(std::memcmp(few.data(), untouched.data(), 5 * sizeof(driver::PortInfo)), 0);
  EXPECT_EQ(Device().Remaining(), 0u);
}

TEST_F(TopologyTest, NothingAttachedOrUnknownAttachmentGivesNoEntry) {
  driver::AdapterInfo adapter = Adapter(0, driver::FirstGeneration, {{1, driver::AttachReserved}});
  // A value outside those the tests name, as a driver could report it. It has to be treated like
  // an empty channel and not as an error.
  adapter.attached[3] = static_cast<driver::Attachment>(7);
  std::vector<driver::PortInfo> entries = Entries(4);
  driver::ControllerApi api;
  EXPECT_TRUE(api.ReadPortTopology(0, &adapter, entries.data(), 4));
  for (const driver::PortInfo& entry : entries) {
    EXPECT_EQ(entry.valid, 0);
  }
  // No adapter was added to the fake either, so the read succeeds without needing the device at
  // all.
  EXPECT_TRUE(Device().Sent().empty());
}

TEST_F(TopologyTest, DirectDeviceStatusDecidesTheEnumeration) {
  struct Case {
    uint32_t status;
    bool ok;
    int32_t speed;
  };
  // 0x133 has a device but no accepted speed, and 0x101 no established device. For a channel
  // listed as holding a device, both make the whole read fail, unlike a port behind a multiplier,
  // which is skipped.
  for (const Case& c : {Case{0x113, true, 150}, Case{0x123, true, 300}, Case{0x133, false, 0},
                        Case{0x101, false, 0}}) {
    SCOPED_TRACE(c.status);
    Device().Reset();
    Device().AddAdapter(0);
    Device().Expect(fake::RegisterRead(0, 0x20100, c.status));
    // IDENTIFY is expected only after a usable status. For the other rows a request sent anyway
    // would have no expectation to match.
    if (c.ok) {
      Device().Expect(fake::Identify(0, 0, 0, fake::IdentifyData("Disk")));
    }
    const driver::AdapterInfo adapter =
        Adapter(0, driver::FirstGeneration, {{0, driver::AttachDevice}});
    std::vector<driver::PortInfo> entries = Entries(2);
    driver::ControllerApi api;
    EXPECT_EQ(api.ReadPortTopology(0, &adapter, entries.data(), 2), c.ok);
    // On failure the entry is still cleared, because the topology read resets the array before it
    // asks any channel.
    EXPECT_EQ(entries[0].valid, c.ok ? 1 : 0);
    if (c.ok) {
      EXPECT_EQ(entries[0].speed, c.speed);
    }
    EXPECT_EQ(Device().Remaining(), 0u);
    EXPECT_TRUE(Device().Problems().empty());
  }
}

TEST_F(TopologyTest, FailedDirectDeviceLeavesItsEntryUntouched) {
  Device().AddAdapter(0);
  driver::ControllerApi api;
  const driver::AdapterInfo adapter =
      Adapter(0, driver::FirstGeneration, {{0, driver::AttachDevice}});
  driver::PortInfo entry;
  std::memset(&entry, 0x5A, sizeof entry);
  const driver::PortInfo before = entry;

  Device().Expect(fake::RegisterRead(0, 0x20100, 0x123));
  // The status read has already given a speed of 300 here. It must not reach the entry when
  // IDENTIFY then fails.
  Device().Expect(fake::Identify(0, 0, 0, fake::IdentifyData("Disk"), /*fail=*/true));
  EXPECT_FALSE(api.ReadDirectDevice(adapter, 0, entry));
  Device().Expect(fake::RegisterRead(0, 0x20100, 0x123, /*fail=*/true));
  EXPECT_FALSE(api.ReadDirectDevice(adapter, 0, entry));
  // Channel 8 does not exist, so the call is refused and no exchange is queued for it.
  EXPECT_FALSE(api.ReadDirectDevice(adapter, 8, entry));
  EXPECT_EQ(std::memcmp(&entry, &before, sizeof entry), 0);
}

TEST_F(TopologyTest, PortMultiplierFailures) {
  // Which request of a one-port multiplier fails, and what follows.
  struct Case {
    const char* what;
    int failing;  // 0 status, 1 GSCR[0], 2 GSCR[2], 3 port status, 4 port IDENTIFY.
    bool ok;
  };
  // The first three requests describe the multiplier itself, and losing one of them fails the
  // channel. The last two concern a single port, which is left out while the call still succeeds.
  const Case cases[] = {
      {"channel status", 0, false}, {"product id", 1, false}, {"port count", 2, false},
      {"port status", 3, true},     {"identify", 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Device().Reset();
    Device().AddAdapter(2);
    // Each request is queued only if the sequence gets that far, and the one whose number equals
    // failing is made to fail. For failing = 2 that is status, product id, then a failed port
    // count, with nothing after it.
    Device().Expect(fake::RegisterRead(2, 0x22300, 0x123, c.failing == 0));
    if (c.failing >= 1) {
      Device().Expect(fake::PmRegisterRead(2, 0, 15, 0, 0xABCD, c.failing == 1));
    }
    if (c.failing >= 2) {
      Device().Expect(fake::PmRegisterRead(2, 0, 15, 2, 1, c.failing == 2));
    }
    if (c.failing >= 3) {
      Device().Expect(fake::PmRegisterRead(2, 0, 0, 0, 0x123, c.failing == 3));
    }
    if (c.failing >= 4) {
      Device().Expect(fake::Identify(2, 0, 0, fake::IdentifyData("X"), /*fail=*/true));
    }
    const driver::AdapterInfo adapter =
        Adapter(2, driver::SecondGeneration, {{0, driver::AttachPortMultiplier}});
    std::vector<driver::PortInfo> entries = Entries(17);
    // ReadPortMultiplier is called directly here, without the topology read that clears the
    // entries, so they are marked free by hand.
    for (driver::PortInfo& entry : entries) {
      entry.valid = 0;
    }
    const std::vector<driver::PortInfo> before = entries;
    driver::PortInfo* next = nullptr;
    driver::ControllerApi api;
    // This form takes no end pointer, so the caller must provide room for the largest multiplier,
    // 16 entries.
    EXPECT_EQ(api.ReadPortMultiplier(adapter, 0, entries.data(), next), c.ok);
    if (c.ok) {
      // Only the multiplier's entry; the failed port's entry stays free.
      EXPECT_EQ(next, entries.data() + 1);
      EXPECT_EQ(entries[0].valid, 1);
      EXPECT_EQ(entries[0].pmProductId, 0xABCDu);
      // Entry 1 would have been the port's. It stays unchanged byte for byte even when the port's
      // status was read and only IDENTIFY failed.
      EXPECT_EQ(std::memcmp(&entries[1], &before[1], sizeof(driver::PortInfo)), 0);
    } else {
      // A failed call must not move next, so the caller cannot mistake it for progress.
      EXPECT_EQ(next, nullptr);
      EXPECT_EQ(std::memcmp(entries.data(), before.data(), 17 * sizeof(driver::PortInfo)), 0);
    }
    EXPECT_EQ(Device().Remaining(), 0u);
    EXPECT_TRUE(Device().Problems().empty());
  }
}

TEST_F(TopologyTest, FifteenDevicePortsFillSixteenEntries) {
  Device().AddAdapter(0);
  Device().Expect(fake::RegisterRead(0, 0x20100, 0x123));
  Device().Expect(fake::PmRegisterRead(0, 0, 15, 0, 1));
  // 15 is the largest count the four bits can hold, which makes 1 + 15 = 16 entries the most one
  // channel can need.
  Device().Expect(fake::PmRegisterRead(0, 0, 15, 2, 0xF));
  for (uint32_t p = 0; p < 15; ++p) {
    Device().Expect(fake::PmRegisterRead(0, 0, p, 0, 0x113));
    Device().Expect(fake::Identify(0, 0, p, fake::IdentifyData("Disk " + std::to_string(p))));
  }
  const driver::AdapterInfo adapter =
      Adapter(0, driver::FirstGeneration, {{0, driver::AttachPortMultiplier}});
  std::vector<driver::PortInfo> entries = Entries(17);
  // The seventeenth entry is a guard just past that maximum.
  const driver::PortInfo sentinel = entries[16];
  driver::PortInfo* next = nullptr;
  driver::ControllerApi api;
  EXPECT_TRUE(api.ReadPortMultiplier(adapter, 0, entries.data(), next));
  EXPECT_EQ(next, entries.data() + 16);
  for (int p = 0; p < 15; ++p) {
    EXPECT_EQ(entries[1 + p].pmPort, p);
    // The space after the number matters: without it "Disk 1" would also match "Disk 10".
    // Searching backwards from position 0 makes this a prefix test.
    EXPECT_EQ(std::string(entries[1 + p].model).rfind("Disk " + std::to_string(p) + " ", 0), 0u);
  }
  EXPECT_EQ(std::memcmp(&entries[16], &sentinel, sizeof sentinel), 0);
}

TEST_F(TopologyTest, ReadPmRegisterAssemblesTheResultBytes) {
  Device().AddAdapter(4);
  fake::Exchange& exchange = Device().Expect(4, 0xFACE0001, 72);
  // Channel 3, control port 15, no data; features = the register's low byte,
  // command 0xE4, device = port 9; every other byte zero.
  std::vector<uint8_t> request = fake::Words({0x00020000, 3, 15, 0, 0, 0});
  // The six words take 24 bytes and the ATA registers start right after them, so the offsets below
  // are written as 24 plus the position within the registers.
  request.resize(72, 0);
  // The register asked for is 0x102, and only 0x02 is sent. The upper part appears nowhere in the
  // payload.
  request[24 + 2] = 0x02;
  request[24 + 4] = 0xE4;
  request[24 + 14] = 9;
  exchange.expectPayload = request;
  // Words 3..6 with low bytes 1, 2, 3, 4 (high bytes ignored).
  exchange.reply = {0x01, 0xFF, 0x02, 0xFF, 0x03, 0xFF, 0x04, 0xFF};
  // Result word 3 is 6 bytes into the registers, and 24 + 6 = 30.
  exchange.replyOffset = 30;

  driver::ControllerApi api;
  uint32_t value = 0;
  EXPECT_TRUE(api.ReadPmRegister(4, 3, 9, 0x102, value));
  // The first byte is the least significant: 1, 2, 3 and 4 from words 3 to 6 give 0x04030201.
  // Using the 0xFF high bytes would change the value.
  EXPECT_EQ(value, 0x04030201u);

  Device().Expect(fake::PmRegisterRead(4, 3, 9, 0, 0, /*fail=*/true));
  EXPECT_FALSE(api.ReadPmRegister(4, 3, 9, 0, value));
  EXPECT_FALSE(api.ReadPmRegister(4, 3, 16, 0, value));
  // Neither the failed request nor the refused port 16 touched the earlier value.
  EXPECT_EQ(value, 0x04030201u);
}

TEST_F(TopologyTest, IdentifyDeviceFillsModelAndFlagsOrNothing) {
  Device().AddAdapter(0);
  Device().Expect(fake::Identify(0, 6, 14, fake::IdentifyData("ABCD EFGH", {{76, 0x0100}})));
  driver::ControllerApi api;
  driver::PortInfo entry{};
  // The speed comes from the status read, not from IDENTIFY data, so a value already in the entry
  // must survive.
  entry.speed = 300;
  EXPECT_TRUE(api.IdentifyDevice(0, 6, 14, entry));
  // Nine characters and twenty spaces: the padding is kept, so code that shows or compares models
  // has to allow for it.
  EXPECT_EQ(std::string(entry.model), "ABCD EFGH                    ");  // 29 characters.
  EXPECT_EQ(entry.ncq, 1);
  EXPECT_EQ(entry.speed, 300);

  const driver::PortInfo before = entry;
  Device().Expect(fake::Identify(0, 6, 14, fake::IdentifyData("Other"), /*fail=*/true));
  EXPECT_FALSE(api.IdentifyDevice(0, 6, 14, entry));
  EXPECT_EQ(std::memcmp(&entry, &before, sizeof entry), 0);
}

TEST_F(TopologyTest, AtaCommandDataDirections) {
  Device().AddAdapter(0);
  driver::ControllerApi api;
  driver::AtaRegisters registers{};
  // The same structure carries the command out and the result registers back, so it is set again
  // or compared after each call.
  registers.command = 0x35;
  registers.sectorCount = 1;

  // To the device: the data travels in the payload, length N + 72.
  std::vector<uint8_t> out = {1, 2, 3, 4, 5};
  fake::Exchange& write = Device().Expect(0, 0xFACE0001, 5 + 72);
  // The words after the first are channel 7, port 14, direction 2 (to the device), 0 and the data
  // length 5.
  write.expectPayload = fake::Words({0x00020000, 7, 14, 2, 0, 5});
  // Sixteen register bytes, with the command at 4 and the sector count at 6, put the data at 24 +
  // 16 = 40.
  write.expectPayload.insert(write.expectPayload.end(),
                             {0, 0, 0, 0, 0x35, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5});
  write.reply = {0x50, 0, 0x7F, 0};  // Result registers words 2 and 3.
  // Result word 2 is at 24 + 4 = 28. It becomes the command field, and word 3 the sector count,
  // replacing the 0x35 and 1 that were sent.
  write.replyOffset = 28;
  EXPECT_TRUE(api.SendAtaCommand(0, 7, 14, driver::AtaDataOut, out.data(), 5, registers));
  EXPECT_EQ(registers.command, 0x50);
  EXPECT_EQ(registers.sectorCount, 0x7F);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // The bytes after the data are zero.
  const std::vector<uint8_t>& sent = Device().Sent().back().buffer;
  EXPECT_EQ(sent.size(), 28u + 77u);
  // The data ends at payload byte 40 + 5 = 45, after the 28-byte header, so bytes 73 to 104 of the
  // buffer must be zero.
  for (size_t i = 28 + 45; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i], 0) << i;
  }

  // From the device: the reply's data is copied out.
  std::vector<uint8_t> in(3, 0xEE);
  fake::Exchange& read = Device().Expect(0, 0xFACE0001, 3 + 72);
  read.reply = {9, 8, 7};
  // Incoming data sits at the same payload offset, 40, as outgoing data.
  read.replyOffset = 40;
  EXPECT_TRUE(api.SendAtaCommand(0, 0, 0, driver::AtaDataIn, in.data(), 3, registers));
  EXPECT_EQ(in, (std::vector<uint8_t>{9, 8, 7}));

  // A failure copies nothing back.
  const driver::AtaRegisters keptRegisters = registers;
  Device().Expect(0, 0xFACE0001, 3 + 72).fail = true;
  EXPECT_FALSE(api.SendAtaCommand(0, 0, 0, driver::AtaDataIn, in.data(), 3, registers));
  EXPECT_EQ(in, (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(std::memcmp(&registers, &keptRegisters, sizeof registers), 0);

  // Caller mistakes never reach the device.
  const size_t count = Device().Sent().size();
  EXPECT_FALSE(api.SendAtaCommand(0, 8, 0, driver::AtaNoData, nullptr, 0, registers));
  EXPECT_FALSE(api.SendAtaCommand(0, -1, 0, driver::AtaNoData, nullptr, 0, registers));
  EXPECT_FALSE(api.SendAtaCommand(0, 0, 16, driver::AtaNoData, nullptr, 0, registers));
  // A length without a buffer is refused, while a null buffer is fine when no data moves.
  EXPECT_FALSE(api.SendAtaCommand(0, 0, 0, driver::AtaDataIn, nullptr, 512, registers));
  EXPECT_FALSE(
      api.SendAtaCommand(0, 0, 0, static_cast<driver::AtaDirection>(3), nullptr, 0, registers));
  // 0xFFFFFFF0 + 72 does not fit in 32 bits and would wrap to 56, so the length has to be rejected
  // before the total is used to size a buffer.
  EXPECT_FALSE(api.SendAtaCommand(0, 0, 0, driver::AtaDataIn, in.data(), 0xFFFFFFF0u, registers));
  EXPECT_EQ(Device().Sent().size(), count);
}

TEST_F(TopologyTest, TopologyRefusesCallerMistakes) {
  driver::ControllerApi api;
  driver::AdapterInfo records[2] = {
      Adapter(0, driver::FirstGeneration, {{0, driver::AttachDevice}}),
      Adapter(-1, driver::FirstGeneration, {})};
  std::vector<driver::PortInfo> entries = Entries(4);
  EXPECT_FALSE(api.ReadPortTopology(1, records, entries.data(), 4));  // Empty record.
  EXPECT_FALSE(api.ReadPortTopology(-1, records, entries.data(), 4));
  // The index is checked before the array is read, since records holds only two elements.
  EXPECT_FALSE(api.ReadPortTopology(10, records, entries.data(), 4));
  EXPECT_FALSE(api.ReadPortTopology(0, nullptr, entries.data(), 4));
  EXPECT_FALSE(api.ReadPortTopology(0, records, nullptr, 4));
  EXPECT_FALSE(api.ReadPortTopology(0, records, entries.data(), 0));
  EXPECT_NE(entries[0].valid, 0);  // Nothing cleared: the call was refused at once.
  // The checks come before the device is opened, so a refused call does not touch it at all.
  EXPECT_TRUE(Device().Opened().empty());
}

}  // namespace
