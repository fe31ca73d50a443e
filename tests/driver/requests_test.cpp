// Statistics, debug-mask and setting requests against the fake device.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/controller_api.h"
#include "driver/names.h"
#include "tests/driver/fake_fixture.h"

namespace {

using RequestsTest = FakeDeviceTest;

// A request of length bytes that carries only its sub-code.
std::vector<uint8_t> SubCodeOnly(uint32_t subCode, size_t length) {
  // The zero bytes matter: this vector is compared as the expected payload, so a request that left
  // stray data after its sub-code would not match.
  std::vector<uint8_t> payload(length, 0);
  fake::PutLe32(payload, 0, subCode);
  return payload;
}

TEST_F(RequestsTest, StatisticsReplyIsDecodedWordByWord) {
  Device().AddAdapter(3);
  // 1068 bytes are a 12-byte header plus eight channels of 132 bytes. Random contents make a field
  // decoded from the wrong offset show up, which a zero-filled reply would hide.
  const std::vector<uint8_t> reply = fake::RandomBytes(1068, 11);
  fake::Exchange& exchange = Device().Expect(3, 0xFACE0002, 1068);
  exchange.expectPayload = SubCodeOnly(0x00030001, 1068);
  exchange.reply = reply;
  driver::ControllerApi api;
  driver::StatisticsBlock block{};
  ASSERT_TRUE(api.ReadStatistics(3, block));
  // The reply's first word is random too, so the read has to succeed without the sub-code being
  // echoed, and the block reports what arrived.
  EXPECT_EQ(block.subCode, fake::GetLe32(reply, 0));
  EXPECT_EQ(block.timeStamp, fake::GetLe32(reply, 4));
  for (int c = 0; c < 8; ++c) {
    // Each channel holds three words, then 15 I/O counts, then 15 data counts: 12 + 60 + 60 = 132
    // bytes. Channel 7 starts at 936, and its last data count is at 936 + 72 + 56 = 1064, the
    // final word of the reply.
    const size_t base = 12 + 132 * static_cast<size_t>(c);
    const driver::ChannelStatistics& ch = block.channels[c];
    EXPECT_EQ(ch.presence, fake::GetLe32(reply, base));
    EXPECT_EQ(ch.portMask, fake::GetLe32(reply, base + 4));
    EXPECT_EQ(ch.queueDepthSum, fake::GetLe32(reply, base + 8));
    for (size_t p = 0; p < 15; ++p) {
      EXPECT_EQ(ch.ioCount[p], fake::GetLe32(reply, base + 12 + 4 * p));
      EXPECT_EQ(ch.dataCount[p], fake::GetLe32(reply, base + 72 + 4 * p));
    }
  }
}

std::vector<uint8_t> DebugReply(uint32_t flags, uint32_t modules) {
  // Layout of the 852 bytes: sub-code and two counts in 0 to 11, ten flag names of 40 bytes from
  // 12, ten module masks from 412, and ten module names from 452. Whatever is not overwritten
  // below stays random.
  std::vector<uint8_t> reply = fake::RandomBytes(852, flags * 31 + modules);
  fake::PutLe32(reply, 0, 0x00030002);
  fake::PutLe32(reply, 4, flags);
  fake::PutLe32(reply, 8, modules);
  return reply;
}

TEST_F(RequestsTest, DebugMasksAreDecodedAndCountsClamped) {
  struct Case {
    uint32_t flags, modules;
    uint32_t flagCount, moduleCount;
  };
  // Each count is limited to 10 on its own, the number of slots in the block. The last row also
  // needs an unsigned comparison: read as signed, 0xFFFFFFFF would be -1 and slip under the limit.
  const Case cases[] = {
      {0, 0, 0, 0},
      {3, 10, 3, 10},
      {11, 2, 10, 2},
      {7, 0xFFFFFFFF, 7, 10},
  };
  Device().AddAdapter(0);
  driver::ControllerApi api;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << " " << c.modules);
    const std::vector<uint8_t> reply = DebugReply(c.flags, c.modules);
    fake::Exchange& exchange = Device().Expect(0, 0xFACE0002, 852);
    exchange.expectPayload = SubCodeOnly(0x00030002, 852);
    exchange.reply = reply;
    driver::DebugMaskBlock block{};
    ASSERT_TRUE(api.ReadDebugMasks(0, block));
    EXPECT_EQ(block.flagCount, c.flagCount);
    EXPECT_EQ(block.moduleCount, c.moduleCount);
    // All ten slots are compared even when the counts are 0, because clamping changes only the
    // counts and never which slots are copied.
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(block.moduleMasks[i], fake::GetLe32(reply, 412 + 4 * static_cast<size_t>(i)));
      // Compared as raw bytes over the full 40, since a random name may hold a NUL anywhere or
      // none at all.
      EXPECT_EQ(std::memcmp(block.flagNames[i], reply.data() + 12 + 40 * i, 40), 0);
      EXPECT_EQ(std::memcmp(block.moduleNames[i], reply.data() + 452 + 40 * i, 40), 0);
    }
  }
}

