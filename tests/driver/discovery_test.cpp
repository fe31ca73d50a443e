// Discovery and register reads against the fake device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/controller_api.h"
#include "tests/driver/fake_fixture.h"

namespace {

using DiscoveryTest = FakeDeviceTest;

// Values that ExpectAdapterInfo writes into one information reply. The defaults describe an
// adapter with nothing attached, so a test sets only what it looks at. Both vectors must keep
// eight elements, because they are indexed from 0 to 7 without a check.
struct AdapterReply {
  uint32_t coreId = 0;
  uint32_t deviceId = 0x1100;
  uint32_t revision = 0;
  uint32_t baseAddress = 0;
  std::vector<uint32_t> attached = std::vector<uint32_t>(8, 0);
  std::vector<uint32_t> queueDepth = std::vector<uint32_t>(8, 0);
};

// Expects SUB_ADAPTER_INFO to adapter n, sent zero-filled after the sub-code,
// and answers it.
void ExpectAdapterInfo(uint32_t n, const AdapterReply& r) {
  // The 92 bytes are seven words (28 bytes) followed by two tables of eight words each: 28 + 32 +
  // 32.
  std::vector<uint8_t> request(92, 0);
  fake::PutLe32(request, 0, 0x00030000);
  std::vector<uint8_t> reply = request;
  // This word has no field in AdapterReply. A conspicuous value makes it show if a reader's
  // offsets slip onto it.
  fake::PutLe32(reply, 4, 0xDEADBEEF);
  fake::PutLe32(reply, 12, r.coreId);
  fake::PutLe32(reply, 16, r.deviceId);
  fake::PutLe32(reply, 20, r.revision);
  fake::PutLe32(reply, 24, r.baseAddress);
  // Attachment codes fill bytes 28 to 59 and queue depths bytes 60 to 91, so the depth of channel
  // 7, at 88, ends exactly at the end of the reply.
  for (size_t c = 0; c < 8; ++c) {
    fake::PutLe32(reply, 28 + 4 * c, r.attached[c]);
    fake::PutLe32(reply, 60 + 4 * c, r.queueDepth[c]);
  }
  // Expect queues the exchange and returns a reference to the queued copy, so the payload and
  // reply assigned afterwards are the ones the fake uses.
  fake::Exchange& exchange = fake::FakeDevice::Get().Expect(n, 0xFACE0002, 92);
  exchange.expectPayload = request;
  exchange.reply = reply;
}

// The clock status must be read before the mode, since the fake matches requests in order. In the
// tests below, status 1 with mode 0x20 gives PCI-X at 100, status 1 with mode 0 gives 66, and
// zeros in both give conventional PCI at 33.
void ExpectPciBus(uint32_t n, uint32_t clockStatus, uint32_t mode) {
  fake::FakeDevice::Get().Expect(fake::RegisterRead(n, 0x1D20, clockStatus));
  fake::FakeDevice::Get().Expect(fake::RegisterRead(n, 0xD00, mode));
}

// Every byte starts as 0x5A, so a record that discovery never touched differs from one it cleared.
std::vector<driver::AdapterInfo> Records(size_t count) {
  std::vector<driver::AdapterInfo> records(count);
  for (driver::AdapterInfo& record : records) {
    std::memset(&record, 0x5A, sizeof record);
  }
  return records;
}

// A cleared record is all zero except for adapter number -1, because 0 is a valid adapter number.
// The comparison covers every byte, so a single leftover 0x5A makes the record count as not empty.
bool IsEmpty(const driver::AdapterInfo& record) {
  driver::AdapterInfo empty{};
  empty.adapterNumber = -1;
  return std::memcmp(&record, &empty, sizeof record) == 0;
}

// Absent adapters are no failure: the result stays true and all ten records are cleared. Numbers 0
// to 8 are tried, and the device names count from 1, hence Velkor1 to Velkor9.
TEST_F(DiscoveryTest, NoAdapterAnswers) {
  driver::ControllerApi api;
  std::vector<driver::AdapterInfo> records = Records(10);
  EXPECT_TRUE(api.ReadAdapters(records.data(), 10));
  for (const driver::AdapterInfo& record : records) {
    EXPECT_TRUE(IsEmpty(record));
  }
  ASSERT_EQ(Device().Opened().size(), 9u);
  EXPECT_EQ(Device().Opened().front(), "\\\\.\\Velkor1");
  EXPECT_EQ(Device().Opened().back(), "\\\\.\\Velkor9");
}

// The numbers tried are the smaller of the capacity and 9, so capacities 10 and 12 both give nine
// opens, and capacity 0 succeeds without opening anything.
TEST_F(DiscoveryTest, CapacityBoundsTheAdapterNumbersTried) {
  struct Case {
    int capacity;
    size_t tried;
  };
  for (const Case& c : {Case{3, 3}, Case{10, 9}, Case{12, 9}, Case{0, 0}}) {
    SCOPED_TRACE(c.capacity);
    // Drops the opens recorded in the previous pass, which would otherwise add to this count.
    Device().Reset();
    driver::ControllerApi api;
    // One more record than the largest capacity, so even with capacity 12 there is a record past
    // the end to watch.
    std::vector<driver::AdapterInfo> records = Records(13);
    EXPECT_TRUE(api.ReadAdapters(records.data(), c.capacity));
    EXPECT_EQ(Device().Opened().size(), c.tried);
    for (int i = 0; i < 13; ++i) {
      // Records past the capacity are not the caller's to clear.
      EXPECT_EQ(IsEmpty(records[i]), i < c.capacity) << i;
    }
  }
}

// Adapter 1 is missing, so adapter 2 lands in record 1: the index in the array is not the adapter
// number. Neither adapter has a link at the start, so the probe has to define it before the open
// can succeed.
TEST_F(DiscoveryTest, Adapters0And2OfThreeFillConsecutiveRecords) {
  Device().AddAdapter(0, /*linked=*/false);
  Device().AddAdapter(2, /*linked=*/false);
  AdapterReply first;
  first.coreId = 7;
  first.deviceId = 0x1101;
  first.revision = 0x02;
  // Expected back as 0xFEB40000: bits 0 to 17 are dropped and bit 18 is kept.
  first.baseAddress = 0xFEB7FFFF;
  // Covers each known code: 0 is none, 1 a device, 2 reserved and 3 a port multiplier.
  first.attached = {1, 0, 3, 0, 2, 0, 0, 1};
  first.queueDepth = {31, 1, 16, 0, 5, 0, 0, 32};
  ExpectAdapterInfo(0, first);
  ExpectPciBus(0, 0x1, 0x20);
  AdapterReply second;
  second.coreId = 9;
  second.deviceId = 0x1210;
  second.revision = 0x11;
  second.baseAddress = 0x12345678;
  ExpectAdapterInfo(2, second);
  // This family needs one register read instead of two. Bits 20 to 25 hold 000100, which is 4, and
  // all other bits are set, so the expected speed of 4 appears only if the neighbouring bits are
  // masked off.
  Device().Expect(fake::RegisterRead(2, 0x70, 0xFC4FFFFF));

  driver::ControllerApi api;
  std::vector<driver::AdapterInfo> records = Records(10);
  // No trace sink is set here, so the trace goes to standard output and the capture has to begin
  // before discovery.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(api.ReadAdapters(records.data(), 10));
  const std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_EQ(trace,
            "read Adapter 0 [coreId7] pciAttr: deviceID 1101 revId 2, attached[2] 3\n"
            "read Adapter 2 [coreId9] pciAttr: deviceID 1210 revId 11, attached[2] 0\n");

  const driver::AdapterInfo& a = records[0];
  EXPECT_EQ(a.adapterNumber, 0);
  EXPECT_EQ(a.deviceId, 0x1101);
  EXPECT_EQ(a.family, driver::FirstGeneration);
  EXPECT_EQ(a.revision, 0x02);
  EXPECT_EQ(a.busMode, driver::PciX);
  EXPECT_EQ(a.busSpeed, 100);
  EXPECT_EQ(a.baseAddress, 0xFEB40000u);
  const driver::Attachment attached[8] = {driver::AttachDevice,         driver::AttachNone,
                                          driver::AttachPortMultiplier, driver::AttachNone,
                                          driver::AttachReserved,       driver::AttachNone,
                                          driver::AttachNone,           driver::AttachDevice};
  const int32_t depths[8] = {31, 1, 16, 0, 5, 0, 0, 32};
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(a.attached[c], attached[c]) << c;
    EXPECT_EQ(a.queueDepth[c], depths[c]) << c;
  }

