// The transport against the fake device: names, header bytes, sizes, the DOS
// link and handle discipline.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/ioctlscsiminiport.h"
#include "driver/records.h"
#include "tests/driver/fake_fixture.h"

namespace {

using TransportTest = FakeDeviceTest;

// A buffer of header plus payload, the payload starting with a sub-code.
std::vector<uint8_t> Buffer(uint32_t payloadLength, uint32_t subCode) {
  std::vector<uint8_t> buffer(28 + payloadLength, 0);
  fake::PutLe32(buffer, 28, subCode);
  return buffer;
}

TEST_F(TransportTest, NamesCarryTheDigitOfTheLastAdapterAddressed) {
  driver::IoctlScsiMiniport transport;
  EXPECT_EQ(transport.HeaderLength(), 28u);
  EXPECT_EQ(transport.LinkName(), "Velkor1");
  EXPECT_EQ(transport.NtDevicePath(), "\\Device\\SCSI\\Velkor1");
  EXPECT_EQ(transport.Win32DevicePath(), "\\\\.\\Velkor1");

  struct Case {
    uint32_t adapter;
    const char* link;
  };
  for (const Case& c : {Case{8, "Velkor9"}, Case{0, "Velkor1"}, Case{4, "Velkor5"}}) {
    transport.SelectAdapter(c.adapter);
    EXPECT_EQ(transport.LinkName(), c.link);
    EXPECT_EQ(transport.NtDevicePath(), std::string("\\Device\\SCSI\\") + c.link);
    EXPECT_EQ(transport.Win32DevicePath(), std::string("\\\\.\\") + c.link);
  }
  // An adapter number beyond the driver's range names no device.
  transport.SelectAdapter(9);
  EXPECT_EQ(transport.LinkName(), "Velkor5");
}

TEST_F(TransportTest, RequestToAdapter3LeavesNamesEndingIn4) {
  Device().AddAdapter(3);
  Device().Expect(3, driver::CTL_ADAPTER, 12);
  driver::IoctlScsiMiniport transport;
  std::vector<uint8_t> buffer = Buffer(12, driver::SUB_SET_QUEUE_DEPTH);
  ASSERT_TRUE(transport.SendAdapterRequest(3, buffer.data(), 12));
  EXPECT_EQ(transport.LinkName(), "Velkor4");
  EXPECT_EQ(transport.NtDevicePath(), "\\Device\\SCSI\\Velkor4");
  EXPECT_EQ(transport.Win32DevicePath(), "\\\\.\\Velkor4");
  EXPECT_EQ(Device().Opened(), std::vector<std::string>{"\\\\.\\Velkor4"});
}

TEST_F(TransportTest, HeaderFieldsAndSizesAsSent) {
  struct Case {
    bool (driver::IoctlScsiMiniport::*entry)(uint32_t, uint8_t*, uint32_t);
    uint32_t controlCode;
    uint32_t length;
  };
  const Case cases[] = {
      {&driver::IoctlScsiMiniport::SendRegisterRequest, 0xFACE0000, 12},
      {&driver::IoctlScsiMiniport::SendCommandRequest, 0xFACE0001, 72 + 512},
      {&driver::IoctlScsiMiniport::SendAdapterRequest, 0xFACE0002, 1068},
  };
  Device().AddAdapter(0);
  driver::IoctlScsiMiniport transport;
  for (const Case& c : cases) {
    Device().Expect(0, c.controlCode, c.length);
    std::vector<uint8_t> buffer = Buffer(c.length, 0x12345678);
    ASSERT_TRUE((transport.*c.entry)(0, buffer.data(), c.length));
  }
  ASSERT_EQ(Device().Sent().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const fake::SentRequest& sent = Device().Sent()[i];
    const std::vector<uint8_t>& b = sent.buffer;
    EXPECT_EQ(sent.ioControlCode, 0x0004D008u);
    EXPECT_EQ(sent.inSize, cases[i].length + 28);
    EXPECT_EQ(sent.outSize, cases[i].length + 28);
    EXPECT_TRUE(sent.sameBuffer);
    EXPECT_EQ(fake::GetLe32(b, 0), 28u);
    // Exactly the eight signature characters, followed directly by the timeout.
    const uint8_t signature[] = {'V', 'R', 'S', 'N', '_', '2', '_', '1', 10, 0, 0, 0};
    EXPECT_EQ(std::memcmp(b.data() + 4, signature, sizeof signature), 0);
    EXPECT_EQ(fake::GetLe32(b, 16), cases[i].controlCode);
    EXPECT_EQ(fake::GetLe32(b, 20), 0u);
    EXPECT_EQ(fake::GetLe32(b, 24), cases[i].length);
    EXPECT_EQ(fake::GetLe32(b, 28), 0x12345678u);
  }
}

TEST_F(TransportTest, ReplyOverwritesThePayloadInPlace) {
  Device().AddAdapter(2);
  Device().Expect(2, driver::CTL_REGISTER, 12).reply =
      fake::Words({0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC});
  driver::IoctlScsiMiniport transport;
  std::vector<uint8_t> buffer = Buffer(12, driver::SUB_READ_REGISTER);
  ASSERT_TRUE(transport.SendRegisterRequest(2, buffer.data(), 12));
  EXPECT_EQ(fake::GetLe32(buffer, 28), 0xAAAAAAAAu);
  EXPECT_EQ(fake::GetLe32(buffer, 36), 0xCCCCCCCCu);
}

TEST_F(TransportTest, FailuresOpenNothingOrCloseWhatTheyOpened) {
  driver::IoctlScsiMiniport transport;
  std::vector<uint8_t> buffer = Buffer(12, driver::SUB_READ_REGISTER);

  // No control device: nothing is sent, and the open's error is kept.
  EXPECT_FALSE(transport.SendRegisterRequest(1, buffer.data(), 12));
  EXPECT_EQ(transport.LastStatus(), 2u);
  EXPECT_FALSE(transport.ProbeAdapter(1));
  EXPECT_TRUE(Device().Sent().empty());

  // The driver rejects the request: false with the driver's status, and the
  // handle is closed anyway (the fixture checks that none stays open).
  Device().AddAdapter(1);
  fake::Exchange& rejected = Device().Expect(1, driver::CTL_REGISTER, 12);
  rejected.fail = true;
  rejected.failStatus = 87;
  EXPECT_FALSE(transport.SendRegisterRequest(1, buffer.data(), 12));
  EXPECT_EQ(Device().Sent().size(), 1u);
  EXPECT_EQ(transport.LastStatus(), 87u);

  // A request that succeeds clears it.
  Device().Expect(1, driver::CTL_REGISTER, 12);
  EXPECT_TRUE(transport.SendRegisterRequest(1, buffer.data(), 12));
  EXPECT_EQ(transport.LastStatus(), 0u);

  // Adapter numbers beyond 8 and missing buffers are refused before any call.
  const size_t opens = Device().Opened().size();
  EXPECT_FALSE(transport.SendRegisterRequest(9, buffer.data(), 12));
  EXPECT_EQ(transport.LastStatus(), 0u);
  EXPECT_FALSE(transport.SendRequest(0, nullptr));
  EXPECT_FALSE(transport.ProbeAdapter(9));
  EXPECT_EQ(Device().Opened().size(), opens);
}

TEST_F(TransportTest, ProbeOpensAndClosesTheControlDevice) {
  Device().AddAdapter(0, /*linked=*/false);
  Device().AddAdapter(8, /*linked=*/false);
  driver::IoctlScsiMiniport transport;
  EXPECT_TRUE(transport.ProbeAdapter(0));
  EXPECT_TRUE(transport.ProbeAdapter(8));
  EXPECT_EQ(Device().Opened(), (std::vector<std::string>{"\\\\.\\Velkor1", "\\\\.\\Velkor9"}));
  EXPECT_EQ(Device().OpenHandles(), 0);
  EXPECT_TRUE(Device().Sent().empty());
}

TEST_F(TransportTest, DosLinkIsDefinedOnlyWhenMissingOrPointingElsewhere) {
  Device().AddAdapter(0, /*linked=*/false);
  driver::IoctlScsiMiniport transport;
  // Missing: defined once, however often the adapter is probed afterwards.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(transport.ProbeAdapter(0));
  }
  EXPECT_EQ(Device().DefineCount(), 1);
  EXPECT_EQ(Device().DosLink("Velkor1"), std::vector<std::string>{"\\Device\\SCSI\\Velkor1"});

