// The emulated driver's request handling, byte for byte, without sockets.
#include "sim/emulator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ata/constants.h"
#include "driver/records.h"
#include "driver/registers.h"
#include "sim/emulator_state.h"
#include "tests/sim/sim_test_support.h"

namespace {

using namespace simtest;

// Holds an emulator of the shared scenario on a clock that moves only when a test advances it, so
// counters and time stamps have exact values. The helpers build a request, send it straight to the
// emulator and unpack the reply.
class EmulatorTest : public ::testing::Test {
 protected:
  // Declared before the emulator because members are initialised in order and the emulator takes
  // this clock. It starts at 5000 ms, which the first time stamp shows.
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>(5000);
  sim::Emulator emulator{sim::ParseScenario(kScenario, "test.json"), clock};

  // After a failure the caller gets a zeroed payload and a recorded test failure, since a failed
  // reply has no bytes to copy.
  driver::wire::StatisticsPayload Statistics(int adapter = 0) {
    const sim::Reply reply =
        Send(emulator, adapter,
             Request(driver::CTL_ADAPTER, driver::kStatisticsLength, {driver::SUB_STATISTICS}));
    EXPECT_EQ(reply.status, 0u);
    driver::wire::StatisticsPayload stats{};
    if (reply.status == 0) std::memcpy(&stats, Payload(reply), sizeof stats);
    return stats;
  }
  driver::wire::AdapterInfoPayload AdapterInfo(int adapter = 0) {
    const sim::Reply reply =
        Send(emulator, adapter,
             Request(driver::CTL_ADAPTER, driver::kAdapterInfoLength, {driver::SUB_ADAPTER_INFO}));
    EXPECT_EQ(reply.status, 0u);
    driver::wire::AdapterInfoPayload info{};
    if (reply.status == 0) std::memcpy(&info, Payload(reply), sizeof info);
    return info;
  }
  // Returns the bare status, so that callers can check refusals as well as successes. For the
  // queuing and queue depth settings word1 is the channel and word2 the value; for the debug mask
  // word1 is the module.
  uint32_t Setting(uint32_t subCode, uint32_t word1, uint32_t word2, int adapter = 0) {
    return Send(emulator, adapter,
                Request(driver::CTL_ADAPTER, driver::kSettingLength, {subCode, word1, word2}))
        .status;
  }
  // Always asks adapter 0. The first-family adapter 2 is read with ReadRegister where a test needs
  // it.
  uint32_t Config(int channel) {
    const sim::Reply reply =
        ReadRegister(emulator, 0, driver::regs::ChannelConfigRegister(channel));
    EXPECT_EQ(reply.status, 0u);
    return RegisterValue(reply);
  }
  // Reads a port-multiplier register the way the tool assembles it: the
  // target port goes in the device register, the number in features.
  bool ReadPm(int channel, uint8_t target, uint8_t number, uint32_t& value) {
    // The request itself goes to the control port, whichever port is being asked about; target
    // only selects whose registers are read.
    const sim::Reply reply = Send(
        emulator, 0,
        AtaRequest(channel, driver::PmControlPort, driver::AtaNoData, 0, 0xE4, number, target));
    if (reply.status != 0) return false;
    // The reply has the layout of the request, with the registers overwritten by the result.
    const auto* registers =
        &reinterpret_cast<const driver::wire::AtaCommandPayload*>(Payload(reply))->registers;
    // Puts the 32-bit value together from the low bytes of four registers, lowest byte first. For
    // 0x12345678 the sector count holds 78h, LBA low 56h, LBA mid 34h and LBA high 12h.
    value = (registers->sectorCount.Get() & 0xFFu) | (registers->lbaLow.Get() & 0xFFu) << 8 |
            (registers->lbaMid.Get() & 0xFFu) << 16 | (registers->lbaHigh.Get() & 0xFFu) << 24;
    return true;
  }
};

// Every malformed or out-of-range request fails with the documented status
// and no reply bytes.
TEST_F(EmulatorTest, RejectsBadRequests) {
  using Mutate = std::function<void(std::vector<uint8_t>&)>;
  // A null mutate sends the buffer as built; otherwise it changes one detail of a well-formed
  // request, so that only that detail can be the reason for the refusal.
  struct Case {
    const char* name;
    std::vector<uint8_t> buffer;
    uint32_t expected;
    Mutate mutate;
  };
  // The inner lambda copies offset and value, because it runs long after setWord has returned.
  // Offsets count from the start of the buffer: the header takes 28 bytes, so 28 + 4 is the second
  // word of the payload.
  auto setWord = [](size_t offset, uint32_t value) {
    return [=](std::vector<uint8_t>& b) { driver::wire::StoreLe32(b.data() + offset, value); };
  };
  // SMART commands carry 4Fh/C2h in LBA mid and high.
  const Mutate smartSignature = [](std::vector<uint8_t>& b) {
    // The register block starts 24 bytes into the payload, and these are the low bytes of the two
    // registers within it.
    b[driver::wire::kHeaderLength + 24 + 10] = 0x4F;
    b[driver::wire::kHeaderLength + 24 + 12] = 0xC2;
  };
  const std::vector<uint8_t> info =
      Request(driver::CTL_ADAPTER, driver::kAdapterInfoLength, {driver::SUB_ADAPTER_INFO});
  const std::vector<uint8_t> identify = AtaRequest(0, 0, driver::AtaDataIn, driver::kIdentifyLength,
                                                   driver::kAtaIdentifyDevice, 0, 0x40);
  // The expected codes follow one scheme: 87 for bad sizes, ranges or framing, 1 for a code or
  // command that is not known, 31 where no device answers, and 1117 where the device itself
  // refuses. "length wraps" guards the size check against 32-bit overflow: 28 + 0xFFFFFFF0 wraps
  // to 12, which would seem to fit the buffer. Several lengths sit one below the smallest
  // accepted, such as 91 for adapter info, which needs 92.
  const Case cases[] = {
      {"header length 27", info, 87, setWord(0, 27)},
      {"signature", info, 87, [](std::vector<uint8_t>& b) { b[11] = '0'; }},
      {"length beyond buffer", info, 87, setWord(24, driver::kAdapterInfoLength + 1)},
      {"length wraps", info, 87, setWord(24, 0xFFFFFFF0u)},
      {"unknown control code", info, 1, setWord(16, 0xFACE0003)},
      {"payload without sub-code", Request(driver::CTL_ADAPTER, 2, {}), 87, nullptr},
      {"sub-code of another group",
       Request(driver::CTL_REGISTER, driver::kAdapterInfoLength, {driver::SUB_ADAPTER_INFO}), 1,
       nullptr},
      {"unknown sub-code", Request(driver::CTL_ADAPTER, 92, {0x00030006}), 1, nullptr},
      {"short adapter info", Request(driver::CTL_ADAPTER, 91, {driver::SUB_ADAPTER_INFO}), 87,
       nullptr},
      {"short statistics", Request(driver::CTL_ADAPTER, 1067, {driver::SUB_STATISTICS}), 87,
       nullptr},
      {"short debug masks", Request(driver::CTL_ADAPTER, 851, {driver::SUB_GET_DEBUG_MASKS}), 87,
       nullptr},
      {"short register read", Request(driver::CTL_REGISTER, 8, {driver::SUB_READ_REGISTER, 0x70}),
       87, nullptr},
      {"register beyond window",
       Request(driver::CTL_REGISTER, 12, {driver::SUB_READ_REGISTER, 0x40000}), 87, nullptr},
      {"unaligned register", Request(driver::CTL_REGISTER, 12, {driver::SUB_READ_REGISTER, 0x71}),
       87, nullptr},
      {"ata channel 8", identify, 87, setWord(28 + 4, 8)},
      {"ata port 16", identify, 87, setWord(28 + 8, 16)},
      {"ata direction 3", identify, 87, setWord(28 + 12, 3)},
      {"ata data beyond buffer", identify, 87, setWord(28 + 20, driver::kIdentifyLength + 1)},
      {"ata data length huge", identify, 87, setWord(28 + 20, 0xFFFFFFFF)},
      {"ata without fixed part", Request(driver::CTL_COMMAND, 71, {driver::SUB_ATA_COMMAND}), 87,
       nullptr},
      {"identify short buffer",
       AtaRequest(0, 0, driver::AtaDataIn, 100, driver::kAtaIdentifyDevice, 0, 0x40), 87, nullptr},
      {"identify without data",
       AtaRequest(0, 0, driver::AtaNoData, 512, driver::kAtaIdentifyDevice, 0, 0x40), 87, nullptr},
      {"identify on empty channel",
       AtaRequest(2, 0, driver::AtaDataIn, 512, driver::kAtaIdentifyDevice, 0, 0x40), 31, nullptr},
      {"identify on raw channel",
       AtaRequest(3, 0, driver::AtaDataIn, 512, driver::kAtaIdentifyDevice, 0, 0x40), 31, nullptr},
      {"identify direct device port 1",
       AtaRequest(0, 1, driver::AtaDataIn, 512, driver::kAtaIdentifyDevice, 0, 0x40), 31, nullptr},
      {"identify empty pm port",
       AtaRequest(1, 1, driver::AtaDataIn, 512, driver::kAtaIdentifyDevice, 0, 0x40), 31, nullptr},
      {"identify pm control port",
       AtaRequest(1, 15, driver::AtaDataIn, 512, driver::kAtaIdentifyDevice, 0, 0x40), 31, nullptr},
      {"unknown ata command", AtaRequest(0, 0, driver::AtaNoData, 0, 0x25, 0, 0x40), 1, nullptr},
      {"read pm without pm", AtaRequest(0, 15, driver::AtaNoData, 0, 0xE4, 0, 15), 31, nullptr},
      {"read pm not on port 15", AtaRequest(1, 0, driver::AtaNoData, 0, 0xE4, 0, 15), 87, nullptr},
      {"read pm beyond device ports", AtaRequest(1, 15, driver::AtaNoData, 0, 0xE4, 0, 3), 87,
       nullptr},
      {"smart without signature", AtaRequest(0, 0, driver::AtaNoData, 0, 0xB0, 0xDA, 0x40), 1117,
       nullptr},
      {"smart unknown sub-command", AtaRequest(0, 0, driver::AtaNoData, 0, 0xB0, 0xD8, 0x40), 1117,
       smartSignature},
      {"smart read data short buffer", AtaRequest(0, 0, driver::AtaDataIn, 100, 0xB0, 0xD0, 0x40),
       87, smartSignature},
      {"smart status with data", AtaRequest(0, 0, driver::AtaDataIn, 512, 0xB0, 0xDA, 0x40), 87,
       smartSignature},
      {"smart on empty pm port", AtaRequest(1, 1, driver::AtaNoData, 0, 0xB0, 0xDA, 0x40), 31,
       smartSignature},
      {"smart on pm control port", AtaRequest(1, 15, driver::AtaNoData, 0, 0xB0, 0xDA, 0x40), 31,
       smartSignature},
      {"set features unknown feature", AtaRequest(0, 0, driver::AtaNoData, 0, 0xEF, 0x03, 0x40),
       1117, nullptr},
      {"look-ahead the device lacks", AtaRequest(5, 0, driver::AtaNoData, 0, 0xEF, 0xAA, 0x40),
       1117, nullptr},
      {"set features with data", AtaRequest(0, 0, driver::AtaDataOut, 4, 0xEF, 0x02, 0x40), 87,
       nullptr},
      {"set features on empty channel", AtaRequest(2, 0, driver::AtaNoData, 0, 0xEF, 0x02, 0x40),
       31, nullptr},
      {"debug module 2 of 2", Request(driver::CTL_ADAPTER, 852, {driver::SUB_SET_DEBUG_MASK, 2, 1}),
       87, nullptr},
      {"queuing channel 8", Request(driver::CTL_ADAPTER, 12, {driver::SUB_SET_QUEUING_OFF, 8, 1}),
       87, nullptr},
      {"queuing value 2", Request(driver::CTL_ADAPTER, 12, {driver::SUB_SET_QUEUING_OFF, 0, 2}), 87,
       nullptr},
      {"queue depth 0", Request(driver::CTL_ADAPTER, 12, {driver::SUB_SET_QUEUE_DEPTH, 0, 0}), 87,
       nullptr},
      {"queue depth 32", Request(driver::CTL_ADAPTER, 12, {driver::SUB_SET_QUEUE_DEPTH, 0, 32}), 87,
       nullptr},
      {"queue depth channel 9",
       Request(driver::CTL_ADAPTER, 12, {driver::SUB_SET_QUEUE_DEPTH, 9, 4}), 87, nullptr},
      {"short setting", Request(driver::CTL_ADAPTER, 8, {driver::SUB_SET_QUEUE_DEPTH, 0}), 87,
       nullptr},
  };
  for (const Case& c : cases) {
    // Works on a copy, since the table is const and the mutation writes into the buffer.
    std::vector<uint8_t> buffer = c.buffer;
    // Calling an empty std::function throws, so cases without a mutation are skipped here.
    if (c.mutate) c.mutate(buffer);
    const sim::Reply reply = Send(emulator, 0, buffer);
    EXPECT_EQ(reply.status, c.expected) << c.name;
    // A refusal is an ordinary answer: it has a status and no data, and the connection stays open.
    // Hanging up is kept for adapters taken away and for faults that ask for it.
    EXPECT_TRUE(reply.data.empty()) << c.name;
    EXPECT_FALSE(reply.closeConnection) << c.name;
  }
  // Nothing a failed setting carried took effect.
  EXPECT_EQ(emulator.QueueDepth(0, 0), 31u);
  EXPECT_EQ(emulator.DebugMask(0, 1), 0u);
}

// Covers the arguments around the buffer: the I/O control code, the input length and the room for
// the reply. A length of 27 is one byte short of a header, and a null buffer of length 0 gets the
// same answer.
TEST_F(EmulatorTest, RejectsFramingOutsideTheRequest) {
  const std::vector<uint8_t> info =
      Request(driver::CTL_ADAPTER, driver::kAdapterInfoLength, {driver::SUB_ADAPTER_INFO});
  EXPECT_EQ(emulator.Handle(0, 0x0004D009, info.data(), info.size(), 120).status, 1u);
  EXPECT_EQ(emulator.Handle(0, driver::wire::kIoctlScsiMiniport, info.data(), 27, 120).status, 87u);
  EXPECT_EQ(emulator.Handle(0, driver::wire::kIoctlScsiMiniport, nullptr, 0, 120).status, 87u);
  // The reply would not fit the caller's room.
  EXPECT_EQ(
      emulator.Handle(0, driver::wire::kIoctlScsiMiniport, info.data(), info.size(), 119).status,
      87u);
  // The reply is as long as the request: 28 bytes of header and 92 of payload make 120. That is
  // why room for 119 was refused and 120 is just enough.
  const sim::Reply ok =
      emulator.Handle(0, driver::wire::kIoctlScsiMiniport, info.data(), info.size(), 120);
  EXPECT_EQ(ok.status, 0u);
  EXPECT_EQ(ok.data.size(), 120u);
  // Header fields come back as sent.
  EXPECT_EQ(0, std::memcmp(ok.data.data(), info.data(), driver::wire::kHeaderLength));
}

// The identity fields must come back as the scenario states them, and the two arrays have an entry
// for each channel, occupied or not.
TEST_F(EmulatorTest, AdapterInfoReportsIdentityAttachmentAndDepths) {
  const driver::wire::AdapterInfoPayload info = AdapterInfo();
  EXPECT_EQ(info.subCode.Get(), driver::SUB_ADAPTER_INFO);
  EXPECT_EQ(info.coreId.Get(), 5u);
  EXPECT_EQ(info.deviceId.Get(), 0x1201u);
  EXPECT_EQ(info.revision.Get(), 3u);
  EXPECT_EQ(info.baseAddress.Get(), 0xFE8C1234u);
  // A directly attached device reports 1, a port multiplier 3 and an empty channel 0. The 7 on
  // channel 3 is a raw value from the scenario, passed through although no device answers there.
  const uint32_t attached[8] = {1, 3, 0, 7, 1, 1, 0, 0};
  // Empty channels report a depth too. Here it is 31, the highest value the depth setting accepts.
  const uint32_t depths[8] = {31, 16, 31, 31, 8, 31, 31, 31};
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(info.attached[c].Get(), attached[c]) << c;
    EXPECT_EQ(info.queueDepth[c].Get(), depths[c]) << c;
  }
}