  const driver::AdapterInfo& b = records[1];
  EXPECT_EQ(b.adapterNumber, 2);
  EXPECT_EQ(b.deviceId, 0x1210);
  EXPECT_EQ(b.family, driver::SecondGeneration);
  EXPECT_EQ(b.revision, 0x11);
  EXPECT_EQ(b.busMode, driver::PciExpress);
  EXPECT_EQ(b.busSpeed, 4);
  EXPECT_EQ(b.baseAddress, 0x12340000u);
  for (int i = 2; i < 10; ++i) {
    EXPECT_TRUE(IsEmpty(records[i])) << i;
  }
  // The probes left the adapters' links behind for later requests.
  EXPECT_EQ(Device().DosLink("Velkor3"), std::vector<std::string>{"\\Device\\SCSI\\Velkor3"});
}

// Sends standard output's descriptor to a scratch file and reads what reached
// it without flushing the C stream, so a line left in the stream's buffer is
// not seen. (Under CTest standard output is a pipe and so fully buffered.)
class UnflushedStdout {
 public:
  // The flush comes before the switch, so that text already waiting in the stream goes to the real
  // output and not into the scratch file.
  UnflushedStdout() : m_file(std::tmpfile()) {
    std::fflush(stdout);
    m_saved = dup(STDOUT_FILENO);
    dup2(fileno(m_file), STDOUT_FILENO);
  }
  // The flush must come before the descriptor is restored; otherwise text still buffered would
  // reach the real output. Closing the temporary file also removes it.
  ~UnflushedStdout() {
    std::fflush(stdout);
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
    std::fclose(m_file);
  }
  UnflushedStdout(const UnflushedStdout&) = delete;
  UnflushedStdout& operator=(const UnflushedStdout&) = delete;

