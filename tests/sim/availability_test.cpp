// The server stays available to well-behaved clients while others hold
// connections open without a word, stop half-way through a frame, or crowd
// one socket.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver/controller_api.h"
#include "driver/registers.h"
#include "platform/posix/socket_frames.h"
#include "sim/server.h"
#include "tests/sim/sim_test_support.h"
#include "tests/support/scoped_device_root.h"

namespace {

using std::chrono::milliseconds;

// The first 6 of a register read's 52 request bytes.
const uint8_t kHalfFrame[6] = {0x08, 0xD0, 0x04, 0x00, 0x28, 0x00};

std::vector<uint8_t> RegisterReadFrame() {
  const std::vector<uint8_t> request =
      simtest::Request(driver::CTL_REGISTER, driver::kReadRegisterLength,
                       {driver::SUB_READ_REGISTER, driver::regs::ChannelConfigRegister(0)});
  const auto size = static_cast<uint32_t>(request.size());
  uint8_t header[platform::kRequestHeaderSize];
  platform::EncodeRequestHeader(
      platform::RequestHeader{driver::wire::kIoctlScsiMiniport, size, size}, header);
  std::vector<uint8_t> frame(header, header + sizeof header);
  frame.insert(frame.end(), request.begin(), request.end());
  return frame;
}

bool Send(int fd, const uint8_t* data, size_t size) {
  return platform::WriteAll(fd, data, size, platform::DeadlineAfterSeconds(5)) ==
         platform::IoStatus::kOk;
}

// Sends the rest of a frame and reads a successful reply.
bool Answered(int fd, const std::vector<uint8_t>& rest) {
  if (!Send(fd, rest.data(), rest.size())) return false;
  uint8_t raw[platform::kReplyHeaderSize];
  if (platform::ReadExact(fd, raw, sizeof raw, platform::DeadlineAfterSeconds(5)) !=
      platform::IoStatus::kOk) {
    return false;
  }
  const platform::ReplyHeader reply = platform::DecodeReplyHeader(raw);
  std::vector<uint8_t> data(reply.dataSize);
  return reply.status == 0 &&
         platform::ReadExact(fd, data.data(), data.size(), platform::DeadlineAfterSeconds(5)) ==
             platform::IoStatus::kOk;
}

// True when the server closes fd within the time.
bool ClosedWithin(int fd, milliseconds time) {
  pollfd entry{fd, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(time.count())) != 1) return false;
  char byte = 0;
  return recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// True when the server answers fd as busy, without a request, and closes it.
bool RefusedAsBusy(int fd) {
  uint8_t raw[platform::kReplyHeaderSize];
  if (platform::ReadExact(fd, raw, sizeof raw, platform::DeadlineAfterSeconds(5)) !=
      platform::IoStatus::kOk) {
    return false;
  }
  const platform::ReplyHeader reply = platform::DecodeReplyHeader(raw);
  return reply.status == VELKOR_ERROR_BUSY && reply.dataSize == 0 &&
         ClosedWithin(fd, milliseconds(5000));
}

bool StillOpen(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, 0) == 0;
}

