// One driver request's round trip through the whole stack (ControllerApi ->
// transport -> device calls -> Unix socket -> velkor-sim's server ->
// emulator and back), beside bare Unix-socket echoes of the same size in the
// same run: one connection per request, as the tool opens and closes the
// device for every request, and one kept-open connection; and a frame echo
// reached through the same device calls as the tool's, so that both sides of
// that comparison take the same client path and differ only in the server.
// Then the request rate several clients at once sustain against the same
// server. The final lines print the ratios; the round trip against the echoes
// with a connection per request is measured again in turns, a batch of each
// at a time, so that the load of the machine weighs on all alike.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/device_round_trip.h"
#include "bench/emulated_server.h"
#include "bench/timing_reporter.h"
#include "driver/controller_api.h"
#include "driver/registers.h"
#include "platform/posix/device_api.h"
#include "platform/posix/device_root.h"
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

// Echoes one connection at a time: kBytes sends every byte back; kFrames
// reads request frames as the emulated driver does and answers each with
// success and its own input, the least a driver can do.
enum class Echoing { kBytes, kFrames };

class EchoServer {
 public:
  // A byte echo in a device root of its own.
  EchoServer()
      : m_root(std::make_unique<testsupport::ScopedDeviceRoot>()),
        m_echoing(Echoing::kBytes),
        m_path(m_root->Path() + "/echo") {
    Start();
  }
  EchoServer(Echoing echoing, std::string path) : m_echoing(echoing), m_path(std::move(path)) {
    Start();
  }
  ~EchoServer() {
    m_stop = true;
    // Wake the accept with one last connection.
    const int fd = platform::ConnectStream(m_path);
    if (fd >= 0) close(fd);
    m_thread.join();
    close(m_listener);
    unlink(m_path.c_str());
  }
  const std::string& Path() const { return m_path; }

 private:
  void Start() {
    std::string error;
    m_listener = platform::CreateListeningSocket(m_path, &error);
    m_thread = std::thread([this] { Run(); });
  }

  bool EchoBytes(int fd, std::vector<uint8_t>& buffer) {
    return platform::ReadExact(fd, buffer.data(), kRequestBytes, platform::kNoDeadline) ==
               platform::IoStatus::kOk &&
           platform::WriteAll(fd, buffer.data(), kReplyBytes, platform::kNoDeadline) ==
               platform::IoStatus::kOk;
  }

  static bool EchoFrame(int fd) {
    platform::RequestHeader header{};
    std::vector<uint8_t> input;
    if (platform::ReadRequest(fd, header, input, platform::kNoDeadline) !=
        platform::IoStatus::kOk) {
      return false;
    }
    const auto size = static_cast<uint32_t>(std::min<size_t>(input.size(), header.outSize));
    return platform::WriteReply(fd, 0, input.data(), size, header.outSize,
                                platform::DeadlineAfterSeconds(10)) == platform::IoStatus::kOk;
  }

  void Run() {
    std::vector<uint8_t> buffer(kRequestBytes);
    while (!m_stop) {
      const int fd = accept(m_listener, nullptr, nullptr);
      if (fd < 0) continue;
      while (m_echoing == Echoing::kBytes ? EchoBytes(fd, buffer) : EchoFrame(fd)) {
      }
      close(fd);
    }
  }

  std::unique_ptr<testsupport::ScopedDeviceRoot> m_root;
  const Echoing m_echoing;
  std::string m_path;
  int m_listener = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A frame echo reached as the tool reaches a driver, through the device calls
// with a connection per request, in the device root in use.
class DeviceEcho {
 public:
  DeviceEcho() : m_echo(Echoing::kFrames, SocketPath()) {
    DefineDosDeviceA(DDD_RAW_TARGET_PATH, kDosName, kNtPath);
  }

  // One register read's request and reply sizes.
  bool RoundTrip() {
    return bench::DeviceRoundTrip(R"(\\.\VelkorEcho)", m_buffer, sizeof m_buffer) ==
           static_cast<long>(sizeof m_buffer);
  }

 private:
  static constexpr const char* kDosName = "VelkorEcho";
  static constexpr const char* kNtPath = R"(\Device\SCSI\VelkorEcho)";

  static std::string SocketPath() {
    const std::string root = platform::ResolveRoot();
    std::string path;
    std::string error;
    if (!platform::NtPathToSocketPath(root, kNtPath, path) ||
        !platform::PrepareSocketDir(root, path, &error)) {
      std::fprintf(stderr, "bench: no echo device: %s\n", error.c_str());
      std::exit(1);
    }
    return path;
  }