TEST_F(RequestsTest, UnterminatedNamesEndAtTheirField) {
  std::vector<uint8_t> reply = DebugReply(2, 1);
  std::memset(reply.data() + 12, 'F', 40);            // Flag 0: forty characters, no NUL.
  std::memcpy(reply.data() + 52, "Trace\0junk", 10);  // Flag 1: terminated.
  std::memset(reply.data() + 452, 'M', 40);           // Module 0: no NUL.
  Device().AddAdapter(0);
  Device().Expect(0, 0xFACE0002, 852).reply = reply;
  driver::ControllerApi api;
  driver::DebugMaskBlock block{};
  ASSERT_TRUE(api.ReadDebugMasks(0, block));
  // The array's size must stop the read at 40. Flag 1 follows directly, so an unbounded read would
  // run on into its text.
  EXPECT_EQ(driver::BoundedName(block.flagNames[0]), std::string(40, 'F'));
  EXPECT_EQ(driver::BoundedName(block.flagNames[1]), "Trace");
  EXPECT_EQ(driver::BoundedName(block.moduleNames[0]), std::string(40, 'M'));
}

TEST_F(RequestsTest, SettingRequestBytes) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because none of the lambdas below captures anything.
    bool (*send)(driver::ControllerApi&);
    uint32_t length;
    std::vector<uint32_t> words;
  };
  const Case cases[] = {
      {"debug mask",
       [](driver::ControllerApi& api) { return api.SetDebugMask(1, 3, 5); },
       852,
       {0x00030003, 3, 5}},
      {"queuing off",
       [](driver::ControllerApi& api) { return api.SetQueuingOff(1, 7, true); },
       12,
       {0x00030004, 7, 1}},
      {"queuing on",
       [](driver::ControllerApi& api) { return api.SetQueuingOff(1, 2, false); },
       12,
       {0x00030004, 2, 0}},
      {"queue depth",
       [](driver::ControllerApi& api) { return api.SetQueueDepth(1, 0, 31); },
       12,
       {0x00030005, 0, 31}},
  };
  Device().AddAdapter(1);
  driver::ControllerApi api;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole payload: the three words, then zero bytes up to the length.
    std::vector<uint8_t> payload(c.length, 0);
    for (size_t i = 0; i < c.words.size(); ++i) {
      fake::PutLe32(payload, 4 * i, c.words[i]);
    }
    Device().Expect(1, 0xFACE0002, c.length).expectPayload = payload;
    EXPECT_TRUE(c.send(api));
    // The buffer sent is a 28-byte header followed by the payload, so a 12-byte setting goes out
    // as 40 bytes and the debug mask as 880.
    EXPECT_EQ(Device().Sent().back().inSize, c.length + 28);
  }
  // Refused by the driver: false.
  Device().Expect(1, 0xFACE0002, 12).fail = true;
  EXPECT_FALSE(api.SetQueueDepth(1, 0, 4));
  // Channels beyond 7 and adapters beyond 8 are never sent.
  EXPECT_FALSE(api.SetQueueDepth(1, 8, 4));
  EXPECT_FALSE(api.SetQueuingOff(1, 8, true));
  EXPECT_FALSE(api.SetDebugMask(9, 0, 1));
  // Four table rows plus the request the driver failed. The three refused calls add nothing.
  EXPECT_EQ(Device().Sent().size(), 5u);
}