bool WaitUntil(const std::function<bool()>& condition, milliseconds limit = milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

class AvailabilityTest : public ::testing::Test {
 protected:
  void Serve(sim::ServerOptions options) {
    // Discovery with nothing served yet defines the device links, without
    // leaving connections behind that would count against a small limit.
    EXPECT_TRUE(Discover().empty());
    options.root = root.Path();
    server = std::make_unique<sim::Server>(emulator, options);
    std::string error;
    ASSERT_TRUE(server->Start(&error)) << error;
  }

  ~AvailabilityTest() override {
    for (int fd : held) close(fd);
  }

  // A connection to adapter 0 that the test keeps open; -1 on failure.
  int Hold(const uint8_t* bytes = nullptr, size_t size = 0) {
    const int fd = platform::ConnectStream(server->SocketPath(0));
    if (fd < 0) return -1;
    held.push_back(fd);
    if (size > 0 && !Send(fd, bytes, size)) return -1;
    return fd;
  }

  std::vector<int> Discover() {
    driver::AdapterInfo records[driver::kAdapterTableSize];
    api.ReadAdapters(records, driver::kAdapterTableSize);
    std::vector<int> found;
    for (const driver::AdapterInfo& record : records) {
      if (record.adapterNumber >= 0) found.push_back(record.adapterNumber);
    }
    return found;
  }

  std::string Control(const std::string& line) {
    const int fd = platform::ConnectStream(server->ControlSocketPath());
    if (fd < 0) return "";
    std::string answer;
    if (Send(fd, reinterpret_cast<const uint8_t*>(line.data()), line.size())) {
      char buffer[256];
      ssize_t got = 0;
      while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        answer.append(buffer, static_cast<size_t>(got));
      }
    }
    close(fd);
    return answer;
  }

  testsupport::ScopedDeviceRoot root;
  sim::Emulator emulator{sim::ParseScenario(simtest::kScenario, "test.json"),
                         std::make_shared<sim::ManualClock>(1000)};
  std::unique_ptr<sim::Server> server;
  driver::ControllerApi api;
  std::vector<int> held;
};

TEST_F(AvailabilityTest, SilentConnectionsOnOneAdapterLockNobodyOut) {
  sim::ServerOptions options;
  Serve(options);
  const size_t silent = 2 * options.connectionsPerSocket + 1;
  for (size_t i = 0; i < silent; ++i) ASSERT_GE(Hold(), 0);

  EXPECT_EQ(Discover(), (std::vector<int>{0, 2}));
  driver::StatisticsBlock block{};
  EXPECT_TRUE(api.ReadStatistics(2, block));
  // The crowded adapter itself: its oldest silent connections make room.
  EXPECT_TRUE(api.ReadStatistics(0, block));
  EXPECT_EQ(Control("count\n").rfind("ok\n", 0), 0U);
  EXPECT_TRUE(ClosedWithin(held.front(), milliseconds(5000)));
  EXPECT_TRUE(StillOpen(held.back()));
}

TEST_F(AvailabilityTest, AFullSocketClosesItsLongestIdleConnectionFirst) {
  sim::ServerOptions options;
  options.connectionsPerSocket = 3;
  Serve(options);
  const int oldest = Hold();
  const int busy = Hold(kHalfFrame, sizeof kHalfFrame);
  const int younger = Hold();
  ASSERT_TRUE(oldest >= 0 && busy >= 0 && younger >= 0);

  uint32_t value = 0;
  EXPECT_TRUE(api.ReadRegister(0, driver::regs::ChannelConfigRegister(1), value));
  EXPECT_TRUE(ClosedWithin(oldest, milliseconds(5000)));
  EXPECT_TRUE(StillOpen(younger));
  const std::vector<uint8_t> frame = RegisterReadFrame();
  EXPECT_TRUE(Answered(busy, {frame.begin() + sizeof kHalfFrame, frame.end()}));
}

TEST_F(AvailabilityTest, AConnectionInTheMiddleOfARequestNeverGivesWay) {
  sim::ServerOptions options;
  options.connectionsPerSocket = 2;
  Serve(options);
  const int first = Hold(kHalfFrame, sizeof kHalfFrame);
  const int second = Hold(kHalfFrame, sizeof kHalfFrame);
  ASSERT_TRUE(first >= 0 && second >= 0);

  const int newcomer = Hold();
  ASSERT_GE(newcomer, 0);
  EXPECT_TRUE(RefusedAsBusy(newcomer));
  // The tool's request is turned away the same way, and says so.
  uint32_t value = 0;
  EXPECT_FALSE(api.ReadRegister(0, driver::regs::ChannelConfigRegister(1), value));
  EXPECT_EQ(api.LastOutcome().status, VELKOR_ERROR_BUSY);
  const std::vector<uint8_t> frame = RegisterReadFrame();
  for (int fd : {first, second}) {
    EXPECT_TRUE(Answered(fd, {frame.begin() + sizeof kHalfFrame, frame.end()}));
  }
  // Adapter 2 has its own share.
  driver::StatisticsBlock block{};
  EXPECT_TRUE(api.ReadStatistics(2, block));
}

