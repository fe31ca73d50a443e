#include "tests/platform/fake_driver.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/posix/device_root.h"
#include "platform/posix/socket_frames.h"

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
  // Copied before setenv runs, since the pointer from getenv may not survive a change to the
  // variable.
  if (const char* old = std::getenv(name)) m_old = old;
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (m_old) {
    setenv(m_name.c_str(), m_old->c_str(), 1);
  } else {
    unsetenv(m_name.c_str());
  }
}

void TempRootTest::SetUp() {
  char pattern[] = "/tmp/velkor-platform-test-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable array.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  m_base = pattern;
  m_root = m_base + "/root";
  m_env.emplace("VELKOR_DEVICE_ROOT", m_root.c_str());
}

void TempRootTest::TearDown() {
  m_env.reset();
  std::error_code ignored;
  std::filesystem::remove_all(m_base, ignored);
}

FakeDriver::FakeDriver(const std::string& root, const std::string& ntPath, Session session)
    : m_session(std::move(session)) {
  std::string error;
  if (!platform::PrepareRoot(root, &error) ||
      !platform::NtPathToSocketPath(root, ntPath, m_socketPath) ||
      !platform::PrepareSocketDir(root, m_socketPath, &error)) {
    ADD_FAILURE() << "cannot prepare the driver's socket: " << error;
    // Returning early leaves the thread unstarted and unopened descriptors at -1, both of which
    // the destructor allows for.
    return;
  }
  m_listenFd = platform::CreateListeningSocket(m_socketPath, &error);
  if (m_listenFd < 0 || pipe(m_stopPipe) != 0) {
    ADD_FAILURE() << "cannot listen: " << error;
    return;
  }
  m_thread = std::thread([this] { Serve(); });
}

FakeDriver::~FakeDriver() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  // Frees a session blocked in Wait; the pipe byte below wakes the poll in Serve. Both are needed,
  // as the thread may be in either place, and the join must come before the descriptors are
  // closed.
  m_changed.notify_all();
  if (m_stopPipe[1] >= 0) {
    const char stop = 1;
    EXPECT_EQ(write(m_stopPipe[1], &stop, 1), 1);
  }
  if (m_thread.joinable()) m_thread.join();
  for (int fd : {m_listenFd, m_stopPipe[0], m_stopPipe[1]}) {
    if (fd >= 0) close(fd);
  }
}

void FakeDriver::Serve() {
  while (true) {
    pollfd entries[2] = {{m_listenFd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    if (poll(entries, 2, -1) < 0) continue;
    // The stop byte is never read, so the pipe stays readable and a stop sent during a session is
    // seen on the next pass, ahead of any waiting client.
    if (entries[1].revents != 0) return;
    const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The session borrows fd and must not close it; that happens here once it returns.
    m_session(fd, *this);
    close(fd);
  }
}

void FakeDriver::Wait() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // m_released is never cleared, so a Release that comes before Wait is not lost.
  m_changed.wait(lock, [this] { return m_stopping || m_released; });
}

void FakeDriver::Release() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
  }
  m_changed.notify_all();
}

bool FakeDriver::WaitArrived() {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_arrived; });
}

void FakeDriver::Arrived() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_arrived = true;
  }
  m_changed.notify_all();
}

std::vector<std::vector<uint8_t>> FakeDriver::Requests() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

bool FakeDriver::ReadAndRecord(int fd, uint32_t* outSize, std::vector<uint8_t>* input) {
  platform::RequestHeader header{};
  std::vector<uint8_t> data;
  if (platform::ReadRequest(fd, header, data, platform::DeadlineAfterSeconds(30)) !=
      platform::IoStatus::kOk) {
    return false;
  }
  // The frame is rebuilt from the decoded header and the input, and recorded before any reply, so
  // a client holding its reply can count on finding its request here.
  std::vector<uint8_t> raw(platform::kRequestHeaderSize);
  uint8_t encoded[platform::kRequestHeaderSize];
  platform::EncodeRequestHeader(header, encoded);
  raw.assign(encoded, encoded + sizeof encoded);
  raw.insert(raw.end(), data.begin(), data.end());
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(std::move(raw));
  }
  if (outSize != nullptr) *outSize = header.outSize;
  if (input != nullptr) *input = std::move(data);
  return true;
}

void EchoSession(int fd, FakeDriver& driver) {
  uint32_t outSize = 0;
  std::vector<uint8_t> input;
  while (driver.ReadAndRecord(fd, &outSize, &input)) {
    // With 36 bytes of input and an outSize of 16, 16 bytes go back.
    const auto size = static_cast<uint32_t>(std::min<size_t>(input.size(), outSize));
    if (platform::WriteReply(fd, VELKOR_ERROR_SUCCESS, input.data(), size, outSize,
                             platform::DeadlineAfterSeconds(5)) != platform::IoStatus::kOk) {
      return;
    }
  }
}

FakeDriver::Session RawReplySession(std::vector<uint8_t> raw, bool closeAfter) {
  return [raw = std::move(raw), closeAfter](int fd, FakeDriver& driver) {
    if (!driver.ReadAndRecord(fd, nullptr, nullptr)) return;
    // The client may hang up before a bad reply is all written; its verdict is
    // what the tests look at.
    platform::WriteAll(fd, raw.data(), raw.size(), platform::DeadlineAfterSeconds(5));
    if (!closeAfter) driver.Wait();
  };
}

std::vector<uint8_t> Le32Bytes(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> bytes;
  for (uint32_t value : values) {
    // Lowest byte first whatever the host's order: 0x0004D008 becomes 08 D0 04 00.
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
  }
  return bytes;
}

std::vector<uint8_t> SrbInput(uint32_t timeoutSeconds, size_t size) {
  std::vector<uint8_t> input(size, 0x5A);
  const std::vector<uint8_t> timeout = Le32Bytes({timeoutSeconds});
  // The timeout fills bytes 12 to 15, so size must be at least 16.
  std::copy(timeout.begin(), timeout.end(), input.begin() + 12);
  return input;
}
