// The window's own cost against the driver traffic it causes, on the largest
// topology an adapter can report.
//
// ShowAdapter is timed together with the number of driver requests it made;
// in the same iterations the same number of bare device-layer round trips
// (open, one register request, close: what each of those requests costs at
// the device calls) is timed, and the ratio of the two is reported. One
// statistics tick is timed separately. Runs under Xvfb.
#include <benchmark/benchmark.h>
#include <wx/wx.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/main_frame.h"
#include "bench/device_round_trip.h"
#include "bench/largest_topology.h"
#include "driver/device_constants.h"
#include "driver/records.h"
#include "driver/wire.h"
#include "sim/clock.h"
#include "sim/emulator.h"
#include "sim/scenario.h"
#include "sim/server.h"
#include "tests/gui/frame_probe.h"
#include "tests/support/scoped_device_root.h"

namespace {

// The emulated driver served in-process and the real window built on it.
struct Bench {
  testsupport::ScopedDeviceRoot root;
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>(1000);
  sim::Emulator emulator{bench::LargestTopology(), clock};
  sim::Server server{emulator, sim::ServerOptions{root.Path(), false}};
  MainFrame* frame = nullptr;
};
Bench* g_bench = nullptr;

// One request as the transport frames it: a register read of the PCI clock
// status, which every adapter answers.
class BareRequest {
 public:
  BareRequest() {
    driver::wire::SrbIoControl header{};
    header.headerLength.Set(driver::wire::kHeaderLength);
    std::memcpy(header.signature, driver::wire::kSignature, driver::wire::kSignatureLength);
    header.timeout.Set(driver::wire::kRequestTimeoutSeconds);
    header.controlCode.Set(driver::CTL_REGISTER);
    header.length.Set(driver::kReadRegisterLength);
    std::memcpy(m_template, &header, sizeof header);
    driver::wire::ThreeWordPayload payload{};
    payload.subCode.Set(driver::SUB_READ_REGISTER);
    payload.word1.Set(0x70);
    std::memcpy(m_template + sizeof header, &payload, sizeof payload);
  }

  bool RoundTrip() {
    std::memcpy(m_buffer, m_template, sizeof m_buffer);
    return bench::DeviceRoundTrip(m_path.c_str(), m_buffer, sizeof m_buffer) >= 0;
  }