// Each bus description gives register values that the tool's own decoders
// turn back into the same bus.
TEST(EmulatorRegisters, HostBusRegistersDecodeToTheDescribedBus) {
  // The speed is in MHz for the parallel buses and a lane count for PCI Express, so "pcie x4"
  // expects 4.
  struct Case {
    const char* bus;
    uint16_t deviceId;
    driver::BusMode mode;
    int32_t speed;
  };
  const Case cases[] = {
      {"pci 33", 0x1100, driver::ConventionalPci, 33},
      {"pci 66", 0x1202, driver::ConventionalPci, 66},
      {"pci-x 66", 0x1101, driver::PciX, 66},
      {"pci-x 100", 0x1200, driver::PciX, 100},
      {"pci-x 133", 0x1102, driver::PciX, 133},
      {"pcie x1", 0x1210, driver::PciExpress, 1},
      {"pcie x4", 0x1210, driver::PciExpress, 4},
      {"pcie x8", 0x1210, driver::PciExpress, 8},
  };
  for (const Case& c : cases) {
    sim::AdapterModel adapter;
    adapter.deviceId = c.deviceId;
    adapter.bus = sim::ParseHostBus(c.bus);
    // Each case gets its own emulator with a single adapter, in which only the device ID and the
    // bus differ from the defaults.
    sim::Emulator emulator(sim::Scenario{{adapter}}, std::make_shared<sim::ManualClock>());
    // All three registers are read for each bus and must succeed, even the ones the chosen decoder
    // does not use.
    const sim::Reply link = ReadRegister(emulator, 0, driver::regs::kPcieLinkStatus);
    const sim::Reply clockStatus = ReadRegister(emulator, 0, driver::regs::kPciClockStatus);
    const sim::Reply mode = ReadRegister(emulator, 0, driver::regs::kPciXMode);
    ASSERT_EQ(link.status, 0u);
    ASSERT_EQ(clockStatus.status, 0u);
    ASSERT_EQ(mode.status, 0u);
    // The register for the link serves PCI Express; conventional PCI and PCI-X are told apart from
    // the clock status and the mode register together.
    const driver::BusDecoding decoded =
        c.mode == driver::PciExpress
            ? driver::DecodePcieBus(RegisterValue(link))
            : driver::DecodePciBus(RegisterValue(clockStatus), RegisterValue(mode));
    EXPECT_EQ(decoded.mode, c.mode) << c.bus;
    EXPECT_EQ(decoded.speed, c.speed) << c.bus;
  }
}

