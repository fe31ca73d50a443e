// The server-side socket chores and the frame limits.
#include "platform/posix/socket_frames.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/posix/device_root.h"
#include "tests/platform/fake_driver.h"

namespace {

TEST(SocketFrames, RequestTimeoutComesFromAWholeSrbHeader) {
  struct Case {
    std::vector<uint8_t> input;
    uint32_t expected;
  };
  // A zero timeout or an incomplete header falls back to 10 seconds. The 27-byte input does hold
  // the timeout at bytes 12 to 15, but is one byte short of the 28-byte header and so is not
  // believed.
  const Case cases[] = {
      {SrbInput(1, 28), 1},
      {SrbInput(0x12345678, 36), 0x12345678},
      {SrbInput(0, 28), 10},
      {SrbInput(1, 27), 10},
      {{}, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::RequestTimeoutSeconds(c.input.data(), c.input.size()), c.expected)
        << c.input.size() << " bytes";
  }
  EXPECT_EQ(platform::RequestTimeoutSeconds(nullptr, 28), 10u);
}

TEST(SocketFrames, ReplyHeaderLimits) {
  struct Case {
    uint32_t status, dataSize, requestOutSize;
    bool valid;
  };
  // Data may exceed neither the request's output size nor 65536: 65537 fails even where 70000 was
  // asked for. A non-zero status must come with no data, so {31, 4, 16} fails although 4 bytes
  // would fit.
  const Case cases[] = {
      {0, 0, 0, true},          {0, 16, 16, true}, {0, 17, 16, false}, {0, 65536, 65536, true},
      {0, 65537, 70000, false}, {87, 0, 16, true}, {31, 4, 16, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ReplyHeaderValid({c.status, c.dataSize}, c.requestOutSize), c.valid)
        << c.status << " " << c.dataSize << " " << c.requestOutSize;
  }
  // Input and output are limited separately, so both may be at 65536 in one request.
  EXPECT_TRUE(platform::RequestHeaderValid({1, 65536, 65536}));
  EXPECT_FALSE(platform::RequestHeaderValid({1, 65537, 0}));
  EXPECT_FALSE(platform::RequestHeaderValid({1, 0, 65537}));
}

// A connected pair in which fds[0] plays the client and fds[1] the server. An end closed early is
// set to -1, so the destructor does not close a number that may since have been reused.
struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  void CloseClient() {
    close(fds[0]);
    fds[0] = -1;
  }
  void Send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(write(fds[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int fds[2] = {-1, -1};
};

TEST(SocketFrames, ReadRequestTellsWholeFramesFromBrokenOnes) {
  const auto deadline = platform::DeadlineAfterSeconds(5);
  platform::RequestHeader header{};
  std::vector<uint8_t> input;
  {
    SocketPair pair;
    // The header is three 32-bit fields, code, input size and output size, so this frame is 12 + 3
    // = 15 bytes long.
    std::vector<uint8_t> frame = Le32Bytes({0x0004D008, 3, 100});
    frame.insert(frame.end(), {7, 8, 9});
    pair.Send(frame);
    // Bytes already sent remain readable after the close, so the first read gets the whole frame
    // and only the second meets the end of the stream.
    pair.CloseClient();
    ASSERT_EQ(platform::ReadRequest(pair.fds[1], header, input, deadline), platform::IoStatus::kOk);
    EXPECT_EQ(header.ioctlCode, 0x0004D008u);
    EXPECT_EQ(header.inSize, 3u);
    EXPECT_EQ(header.outSize, 100u);
    EXPECT_EQ(input, (std::vector<uint8_t>{7, 8, 9}));
    // The client hung up between frames: a clean end.
    EXPECT_EQ(platform::ReadRequest(pair.fds[1], header, input, deadline),
              platform::IoStatus::kClosed);
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    platform::IoStatus expected;
  };
  // The first two are refused on their header alone. The third sends 8 of the 12 header bytes, the
  // fourth a whole header and 4 of its 8 input bytes; a hang-up inside a frame is a failure, not a
  // clean close.
  const Case cases[] = {
      {"input larger than a frame may carry", Le32Bytes({1, 65537, 0}),
       platform::IoStatus::kBadFrame},
      {"output larger than a frame may carry", Le32Bytes({1, 0, 65537}),
       platform::IoStatus::kBadFrame},
      {"header cut short", Le32Bytes({1, 4}), platform::IoStatus::kFailed},
      {"input cut short", Le32Bytes({1, 8, 8, 0}), platform::IoStatus::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    pair.Send(c.bytes);
    pair.CloseClient();
    // Marker values show that a failed read leaves the caller's header alone, even when the header
    // arrived whole and only the input was cut short.
    header = {0xEE, 0xEE, 0xEE};
    EXPECT_EQ(platform::ReadRequest(pair.fds[1], header, input, deadline), c.expected);
    EXPECT_EQ(header.ioctlCode, 0xEEu);
  }
  {
    // A client that stops mid-frame and stays connected.
    SocketPair pair;
    pair.Send({1, 0});
    // With no deadline given, the one-second limit in the last argument is what has to end this
    // read, after 2 of 12 header bytes.
    EXPECT_EQ(platform::ReadRequest(pair.fds[1], header, input, platform::kNoDeadline,
                                    std::chrono::seconds(1)),
              platform::IoStatus::kTimedOut);
  }
  {
    // A header that arrives in pieces is put together.
    SocketPair pair;
    std::vector<uint8_t> frame = Le32Bytes({0x0004D008, 1, 4});
    frame.push_back(9);
    // Five bytes end inside the second field, so the reader cannot rely on pieces matching field
    // borders.
    pair.Send({frame.begin(), frame.begin() + 5});
    std::thread rest([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pair.Send({frame.begin() + 5, frame.end()});
    });
    EXPECT_EQ(platform::ReadRequest(pair.fds[1], header, input, deadline), platform::IoStatus::kOk);
    // The thread uses pair and frame by reference, so it must finish before this block ends.
    rest.join();
    EXPECT_EQ(header.outSize, 4u);
    EXPECT_EQ(input, (std::vector<uint8_t>{9}));
  }
}

TEST(SocketFrames, WriteReplyNeverSendsMoreThanTheRequestAllows) {
  SocketPair pair;
  const uint8_t data[4] = {1, 2, 3, 4};
  const auto deadline = platform::DeadlineAfterSeconds(5);
  // Four bytes against a limit of three must be refused before anything is written; the received
  // stream below starts with the next reply, which proves it.
  EXPECT_EQ(platform::WriteReply(pair.fds[1], 0, data, 4, 3, deadline),
            platform::IoStatus::kFailed);
  EXPECT_EQ(platform::WriteReply(pair.fds[1], 0, data, 3, 3, deadline), platform::IoStatus::kOk);
  // A failure carries no data whatever size is given.
  EXPECT_EQ(platform::WriteReply(pair.fds[1], 87, data, 4, 3, deadline), platform::IoStatus::kOk);
  std::vector<uint8_t> expected = Le32Bytes({0, 3});
  expected.insert(expected.end(), {1, 2, 3});
  const std::vector<uint8_t> failure = Le32Bytes({87, 0});
  expected.insert(expected.end(), failure.begin(), failure.end());
  // Ends the stream, so the last read reports kClosed at once if no stray byte was sent, rather
  // than waiting for the deadline.
  close(pair.fds[1]);
  pair.fds[1] = -1;
  std::vector<uint8_t> received(expected.size());
  ASSERT_EQ(platform::ReadExact(pair.fds[0], received.data(), received.size(), deadline),
            platform::IoStatus::kOk);
  EXPECT_EQ(received, expected);
  uint8_t extra = 0;
  EXPECT_EQ(platform::ReadExact(pair.fds[0], &extra, 1, deadline), platform::IoStatus::kClosed);
}

class ListeningSocketTest : public TempRootTest {
 protected:
  void SetUp() override {
    TempRootTest::SetUp();
    // The listening socket is created directly in the root, so the folder must exist first.
    ASSERT_TRUE(platform::PrepareRoot(m_root, nullptr));
    m_path = m_root + "/Velkor1";
  }
  std::string m_path;
};

TEST_F(ListeningSocketTest, CreatesAPrivateSocketAndReplacesOnlyAStaleOne) {
  std::string error;
  const int first = platform::CreateListeningSocket(m_path, &error);
  ASSERT_GE(first, 0) << error;
  struct stat info {};
  ASSERT_EQ(lstat(m_path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A live socket belongs to another server.
  EXPECT_LT(platform::CreateListeningSocket(m_path, &error), 0);
  EXPECT_NE(error.find("already served"), std::string::npos) << error;

  // Once its server is gone the socket is stale and may be replaced.
  close(first);
  // Closing the first descriptor left the socket file on disk, so this call finds the path taken
  // but nobody answering.
  const int second = platform::CreateListeningSocket(m_path, &error);
  ASSERT_GE(second, 0) << error;

  // Connections from this user pass the credential check.
  const int client = platform::ConnectStream(m_path);
  ASSERT_GE(client, 0);
  const int accepted = accept(second, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  EXPECT_TRUE(platform::PeerAllowed(accepted));
  close(accepted);
  close(client);
  close(second);

  // Anything but a socket is never removed.
  const std::string file = m_root + "/plain";
  std::ofstream(file) << "keep";
  EXPECT_LT(platform::CreateListeningSocket(file, &error), 0);
  EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
  // Read back to show that the refused call neither removed nor emptied the file.
  std::ifstream kept(file);
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "keep");

  // The 120-character name alone is longer than a Unix socket address can hold (108 bytes on
  // Linux), so the call must fail and not bind a shortened path.
  EXPECT_LT(platform::CreateListeningSocket(m_root + "/" + std::string(120, 'x'), &error), 0);
  EXPECT_EQ(platform::ConnectStream(m_root + "/missing"), -1);
}

TEST(SocketFrames, PeerCheckFailsOnAnythingButASocket) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A pipe end is an open descriptor with no peer credentials to ask for, so a query that fails
  // must count as a refusal.
  EXPECT_FALSE(platform::PeerAllowed(fds[0]));
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
