// What the running window costs the process while it samples: the program's
// own start (its application object, layout metrics and style, frame size and
// default page) and its own main loop, in a process of its own, whose whole
// CPU time (every thread, getrusage) is set against the wall time over a
// sampling period. The cases: an idle window (no adapter), one adapter of the
// largest topology, and nine of them.
//
// The emulated driver runs in a child process of its own, so that its work is
// not counted, and changes every device's workload four times a second: every
// figure of the sampled adapter moves at every tick, as on a busy machine
// (steady workloads would give the same texts tick after tick, which the
// window does not even set).
//
// The period is 40 s, twenty ticks after a settling time of four seconds, so
// the three cases take about two and a half minutes. The CPU time is exact to
// the microsecond; what moves it is the machine: on two cores shared with
// builds, runs of 20 s differed by up to a tenth of the figure, which twice
// the ticks narrow. VELKOR_SAMPLING_SECONDS changes the period. Runs under
// Xvfb.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/timer.h>
#include <wx/wx.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "bench/emulated_server.h"
#include "bench/largest_topology.h"
#include "sim/clock.h"
#include "sim/emulator.h"
#include "sim/server.h"
#include "tests/gui/frame_probe.h"
#include "tests/support/scoped_device_root.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kWindowOption = "--measured-window";
// The window draws itself and sampling starts before the clock does.
constexpr int kSettleMs = 4000;
// How often the emulated driver changes the workloads.
constexpr int kWorkloadChangeMs = 250;

int SamplingSeconds() {
  // Read once, before any other thread runs.
  const char* text = std::getenv("VELKOR_SAMPLING_SECONDS");  // NOLINT(concurrency-mt-unsafe)
  const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return seconds > 0 && seconds <= 3600 ? static_cast<int>(seconds) : 40;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// ---- The window's process -------------------------------------------------

// The figures the General page shows, which must move while it is measured.
std::vector<wxString> ShownFigures(const MainFrame& frame) {
  std::vector<wxString> figures;
  const MainFrameProbe probe(frame);
  for (int c = 0; c < driver::kChannelCount; ++c) {
    for (const wxStaticText* text :
         {probe.PortMBsText(c), probe.PortIOsText(c), probe.PortQueueDepthText(c)}) {
      figures.push_back(text->GetLabel());
    }
  }
  return figures;
}

uint32_t SampleTime(const MainFrame& frame) {
  const driver::StatisticsBlock* sample = Probe(frame).PrevStats();
  return sample != nullptr ? sample->timeStamp : 0;
}

// The program's own application, started as the program starts it, with two
// timers added: one that starts the measurement once the window has settled
// and one that ends it, prints the result on standard output and closes the
// window, which ends the main loop.
class MeasuredApp : public MainApp {
 public:
  MeasuredApp(int seconds, int resultFd) : m_seconds(seconds), m_resultFd(resultFd) {}

  bool OnInit() override {
    if (!MainApp::OnInit()) {
      return false;
    }
    m_start.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Start(); });
    m_stop.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Stop(); });
    m_start.StartOnce(kSettleMs);
    return true;
  }

 private:
  void Start() {
    m_stop.StartOnce(m_seconds * 1000);
    m_firstSample = SampleTime(*theMainFrame);
    m_figures = ShownFigures(*theMainFrame);
    m_wallStart = Clock::now();
    m_cpuStart = CpuSeconds();
  }

  void Stop() {
    const double cpu = CpuSeconds() - m_cpuStart;
    const double wall = std::chrono::duration<double>(Clock::now() - m_wallStart).count();
    const MainFrame& frame = *theMainFrame;
    // The statistics' time stamps are the driver's milliseconds; every tick
    // that completed moved them on by about one interval.
    const double ticks = (SampleTime(frame) - m_firstSample) / double{kStatisticsIntervalMs};
    const std::vector<wxString> figures = ShownFigures(frame);
    int moved = 0;
    for (size_t i = 0; i < figures.size(); ++i) {
      moved += figures[i] != m_figures[i] ? 1 : 0;
    }
    char result[128];
    const int length = std::snprintf(result, sizeof result, "%.6f %.6f %.2f %d %d\n", cpu, wall,
                                     ticks, Probe(frame).TimerId() != 0 ? 1 : 0, moved);
    if (length <= 0 || write(m_resultFd, result, static_cast<size_t>(length)) != length) {
      std::perror("result");
    }
    close(m_resultFd);
    theMainFrame->Close(true);
  }

  int m_seconds;
  int m_resultFd;
  wxTimer m_start;
  wxTimer m_stop;
  uint32_t m_firstSample = 0;
  std::vector<wxString> m_figures;
  Clock::time_point m_wallStart;
  double m_cpuStart = 0;
};

