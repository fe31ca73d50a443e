// The stand-in device calls against a driver thread over real sockets.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/posix/device_api.h"
#include "platform/posix/device_root.h"
#include "platform/posix/socket_frames.h"
#include "tests/platform/fake_driver.h"

namespace {

// Exercises the device calls from the client's side while a driver thread plays a scripted session
// on the other end of a socket. A test starts the driver, defines the link from the DOS name to
// the NT path, opens the Win32 path and sends requests. The fixture keeps the last reply buffer
// and byte count, which Send resets before each call. A request frame is control code, input size
// and reply room, then the input; a reply frame is status and data size, then the data.
constexpr const char* kNtPath = "\\Device\\SCSI\\Velkor1";
constexpr const char* kDosName = "Velkor1";
constexpr const char* kWin32Path = "\\\\.\\Velkor1";

HANDLE Open(const char* path = kWin32Path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

// Failure checks rest on the marker: Send fills the buffer with it, and OutUntouched finds out
// whether the call wrote there.
class DeviceCallsTest : public TempRootTest {
 protected:
  // Defines the link, opens it, and sends input with room for outSize bytes
  // of reply into m_out (prefilled with a marker byte).
  HANDLE DefineAndOpen() {
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_NE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, kDosName, kNtPath), 0);
    return Open();
  }
  BOOL Send(HANDLE handle, std::vector<uint8_t> input, DWORD outSize) {
    // At least one byte even for an outSize of 0, so that OutUntouched has something to look at;
    // it would hold trivially on an empty buffer.
    m_out.assign(std::max<size_t>(outSize, 1), kMarker);
    // Starts at a count no reply can have, so the 0 expected after a failure must have been
    // written by the call.
    m_returned = 0xFFFFFFFF;
    return DeviceIoControl(handle, IOCTL_SCSI_MINIPORT, input.data(),
                           static_cast<DWORD>(input.size()), m_out.data(), outSize, &m_returned,
                           nullptr);
  }
  bool OutUntouched() const {
    return std::all_of(m_out.begin(), m_out.end(), [](uint8_t b) { return b == kMarker; });
  }

  // Reply data used with OutUntouched must differ from this value, or a written byte would look
  // untouched.
  static constexpr uint8_t kMarker = 0xAB;
  std::vector<uint8_t> m_out;
  DWORD m_returned = 0;
};

TEST_F(DeviceCallsTest, RequestsAndRepliesTravelAsFramesOnOneConnection) {
  FakeDriver driver(m_root, kNtPath, EchoSession);
  HANDLE handle = DefineAndOpen();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // Opening reports failure with INVALID_HANDLE_VALUE, but null is no usable handle either, so
  // both are ruled out.
  ASSERT_NE(handle, nullptr);

  ASSERT_NE(Send(handle, {1, 2, 3, 4, 5}, 8), 0);
  EXPECT_EQ(m_returned, 5u);
  // Only the reply's bytes are written; the rest of out stays as it was.
  EXPECT_EQ(m_out, (std::vector<uint8_t>{1, 2, 3, 4, 5, kMarker, kMarker, kMarker}));

  // Three bytes go out with room for two, so the echo comes back as 9, 8 and the count is 2.
  ASSERT_NE(Send(handle, {9, 8, 7}, 2), 0);
  EXPECT_EQ(m_returned, 2u);
  EXPECT_EQ(m_out, (std::vector<uint8_t>{9, 8}));

  // An empty input with no room for a reply is still one frame each way.
  ASSERT_NE(Send(handle, {}, 0), 0);
  EXPECT_EQ(m_returned, 0u);
  EXPECT_NE(CloseHandle(handle), 0);

  const auto requests = driver.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // Twelve header bytes, holding the control code, input size 5 and room 8, then the five input
  // bytes: 17 in all. The empty request below is its header alone.
  std::vector<uint8_t> first = Le32Bytes({0x0004D008, 5, 8});
  first.insert(first.end(), {1, 2, 3, 4, 5});
  EXPECT_EQ(requests[0], first);
  EXPECT_EQ(requests[2], Le32Bytes({0x0004D008, 0, 0}));
}