TEST_F(AvailabilityTest, ConnectionsThatStallAreClosedWithinTheirBound) {
  sim::ServerOptions options;
  options.frameTimeout = milliseconds(200);
  options.idleTimeout = milliseconds(500);
  Serve(options);
  const std::vector<uint8_t> frame = RegisterReadFrame();

  struct Case {
    const char* what;
    size_t sent;  // Bytes of the frame sent before falling silent.
  };
  const Case cases[] = {
      {"nothing sent", 0},
      {"half a header", sizeof kHalfFrame},
      {"a header without its input", platform::kRequestHeaderSize},
      {"all but the last byte", frame.size() - 1},
  };
  std::vector<int> stalled;
  for (const Case& c : cases) stalled.push_back(Hold(frame.data(), c.sent));
  for (size_t i = 0; i < stalled.size(); ++i) {
    EXPECT_TRUE(ClosedWithin(stalled[i], milliseconds(5000))) << cases[i].what;
  }

  // A kept connection is idle only between requests: one that asks again
  // within the bound stays open as long as it keeps asking, and is closed
  // once it stops.
  const int kept = Hold();
  ASSERT_GE(kept, 0);
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(Answered(kept, frame)) << i;
    std::this_thread::sleep_for(milliseconds(150));
  }
  EXPECT_TRUE(ClosedWithin(kept, milliseconds(5000)));
}

TEST_F(AvailabilityTest, AClientThatNeverReadsItsRepliesHoldsUpNobodyElse) {
  Serve(sim::ServerOptions{});
  const int greedy = Hold();
  ASSERT_GE(greedy, 0);
  // Requests back to back, as many as the connection takes, and not one
  // reply read: the replies pile up until the server can send no more, and
  // then the requests until the client can send no more.
  const std::vector<uint8_t> frame = RegisterReadFrame();
  std::vector<uint8_t> frames;
  for (int i = 0; i < 1000; ++i) frames.insert(frames.end(), frame.begin(), frame.end());
  size_t sent = 0;
  auto lastProgress = std::chrono::steady_clock::now();
  const auto giveUp = lastProgress + milliseconds(10000);
  while (std::chrono::steady_clock::now() - lastProgress < milliseconds(300)) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp)
        << "the server never stopped taking requests";
    const size_t at = sent % frames.size();
    const ssize_t now =
        send(greedy, frames.data() + at, frames.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (now > 0) {
      sent += static_cast<size_t>(now);
      lastProgress = std::chrono::steady_clock::now();
    } else {
      std::this_thread::sleep_for(milliseconds(5));
    }
  }

  const auto start = std::chrono::steady_clock::now();
  uint32_t value = 0;
  EXPECT_TRUE(api.ReadRegister(0, driver::regs::ChannelConfigRegister(1), value));
  const auto took =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LT(took.count(), 2000);
}

TEST_F(AvailabilityTest, WorkersBeyondTheCoreEndWhenIdle) {
  sim::ServerOptions options;
  options.coreWorkers = 1;
  options.workerLinger = milliseconds(100);
  Serve(options);
  std::vector<int> stalled;
  stalled.reserve(4);
  for (int i = 0; i < 4; ++i) stalled.push_back(Hold(kHalfFrame, sizeof kHalfFrame));
  EXPECT_TRUE(WaitUntil([&] { return server->WorkerThreads() >= 4; }));

  const std::vector<uint8_t> frame = RegisterReadFrame();
  for (int fd : stalled)
    EXPECT_TRUE(Answered(fd, {frame.begin() + sizeof kHalfFrame, frame.end()}));
  EXPECT_TRUE(WaitUntil([&] { return server->WorkerThreads() == 1; }));
  uint32_t value = 0;
  EXPECT_TRUE(api.ReadRegister(0, driver::regs::ChannelConfigRegister(1), value));
}

}  // namespace