int RunMeasuredWindow(char* program, int seconds, int resultFd) {
  wxApp::SetInstance(new MeasuredApp(seconds, resultFd));
  // The toolkit sees the program's name only, as the program's own start
  // would see it without options.
  int argc = 1;
  char* argv[] = {program, nullptr};
  return wxEntry(argc, argv);
}

// ---- The emulated driver's process ------------------------------------------

// Every device of the sampled adapter gets a new rate, transfer size and
// depth; over a two-second tick each figure is the mean of eight draws.
void ChangeWorkloads(sim::Emulator& emulator, std::minstd_rand& random) {
  std::uniform_real_distribution<double> rate(500.0, 3000.0);
  std::uniform_int_distribution<uint32_t> sectors(8, 128);
  std::uniform_int_distribution<uint32_t> outstanding(1, 31);
  for (int c = 0; c < driver::kChannelCount; ++c) {
    for (int p = 0; p < sim::kMaxPmDevicePorts; ++p) {
      sim::Workload workload;
      workload.commandsPerSecond = rate(random);
      workload.sectorsPerCommand = sectors(random);
      workload.outstanding = outstanding(random);
      emulator.SetWorkload(bench::kLargestTopologyAdapter, c, p, workload);
    }
  }
}

// Serves until lifelineFd reaches its end, which happens when the parent
// closes it or exits; says it is ready with one byte on readyFd.
[[noreturn]] void ServeInChild(int adapters, const std::string& root, int readyFd, int lifelineFd) {
  sim::Emulator emulator{bench::LargestTopology(adapters), std::make_shared<sim::SteadyClock>()};
  sim::Server server{emulator, bench::DriverOptions(root)};
  bench::StartOrExit(server);
  const char ready = 1;
  if (write(readyFd, &ready, 1) != 1) _exit(1);
  std::minstd_rand random(26);
  for (;;) {
    pollfd lifeline{lifelineFd, POLLIN, 0};
    const int result = poll(&lifeline, 1, kWorkloadChangeMs);
    if (result > 0 || (result < 0 && errno != EINTR)) {
      break;
    }
    ChangeWorkloads(emulator, random);
  }
  server.Stop();
  _exit(0);
}

