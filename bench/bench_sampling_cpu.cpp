// The window's standing cost while it samples the largest topology: the real
// frame, its real two-second timer and the event loop run for a minute, and
// the process's CPU time (getrusage) is set against the wall time. The
// emulated driver runs in a child process so that its work is not counted.
//
// VELKOR_SAMPLING_SECONDS shortens or lengthens the minute. Runs under Xvfb.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/wx.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/main_frame.h"
#include "bench/largest_topology.h"
#include "sim/clock.h"
#include "sim/emulator.h"
#include "sim/server.h"
#include "tests/gui/frame_probe.h"
#include "tests/support/scoped_device_root.h"

namespace {

using Clock = std::chrono::steady_clock;

int SamplingSeconds() {
  // Read once, before any other thread runs.
  const char* text = std::getenv("VELKOR_SAMPLING_SECONDS");  // NOLINT(concurrency-mt-unsafe)
  const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return seconds > 0 && seconds <= 3600 ? static_cast<int>(seconds) : 60;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The emulated driver in a child process on its steady clock. It says it is
// ready with one byte on readyFd and serves until lifelineFd reaches its end,
// which happens when the parent closes it or exits.
[[noreturn]] void ServeInChild(const std::string& root, int readyFd, int lifelineFd) {
  sim::Emulator emulator{bench::LargestTopology(), std::make_shared<sim::SteadyClock>()};
  sim::Server server{emulator, sim::ServerOptions{root, false}};
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "emulated driver: %s\n", error.c_str());
    _exit(1);
  }
  const char ready = 1;
  if (write(readyFd, &ready, 1) != 1) _exit(1);
  char byte = 0;
  while (read(lifelineFd, &byte, 1) != 0 && errno == EINTR) {
  }
  server.Stop();
  _exit(0);
}

void RunEventLoopFor(int milliseconds) {
  wxGUIEventLoop loop;
  wxTimer stop;
  stop.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop.Exit(); });
  stop.StartOnce(milliseconds);
  loop.Run();
}

uint32_t SampleTime(const MainFrame& frame) {
  const driver::StatisticsBlock* sample = Probe(frame).PrevStats();
  return sample != nullptr ? sample->timeStamp : 0;
}

void BM_SamplingLargestTopology(benchmark::State& state) {
  const int seconds = SamplingSeconds();
  auto* frame = new MainFrame("Velkor GUI", wxPoint(50, 50), wxSize(1000, 600));
  theMainFrame = frame;
  frame->Show(true);
  // Let the window draw itself before the clock starts.
  RunEventLoopFor(1000);
  double cpu = 0;
  double wall = 0;
  uint32_t firstSample = 0;
  uint32_t lastSample = 0;
  for ([[maybe_unused]] auto _ : state) {
    firstSample = SampleTime(*frame);
    const double cpuStart = CpuSeconds();
    const auto wallStart = Clock::now();
    RunEventLoopFor(seconds * 1000);
    cpu = CpuSeconds() - cpuStart;
    wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    lastSample = SampleTime(*frame);
  }
  // The statistics' time stamps are the driver's milliseconds; every tick
  // that completed moved them on by about two seconds.
  const double ticks = (lastSample - firstSample) / static_cast<double>(kStatisticsIntervalMs);
  if (Probe(frame).TimerId() == 0 || ticks < seconds / 2.0 - 2) {
    state.SkipWithError("the window did not sample throughout");
  }
  state.counters["ticks"] = ticks;
  state.counters["cpu_percent_of_one_core"] = wall > 0 ? cpu / wall * 100 : 0;
  state.counters["cpu_ms_per_tick"] = ticks > 0 ? cpu / ticks * 1e3 : 0;
  frame->StopStatisticsSampling();
  frame->Destroy();
  wxTheApp->ProcessIdle();
}
BENCHMARK(BM_SamplingLargestTopology)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  testsupport::ScopedDeviceRoot root;
  int ready[2];
  int lifeline[2];
  if (pipe(ready) != 0 || pipe(lifeline) != 0) {
    std::perror("pipe");
    return 1;
  }
  // The child is made before wxWidgets starts, so it carries no toolkit state.
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    close(ready[0]);
    close(lifeline[1]);
    ServeInChild(root.Path(), ready[1], lifeline[0]);
  }
  close(ready[1]);
  close(lifeline[0]);
  char byte = 0;
  if (read(ready[0], &byte, 1) != 1) {
    std::fprintf(stderr, "the emulated driver did not start\n");
    close(lifeline[1]);
    waitpid(child, nullptr, 0);
    return 1;
  }

  int result = 0;
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "wxWidgets could not start; is an X display (DISPLAY) available?\n");
    result = 1;
  } else {
    benchmark::RunSpecifiedBenchmarks();
    wxTheApp->OnExit();
    wxEntryCleanup();
  }
  benchmark::Shutdown();
  close(lifeline[1]);
  waitpid(child, nullptr, 0);
  return result;
}