  // pread takes its own position and leaves the file offset alone. Standard output shares that
  // offset after dup2, so a plain read or a seek would move the place where the next output is
  // written.
  std::string Text() const {
    std::string text;
    char chunk[256];
    ssize_t got = 0;
    for (off_t at = 0; (got = pread(fileno(m_file), chunk, sizeof chunk, at)) > 0; at += got) {
      text.append(chunk, static_cast<size_t>(got));
    }
    return text;
  }

 private:
  FILE* m_file;
  // A duplicate of the original descriptor, needed to put standard output back.
  int m_saved = -1;
};

// The text is read while the redirection is still active and before anything here flushes the
// stream, so the line is seen only if the trace flushed it itself.
TEST_F(DiscoveryTest, TraceLineIsFlushedAsItIsWritten) {
  Device().AddAdapter(4);
  AdapterReply reply;
  reply.coreId = 3;
  reply.attached[2] = 1;
  ExpectAdapterInfo(4, reply);
  ExpectPciBus(4, 0, 0);
  driver::ControllerApi api;
  driver::AdapterInfo records[10];
  UnflushedStdout output;
  EXPECT_TRUE(api.ReadAdapters(records, 10));
  EXPECT_EQ(output.Text(),
            "read Adapter 4 [coreId3] pciAttr: deviceID 1100 revId 0, attached[2] 1\n");
}

TEST_F(DiscoveryTest, ReplyValuesAreTakenOnlyWhereTheyFit) {
  Device().AddAdapter(0);
  AdapterReply reply;
  // The trace prints the core id as a signed number, so this appears as -1.
  reply.coreId = 0xFFFFFFFF;
  reply.deviceId = 0xABCD1202;  // The record keeps the low 16 bits...
  reply.revision = 0x12345678;  // ...and the low 8 bits.
  // Codes above 3 become AttachNone. 0x80000001 shows that the whole word is judged: its low bits
  // alone would read as an attached device.
  reply.attached = {7, 3, 4, 0xFFFFFFFF, 2, 0x80000001, 1, 0};
  reply.queueDepth = {0xFFFFFFFF, 0, 1, 2, 3, 4, 5, 6};
  ExpectAdapterInfo(0, reply);
  ExpectPciBus(0, 0, 0);

  driver::ControllerApi api;
  driver::AdapterInfo records[1];
  testing::internal::CaptureStdout();
  EXPECT_TRUE(api.ReadAdapters(records, 1));
  // The trace shows the whole words as the driver sent them.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "read Adapter 0 [coreId-1] pciAttr: deviceID abcd1202 revId 12345678, "
            "attached[2] 4\n");
  EXPECT_EQ(records[0].deviceId, 0x1202);
  EXPECT_EQ(records[0].family, driver::SecondGeneration);
  EXPECT_EQ(records[0].revision, 0x78);
  EXPECT_EQ(records[0].busMode, driver::ConventionalPci);
  EXPECT_EQ(records[0].busSpeed, 33);
  const driver::Attachment attached[8] = {driver::AttachNone,     driver::AttachPortMultiplier,
                                          driver::AttachNone,     driver::AttachNone,
                                          driver::AttachReserved, driver::AttachNone,
                                          driver::AttachDevice,   driver::AttachNone};
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(records[0].attached[c], attached[c]) << c;
  }
  // Queue depths are signed and taken without a range check, so 0xFFFFFFFF is kept as -1.
  EXPECT_EQ(records[0].queueDepth[0], -1);
}