  // Pointing elsewhere: defined again so that it leads to the adapter.
  Device().SetDosLink("Velkor1", "\\Device\\Elsewhere");
  EXPECT_TRUE(transport.ProbeAdapter(0));
  EXPECT_EQ(Device().DefineCount(), 2);
  EXPECT_EQ(Device().DosLink("Velkor1").front(), "\\Device\\SCSI\\Velkor1");

  // A name leading to a longer path that merely starts like ours is elsewhere too.
  Device().SetDosLink("Velkor1", "\\Device\\SCSI\\Velkor10");
  EXPECT_TRUE(transport.ProbeAdapter(0));
  EXPECT_EQ(Device().DefineCount(), 3);
  // A long stack left by earlier runs, ours on top: recognised, not grown.
  for (int i = 0; i < 200; ++i) {
    Device().SetDosLink("Velkor1", "\\Device\\SCSI\\Velkor1");
  }
  EXPECT_TRUE(transport.ProbeAdapter(0));
  EXPECT_EQ(Device().DefineCount(), 3);
}

TEST_F(TransportTest, ProbeFailsWhenTheLinkCannotBeDefined) {
  Device().AddAdapter(5, /*linked=*/false);
  Device().SetDefineFails(true);
  driver::IoctlScsiMiniport transport;
  EXPECT_FALSE(transport.ProbeAdapter(5));
  EXPECT_TRUE(Device().Opened().empty());
}

}  // namespace
