// One driver request's round trip through the whole stack (ControllerApi ->
// transport -> device calls -> Unix socket -> velkor-sim's server ->
// emulator and back), beside bare Unix-socket echoes of the same size in the
// same run: one connection per request, as the tool opens and closes the
// device for every request, and one kept-open connection. Then the request
// rate several clients at once sustain against the same server. The final
// lines print the ratios.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/emulated_server.h"
#include "bench/timing_reporter.h"
#include "driver/controller_api.h"
#include "driver/registers.h"
#include "platform/posix/socket_frames.h"
#include "sim/emulator.h"
#include "sim/server.h"
#include "tests/support/scoped_device_root.h"

namespace {

// A register read: 12-byte frame header + 28-byte SRB header + 12-byte payload
// out, 8-byte reply header + 40 bytes back.
constexpr size_t kRequestBytes = 12 + 28 + 12;
constexpr size_t kReplyBytes = 8 + 28 + 12;

const char* kScenario = R"({"adapters": [{"number": 0, "deviceId": "0x1201", "bus": "pci-x 133",
  "channels": {"0": {"device": {"model": "BENCH DISK", "ncq": true}}}}]})";

struct EmulatedDriver {
  testsupport::ScopedDeviceRoot root;
  sim::Emulator emulator{sim::ParseScenario(kScenario, "bench"),
                         std::make_shared<sim::ManualClock>()};
  sim::Server server{emulator, bench::DriverOptions(root.Path())};
  driver::ControllerApi api;

  EmulatedDriver() {
    bench::StartOrExit(server);
    // Discovery defines the link every request goes through.
    driver::AdapterInfo records[driver::kAdapterTableSize];
    api.ReadAdapters(records, driver::kAdapterTableSize);
  }
};

// Echoes every byte back, one connection at a time.
class EchoServer {
 public:
  EchoServer() {
    m_path = m_root.Path() + "/echo";
    std::string error;
    m_listener = platform::CreateListeningSocket(m_path, &error);
    m_thread = std::thread([this] { Run(); });
  }
  ~EchoServer() {
    m_stop = true;
    // Wake the accept with one last connection.
    const int fd = platform::ConnectStream(m_path);
    if (fd >= 0) close(fd);
    m_thread.join();
    close(m_listener);
  }
  const std::string& Path() const { return m_path; }

 private:
  void Run() {
    std::vector<uint8_t> buffer(kRequestBytes);
    while (!m_stop) {
      const int fd = accept(m_listener, nullptr, nullptr);
      if (fd < 0) continue;
      while (platform::ReadExact(fd, buffer.data(), buffer.size(), platform::kNoDeadline) ==
             platform::IoStatus::kOk) {
        if (platform::WriteAll(fd, buffer.data(), kReplyBytes, platform::kNoDeadline) !=
            platform::IoStatus::kOk) {
          break;
        }
      }
      close(fd);
    }
  }

  testsupport::ScopedDeviceRoot m_root;
  std::string m_path;
  int m_listener = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

bool Echo(int fd, std::vector<uint8_t>& buffer) {
  return platform::WriteAll(fd, buffer.data(), kRequestBytes, platform::kNoDeadline) ==
             platform::IoStatus::kOk &&
         platform::ReadExact(fd, buffer.data(), kReplyBytes, platform::kNoDeadline) ==
             platform::IoStatus::kOk;
}

void BM_ControllerApiRegisterRead(benchmark::State& state) {
  EmulatedDriver driver;
  uint32_t value = 0;
  for ([[maybe_unused]] auto _ : state) {
    if (!driver.api.ReadRegister(0, driver::regs::ChannelConfigRegister(0), value)) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ControllerApiRegisterRead)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_EchoConnectionPerRequest(benchmark::State& state) {
  EchoServer echo;
  std::vector<uint8_t> buffer(kRequestBytes, 0x5A);
  for ([[maybe_unused]] auto _ : state) {
    const int fd = platform::ConnectStream(echo.Path());
    if (fd < 0 || !Echo(fd, buffer)) {
      state.SkipWithError("echo failed");
      if (fd >= 0) close(fd);
      break;
    }
    close(fd);
  }
}
BENCHMARK(BM_EchoConnectionPerRequest)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_EchoKeptConnection(benchmark::State& state) {
  EchoServer echo;
  std::vector<uint8_t> buffer(kRequestBytes, 0x5A);
  const int fd = platform::ConnectStream(echo.Path());
  for ([[maybe_unused]] auto _ : state) {
    if (fd < 0 || !Echo(fd, buffer)) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  if (fd >= 0) close(fd);
}
BENCHMARK(BM_EchoKeptConnection)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Register reads by several clients at once, each with its own request layer
// and one connection per request, as several velkorctl runs and windows
// would. An iteration is every client making kReadsPerClient reads.
constexpr int kReadsPerClient = 50;

void BM_ConcurrentClients(benchmark::State& state) {
  EmulatedDriver driver;
  const auto clients = static_cast<int>(state.range(0));
  std::atomic<int> failures{0};
  for ([[maybe_unused]] auto _ : state) {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(clients));
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&failures] {
        driver::ControllerApi api;
        uint32_t value = 0;
        for (int i = 0; i < kReadsPerClient; ++i) {
          if (!api.ReadRegister(0, driver::regs::ChannelConfigRegister(0), value)) ++failures;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    if (failures.load() != 0) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * clients * kReadsPerClient);
}
BENCHMARK(BM_ConcurrentClients)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TimingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& t = reporter.nanoseconds;
  const auto api = t.find("BM_ControllerApiRegisterRead");
  for (const char* echo : {"BM_EchoConnectionPerRequest", "BM_EchoKeptConnection"}) {
    const auto bare = t.find(echo);
    if (api != t.end() && bare != t.end() && bare->second > 0) {
      std::printf("ratio: ControllerApi round trip / %s = %.2f\n", echo + 3,
                  api->second / bare->second);
    }
  }
  // Requests per second with n clients, against the rate of one client.
  const auto one = t.find("BM_ConcurrentClients/1");
  for (int clients : {1, 2, 4, 8}) {
    const auto many = t.find("BM_ConcurrentClients/" + std::to_string(clients));
    if (one == t.end() || many == t.end() || many->second <= 0 || one->second <= 0) continue;
    const double rate = 1e9 * clients * kReadsPerClient / many->second;
    const double single = 1e9 * kReadsPerClient / one->second;
    std::printf("requests/s with %d client(s) at once = %.0f, ratio to one client = %.2f\n",
                clients, rate, rate / single);
  }
  benchmark::Shutdown();
  return 0;
}
