// Test fixtures for the device layer: a private device root per test and a
// small driver thread serving one socket under it.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Sets (or unsets) an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// Each test gets its own device root (not yet created) in a fresh temporary
// folder, named by VELKOR_DEVICE_ROOT.
class TempRootTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string m_base;
  std::string m_root;
  std::optional<ScopedEnv> m_env;
};

// Serves the socket of an NT path under a device root. Connections are taken
// one at a time on a background thread and handed to the session function.
class FakeDriver {
 public:
  using Session = std::function<void(int fd, FakeDriver& driver)>;

  FakeDriver(const std::string& root, const std::string& ntPath, Session session);
  ~FakeDriver();
  FakeDriver(const FakeDriver&) = delete;
  FakeDriver& operator=(const FakeDriver&) = delete;

  bool Listening() const { return m_listenFd >= 0; }
  const std::string& SocketPath() const { return m_socketPath; }

  // Blocks the session until the test calls Release() or the driver stops.
  void Wait();
  void Release();
  // Blocks the test until a session has called Arrived() (or 5 s passed).
  bool WaitArrived();
  void Arrived();

  // Every request frame received, raw (header and input).
  std::vector<std::vector<uint8_t>> Requests();
  // Reads one whole request frame and records it; false on a closed or broken
  // connection.
  bool ReadAndRecord(int fd, uint32_t* outSize, std::vector<uint8_t>* input);

 private:
  void Serve();

  Session m_session;
  std::string m_socketPath;
  int m_listenFd = -1;
  int m_stopPipe[2] = {-1, -1};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stopping = false;
  bool m_released = false;
  bool m_arrived = false;
  std::vector<std::vector<uint8_t>> m_requests;
  std::thread m_thread;
};

// Replies with the request's input, cut to its output size, for as long as
// the client keeps sending.
void EchoSession(int fd, FakeDriver& driver);
// Reads one request, writes raw bytes, then closes or holds the connection
// open until released.
FakeDriver::Session RawReplySession(std::vector<uint8_t> raw, bool closeAfter);

std::vector<uint8_t> Le32Bytes(std::initializer_list<uint32_t> values);
// An input carrying an SRB_IO_CONTROL header with the given Timeout.
std::vector<uint8_t> SrbInput(uint32_t timeoutSeconds, size_t size = 36);