TEST_F(EmulatorTest, ChannelStatusRegistersFollowTheFamilyLayout) {
  struct Case {
    int adapter;
    int channel;
    uint32_t offset;
    uint32_t value;
  };
  // In the status values the second hex digit is the link speed: 2 for 300 MB/s and 1 for 150
  // MB/s. A channel without a link reads 0 as a whole. For channel 0 of the first family the
  // offset is 0x20000 + 0x100 * (0 mod 4 + 1) = 0x20100.
  const Case cases[] = {
      {0, 0, 0x22300, 0x123},  // Second family: block + 0x300; 300 MB/s.
      {0, 1, 0x24300, 0x113},  // The port multiplier's own link, 150 MB/s.
      {0, 2, 0x26300, 0},      // Empty.
      {0, 3, 0x28300, 0},      // Raw attachment value.
      {0, 4, 0x32300, 0x113},
      {2, 5, 0x30200, 0x123},  // First family: 0x30000 + 0x100 * (5 mod 4 + 1).
      {2, 0, 0x20100, 0},
  };
  for (const Case& c : cases) {
    // Checks the driver's own offset calculation against the literal first. The read then uses the
    // literal, so the emulator and the driver cannot agree on a wrong offset unnoticed.
    EXPECT_EQ(driver::regs::ChannelStatusRegister(
                  c.adapter == 0 ? driver::SecondGeneration : driver::FirstGeneration, c.channel),
              c.offset);
    const sim::Reply reply = ReadRegister(emulator, c.adapter, c.offset);
    ASSERT_EQ(reply.status, 0u);
    EXPECT_EQ(RegisterValue(reply), c.value) << c.adapter << "/" << c.channel;
  }
}

TEST_F(EmulatorTest, ConfigurationRegisterShowsQueuingAndSwitching) {
  // Channel 0 runs NCQ (the best its disk allows), 1 NCQ with FBS behind the
  // port multiplier, 4 TCQ, 5 neither, 2 is empty.
  EXPECT_EQ(Config(0) & 0x10220, 0x20u);
  // In this register 0x20 stands for NCQ, 0x200 for TCQ and 0x10000 for FBS; the mask 0x10220
  // picks out just these three. Channel 1 shows 0x20 + 0x10000.
  EXPECT_EQ(Config(1) & 0x10220, 0x10020u);
  EXPECT_EQ(Config(4) & 0x10220, 0x200u);
  EXPECT_EQ(Config(5) & 0x10220, 0u);
  // Compared without a mask: an empty channel has no bit set at all.
  EXPECT_EQ(Config(2), 0u);
  // A first-family adapter never runs NCQ: its NCQ and TCQ disk uses TCQ.
  EXPECT_EQ(
      RegisterValue(ReadRegister(emulator, 2, driver::regs::ChannelConfigRegister(5))) & 0x220,
      0x200u);
}