  EchoServer m_echo;
  uint8_t m_buffer[kRequestBytes - 12] = {};
};

bool Echo(int fd, std::vector<uint8_t>& buffer) {
  return platform::WriteAll(fd, buffer.data(), kRequestBytes, platform::kNoDeadline) ==
             platform::IoStatus::kOk &&
         platform::ReadExact(fd, buffer.data(), kReplyBytes, platform::kNoDeadline) ==
             platform::IoStatus::kOk;
}

bool EchoOverNewConnection(const std::string& path, std::vector<uint8_t>& buffer) {
  const int fd = platform::ConnectStream(path);
  const bool echoed = fd >= 0 && Echo(fd, buffer);
  if (fd >= 0) close(fd);
  return echoed;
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
    if (!EchoOverNewConnection(echo.Path(), buffer)) {
      state.SkipWithError("echo failed");
      break;
    }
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

void BM_EchoThroughDeviceCalls(benchmark::State& state) {
  testsupport::ScopedDeviceRoot root;
  DeviceEcho echo;
  for ([[maybe_unused]] auto _ : state) {
    if (!echo.RoundTrip()) {
      state.SkipWithError("echo failed");
      break;
    }
  }
}
BENCHMARK(BM_EchoThroughDeviceCalls)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The round trip and the echoes with a connection per request, measured in
// turns, a batch of each at a time, so that the machine's load weighs on all
// alike: the median batch of each, per request, in real time and in the
// process's CPU time (client and servers alike).
struct Side {
  Side(const char* sideName, std::function<bool()> oneRequest)
      : name(sideName), request(std::move(oneRequest)) {}
  const char* name;
  std::function<bool()> request;
  std::vector<double> realNs;
  std::vector<double> cpuNs;
};

double ProcessCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                   values.end());
  return values[values.size() / 2];
}

bool MeasureInTurns(std::vector<Side>& sides) {
  constexpr int kRounds = 101;
  constexpr int kBatch = 50;
  using Clock = std::chrono::steady_clock;
  for (int round = 0; round < kRounds; ++round) {
    for (Side& side : sides) {
      const Clock::time_point start = Clock::now();
      const double startCpu = ProcessCpuNs();
      for (int i = 0; i < kBatch; ++i) {
        if (!side.request()) return false;
      }
      side.cpuNs.push_back((ProcessCpuNs() - startCpu) / kBatch);
      side.realNs.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                            kBatch);
    }
  }
  return true;
}

// Keeps the calling thread, and the threads it starts, on the CPU it runs on
// until destroyed: a wake-up across CPUs costs a varying amount on a shared
// or virtual machine, and on one CPU every side pays the same hand-overs.
class OnOneCpu {
 public:
  OnOneCpu() {
    sched_getaffinity(0, sizeof m_before, &m_before);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    m_pinned = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OnOneCpu() { sched_setaffinity(0, sizeof m_before, &m_before); }
  OnOneCpu(const OnOneCpu&) = delete;
  OnOneCpu& operator=(const OnOneCpu&) = delete;
  bool Pinned() const { return m_pinned; }

 private:
  cpu_set_t m_before{};
  bool m_pinned = false;
};

// Prints the round trip's figures in turns with the echoes; false when a
// request failed.
bool ReportInTurns() {
  const OnOneCpu pin;
  // The byte echo first: the driver's device root, made after it, is the one
  // the device calls resolve.
  EchoServer bytes;
  EmulatedDriver driver;
  DeviceEcho frames;
  std::vector<uint8_t> buffer(kRequestBytes, 0x5A);
  std::vector<Side> sides;
  sides.emplace_back("ControllerApi round trip", [&driver] {
    uint32_t value = 0;
    return driver.api.ReadRegister(0, driver::regs::ChannelConfigRegister(0), value);
  });
  sides.emplace_back("frame echo through the device calls",
                     [&frames] { return frames.RoundTrip(); });
  sides.emplace_back("byte echo on a bare socket",
                     [&] { return EchoOverNewConnection(bytes.Path(), buffer); });
  if (!MeasureInTurns(sides)) return false;
  std::printf("in turns, a connection per request (median batch)%s:\n",
              pin.Pinned() ? ", every thread on one CPU" : "");
  for (const Side& side : sides) {
    std::printf("  %-38s %7.1f us real, %7.1f us CPU\n", side.name, Median(side.realNs) / 1e3,
                Median(side.cpuNs) / 1e3);
  }
  // The CPU time is the cost the machine pays; real time on a shared
  // machine also holds other processes' turns on the CPU.
  const Side& api = sides[0];
  for (size_t echo = 1; echo < sides.size(); ++echo) {
    const double cpu = Median(api.cpuNs) / Median(sides[echo].cpuNs);
    const double real = Median(api.realNs) / Median(sides[echo].realNs);
    std::printf(
        "ratio: ControllerApi round trip / %s = %.2f CPU time (at most 1.25: %s), %.2f "
        "real time\n",
        sides[echo].name, cpu, cpu <= 1.25 ? "yes" : "NO", real);
  }
  return true;
}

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
  const bool measured = ReportInTurns();
  if (!measured) std::printf("round trip in turns with the echoes: a request failed\n");
  benchmark::Shutdown();
  return measured ? 0 : 1;
}