// The failure is not hidden: the result is false, and the outcome names the
// adapter whose information request failed.
TEST_F(DiscoveryTest, FailedAdapterInfoSkipsTheNumber) {
  Device().AddAdapter(0);
  Device().AddAdapter(1);
  // Nothing more is queued for adapter 0, so a register read after this failure would meet adapter
  // 1's exchange and be reported as a mismatch.
  Device().Expect(0, 0xFACE0002, 92).fail = true;
  AdapterReply reply;
  reply.deviceId = 0x1100;
  ExpectAdapterInfo(1, reply);
  ExpectPciBus(1, 1, 0);

  driver::ControllerApi api;
  std::vector<driver::AdapterInfo> records = Records(10);
  testing::internal::CaptureStdout();
  const bool whole = api.ReadAdapters(records.data(), 10);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "read Adapter 1 [coreId0] pciAttr: deviceID 1100 revId 0, attached[2] 0\n");
  EXPECT_FALSE(whole);
  // Adapter 1's requests succeed later, yet the outcome still names the earlier failure.
  EXPECT_EQ(api.LastOutcome().request, driver::Request::AdapterInfo);
  EXPECT_EQ(api.LastOutcome().adapterNumber, 0u);
  EXPECT_EQ(records[0].adapterNumber, 1);
  EXPECT_EQ(records[0].busSpeed, 66);
  EXPECT_TRUE(IsEmpty(records[1]));
}

// An adapter whose bus register read fails is left out of the records, the
// numbers after it are still asked, and the one-number discovery hands back
// what its information request said.
TEST_F(DiscoveryTest, FailedBusRegisterReadLeavesOutOnlyThatAdapter) {
  struct Case {
    uint32_t deviceId;
    driver::BusMode modeLeft;
  };
  // With 0x1100 the second of two reads fails and the mode stays undecoded. With 0x1210 the mode
  // is already known to be PCI Express when the only read fails, and just the speed is missing.
  for (const Case& c : {Case{0x1100, driver::BusNotDecoded}, Case{0x1210, driver::PciExpress}}) {
    SCOPED_TRACE(c.deviceId);
    // A lambda because the same exchanges are queued twice, once for ReadAdapters and once for
    // DiscoverAdapter.
    const auto expectFailingAdapter = [&c] {
      AdapterReply reply;
      reply.deviceId = c.deviceId;
      reply.attached = {1, 1, 1, 1, 1, 1, 1, 1};
      ExpectAdapterInfo(0, reply);
      if (c.modeLeft == driver::PciExpress) {
        fake::FakeDevice::Get().Expect(fake::RegisterRead(0, 0x70, 0, /*fail=*/true));
      } else {
        fake::FakeDevice::Get().Expect(fake::RegisterRead(0, 0x1D20, 1));
        fake::FakeDevice::Get().Expect(fake::RegisterRead(0, 0xD00, 0x30, /*fail=*/true));
      }
    };
    Device().Reset();
    Device().AddAdapter(0);
    Device().AddAdapter(1);
    expectFailingAdapter();
    ExpectAdapterInfo(1, AdapterReply{});
    ExpectPciBus(1, 0, 0);
    driver::ControllerApi api;
    api.SetTraceSink(driver::trace::Discard);
    std::vector<driver::AdapterInfo> records = Records(10);
    EXPECT_FALSE(api.ReadAdapters(records.data(), 10));
    EXPECT_EQ(api.LastOutcome().request, driver::Request::ReadRegister);
    EXPECT_EQ(api.LastOutcome().adapterNumber, 0u);
    EXPECT_EQ(records[0].adapterNumber, 1);
    EXPECT_TRUE(IsEmpty(records[1]));

    // ReadAdapters has used up the first set by now, so these exchanges are next in the queue.
    expectFailingAdapter();
    driver::AdapterInfo partial{};
    EXPECT_EQ(api.DiscoverAdapter(0, partial), driver::AdapterPresence::Fails);
    EXPECT_EQ(partial.adapterNumber, 0);
    EXPECT_EQ(partial.deviceId, c.deviceId);
    EXPECT_EQ(partial.attached[7], driver::AttachDevice);
    EXPECT_EQ(partial.busMode, c.modeLeft);
    // The speed stays 0 even where the clock status was read successfully, since it takes both
    // registers.
    EXPECT_EQ(partial.busSpeed, 0);
    // Checked in every pass, because the Reset at the top of the loop throws away the queue and
    // the list of problems.
    EXPECT_EQ(Device().Remaining(), 0u);
    for (const std::string& problem : Device().Problems()) {
      ADD_FAILURE() << problem;
    }
  }
}