// Checks the raw bytes first and then what the tool's decoder makes of them, so that a byte order
// mistaken in the same way on both sides would still show.
TEST_F(EmulatorTest, IdentifyDataCarriesTheDeviceDescription) {
  const sim::Reply reply = Send(emulator, 0,
                                AtaRequest(0, 0, driver::AtaDataIn, driver::kIdentifyLength,
                                           driver::kAtaIdentifyDevice, 0, 0x40));
  ASSERT_EQ(reply.status, 0u);
  // The sector follows the fixed part of the payload, which ends with the registers.
  const uint8_t* data = Payload(reply) + sizeof(driver::wire::AtaCommandPayload);
  // Model words 27..46: two characters a word, the first in the high byte.
  EXPECT_EQ(0, std::memcmp(data + 54, "BADCFEHGJILKNMPORQTSVUXWZY1032547698XWZY", 40));
  // Integrity word: signature A5h and a zero byte sum.
  uint8_t sum = 0;
  // The sum is cut to eight bits at each step, so it is the byte sum modulo 256. The last byte of
  // the sector is the checksum that brings it to zero.
  for (size_t i = 0; i < driver::kIdentifyLength; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  EXPECT_EQ(data[510], 0xA5);
  EXPECT_EQ(sum, 0);

  struct Case {
    int adapter, channel, port;
    const char* model;
    uint8_t ncq, tcq, wcs, wce, las, lae;
  };
  // The decoded model keeps 29 characters, so the 40-character name of the first disk is cut and
  // shorter names are padded with blanks. The last disk shows both NCQ and TCQ although its
  // adapter runs only TCQ: identify data describes the disk, not what the adapter makes of it.
  const Case cases[] = {
      {0, 0, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012", 1, 0, 1, 1, 1, 0},
      {0, 1, 0, "PM DISK 0                    ", 1, 0, 0, 0, 0, 0},
      {0, 1, 2, "PM DISK 2                    ", 0, 0, 0, 0, 0, 0},
      {0, 4, 0, "TCQ DISK                     ", 0, 1, 0, 0, 0, 0},
      {2, 5, 0, "OLD TCQ                      ", 1, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const sim::Reply r =
        Send(emulator, c.adapter,
             AtaRequest(c.channel, c.port, driver::AtaDataIn, driver::kIdentifyLength,
                        driver::kAtaIdentifyDevice, 0, 0x40));
    ASSERT_EQ(r.status, 0u) << c.model;
    driver::PortInfo entry{};
    driver::identify::DecodeIdentify(Payload(r) + sizeof(driver::wire::AtaCommandPayload), entry);
    EXPECT_STREQ(entry.model, c.model);
    EXPECT_EQ(entry.ncq, c.ncq) << c.model;
    EXPECT_EQ(entry.tcq, c.tcq) << c.model;
    EXPECT_EQ(entry.writeCacheSupported, c.wcs) << c.model;
    EXPECT_EQ(entry.writeCacheEnabled, c.wce) << c.model;
    EXPECT_EQ(entry.readAheadSupported, c.las) << c.model;
    EXPECT_EQ(entry.readAheadEnabled, c.lae) << c.model;
  }
}

TEST_F(EmulatorTest, IdentifyFillsOnlyItsDataAndLeavesTheRestZero) {
  std::vector<uint8_t> request =
      AtaRequest(0, 0, driver::AtaDataIn, 600, driver::kAtaIdentifyDevice, 0, 0x40);
  // Fills everything after the 28-byte header and the 40-byte fixed part with a value the emulator
  // has no reason to write. Bytes it clears can then be told from bytes it leaves alone.
  std::fill(request.begin() + 28 + 40, request.end(), 0xEE);
  const sim::Reply reply = Send(emulator, 0, request);
  ASSERT_EQ(reply.status, 0u);
  ASSERT_EQ(reply.data.size(), request.size());
  const uint8_t* data = Payload(reply) + 40;
  // The request announced 600 bytes of data but the sector has 512, so the 88 between belong to
  // the answer and must read as zero.
  for (size_t i = 512; i < 600; ++i) ASSERT_EQ(data[i], 0) << i;
  // The 32 unused bytes after the data are not touched.
  for (size_t i = 600; i < 632; ++i) ASSERT_EQ(data[i], 0xEE) << i;
}

// Target 15 addresses the multiplier's own general registers; a lower target addresses the status
// register of that device port.
TEST_F(EmulatorTest, ReadPortMultiplierAnswersGeneralAndPortRegisters) {
  uint32_t value = 0;
  ASSERT_TRUE(ReadPm(1, 15, 0, value));
  EXPECT_EQ(value, 0x12345678u);
  ASSERT_TRUE(ReadPm(1, 15, 2, value));
  // The low four bits of general register 2 give the number of device ports. With three of them
  // the valid targets are 0 to 2, which is why the table of bad requests uses target 3.
  EXPECT_EQ(value & 0xF, 3u);
  ASSERT_TRUE(ReadPm(1, 0, 0, value));
  EXPECT_EQ(value, 0x123u);
  ASSERT_TRUE(ReadPm(1, 2, 0, value));
  EXPECT_EQ(value, 0x113u);
  ASSERT_TRUE(ReadPm(1, 1, 0, value));  // The empty port.
  EXPECT_EQ(value, 0u);
  int32_t speed = 0;
  // The empty port answers successfully with 0, so it is the decoder's false, not a failed
  // request, that tells the tool there is no link.
  EXPECT_FALSE(driver::regs::DecodeChannelStatus(value, speed));
}

// The second word is 1 to switch queuing off and 0 to allow it again. Allowing it gives back the
// best mode that disk and adapter share, which the register shows and the queue depth sum follows.
TEST_F(EmulatorTest, QueuingOffAndOnChangeRegisterAndTraffic) {
  ASSERT_EQ(Setting(driver::SUB_SET_QUEUING_OFF, 0, 1), 0u);
  EXPECT_EQ(Config(0) & 0x220, 0u);
  ASSERT_EQ(Setting(driver::SUB_SET_QUEUING_OFF, 1, 1), 0u);
  EXPECT_EQ(Config(1) & 0x10220, 0x10000u);  // Switching stays FBS.
  ASSERT_EQ(Setting(driver::SUB_SET_QUEUING_OFF, 4, 1), 0u);
  EXPECT_EQ(Config(4) & 0x220, 0u);

  // Channel 0 now runs one command at a time.
  const uint32_t before = Statistics().channels[0].queueDepthSum.Get();
  // One second at 1500 commands/s with one in flight adds 1500 to the sum; with the workload's
  // four outstanding it would have added 6000.
  clock->Advance(1000);
  EXPECT_EQ(Statistics().channels[0].queueDepthSum.Get() - before, 1500u);

  ASSERT_EQ(Setting(driver::SUB_SET_QUEUING_OFF, 0, 0), 0u);
  EXPECT_EQ(Config(0) & 0x220, 0x20u);
  ASSERT_EQ(Setting(driver::SUB_SET_QUEUING_OFF, 4, 0), 0u);
  EXPECT_EQ(Config(4) & 0x220, 0x200u);
  // A disk without queuing stays normal; the request itself succeeds.
  ASSERT_EQ(Setting(driver::SUB_SET_QUEUING_OFF, 5, 0), 0u);
  EXPECT_EQ(Config(5) & 0x220, 0u);
  // The first family restores TCQ, not NCQ.
  ASSERT_EQ(Setting(driver::SUB_SET_QUEUING_OFF, 5, 1, 2), 0u);
  // Switched off first, so that this request has something to restore on adapter 2.
  ASSERT_EQ(Setting(driver::SUB_SET_QUEUING_OFF, 5, 0, 2), 0u);
  EXPECT_EQ(
      RegisterValue(ReadRegister(emulator, 2, driver::regs::ChannelConfigRegister(5))) & 0x220,
      0x200u);
}

// Both ends are covered: a depth below the workload's outstanding commands limits them, and 31,
// the largest value allowed, is accepted on a channel that has no device.
TEST_F(EmulatorTest, QueueDepthIsReportedAndCapsTheTraffic) {
  ASSERT_EQ(Setting(driver::SUB_SET_QUEUE_DEPTH, 0, 2), 0u);
  ASSERT_EQ(Setting(driver::SUB_SET_QUEUE_DEPTH, 7, 31), 0u);
  EXPECT_EQ(AdapterInfo().queueDepth[0].Get(), 2u);
  EXPECT_EQ(AdapterInfo().queueDepth[7].Get(), 31u);
  const uint32_t before = Statistics().channels[0].queueDepthSum.Get();
  clock->Advance(2000);
  // 3000 completions, each with min(4 outstanding, depth 2) in flight.
  EXPECT_EQ(Statistics().channels[0].queueDepthSum.Get() - before, 6000u);
}

// Only module 1 is set. Module 0 must still show the scenario's mask of 3, which proves that the
// setting touches one module and not the whole table.
TEST_F(EmulatorTest, DebugMasksAreReportedAndSetPerModule) {
  ASSERT_EQ(Setting(driver::SUB_SET_DEBUG_MASK, 1, 0x5), 0u);
  const sim::Reply reply =
      Send(emulator, 0,
           Request(driver::CTL_ADAPTER, driver::kDebugMaskLength, {driver::SUB_GET_DEBUG_MASKS}));
  ASSERT_EQ(reply.status, 0u);
  const auto* block = reinterpret_cast<const driver::wire::DebugMaskPayload*>(Payload(reply));
  EXPECT_EQ(block->subCode.Get(), driver::SUB_GET_DEBUG_MASKS);
  EXPECT_EQ(block->flagCount.Get(), 3u);
  EXPECT_EQ(block->moduleCount.Get(), 2u);
  EXPECT_STREQ(block->flagNames[2], "Trace");
  EXPECT_STREQ(block->moduleNames[0], "Core");
  EXPECT_STREQ(block->moduleNames[1], "Port");
  EXPECT_EQ(block->moduleMasks[0].Get(), 3u);
  EXPECT_EQ(block->moduleMasks[1].Get(), 5u);
  // With three flags in use the fourth name slot must start with a zero byte, so a reader that
  // goes through the slots finds an empty name.
  EXPECT_EQ(block->flagNames[3][0], 0);

  // Counts as a test asks for them, even beyond the ten slots.
  ASSERT_TRUE(emulator.SetDebugCounts(0, 12, 11));
  const sim::Reply raw =
      Send(emulator, 0,
           Request(driver::CTL_ADAPTER, driver::kDebugMaskLength, {driver::SUB_GET_DEBUG_MASKS}));
  const auto* rawBlock = reinterpret_cast<const driver::wire::DebugMaskPayload*>(Payload(raw));
  // The counts are reported as set and not cut to the size of the name tables, so whoever reads
  // this block has to limit them before using them as indexes.
  EXPECT_EQ(rawBlock->flagCount.Get(), 12u);
  EXPECT_EQ(rawBlock->moduleCount.Get(), 11u);
}

// Counters advance by the workload: IO/s, sectors and queue depth come out
// exactly over time, fractions carried.
TEST_F(EmulatorTest, TrafficFollowsTheWorkload) {
  const driver::wire::StatisticsPayload start = Statistics();
  EXPECT_EQ(start.timeStamp.Get(), 5000u);
  clock->Advance(2000);
  const driver::wire::StatisticsPayload later = Statistics();
  EXPECT_EQ(later.timeStamp.Get(), 7000u);
  // Subtracts two unsigned 32-bit counters, taking the getter as a parameter so that the same
  // field is read from both snapshots.
  const auto delta = [&](auto get) { return get(later) - get(start); };
  // Channel 0: 1500 commands/s of 8 sectors, 4 outstanding under depth 31.
  EXPECT_EQ(delta([](const auto& s) { return s.channels[0].ioCount[0].Get(); }), 3000u);
  EXPECT_EQ(delta([](const auto& s) { return s.channels[0].dataCount[0].Get(); }), 24000u);
  EXPECT_EQ(delta([](const auto& s) { return s.channels[0].queueDepthSum.Get(); }), 12000u);
  // Channel 1: port 0 at depth min(8, 16) = 8, port 2 at 1.
  EXPECT_EQ(delta([](const auto& s) { return s.channels[1].ioCount[0].Get(); }), 200u);
  EXPECT_EQ(delta([](const auto& s) { return s.channels[1].dataCount[0].Get(); }), 400u);
  EXPECT_EQ(delta([](const auto& s) { return s.channels[1].ioCount[2].Get(); }), 20u);
  // The sum covers all ports of the channel: 200 commands at depth 8 make 1600, and 20 at depth 1
  // bring it to 1620.
  EXPECT_EQ(delta([](const auto& s) { return s.channels[1].queueDepthSum.Get(); }), 1620u);

  // Channel 5: 95.5 commands/s without queuing; fractions carry over.
  uint32_t previous = later.channels[5].ioCount[0].Get();
  // The first two seconds came to exactly 191 commands. The running totals are then 286.5, 382,
  // 477.5 and 573; only whole commands are shown, so the steps alternate between 95 and 96.
  const uint32_t expected[] = {95, 96, 95, 96};
  for (uint32_t step : expected) {
    clock->Advance(1000);
    const driver::wire::StatisticsPayload now = Statistics();
    EXPECT_EQ(now.channels[5].ioCount[0].Get() - previous, step);
    previous = now.channels[5].ioCount[0].Get();
  }
  // Small steps add up to the same total as one large step.
  for (int i = 0; i < 1000; ++i) clock->Advance(1);
  // The total moves from 573 to 668.5. Rounding at each 1 ms step, where only 0.0955 of a command
  // falls due, would have lost all of it.
  EXPECT_EQ(Statistics().channels[5].ioCount[0].Get() - previous, 95u);
}

// A new workload counts from the moment it is set; the time before it keeps
// the old rate.
TEST_F(EmulatorTest, WorkloadChangeCountsFromWhenItIsSet) {
  const uint32_t before = Statistics().channels[1].ioCount[2].Get();
  clock->Advance(1000);  // 10 commands/s.
  // The first number is the rate in commands per second. The second already gone must be settled
  // at the old rate when this call is made; otherwise both seconds would count at 500 and the
  // difference would be 1000.
  ASSERT_TRUE(emulator.SetWorkload(0, 1, 2, {500.0, 8, 1}));
  clock->Advance(1000);
  EXPECT_EQ(Statistics().channels[1].ioCount[2].Get() - before, 10u + 500u);

  // A workload needs a device to run on, so a missing device, channel or adapter is refused with
  // false.
  EXPECT_FALSE(emulator.SetWorkload(0, 1, 1, {500.0, 8, 1}));  // No device on port 1.
  EXPECT_FALSE(emulator.SetWorkload(0, 2, 0, {500.0, 8, 1}));  // Empty channel.
  EXPECT_FALSE(emulator.SetWorkload(1, 0, 0, {500.0, 8, 1}));  // No adapter 1.
}

TEST_F(EmulatorTest, StatisticsMarkEmptyChannelsAndListPorts) {
  const driver::wire::StatisticsPayload stats = Statistics();
  EXPECT_EQ(stats.subCode.Get(), driver::SUB_STATISTICS);
  const uint32_t absent = 0xFFFFFFFF;
  EXPECT_NE(stats.channels[0].presence.Get(), absent);
  EXPECT_EQ(stats.channels[0].portMask.Get(), 0x1u);
  EXPECT_NE(stats.channels[1].presence.Get(), absent);
  EXPECT_EQ(stats.channels[1].portMask.Get(), 0x8005u);  // Ports 0, 2 and the multiplier.
  EXPECT_EQ(stats.channels[2].presence.Get(), absent);
  // Channel 3 counts as absent here although adapter info reports the raw value 7 for it: without
  // a device there is nothing to keep statistics on.
  EXPECT_EQ(stats.channels[3].presence.Get(), absent);
  EXPECT_EQ(stats.channels[7].presence.Get(), absent);
}

TEST_F(EmulatorTest, OverridesGiveDeterministicSnapshots) {
  // Traffic stops before the overrides are made, so that no completions are added to the values
  // between setting and reading them.
  emulator.SetTrafficRunning(false);
  // Port 14 is the last with counters of its own. Port 15, the multiplier's control port, is
  // refused below, as is an adapter the scenario lacks.
  ASSERT_TRUE(emulator.SetPortCounters(0, 1, 14, 0xFFFFFFF0u, 7));
  ASSERT_TRUE(emulator.SetQueueDepthSum(0, 1, 42));
  ASSERT_TRUE(emulator.SetTimeStamp(0, 0xFFFFFF00u));
  ASSERT_TRUE(emulator.SetPresence(0, 2, 0));
  ASSERT_TRUE(emulator.SetPortMask(0, 2, 0x8001));
  EXPECT_FALSE(emulator.SetPortCounters(0, 1, 15, 0, 0));
  EXPECT_FALSE(emulator.SetPortCounters(3, 1, 0, 0, 0));

  driver::wire::StatisticsPayload stats = Statistics();
  EXPECT_EQ(stats.channels[1].ioCount[14].Get(), 0xFFFFFFF0u);
  EXPECT_EQ(stats.channels[1].dataCount[14].Get(), 7u);
  EXPECT_EQ(stats.channels[1].queueDepthSum.Get(), 42u);
  EXPECT_EQ(stats.timeStamp.Get(), 0xFFFFFF00u);
  EXPECT_EQ(stats.channels[2].presence.Get(), 0u);
  EXPECT_EQ(stats.channels[2].portMask.Get(), 0x8001u);

  // Time stamps move on with the clock and wrap; frozen traffic stays put.
  clock->Advance(0x200);
  stats = Statistics();
  // 0xFFFFFF00 + 0x200 passes 2^32 and leaves 0x100. The override is therefore a new starting
  // point for the time stamp, not a fixed value.
  EXPECT_EQ(stats.timeStamp.Get(), 0x100u);
  EXPECT_EQ(stats.channels[1].ioCount[14].Get(), 0xFFFFFFF0u);
  EXPECT_EQ(stats.channels[0].ioCount[0].Get(), 0u);

  // Running traffic wraps the counters modulo 2^32.
  ASSERT_TRUE(emulator.SetPortCounters(0, 0, 0, 0xFFFFFFFFu, 0));
  emulator.SetTrafficRunning(true);
  clock->Advance(2);
  // Two milliseconds at 1500 commands/s complete 3 commands, and 0xFFFFFFFF + 3 wraps to 2. The
  // time spent with traffic stopped is not made up for.
  EXPECT_EQ(Statistics().channels[0].ioCount[0].Get(), 2u);

  // Drops the overrides of this one channel, after which its presence follows the scenario again
  // and reads as empty.
  ASSERT_TRUE(emulator.ClearStatisticsOverrides(0, 2));
  EXPECT_EQ(Statistics().channels[2].presence.Get(), 0xFFFFFFFFu);
}

// Channel 5 has a disk without queuing, so the bits 0x220 can come only from the override. An
// offset of 0x40000 is the first beyond the register window and cannot be overridden.
TEST_F(EmulatorTest, RegisterOverrideWinsUntilCleared) {
  ASSERT_TRUE(emulator.SetRegister(0, driver::regs::ChannelConfigRegister(5), 0x220));
  EXPECT_EQ(Config(5), 0x220u);
  ASSERT_TRUE(emulator.ClearRegister(0, driver::regs::ChannelConfigRegister(5)));
  EXPECT_EQ(Config(5) & 0x220, 0u);
  EXPECT_FALSE(emulator.SetRegister(0, 0x40000, 1));
}

// One removal has to show everywhere at once: in the port mask, the attachment values, the status
// registers and the answer to IDENTIFY. Inserting restores what the scenario had at that place.
TEST_F(EmulatorTest, RemovingAndInsertingChangesWhatTheDriverReports) {
  // A device behind the port multiplier.
  ASSERT_TRUE(emulator.RemoveDevice(0, 1, 2));
  // The port is already empty, so the second removal changes nothing and returns false.
  EXPECT_FALSE(emulator.RemoveDevice(0, 1, 2));
  EXPECT_EQ(Statistics().channels[1].portMask.Get(), 0x8001u);
  EXPECT_EQ(Send(emulator, 0,
                 AtaRequest(1, 2, driver::AtaDataIn, 512, driver::kAtaIdentifyDevice, 0, 0x40))
                .status,
            31u);
  // Starts at 1 so that the 0 checked below must have come from the reply.
  uint32_t status = 1;
  ASSERT_TRUE(ReadPm(1, 2, 0, status));
  EXPECT_EQ(status, 0u);
  ASSERT_TRUE(emulator.InsertDevice(0, 1, 2));
  EXPECT_FALSE(emulator.InsertDevice(0, 1, 1));  // The scenario had nothing there.
  EXPECT_EQ(Statistics().channels[1].portMask.Get(), 0x8005u);

  // A whole port multiplier, and a direct device.
  ASSERT_TRUE(emulator.RemoveDevice(0, 1));
  // Without a port the whole channel is emptied, whether it holds a multiplier or a direct device.
  ASSERT_TRUE(emulator.RemoveDevice(0, 0));
  EXPECT_FALSE(emulator.RemoveDevice(0, 2));
  driver::wire::AdapterInfoPayload info = AdapterInfo();
  EXPECT_EQ(info.attached[0].Get(), 0u);
  EXPECT_EQ(info.attached[1].Get(), 0u);
  EXPECT_EQ(Statistics().channels[1].presence.Get(), 0xFFFFFFFFu);
  // 0x22300 is the status register of channel 0, whose link has gone with its disk.
  EXPECT_EQ(RegisterValue(ReadRegister(emulator, 0, 0x22300)), 0u);
  ASSERT_TRUE(emulator.InsertDevice(0, 1));
  ASSERT_TRUE(emulator.InsertDevice(0, 0));
  info = AdapterInfo();
  EXPECT_EQ(info.attached[0].Get(), 1u);
  // The multiplier comes back as a multiplier, value 3, and not as a plain device.
  EXPECT_EQ(info.attached[1].Get(), 3u);
}

TEST_F(EmulatorTest, FaultsFailMatchingRequestsOnceOrAlways) {
  // Fields left alone match any request. The defaults also make a fault strike once and answer
  // with status 31, as the reads below show.
  sim::Fault channelFour;
  channelFour.adapter = 0;
  channelFour.subCode = driver::SUB_READ_REGISTER;
  channelFour.channel = 4;
  emulator.AddFault(channelFour);
  // Neither of these two reads uses the fault up: the first belongs to channel 3, and the second
  // is a register that belongs to no channel.
  EXPECT_EQ(ReadRegister(emulator, 0, driver::regs::ChannelConfigRegister(3)).status, 0u);
  EXPECT_EQ(ReadRegister(emulator, 0, driver::regs::kPciXMode).status, 0u);
  // A register request names only an offset, so the channel to compare with the fault is worked
  // out from that. The status register of channel 4 matches just as its configuration register
  // would.
  EXPECT_EQ(
      ReadRegister(emulator, 0, driver::regs::ChannelStatusRegister(driver::SecondGeneration, 4))
          .status,
      31u);
  EXPECT_EQ(
      ReadRegister(emulator, 0, driver::regs::ChannelStatusRegister(driver::SecondGeneration, 4))
          .status,
      0u);
  // A fault for one request is removed when it strikes, which is also why the second read
  // succeeded.
  EXPECT_EQ(emulator.FaultCount(), 0u);

  // Names no adapter, so it strikes on both adapters, and with once turned off it stays until
  // ClearFaults.
  sim::Fault everyRegister;
  everyRegister.once = false;
  everyRegister.registerOffset = driver::regs::kPciXMode;
  everyRegister.status = 87;
  emulator.AddFault(everyRegister);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadRegister(emulator, 0, driver::regs::kPciXMode).status, 87u);
    EXPECT_EQ(ReadRegister(emulator, 2, driver::regs::kPciXMode).status, 87u);
  }
  EXPECT_EQ(ReadRegister(emulator, 0, driver::regs::kPciClockStatus).status, 0u);

  sim::Fault hangUp;
  hangUp.subCode = driver::SUB_STATISTICS;
  // Status 0 in a fault does not mean success: it makes the emulator close the connection without
  // an answer.
  hangUp.status = 0;
  emulator.AddFault(hangUp);
  const sim::Reply closed =
      Send(emulator, 0,
           Request(driver::CTL_ADAPTER, driver::kStatisticsLength, {driver::SUB_STATISTICS}));
  EXPECT_TRUE(closed.closeConnection);

  emulator.ClearFaults();
  EXPECT_EQ(ReadRegister(emulator, 0, driver::regs::kPciXMode).status, 0u);
}

TEST_F(EmulatorTest, AdapterTakenAwayHangsUpUntilBack) {
  int notified = 0;
  // Counts the notices that the set of served adapters has changed. Refused calls must give none,
  // so the total at the end is 2: one for going away and one for coming back.
  emulator.SetServedChangeListener([&] {
    ++notified;
    return true;
  });
  ASSERT_TRUE(emulator.TakeAdapterAway(0));
  EXPECT_FALSE(emulator.TakeAdapterAway(0));
  EXPECT_FALSE(emulator.TakeAdapterAway(1));  // Not in the scenario.
  EXPECT_EQ(emulator.ServedAdapters(), std::vector<int>{2});
  // An adapter taken away gives no error status; its connection is closed, as if the driver had
  // gone.
  EXPECT_TRUE(Send(emulator, 0, Request(driver::CTL_ADAPTER, 92, {driver::SUB_ADAPTER_INFO}))
                  .closeConnection);
  ASSERT_TRUE(emulator.BringAdapterBack(0));
  EXPECT_EQ(emulator.ServedAdapters(), (std::vector<int>{0, 2}));
  EXPECT_EQ(Send(emulator, 0, Request(driver::CTL_ADAPTER, 92, {driver::SUB_ADAPTER_INFO})).status,
            0u);
  EXPECT_EQ(notified, 2);
}

// The log, the counts by sub-code and the observer all have to see the same requests, refused ones
// included.
TEST_F(EmulatorTest, RequestLogRecordsEveryRequest) {
  std::vector<std::string> observed;
  emulator.SetRequestObserver([&](const sim::RequestRecord& r) { observed.push_back(r.ToJson()); });
  ASSERT_EQ(Setting(driver::SUB_SET_QUEUE_DEPTH, 3, 9), 0u);
  ASSERT_EQ(Send(emulator, 0, AtaRequest(1, 15, driver::AtaNoData, 0, 0xE4, 2, 15)).status, 0u);
  ASSERT_EQ(Setting(driver::SUB_SET_QUEUE_DEPTH, 3, 40), 87u);
  EXPECT_EQ(emulator.RequestCount(), 3u);
  // The refused depth of 40 counts as well as the accepted 9, so tests can count attempts and not
  // just successes.
  EXPECT_EQ(emulator.RequestCount(driver::SUB_SET_QUEUE_DEPTH), 2u);
  EXPECT_EQ(emulator.RequestCount(driver::SUB_STATISTICS), 0u);

  const std::vector<sim::RequestRecord> log = emulator.RequestLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].adapter, 0);
  EXPECT_EQ(log[0].controlCode, driver::CTL_ADAPTER);
  EXPECT_EQ(log[0].subCode, driver::SUB_SET_QUEUE_DEPTH);
  EXPECT_EQ(log[0].channel, 3);
  EXPECT_EQ(log[0].word2, 9u);
  EXPECT_EQ(log[1].ataCommand, 0xE4);
  EXPECT_EQ(log[1].ataFeatures, 2);
  EXPECT_EQ(log[1].ataDevice, 15);
  EXPECT_EQ(log[1].word2, 15u);  // The port-multiplier port.
  EXPECT_EQ(log[2].status, 87u);
  ASSERT_EQ(observed.size(), 3u);
  // 228 is E4h in decimal, since JSON has no hexadecimal numbers.
  EXPECT_NE(observed[1].find("\"ataCommand\":228"), std::string::npos) << observed[1];

  emulator.ClearRequestLog();
  EXPECT_EQ(emulator.RequestCount(), 0u);
  EXPECT_TRUE(emulator.RequestLog().empty());

  // Any sub-code that arrives is counted, one the driver does not know too.
  constexpr uint32_t kUnknown = 0x00030077;
  // Each request carries a sub-code and nothing else. It is counted even though it is answered
  // with status 1, and each unknown value has a count of its own.
  for (uint32_t subCode : {kUnknown - 5, kUnknown, kUnknown}) {
    ASSERT_EQ(Send(emulator, 0, Request(driver::CTL_ADAPTER, 4, {subCode})).status, 1u);
  }
  ASSERT_EQ(Setting(driver::SUB_SET_QUEUE_DEPTH, 3, 9), 0u);
  EXPECT_EQ(emulator.RequestCount(kUnknown), 2u);
  EXPECT_EQ(emulator.RequestCount(kUnknown - 5), 1u);
  EXPECT_EQ(emulator.RequestCount(kUnknown + 1), 0u);
  // Counts one and not three, because clearing the log also cleared the two earlier requests with
  // this sub-code.
  EXPECT_EQ(emulator.RequestCount(driver::SUB_SET_QUEUE_DEPTH), 1u);
  emulator.ClearRequestLog();
  EXPECT_EQ(emulator.RequestCount(kUnknown), 0u);
  EXPECT_EQ(emulator.RequestCount(driver::SUB_SET_QUEUE_DEPTH), 0u);
}