TEST_F(DeviceCallsTest, BadRepliesFailAndLeaveOutUntouched) {
  struct Case {
    const char* name;
    // Raw bytes put on the wire as they are, so a header can claim a size its data does not have.
    std::vector<uint8_t> reply;
    // Set where the reply is too short: the hang-up tells the client that no more bytes will come.
    bool closeAfter;
    DWORD outSize;
    DWORD lastError;  // The driver's status, or ERROR_IO_DEVICE when the exchange broke.
  };
  // Appends filler without touching the size in the header. {0, 8} with 4 bytes claims eight and
  // delivers four. The filler differs from the marker, so a partial copy into out would show.
  auto withData = [](std::vector<uint8_t> header, size_t dataSize) {
    header.resize(header.size() + dataSize, 0x11);
    return header;
  };
  // A bare failure status reaches the caller as the last error, such as 87 or 31. A failure that
  // carries data breaks the frame rules, so its status 1 is not passed on and ERROR_IO_DEVICE is
  // expected. The oversized rows are one byte over: 17 against a room of 16, and 65537 against
  // 65536.
  const Case cases[] = {
      {"invalid parameter", Le32Bytes({87, 0}), false, 16, 87},
      {"device not functioning", Le32Bytes({31, 0}), false, 16, 31},
      {"failure status carrying data", withData(Le32Bytes({1, 4}), 4), false, 16, ERROR_IO_DEVICE},
      {"closed before replying", {}, true, 16, ERROR_IO_DEVICE},
      {"reply header cut short", Le32Bytes({0}), true, 16, ERROR_IO_DEVICE},
      {"data cut short", withData(Le32Bytes({0, 8}), 4), true, 16, ERROR_IO_DEVICE},
      {"more data than room in out", withData(Le32Bytes({0, 17}), 17), false, 16, ERROR_IO_DEVICE},
      {"more data than a frame may carry", withData(Le32Bytes({0, 65537}), 65537), false, 65536,
       ERROR_IO_DEVICE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriver driver(m_root, kNtPath, RawReplySession(c.reply, c.closeAfter));
    HANDLE handle = DefineAndOpen();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // Cleared so that an error left by the row before cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(Send(handle, SrbInput(1), c.outSize), 0);
    EXPECT_TRUE(OutUntouched());
    EXPECT_EQ(m_returned, 0u);
    EXPECT_EQ(GetLastError(), c.lastError);
    EXPECT_NE(CloseHandle(handle), 0);
    EXPECT_EQ(GetLastError(), c.lastError) << "a successful close keeps the error";
  }
}

// A reply is mostly taken in one read; one that comes in pieces is put
// together, and bytes past the frame the driver declared are never taken as
// the next answer.
TEST_F(DeviceCallsTest, RepliesArePutTogetherAndNothingPastThemIsTakenLater) {
  // Status 0, data size 4, then the data 1, 2, 3, 4, with both numbers in little-endian order.
  const std::vector<uint8_t> reply = {0, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4};
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> pieces;  // Written with a pause between them.
    bool nextCallOnTheHandleWorks;
  };
  // The stray bytes are zeros on purpose: taken as the start of the next reply, the first four
  // would read as a success status.
  const Case cases[] = {
      {"whole", {reply}, true},
      {"header split", {{0, 0, 0}, {0, 4, 0, 0, 0, 1, 2, 3, 4}}, true},
      {"data after a pause", {{0, 0, 0, 0, 4, 0, 0, 0, 1}, {2, 3}, {4}}, true},
      {"stray bytes after the frame", {{0, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The session uses c and reply by reference; that holds because the driver is local to this
    // pass of the loop.
    FakeDriver driver(m_root, kNtPath, [&c, &reply](int fd, FakeDriver& self) {
      if (!self.ReadAndRecord(fd, nullptr, nullptr)) return;
      for (const std::vector<uint8_t>& piece : c.pieces) {
        // The pause makes it likely that each piece arrives in a read of its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        platform::WriteAll(fd, piece.data(), piece.size(), platform::DeadlineAfterSeconds(5));
      }
      // The second request, if it comes, is answered as the first was.
      if (!self.ReadAndRecord(fd, nullptr, nullptr)) return;
      platform::WriteAll(fd, reply.data(), reply.size(), platform::DeadlineAfterSeconds(5));
    });
    HANDLE handle = DefineAndOpen();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ASSERT_NE(Send(handle, SrbInput(1), 16), 0);
    EXPECT_EQ(m_returned, 4u);
    // The fifth byte must still be the marker, which shows that nothing past the four data bytes
    // was written.
    EXPECT_EQ(std::vector<uint8_t>(m_out.begin(), m_out.begin() + 5),
              (std::vector<uint8_t>{1, 2, 3, 4, kMarker}));
    SetLastError(0);
    // The first answer is good in every row. After stray bytes the connection no longer lines up
    // with frames, so the second request must fail although the driver would answer it.
    EXPECT_EQ(Send(handle, SrbInput(1), 16) != 0, c.nextCallOnTheHandleWorks);
    if (!c.nextCallOnTheHandleWorks) EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
    EXPECT_NE(CloseHandle(handle), 0);
  }
}

TEST_F(DeviceCallsTest, DriverThatHungUpBeforeTheRequestFailsWithoutKillingTheCaller) {
  // Writing to a closed socket raises SIGPIPE unless the sender opts out; the
  // default action would end this test program.
  FakeDriver driver(m_root, kNtPath, [](int fd, FakeDriver& d) {
    shutdown(fd, SHUT_RDWR);
    d.Arrived();
  });
  HANDLE handle = DefineAndOpen();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // Without this wait the request could be sent before the driver hangs up, and the test would
  // miss the case it is for.
  ASSERT_TRUE(driver.WaitArrived());
  // The largest input a frame may carry; the one-byte request after it must fail just as quietly.
  EXPECT_EQ(Send(handle, std::vector<uint8_t>(65536, 1), 16), 0);
  EXPECT_TRUE(OutUntouched());
  EXPECT_EQ(Send(handle, {1}, 16), 0);
  CloseHandle(handle);
}

// A driver with every connection taken answers a newcomer as busy and hangs
// up, whether or not the request has come: either way the caller gets the
// busy status, not a broken exchange.
TEST_F(DeviceCallsTest, ADriverThatTurnsTheConnectionAwayIsReadAsBusy) {
  const struct {
    const char* name;
    bool requestFirst;  // The request is sent, unread, before the driver hangs up.
  } cases[] = {{"hung up before the request was sent", false},
               {"hung up with the request unread", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool requestFirst = c.requestFirst;
    FakeDriver driver(m_root, kNtPath, [requestFirst](int fd, FakeDriver& d) {
      if (requestFirst) {
        // Waits for request bytes without reading them, so they are still unread when the driver
        // hangs up.
        pollfd entry{fd, POLLIN, 0};
        ASSERT_EQ(poll(&entry, 1, 5000), 1);
      }
      platform::WriteReply(fd, VELKOR_ERROR_BUSY, nullptr, 0, 0, platform::Clock::now());
      shutdown(fd, SHUT_RDWR);
      d.Arrived();
    });
    HANDLE handle = DefineAndOpen();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // Only for the hang-up that comes first. In the other case the driver is itself waiting for
    // the request, so waiting here would hold up both sides.
    if (!requestFirst) ASSERT_TRUE(driver.WaitArrived());
    SetLastError(0);
    EXPECT_EQ(Send(handle, SrbInput(5), 16), 0);
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_TRUE(OutUntouched());
    // The connection is gone: the next request fails as a broken one.
    EXPECT_EQ(Send(handle, SrbInput(5), 16), 0);
    EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
    CloseHandle(handle);
  }
}

TEST_F(DeviceCallsTest, FailureStatusKeepsTheConnectionUsable) {
  // Declared before the driver so that it outlives the session that refers to it.
  bool first = true;
  FakeDriver driver(m_root, kNtPath, [&first](int fd, FakeDriver& d) {
    uint32_t outSize = 0;
    std::vector<uint8_t> input;
    while (d.ReadAndRecord(fd, &outSize, &input)) {
      const uint32_t status = first ? VELKOR_ERROR_INVALID_FUNCTION : VELKOR_ERROR_SUCCESS;
      first = false;
      platform::WriteReply(fd, status, input.data(), 1, outSize, platform::DeadlineAfterSeconds(5));
    }
  });
  HANDLE handle = DefineAndOpen();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // A refusal is a complete answer, so unlike a broken exchange it leaves the handle fit for the
  // next request.
  EXPECT_EQ(Send(handle, {7}, 4), 0);
  EXPECT_TRUE(OutUntouched());
  ASSERT_NE(Send(handle, {7}, 4), 0);
  EXPECT_EQ(m_out[0], 7);
  CloseHandle(handle);
}

TEST_F(DeviceCallsTest, SilentDriverFailsAtTheRequestsTimeoutAndItsLateReplyIsNeverTaken) {
  FakeDriver driver(m_root, kNtPath, [](int fd, FakeDriver& d) {
    uint32_t outSize = 0;
    std::vector<uint8_t> input;
    if (!d.ReadAndRecord(fd, &outSize, &input)) return;
    // Holds the answer back until the test calls Release, which it does only after its request has
    // timed out.
    d.Wait();
    // Far too late: the client has given up on this request.
    platform::WriteReply(fd, VELKOR_ERROR_SUCCESS, input.data(), outSize, outSize,
                         platform::DeadlineAfterSeconds(1));
    d.Arrived();
    // Keeps answering, so when the second request fails the cause is the client giving up the
    // connection and not a silent driver.
    while (d.ReadAndRecord(fd, &outSize, &input)) {
      platform::WriteReply(fd, VELKOR_ERROR_SUCCESS, input.data(), outSize, outSize,
                           platform::DeadlineAfterSeconds(1));
    }
  });
  HANDLE handle = DefineAndOpen();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Send(handle, SrbInput(1), 8), 0);
  EXPECT_TRUE(OutUntouched());
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

  driver.Release();
  // The late reply has been written by now, so the next request would pick it up if the client
  // still read from this connection.
  ASSERT_TRUE(driver.WaitArrived());
  EXPECT_EQ(Send(handle, SrbInput(1), 8), 0);
  EXPECT_TRUE(OutUntouched());
  // A different error from the timeout above: this request fails because the connection is no
  // longer used, not because time ran out.
  EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
  CloseHandle(handle);
}

TEST_F(DeviceCallsTest, RequestsBeyondTheFrameLimitsAreNotSent) {
  FakeDriver driver(m_root, kNtPath, EchoSession);
  HANDLE handle = DefineAndOpen();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // One byte over the limit of 65536. The same buffers serve all three calls: input too large,
  // room too large, then both at the limit.
  std::vector<uint8_t> big(65537, 1);
  std::vector<uint8_t> out(65537, kMarker);
  DWORD returned = 0;
  EXPECT_EQ(DeviceIoControl(handle, IOCTL_SCSI_MINIPORT, big.data(), 65537, out.data(), 16,
                            &returned, nullptr),
            0);
  EXPECT_EQ(DeviceIoControl(handle, IOCTL_SCSI_MINIPORT, big.data(), 16, out.data(), 65537,
                            &returned, nullptr),
            0);
  // The largest frames both ways still pass.
  EXPECT_NE(DeviceIoControl(handle, IOCTL_SCSI_MINIPORT, big.data(), 65536, out.data(), 65536,
                            &returned, nullptr),
            0);
  EXPECT_EQ(returned, 65536u);
  // The byte just past the largest reply keeps its marker.
  EXPECT_EQ(out[65536], kMarker);
  CloseHandle(handle);
  // Only the call at the limit arrived; the two refused ones never reached the driver.
  EXPECT_EQ(driver.Requests().size(), 1u);
}

TEST_F(DeviceCallsTest, OpeningFailsWithoutAListeningDriver) {
  // A link to a socket that was never created.
  ASSERT_NE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Velkor2", "\\Device\\SCSI\\Velkor2"), 0);
  // A socket left behind by a driver that is gone: connecting is refused.
  {
    std::string socketPath;
    ASSERT_TRUE(platform::NtPathToSocketPath(m_root, "\\Device\\SCSI\\Velkor3", socketPath));
    ASSERT_TRUE(platform::PrepareSocketDir(m_root, socketPath, nullptr));
    const int fd = platform::CreateListeningSocket(socketPath, nullptr);
    ASSERT_GE(fd, 0);
    // Closing a listening socket leaves its file in place, so the path exists but nobody accepts
    // on it.
    close(fd);
    ASSERT_NE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Velkor3", "\\Device\\SCSI\\Velkor3"), 0);
  }
  // A link edited by hand to lead out of the root, at a live driver.
  const std::string otherRoot = m_base + "/other";
  FakeDriver outside(otherRoot, kNtPath, EchoSession);
  // This driver must be live, or Velkor4 would fail for want of a listener and prove nothing about
  // links that lead out of the root.
  ASSERT_TRUE(outside.Listening());
  ASSERT_EQ(symlink(outside.SocketPath().c_str(), (m_root + "/DosDevices/Velkor4").c_str()), 0);

  // A name outside the device namespace is a bad name; one inside it that no
  // driver serves is not found.
  const struct {
    const char* path;
    DWORD lastError;
  } cases[] = {
      {"\\\\.\\Velkor0", ERROR_FILE_NOT_FOUND},
      {"\\\\.\\Velkor2", ERROR_FILE_NOT_FOUND},
      {"\\\\.\\Velkor3", ERROR_FILE_NOT_FOUND},
      {"\\\\.\\Velkor4", ERROR_FILE_NOT_FOUND},
      {"Velkor2", ERROR_INVALID_NAME},
      {"\\\\?\\Velkor2", ERROR_INVALID_NAME},
      {"\\\\.\\", ERROR_FILE_NOT_FOUND},
      {"\\\\.\\..", ERROR_FILE_NOT_FOUND},
      {"\\\\.\\DosDevices/Velkor2", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    SetLastError(0);
    EXPECT_EQ(Open(c.path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.lastError);
  }
  EXPECT_EQ(Open(nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(DeviceCallsTest, DefineRejectsOtherFlagsAndNamesThatLeaveTheRoot) {
  struct Case {
    DWORD flags;
    const char* name;
    const char* target;
  };
  // Each row spoils one argument and keeps the others valid: first the flags, then the name, then
  // the target, and last a null for either.
  const Case cases[] = {
      {0, kDosName, kNtPath},
      {DDD_RAW_TARGET_PATH | 0x2, kDosName, kNtPath},
      {0x2, kDosName, kNtPath},
      {DDD_RAW_TARGET_PATH, "", kNtPath},
      {DDD_RAW_TARGET_PATH, ".", kNtPath},
      {DDD_RAW_TARGET_PATH, "..", kNtPath},
      {DDD_RAW_TARGET_PATH, "../Velkor1", kNtPath},
      {DDD_RAW_TARGET_PATH, "a/b", kNtPath},
      {DDD_RAW_TARGET_PATH, kDosName, ""},
      {DDD_RAW_TARGET_PATH, kDosName, "\\"},
      {DDD_RAW_TARGET_PATH, kDosName, "Device\\SCSI\\Velkor1"},
      {DDD_RAW_TARGET_PATH, kDosName, "\\Device\\..\\..\\etc"},
      {DDD_RAW_TARGET_PATH, kDosName, "\\Device\\.\\Velkor1"},
      {DDD_RAW_TARGET_PATH, kDosName, "\\Device\\\\Velkor1"},
      {DDD_RAW_TARGET_PATH, kDosName, "\\Device\\SCSI\\"},
      {DDD_RAW_TARGET_PATH, kDosName, "\\Device/../../x"},
      {DDD_RAW_TARGET_PATH, nullptr, kNtPath},
      {DDD_RAW_TARGET_PATH, kDosName, nullptr},
  };
  for (const Case& c : cases) {
    // Nulls are replaced first, since a std::string cannot be built from a null pointer.
    SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " -> " +
                 (c.target ? c.target : "(null)") + " flags " + std::to_string(c.flags));
    EXPECT_EQ(DefineDosDeviceA(c.flags, c.name, c.target), 0);
  }
  // A refused definition must leave nothing behind, not even a temporary name.
  EXPECT_TRUE(std::filesystem::is_empty(m_root + "/DosDevices"));
}

TEST_F(DeviceCallsTest, QueryReturnsTheDefinedNtPathWithTwoNuls) {
  char buffer[64];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(QueryDosDeviceA(kDosName, buffer, sizeof buffer), 0u);

  ASSERT_NE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, kDosName, kNtPath), 0);
  // The NT path has 20 characters, so 22 with both NULs: room for 21 fails and room for 22 is
  // enough.
  const size_t expected = std::strlen(kNtPath) + 2;
  ASSERT_EQ(QueryDosDeviceA(kDosName, buffer, sizeof buffer), expected);
  EXPECT_STREQ(buffer, kNtPath);
  // The string comparison stops at the first NUL; this checks the second. The buffer was filled
  // with 'x', so a NUL here was written by the call.
  EXPECT_EQ(buffer[expected - 1], '\0');

  // One character short of the NT path and its two NULs fails untouched.
  char small[64];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(QueryDosDeviceA(kDosName, small, static_cast<DWORD>(expected - 1)), 0u);
  EXPECT_EQ(small[0], 'x');
  EXPECT_EQ(QueryDosDeviceA(kDosName, small, static_cast<DWORD>(expected)), expected);
  EXPECT_EQ(QueryDosDeviceA("..", buffer, sizeof buffer), 0u);
}

TEST_F(DeviceCallsTest, RedefiningReplacesTheLinkAtomically) {
  ASSERT_NE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, kDosName, "\\Device\\SCSI\\Velkor8"), 0);
  const std::string link = m_root + "/DosDevices/Velkor1";

  // A reader must never find the name missing while it is being redefined.
  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  std::thread reader([&] {
    while (!done) {
      struct stat info {};
      // lstat looks at the link itself, so it succeeds even though no driver serves either target
      // yet.
      if (lstat(link.c_str(), &info) != 0) ++missing;
    }
  });
  // Even passes set Velkor1 and odd ones Velkor8. The last pass is 299, so Velkor8 is the target
  // expected below.
  for (int i = 0; i < 300; ++i) {
    const char* target = i % 2 == 0 ? kNtPath : "\\Device\\SCSI\\Velkor8";
    EXPECT_NE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, kDosName, target), 0);
  }
  done = true;
  reader.join();
  EXPECT_EQ(missing, 0);

  char buffer[64];
  ASSERT_NE(QueryDosDeviceA(kDosName, buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "\\Device\\SCSI\\Velkor8");
  // No temporary names are left beside the link.
  size_t entries = 0;
  // One entry is expected, the link itself, after 301 definitions of the same name.
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(m_root + "/DosDevices")) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);

  // Redefining to a live driver's path reaches that driver.
  FakeDriver driver(m_root, kNtPath, EchoSession);
  ASSERT_NE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, kDosName, kNtPath), 0);
  HANDLE handle = Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_NE(Send(handle, {1}, 1), 0);
  CloseHandle(handle);
}