TEST_F(RequestsTest, FailedReadsLeaveTheirBlocksUntouched) {
  Device().AddAdapter(0);
  driver::ControllerApi api;
  driver::StatisticsBlock statistics;
  driver::DebugMaskBlock masks;
  // A recognisable byte pattern throughout, so that clearing a block before the request would be
  // noticed as well as a partial decode.
  std::memset(&statistics, 0x5A, sizeof statistics);
  std::memset(&masks, 0x5A, sizeof masks);
  const driver::StatisticsBlock statisticsBefore = statistics;
  const driver::DebugMaskBlock masksBefore = masks;

  Device().Expect(0, 0xFACE0002, 1068).fail = true;
  EXPECT_FALSE(api.ReadStatistics(0, statistics));
  Device().Expect(0, 0xFACE0002, 852).fail = true;
  EXPECT_FALSE(api.ReadDebugMasks(0, masks));
  // The adapter is gone: the device does not open.
  Device().RemoveAdapter(0);
  EXPECT_FALSE(api.ReadStatistics(0, statistics));
  EXPECT_FALSE(api.ReadDebugMasks(0, masks));

  // One comparison at the end covers both kinds of failure, a request that fails and a device that
  // does not open, since the same blocks went through both.
  EXPECT_EQ(std::memcmp(&statistics, &statisticsBefore, sizeof statistics), 0);
  EXPECT_EQ(std::memcmp(&masks, &masksBefore, sizeof masks), 0);
}

// Every case follows a request the driver failed with status 31; the outcome
// must describe the case's own request, never that earlier status.
TEST_F(RequestsTest, OutcomeDescribesTheLastRequestOnly) {
  using Result = driver::RequestOutcome::Result;
  struct Case {
    const char* name;
    // std::function rather than a function pointer, because some rows capture the local value and
    // block.
    std::function<bool(driver::ControllerApi&)> call;
    bool expectedReturn;
    driver::Request request;
    uint32_t adapterNumber;
    Result result;
    uint32_t status;
  };
  uint32_t value = 0;
  driver::StatisticsBlock block{};
  // Refused rows carry status 0, as no driver was asked. Adapter 1 is never added, so opening it
  // gives status 2. ReadPmRegister is recorded as AtaCommand, the request it is built on, even
  // when its port is out of range.
  const Case cases[] = {
      {"channel out of range",
       [](driver::ControllerApi& api) { return api.SetQueueDepth(0, 8, 4); }, false,
       driver::Request::SetQueueDepth, 0, Result::Refused, 0},
      {"adapter out of range",
       [&](driver::ControllerApi& api) { return api.ReadRegister(9, 0x70, value); }, false,
       driver::Request::ReadRegister, 9, Result::Refused, 0},
      {"PM port out of range",
       [&](driver::ControllerApi& api) { return api.ReadPmRegister(0, 1, 16, 0, value); }, false,
       driver::Request::AtaCommand, 0, Result::Refused, 0},
      {"device gone", [&](driver::ControllerApi& api) { return api.ReadStatistics(1, block); },
       false, driver::Request::Statistics, 1, Result::Failed, 2},
      {"driver fails with its own status",
       [&](driver::ControllerApi& api) {
         // Queued inside the call so that it comes after the failing register read that the loop
         // sets up first.
         fake::Exchange& refusal = Device().Expect(0, driver::CTL_ADAPTER, driver::kSettingLength);
         refusal.fail = true;
         refusal.failStatus = 87;
         return api.SetQueuingOff(0, 3, true);
       },
       false, driver::Request::SetQueuingOff, 0, Result::Failed, 87},
      {"success", [](driver::ControllerApi& api) { return api.SetDebugMask(0, 1, 0x5); }, true,
       driver::Request::SetDebugMask, 0, Result::Succeeded, 0},
  };
  Device().AddAdapter(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each row, so the outcome starts at None and cannot carry over from the row
    // before.
    driver::ControllerApi api;
    EXPECT_EQ(api.LastOutcome().request, driver::Request::None);
    Device().Expect(fake::RegisterRead(0, 0x70, 0, /*fail=*/true));
    ASSERT_FALSE(api.ReadRegister(0, 0x70, value));
    // 31 is the status the fake gives when a failure names none of its own. The row's result has
    // to replace it.
    ASSERT_EQ(api.LastOutcome().status, 31u);
    if (c.result == Result::Succeeded) {
      Device().Expect(0, driver::CTL_ADAPTER, driver::kDebugMaskLength);
    }
    EXPECT_EQ(c.call(api), c.expectedReturn);
    const driver::RequestOutcome& outcome = api.LastOutcome();
    EXPECT_EQ(outcome.request, c.request);
    EXPECT_EQ(outcome.adapterNumber, c.adapterNumber);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.Succeeded(), c.expectedReturn);
  }
}

}  // namespace