// The emulated driver in a child process while the object lives.
class EmulatedDriver {
 public:
  EmulatedDriver(int adapters, const std::string& root) {
    int ready[2];
    int lifeline[2];
    if (pipe(ready) != 0 || pipe(lifeline) != 0) {
      return;
    }
    m_child = fork();
    if (m_child == 0) {
      close(ready[0]);
      close(lifeline[1]);
      ServeInChild(adapters, root, ready[1], lifeline[0]);
    }
    close(ready[1]);
    close(lifeline[0]);
    m_lifeline = lifeline[1];
    char byte = 0;
    // The emulator is up within a second or two; its start is bounded too.
    pollfd readyPoll{ready[0], POLLIN, 0};
    m_ready = m_child > 0 && poll(&readyPoll, 1, 30000) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~EmulatedDriver() {
    close(m_lifeline);
    if (m_child > 0) {
      waitpid(m_child, nullptr, 0);
    }
  }
  EmulatedDriver(const EmulatedDriver&) = delete;
  EmulatedDriver& operator=(const EmulatedDriver&) = delete;
  bool Ready() const { return m_ready; }

 private:
  pid_t m_child = -1;
  int m_lifeline = -1;
  bool m_ready = false;
};

// ---- The benchmark ---------------------------------------------------------------

struct WindowCost {
  double cpuSeconds = 0;
  double wallSeconds = 0;
  double ticks = 0;
  bool sampling = false;
  int movedFigures = 0;
};

// Runs the window's process on the device root in the environment and reads
// its one line of result; false when it failed or took far too long.
bool MeasureWindow(int seconds, WindowCost& cost) {
  int output[2];
  if (pipe(output) != 0) {
    return false;
  }
  const pid_t window = fork();
  if (window == 0) {
    // The window's trace lines go where a started program's would go
    // unread; the result comes on its own descriptor.
    close(output[0]);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    char self[] = "/proc/self/exe";
    char option[32];
    char period[16];
    char resultFd[16];
    std::snprintf(option, sizeof option, "%s", kWindowOption);
    std::snprintf(period, sizeof period, "%d", seconds);
    std::snprintf(resultFd, sizeof resultFd, "%d", output[1]);
    char* argv[] = {self, option, period, resultFd, nullptr};
    execv(self, argv);
    _exit(127);
  }
  close(output[1]);
  std::string line;
  const auto deadline = Clock::now() + std::chrono::seconds(seconds + 60);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd readable{output[0], POLLIN, 0};
    if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0) {
      break;
    }
    char buffer[256];
    const ssize_t got = read(output[0], buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    line.append(buffer, static_cast<size_t>(got));
  }
  close(output[0]);
  if (window > 0) {
    kill(window, SIGKILL);  // Gone already unless it hung.
    waitpid(window, nullptr, 0);
  }
  int sampling = 0;
  if (std::sscanf(line.c_str(), "%lf %lf %lf %d %d", &cost.cpuSeconds, &cost.wallSeconds,
                  &cost.ticks, &sampling, &cost.movedFigures) != 5) {
    return false;
  }
  cost.sampling = sampling != 0;
  return cost.wallSeconds > 0;
}

std::map<int, double> g_percentByAdapters;

void BM_WindowCpu(benchmark::State& state) {
  const int adapters = static_cast<int>(state.range(0));
  const int seconds = SamplingSeconds();
  testsupport::ScopedDeviceRoot root;
  std::unique_ptr<EmulatedDriver> driver;
  if (adapters > 0) {
    driver = std::make_unique<EmulatedDriver>(adapters, root.Path());
    if (!driver->Ready()) {
      state.SkipWithError("the emulated driver did not start");
      return;
    }
  }
  WindowCost cost;
  for ([[maybe_unused]] auto _ : state) {
    if (!MeasureWindow(seconds, cost)) {
      state.SkipWithError("the window's process gave no result");
      return;
    }
  }
  if (adapters > 0) {
    if (!cost.sampling || cost.ticks < seconds / 2.0 - 2) {
      state.SkipWithError("the window did not sample throughout");
      return;
    }
    // Two draws in a row that give the same text are rare, not impossible.
    if (cost.movedFigures < 3 * driver::kChannelCount - 2) {
      state.SkipWithError("the shown figures did not move");
      return;
    }
  }
  const double percent = cost.cpuSeconds / cost.wallSeconds * 100;
  g_percentByAdapters[adapters] = percent;
  state.counters["ticks"] = cost.ticks;
  state.counters["cpu_percent_of_one_core"] = percent;
  state.counters["cpu_ms_per_tick"] = cost.ticks > 0 ? cost.cpuSeconds / cost.ticks * 1e3 : 0;
}
BENCHMARK(BM_WindowCpu)
    ->ArgName("adapters")
    ->Arg(0)
    ->Arg(1)
    ->Arg(9)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The window's process: its period and the descriptor its result goes to.
  if (argc == 4 && std::strcmp(argv[1], kWindowOption) == 0) {
    const long seconds = std::strtol(argv[2], nullptr, 10);
    const long resultFd = std::strtol(argv[3], nullptr, 10);
    return RunMeasuredWindow(argv[0], static_cast<int>(std::clamp(seconds, 1L, 3600L)),
                             static_cast<int>(resultFd));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const auto idle = g_percentByAdapters.find(0);
  if (idle != g_percentByAdapters.end()) {
    std::printf("window_cpu_percent idle %.3f\n", idle->second);
  }
  for (const auto& [adapters, percent] : g_percentByAdapters) {
    if (adapters == 0) continue;
    const bool under = percent < 0.3;
    std::printf("sampling_cpu_percent with %d adapter(s) %.3f (under 0.3: %s)\n", adapters, percent,
                under ? "yes" : "NO");
  }
  return 0;
}
