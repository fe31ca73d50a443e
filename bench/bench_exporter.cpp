// One exporter scrape on the largest topology against the driver round trips
// it needs: a steady scrape (topology known, counters and settings read
// again), the first scrape (which also reads the topology and identifies
// every device), and one statistics request alone, all in the same run. The
// final lines print the requests per scrape and how the scrape's time
// compares with that many bare round trips.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/emulated_server.h"
#include "bench/largest_topology.h"
#include "bench/timing_reporter.h"
#include "driver/controller_api.h"
#include "exporter/collector.h"
#include "sim/clock.h"
#include "sim/emulator.h"
#include "sim/server.h"
#include "tests/support/scoped_device_root.h"

namespace {

struct EmulatedDriver {
  testsupport::ScopedDeviceRoot root;
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>(1000);
  sim::Emulator emulator{bench::LargestTopology(), clock};
  sim::Server server{emulator, bench::DriverOptions(root.Path())};

  EmulatedDriver() { bench::StartOrExit(server); }
};

EmulatedDriver& Driver() {
  static EmulatedDriver driver;
  return driver;
}

std::map<std::string, double> g_requestsPerScrape;

void BM_SteadyScrape(benchmark::State& state) {
  EmulatedDriver& driver = Driver();
  exporter::Collector collector("bench");
  collector.Scrape();
  driver.emulator.ClearRequestLog();
  size_t bytes = 0;
  for (auto _ : state) {
    driver.clock->Advance(15000);
    bytes = collector.Scrape().size();
  }
  const double requests =
      static_cast<double>(driver.emulator.RequestCount()) / static_cast<double>(state.iterations());
  g_requestsPerScrape["BM_SteadyScrape"] = requests;
  state.counters["requests"] = requests;
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SteadyScrape)->Unit(benchmark::kMillisecond);

void BM_FirstScrape(benchmark::State& state) {
  EmulatedDriver& driver = Driver();
  driver.emulator.ClearRequestLog();
  for (auto _ : state) {
    exporter::Collector collector("bench");
    collector.Scrape();
  }
  const double requests =
      static_cast<double>(driver.emulator.RequestCount()) / static_cast<double>(state.iterations());
  g_requestsPerScrape["BM_FirstScrape"] = requests;
  state.counters["requests"] = requests;
}
BENCHMARK(BM_FirstScrape)->Unit(benchmark::kMillisecond);

void BM_StatisticsRoundTrip(benchmark::State& state) {
  Driver();
  driver::ControllerApi api;
  api.SetTraceSink(driver::trace::Discard);
  driver::AdapterInfo records[driver::kAdapterTableSize];
  api.ReadAdapters(records, driver::kAdapterTableSize);
  driver::StatisticsBlock block{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(api.ReadStatistics(bench::kLargestTopologyAdapter, block));
  }
}
BENCHMARK(BM_StatisticsRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TimingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto roundTrip = reporter.nanoseconds.find("BM_StatisticsRoundTrip");
  for (const char* scrape : {"BM_SteadyScrape", "BM_FirstScrape"}) {
    const auto time = reporter.nanoseconds.find(scrape);
    const auto requests = g_requestsPerScrape.find(scrape);
    if (roundTrip == reporter.nanoseconds.end() || time == reporter.nanoseconds.end() ||
        requests == g_requestsPerScrape.end() || roundTrip->second <= 0 || requests->second <= 0) {
      continue;
    }
    std::printf(
        "%s: %.0f driver requests, %.2f ms; ratio to %.0f bare round trips (%.1f us each) = "
        "%.2f\n",
        scrape + 3, requests->second, time->second / 1e6, requests->second, roundTrip->second / 1e3,
        time->second / (requests->second * roundTrip->second));
  }
  benchmark::Shutdown();
  return 0;
}