// What the tool can ask of the scenario's adapters: every sub-code, the
// registers it reads, and every ATA command on every channel and port.
std::vector<std::vector<uint8_t>> EveryQuestion() {
  // With eight channels the list comes to 182 questions: 6 for the adapter as a whole and 22 for
  // each channel. A channel's 22 are 3 register reads, 3 general multiplier registers, and 4
  // questions on each of 4 ports.
  std::vector<std::vector<uint8_t>> requests = {
      Request(driver::CTL_ADAPTER, driver::kAdapterInfoLength, {driver::SUB_ADAPTER_INFO}),
      Request(driver::CTL_ADAPTER, driver::kStatisticsLength, {driver::SUB_STATISTICS}),
      Request(driver::CTL_ADAPTER, driver::kDebugMaskLength, {driver::SUB_GET_DEBUG_MASKS}),
  };
  for (uint32_t offset :
       {driver::regs::kPcieLinkStatus, driver::regs::kPciClockStatus, driver::regs::kPciXMode}) {
    requests.push_back(Request(driver::CTL_REGISTER, driver::kReadRegisterLength,
                               {driver::SUB_READ_REGISTER, offset}));
  }
  // The status registers of both families are asked whatever the adapter's own family is. Requests
  // that are refused belong in the list too, since a refusal is an answer to compare.
  for (int c = 0; c < driver::kChannelCount; ++c) {
    for (uint32_t offset : {driver::regs::ChannelConfigRegister(c),
                            driver::regs::ChannelStatusRegister(driver::FirstGeneration, c),
                            driver::regs::ChannelStatusRegister(driver::SecondGeneration, c)}) {
      requests.push_back(Request(driver::CTL_REGISTER, driver::kReadRegisterLength,
                                 {driver::SUB_READ_REGISTER, offset}));
    }
    const auto channel = static_cast<uint32_t>(c);
    for (uint8_t gscr = 0; gscr < 3; ++gscr) {
      requests.push_back(AtaRequest(channel, driver::PmControlPort, driver::AtaNoData, 0,
                                    driver::kAtaReadPortMultiplier, gscr, driver::PmControlPort));
    }
    // Goes one past the scenario multiplier's three device ports, so that the answer for a port
    // out of range is compared as well.
    for (uint32_t port = 0; port < 4; ++port) {
      requests.push_back(AtaRequest(channel, driver::PmControlPort, driver::AtaNoData, 0,
                                    driver::kAtaReadPortMultiplier, 0, static_cast<uint8_t>(port)));
      requests.push_back(AtaRequest(channel, port, driver::AtaDataIn, driver::kIdentifyLength,
                                    driver::kAtaIdentifyDevice, 0,
                                    driver::kAtaIdentifyDeviceRegister));
      for (uint8_t feature : {ata::kSmartReadData, ata::kSmartReadThresholds}) {
        std::vector<uint8_t> smart = AtaRequest(channel, port, driver::AtaDataIn,
                                                ata::kSectorLength, ata::kCommandSmart, feature, 0);
        // The signature goes straight into the request's registers, because AtaRequest has no
        // parameters for them. Without it each SMART question would end in the same 1117 and say
        // nothing about the device.
        auto* registers =
            &reinterpret_cast<driver::wire::AtaCommandPayload*>(Payload(smart))->registers;
        registers->lbaMid.Set(ata::kSmartSignatureMid);
        registers->lbaHigh.Set(ata::kSmartSignatureHigh);
        requests.push_back(smart);
      }
    }
  }
  return requests;
}