TEST_F(DiscoveryTest, ReadRegisterSendsTheOffsetAndKeepsTheValueOnFailure) {
  Device().AddAdapter(6);
  Device().Expect(fake::RegisterRead(6, 0x38300, 0x89ABCDEF));
  Device().Expect(fake::RegisterRead(6, 0x70, 1, /*fail=*/true));
  driver::ControllerApi api;
  uint32_t value = 0;
  EXPECT_TRUE(api.ReadRegister(6, 0x38300, value));
  EXPECT_EQ(value, 0x89ABCDEFu);
  EXPECT_FALSE(api.ReadRegister(6, 0x70, value));
  EXPECT_EQ(value, 0x89ABCDEFu);
  // Unreachable adapters fail without a request.
  EXPECT_FALSE(api.ReadRegister(5, 0x70, value));
  // Adapter 5 was not added, and 9 lies beyond the highest number discovery tries, which is 8.
  EXPECT_FALSE(api.ReadRegister(9, 0x70, value));
  EXPECT_EQ(value, 0x89ABCDEFu);
}

// A null array and a negative capacity are refused before any device is opened. The 42 shows that
// a refused call leaves the caller's record as it was.
TEST_F(DiscoveryTest, CallerMistakesAreRefused) {
  driver::ControllerApi api;
  driver::AdapterInfo record{};
  record.adapterNumber = 42;
  EXPECT_FALSE(api.ReadAdapters(nullptr, 10));
  EXPECT_FALSE(api.ReadAdapters(&record, -1));
  EXPECT_EQ(record.adapterNumber, 42);
  EXPECT_TRUE(Device().Opened().empty());
}

}  // namespace

namespace {

// Adapter 1 lets its information request time out: it is left out and asked
// nothing more in the operation, and adapter 2 is still asked.
TEST_F(DiscoveryTest, TimeoutLeavesOutOnlyThatAdapter) {
  Device().AddAdapter(0);
  Device().AddAdapter(1);
  Device().AddAdapter(2);
  ExpectAdapterInfo(0, AdapterReply{});
  ExpectPciBus(0, 0, 0);
  fake::Exchange& silent = Device().Expect(1, 0xFACE0002, 92);
  silent.fail = true;
  // The status decides how the failure is classed: this one makes TimedOut() true below.
  silent.failStatus = 121;
  ExpectAdapterInfo(2, AdapterReply{});
  ExpectPciBus(2, 0, 0);

  driver::ControllerApi api;
  api.SetTraceSink(driver::trace::Discard);
  std::vector<driver::AdapterInfo> records = Records(10);
  EXPECT_FALSE(api.ReadAdapters(records.data(), 10));
  EXPECT_EQ(records[0].adapterNumber, 0);
  EXPECT_EQ(records[1].adapterNumber, 2);
  EXPECT_TRUE(IsEmpty(records[2]));
  // Adapter 2 answered after the timeout, but the outcome kept is that of adapter 1.
  const driver::RequestOutcome& outcome = api.LastOutcome();
  EXPECT_EQ(outcome.request, driver::Request::AdapterInfo);
  EXPECT_EQ(outcome.adapterNumber, 1u);
  EXPECT_TRUE(outcome.TimedOut());
  EXPECT_EQ(Device().Remaining(), 0u);
  // Discovery was its own operation: the adapter is asked again afterwards.
  EXPECT_FALSE(api.InOperation());
  // The note that an adapter was silent lasts only for the operation, so none is left here.
  EXPECT_EQ(api.FirstSilentAdapter(), -1);
}

}  // namespace