 private:
  const std::string m_path = driver::AdapterWin32Path(0);
  uint8_t m_template[driver::wire::kHeaderLength + driver::kReadRegisterLength];
  uint8_t m_buffer[driver::wire::kHeaderLength + driver::kReadRegisterLength];
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_ShowAdapterAgainstBareRoundTrips(benchmark::State& state) {
  MainFrame* frame = g_bench->frame;
  sim::Emulator& emulator = g_bench->emulator;
  BareRequest bare;
  double showSeconds = 0;
  double bareSeconds = 0;
  size_t requests = 0;
  for ([[maybe_unused]] auto _ : state) {
    emulator.ClearRequestLog();
    const auto start = Clock::now();
    frame->ShowAdapter();
    const auto shown = Clock::now();
    showSeconds += Seconds(shown - start);

    state.PauseTiming();
    requests = emulator.RequestCount();
    const auto bareStart = Clock::now();
    for (size_t i = 0; i < requests; ++i) {
      if (!bare.RoundTrip()) {
        state.SkipWithError("a bare round trip failed");
        break;
      }
    }
    bareSeconds += Seconds(Clock::now() - bareStart);
    state.ResumeTiming();
  }
  frame->StopStatisticsSampling();
  if (Probe(frame).TimerId() != 0 || requests == 0) {
    state.SkipWithError("ShowAdapter did not complete");
  }

  const auto iterations = static_cast<double>(state.iterations());
  state.counters["driver_requests"] = static_cast<double>(requests);
  state.counters["show_adapter_ms"] = showSeconds / iterations * 1e3;
  state.counters["bare_round_trips_ms"] = bareSeconds / iterations * 1e3;
  state.counters["round_trip_us"] =
      requests == 0 ? 0 : bareSeconds / iterations / static_cast<double>(requests) * 1e6;
  state.counters["ratio"] = bareSeconds > 0 ? showSeconds / bareSeconds : 0;
}
BENCHMARK(BM_ShowAdapterAgainstBareRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatisticsTick(benchmark::State& state) {
  MainFrame* frame = g_bench->frame;
  sim::Emulator& emulator = g_bench->emulator;
  frame->StartStatisticsSampling();
  emulator.ClearRequestLog();
  for ([[maybe_unused]] auto _ : state) {
    g_bench->clock->Advance(2000);
    frame->OnStatisticsTimer();
  }
  // Every tick must have been a full one: one request, no re-discovery.
  if (emulator.RequestCount(driver::SUB_ADAPTER_INFO) != 0 || Probe(frame).TimerId() == 0) {
    state.SkipWithError("a tick re-discovered or stopped sampling");
  }
  state.counters["driver_requests_per_tick"] =
      static_cast<double>(emulator.RequestCount()) / static_cast<double>(state.iterations());
  frame->StopStatisticsSampling();
}
BENCHMARK(BM_StatisticsTick)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Runs the health reads that a fill leaves due, one step at a time as the
// health timer would, until none is due soon. Returns the steps; longest is
// the slowest step, which a user's action may have to wait for.
int ReadAllHealth(MainFrame* frame, double& longestSeconds) {
  int steps = 0;
  // The event a tick of the health timer carries; the probe lends the timer
  // read-only, and the event only names it.
  wxTimerEvent event(const_cast<wxTimer&>(Probe(frame).HealthTimer()));
  while (Probe(frame).HealthTimer().IsRunning() &&
         Probe(frame).HealthTimer().GetInterval() <= monitor::kHealthStepMs) {
    const auto start = Clock::now();
    frame->OnHealthTimer(event);
    longestSeconds = std::max(longestSeconds, Seconds(Clock::now() - start));
    ++steps;
  }
  return steps;
}

MainFrame* OpenFrame() {
  auto* frame = new MainFrame("Velkor GUI", wxPoint(50, 50), wxSize(1000, 600));
  theMainFrame = frame;
  frame->Show(true);
  return frame;
}

void CloseFrame(MainFrame* frame) {
  frame->Destroy();
  wxTheApp->ProcessIdle();
  theMainFrame = g_bench->frame;
}

// The window's start-up (construction, discovery and the first page fill),
// then with health: the same and every drive's health read, step by step.
// The health reads of a window over a benchmark's iterations: their total
// time, the steps of the last one and the longest step of any.
struct HealthTally {
  double seconds = 0;
  double longestStep = 0;
  int steps = 0;

  void ReadAll(MainFrame* frame) {
    const auto start = Clock::now();
    steps = ReadAllHealth(frame, longestStep);
    seconds += Seconds(Clock::now() - start);
  }
  void Report(benchmark::State& state) const {
    state.counters["health_steps"] = steps;
    state.counters["all_health_ms"] = seconds / static_cast<double>(state.iterations()) * 1e3;
    state.counters["longest_health_step_ms"] = longestStep * 1e3;
  }
};

void BM_StartUp(benchmark::State& state) {
  const bool withHealth = state.range(0) != 0;
  double startSeconds = 0;
  HealthTally health;
  for ([[maybe_unused]] auto _ : state) {
    const auto start = Clock::now();
    MainFrame* frame = OpenFrame();
    startSeconds += Seconds(Clock::now() - start);
    if (withHealth) health.ReadAll(frame);
    state.PauseTiming();
    CloseFrame(frame);
    state.ResumeTiming();
  }
  state.counters["start_up_ms"] = startSeconds / static_cast<double>(state.iterations()) * 1e3;
  if (withHealth) health.Report(state);
}
BENCHMARK(BM_StartUp)
    ->ArgName("health")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A page fill (the adapter chosen again), then with health: the same and
// the health reads it leaves due, on a window that has read none yet.
void BM_PageFill(benchmark::State& state) {
  const bool withHealth = state.range(0) != 0;
  double fillSeconds = 0;
  HealthTally health;
  for ([[maybe_unused]] auto _ : state) {
    state.PauseTiming();
    MainFrame* frame = OpenFrame();
    state.ResumeTiming();
    const auto start = Clock::now();
    frame->ShowAdapter();
    fillSeconds += Seconds(Clock::now() - start);
    if (withHealth) health.ReadAll(frame);
    state.PauseTiming();
    CloseFrame(frame);
    state.ResumeTiming();
  }
  state.counters["page_fill_ms"] = fillSeconds / static_cast<double>(state.iterations()) * 1e3;
  if (withHealth) health.Report(state);
}
BENCHMARK(BM_PageFill)
    ->ArgName("health")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "wxWidgets could not start; is an X display (DISPLAY) available?\n");
    return 1;
  }

  int result = 0;
  {
    Bench bench;
    std::string error;
    if (!bench.server.Start(&error)) {
      std::fprintf(stderr, "emulated driver: %s\n", error.c_str());
      result = 1;
    } else {
      bench.frame = new MainFrame("Velkor GUI", wxPoint(50, 50), wxSize(1000, 600));
      theMainFrame = bench.frame;
      bench.frame->Show(true);
      g_bench = &bench;
      benchmark::RunSpecifiedBenchmarks();
      g_bench = nullptr;
      bench.frame->Destroy();
      wxTheApp->ProcessIdle();
      bench.server.Stop();
    }
  }
  benchmark::Shutdown();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