// Every answer of both emulators to EveryQuestion, adapter by adapter; the
// first difference fails the test.
void ExpectSameAnswers(sim::Emulator& fresh, sim::Emulator& reset, const char* when) {
  const std::vector<std::vector<uint8_t>> questions = EveryQuestion();
  // Covers slots without an adapter too; both emulators must then hang up in the same way.
  for (int adapter = 0; adapter < sim::kAdapterSlots; ++adapter) {
    for (size_t i = 0; i < questions.size(); ++i) {
      // Both emulators have to run on the same clock, as time stamps and traffic counters are part
      // of the answers. Each gets the same questions in the same order, which keeps their request
      // logs comparable.
      const sim::Reply expected = Send(fresh, adapter, questions[i]);
      const sim::Reply got = Send(reset, adapter, questions[i]);
      // ASSERT leaves only this function, so the caller carries on after a difference. The index
      // in the message is the position in the list from EveryQuestion.
      ASSERT_TRUE(got.status == expected.status && got.data == expected.data &&
                  got.closeConnection == expected.closeConnection)
          << when << ": adapter " << adapter << ", question " << i;
    }
  }
}

// Changes everything at once and expects Reset to undo all of it. The next test makes each change
// alone, which this one cannot replace: here one change could cause another to be put back.
TEST_F(EmulatorTest, AResetEmulatorIsAFreshOne) {
  int servedChanges = 0;
  emulator.SetServedChangeListener([&servedChanges] {
    ++servedChanges;
    return true;
  });
  // Everything a request or a control can change, and the clock moved on.
  clock->Advance(1234);
  // The changes are spread over several channels and kinds on adapter 0, while adapter 2 is only
  // taken away. Each is asserted, since a refused change would leave Reset nothing to prove.
  ASSERT_EQ(Setting(driver::SUB_SET_QUEUING_OFF, 0, 1), 0u);
  ASSERT_EQ(Setting(driver::SUB_SET_QUEUE_DEPTH, 1, 3), 0u);
  ASSERT_EQ(Setting(driver::SUB_SET_DEBUG_MASK, 0, 0x77), 0u);
  ASSERT_EQ(Send(emulator, 0,
                 AtaRequest(0, 0, driver::AtaNoData, 0, ata::kCommandSetFeatures,
                            ata::kFeatureDisableWriteCache, 0))
                .status,
            0u);
  ASSERT_TRUE(emulator.RemoveDevice(0, 1, 2));
  ASSERT_TRUE(emulator.RemoveDevice(0, 4));
  sim::ChannelModel replacement;
  replacement.kind = sim::ChannelKind::Device;
  replacement.device = sim::DeviceModel{};
  replacement.device->model = "REPLACEMENT DISK";
  ASSERT_TRUE(emulator.SetChannel(0, 2, replacement));
  ASSERT_TRUE(emulator.SetWorkload(0, 0, 0, {9000.0, 64, 16}));
  ASSERT_TRUE(emulator.SetPortCounters(0, 5, 0, 77, 88));
  ASSERT_TRUE(emulator.SetQueueDepthSum(0, 5, 99));
  ASSERT_TRUE(emulator.SetTimeStamp(0, 42));
  ASSERT_TRUE(emulator.SetPresence(0, 6, 1));
  ASSERT_TRUE(emulator.SetPortMask(0, 6, 0xF));
  ASSERT_TRUE(emulator.SetRegister(0, driver::regs::kPciXMode, 0));
  ASSERT_TRUE(emulator.SetDebugCounts(0, 12, 11));
  ASSERT_TRUE(emulator.TakeAdapterAway(2));
  ASSERT_TRUE(emulator.StallAdapter(0));
  sim::Fault always;
  // With no field set and once turned off, this fault would fail every request, so a Reset that
  // left it in place could not go unnoticed.
  always.once = false;
  emulator.AddFault(always);
  // Time passes with the changes in force and then again with traffic stopped, so that Reset has
  // counters and clock bases to put back and not just settings.
  clock->Advance(777);
  emulator.SetTrafficRunning(false);
  clock->Advance(500);
  // Only taking adapter 2 away changes what is served. Stalling adapter 0 does not, as it is still
  // there.
  ASSERT_EQ(servedChanges, 1);

  emulator.Reset();
  EXPECT_EQ(servedChanges, 2) << "adapter 2 came back: its socket must be made again";
  EXPECT_EQ(emulator.FaultCount(), 0u);
  // Checked before any request: a stalled adapter would hold each one.
  ASSERT_FALSE(emulator.IsStalled(0));
  EXPECT_EQ(emulator.RequestCount(), 0u);
  EXPECT_TRUE(emulator.RequestLog().empty());
  // Made after the reset and at the same clock time, so both count their traffic from the same
  // moment.
  sim::Emulator fresh(sim::ParseScenario(kScenario, "test.json"), clock);
  EXPECT_EQ(emulator.ServedAdapters(), fresh.ServedAdapters());
  ExpectSameAnswers(fresh, emulator, "just reset");
  // Traffic runs again, counted from the reset.
  clock->Advance(1500);
  // Equal answers right after the reset do not show that workloads and time bases are right; a
  // wrong rate or starting point appears only once the clock has moved.
  ExpectSameAnswers(fresh, emulator, "1.5 s later");
  // The log starts again as a fresh one's does.
  std::vector<std::string> freshLog;
  // Both emulators were asked the same two rounds of questions, so whatever ToJson writes must
  // match record by record.
  std::vector<std::string> resetLog;
  for (const sim::RequestRecord& record : fresh.RequestLog()) freshLog.push_back(record.ToJson());
  for (const sim::RequestRecord& record : emulator.RequestLog())
    resetLog.push_back(record.ToJson());
  EXPECT_EQ(resetLog, freshLog);
}