TEST_F(DeviceCallsTest, EveryCallFailsOnARootThatOthersControl) {
  struct Case {
    const char* name;
    // Runs after the link has worked once. The rows that change the owner need a test process with
    // the right to do so, or their own ASSERT fails.
    std::function<void(const std::string& root)> spoil;
  };
  const Case cases[] = {
      {"root owned by another user",
       [](const std::string& root) { ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0); }},
      {"group-writable root",
       [](const std::string& root) { ASSERT_EQ(chmod(root.c_str(), 0770), 0); }},
      {"world-writable root",
       [](const std::string& root) { ASSERT_EQ(chmod(root.c_str(), 0703), 0); }},
      {"links folder owned by another user",
       [](const std::string& root) {
         ASSERT_EQ(chown((root + "/DosDevices").c_str(), 65534, 65534), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriver driver(m_root, kNtPath, EchoSession);
    ASSERT_NE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, kDosName, kNtPath), 0);
    // The open works before the root is spoiled, so the failures that follow come from the change
    // and not from the setup.
    HANDLE before = Open();
    ASSERT_NE(before, INVALID_HANDLE_VALUE);
    CloseHandle(before);

    c.spoil(m_root);
    EXPECT_EQ(DefineDosDeviceA(DDD_RAW_TARGET_PATH, kDosName, kNtPath), 0);
    char buffer[64];
    EXPECT_EQ(QueryDosDeviceA(kDosName, buffer, sizeof buffer), 0u);
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);

    std::error_code ignored;
    // Removes the spoiled root so that its owner and mode do not carry over into the next row.
    std::filesystem::remove_all(m_root, ignored);
  }
}

TEST_F(DeviceCallsTest, InvalidHandlesAreRefused) {
  DWORD returned = 0;
  uint8_t out[4] = {};
  // The cast gives both list elements the same type, without which the loop would not compile.
  for (HANDLE handle : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
    // No input and size 0 is a valid request, as the first test shows, so what is refused here is
    // the handle.
    EXPECT_EQ(DeviceIoControl(handle, IOCTL_SCSI_MINIPORT, nullptr, 0, out, sizeof out, &returned,
                              nullptr),
              0);
    EXPECT_EQ(CloseHandle(handle), 0);
  }
}

}  // namespace