// Reset puts back only what an adapter's marks say changed, so each change
// is made alone here: one whose mark is missing, or a setting Reset does not
// put back, shows as a difference from a fresh emulator.
TEST(EmulatorResetTest, PutsBackEachChangeMadeAlone) {
  // The scenario's port-multiplier disk on port 2 gets caches, so that SET
  // FEATURES reaches a device behind a multiplier too.
  sim::Scenario scenario = sim::ParseScenario(kScenario, "test.json");
  // A reference into the scenario, so the two changes below are in place before any emulator is
  // made from it. The emulator under test and the fresh one both start from this altered scenario.
  sim::DeviceModel& behindMultiplier = *scenario.adapters[0].channels[1].portMultiplier->devices[2];
  behindMultiplier.writeCacheSupported = true;
  behindMultiplier.writeCacheEnabled = true;
  // Returns a function that sends the setting later, to whichever emulator it is given, and says
  // whether it was accepted.
  const auto setting = [](uint32_t subCode, uint32_t word1, uint32_t word2, int adapter = 0) {
    return [=](sim::Emulator& emulator) {
      return Send(emulator, adapter,
                  Request(driver::CTL_ADAPTER, driver::kSettingLength, {subCode, word1, word2}))
                 .status == 0;
    };
  };
  const auto setFeatures = [](uint32_t channel, uint32_t port, uint8_t feature) {
    return [=](sim::Emulator& emulator) {
      return Send(emulator, 0,
                  AtaRequest(channel, port, driver::AtaNoData, 0, ata::kCommandSetFeatures, feature,
                             0))
                 .status == 0;
    };
  };
  sim::ChannelModel replacement;
  replacement.kind = sim::ChannelKind::Device;
  replacement.device = sim::DeviceModel{};
  replacement.device->model = "REPLACEMENT DISK";
  // The change returns false when the emulator refused it, which the loop treats as a failure.
  struct Case {
    const char* name;
    std::function<bool(sim::Emulator&)> change;
  };
  // The first case changes nothing but the time, so a difference there lies in the clock or the
  // traffic and not in a setting. The others each make one change through a request or a control
  // call.
  const Case cases[] = {
      {"only the clock", [](sim::Emulator&) { return true; }},
      {"queuing off", setting(driver::SUB_SET_QUEUING_OFF, 0, 1)},
      {"queue depth", setting(driver::SUB_SET_QUEUE_DEPTH, 1, 3)},
      {"queue depth, second adapter", setting(driver::SUB_SET_QUEUE_DEPTH, 5, 2, 2)},
      {"debug mask", setting(driver::SUB_SET_DEBUG_MASK, 1, 0x77)},
      {"write cache off", setFeatures(0, 0, ata::kFeatureDisableWriteCache)},
      {"look-ahead on", setFeatures(0, 0, ata::kFeatureEnableLookAhead)},
      {"write cache off behind the multiplier", setFeatures(1, 2, ata::kFeatureDisableWriteCache)},
      {"device removed", [](sim::Emulator& e) { return e.RemoveDevice(0, 4); }},
      {"multiplier port emptied", [](sim::Emulator& e) { return e.RemoveDevice(0, 1, 0); }},
      {"channel replaced",
       [&replacement](sim::Emulator& e) { return e.SetChannel(0, 2, replacement); }},
      {"workload",
       [](sim::Emulator& e) {
         return e.SetWorkload(0, 5, 0, {9000.0, 64, 16});
       }},
      {"port counters", [](sim::Emulator& e) { return e.SetPortCounters(0, 5, 0, 77, 88); }},
      {"queue depth sum", [](sim::Emulator& e) { return e.SetQueueDepthSum(0, 5, 99); }},
      {"time stamp", [](sim::Emulator& e) { return e.SetTimeStamp(0, 42); }},
      {"presence", [](sim::Emulator& e) { return e.SetPresence(0, 6, 1); }},
      {"port mask", [](sim::Emulator& e) { return e.SetPortMask(0, 6, 0xF); }},
      {"register", [](sim::Emulator& e) { return e.SetRegister(0, driver::regs::kPciXMode, 0); }},
      {"debug counts", [](sim::Emulator& e) { return e.SetDebugCounts(0, 12, 11); }},
      {"adapter away", [](sim::Emulator& e) { return e.TakeAdapterAway(2); }},
      {"stall", [](sim::Emulator& e) { return e.StallAdapter(0); }},
      {"fault",
       [](sim::Emulator& e) {
         // Has no filter and does not expire, so if it outlived the reset, the very first question
         // would already differ.
         sim::Fault always;
         always.once = false;
         e.AddFault(always);
         return true;
       }},
      {"traffic stopped",
       [](sim::Emulator& e) {
         e.SetTrafficRunning(false);
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new clock and a new emulator for each case, so that marks left by one change cannot cover
    // for a missing mark in the next.
    const auto clock = std::make_shared<sim::ManualClock>(5000);
    sim::Emulator emulator(scenario, clock);
    clock->Advance(1234);
    // A refused change would leave the emulator as it was, and the comparison would then pass
    // without testing anything.
    ASSERT_TRUE(c.change(emulator));
    // Lets time pass after the change as well, so that changed rates and counters have had an
    // effect by the time Reset has to undo them.
    clock->Advance(777);
    emulator.Reset();
    sim::Emulator fresh(scenario, clock);
    ExpectSameAnswers(fresh, emulator, "just reset");
    // Moves the clock both emulators share, so the second round compares counters that have grown
    // since the reset.
    clock->Advance(1500);
    ExpectSameAnswers(fresh, emulator, "1.5 s later");
  }
}

// The log drops its oldest records in batches: across every batch it keeps
// the newest ones, oldest first.
TEST(RequestLogBufferTest, KeepsTheNewestInOrderAsItDropsTheOldest) {
  // The limit is kept by the caller: the buffer itself grows until pop_front is called, so the
  // loop below drops one record for each one added beyond 100.
  constexpr size_t kCapacity = 100;
  sim::RequestLogBuffer log;
  for (uint64_t sequence = 1; sequence <= 1000; ++sequence) {
    sim::RequestRecord record;
    record.sequence = sequence;
    log.push_back(record);
    if (log.size() > kCapacity) log.pop_front();
    // Checked after each step and not just at the end, as an error in a batch could be hidden by
    // later ones. At sequence 101 the first record has just been dropped, and begin must give 101
    // - 100 + 1 = 2.
    ASSERT_EQ(log.begin()->sequence, sequence > kCapacity ? sequence - kCapacity + 1 : 1);
  }
  std::vector<uint64_t> kept;
  for (auto it = log.begin(); it != log.end(); ++it) kept.push_back(it->sequence);
  ASSERT_EQ(kept.size(), kCapacity);
  // After 1000 records the kept ones run from 901 to 1000 without a gap.
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], 901 + i);
  log.clear();
  EXPECT_EQ(log.size(), 0u);
  // An emptied log must also give an empty range, including any dropped records the buffer had not
  // yet released.
  EXPECT_TRUE(log.begin() == log.end());
}

}  // namespace
