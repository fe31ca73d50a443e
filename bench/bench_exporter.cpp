// One exporter scrape on the largest topology against the driver round trips
// it needs: a steady scrape (topology known, counters and settings read
// again, SMART shown from its cache), the first scrape (which also reads the
// topology, identifies every device and reads its SMART), one statistics
// request alone and one SMART READ DATA alone, all in the same run. The final
// lines print the requests per scrape and how the scrape's time compares with
// the same requests as bare round trips (ATA commands timed as READ DATA,
// every other request as a statistics request).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ata/requests.h"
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

struct RequestsPerScrape {
  double all = 0;
  double ata = 0;  // ATA pass-through commands among them.
};
std::map<std::string, RequestsPerScrape> g_requestsPerScrape;

RequestsPerScrape CountRequests(const sim::Emulator& emulator, benchmark::IterationCount runs) {
  const auto perRun = [runs](size_t count) {
    return static_cast<double>(count) / static_cast<double>(runs);
  };
  return {perRun(emulator.RequestCount()), perRun(emulator.RequestCount(driver::SUB_ATA_COMMAND))};
}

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
  const RequestsPerScrape requests = CountRequests(driver.emulator, state.iterations());
  g_requestsPerScrape["BM_SteadyScrape"] = requests;
  state.counters["requests"] = requests.all;
  state.counters["ata_requests"] = requests.ata;
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SteadyScrape)->Unit(benchmark::kMillisecond);

void BM_FirstScrapeWithSmart(benchmark::State& state) {
  EmulatedDriver& driver = Driver();
  driver.emulator.ClearRequestLog();
  for (auto _ : state) {
    exporter::Collector collector("bench");
    collector.Scrape();
  }
  const RequestsPerScrape requests = CountRequests(driver.emulator, state.iterations());
  g_requestsPerScrape["BM_FirstScrapeWithSmart"] = requests;
  state.counters["requests"] = requests.all;
  state.counters["ata_requests"] = requests.ata;
}
BENCHMARK(BM_FirstScrapeWithSmart)->Unit(benchmark::kMillisecond);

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

void BM_SmartReadDataRoundTrip(benchmark::State& state) {
  Driver();
  driver::ControllerApi api;
  api.SetTraceSink(driver::trace::Discard);
  const ata::DeviceAddress device{bench::kLargestTopologyAdapter, 0, 0};
  ata::Sector data;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ata::SmartReadData(api, device, data));
  }
}
BENCHMARK(BM_SmartReadDataRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TimingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto roundTrip = reporter.nanoseconds.find("BM_StatisticsRoundTrip");
  const auto ataRoundTrip = reporter.nanoseconds.find("BM_SmartReadDataRoundTrip");
  for (const char* scrape : {"BM_SteadyScrape", "BM_FirstScrapeWithSmart"}) {
    const auto time = reporter.nanoseconds.find(scrape);
    const auto requests = g_requestsPerScrape.find(scrape);
    if (roundTrip == reporter.nanoseconds.end() || ataRoundTrip == reporter.nanoseconds.end() ||
        time == reporter.nanoseconds.end() || requests == g_requestsPerScrape.end() ||
        roundTrip->second <= 0 || ataRoundTrip->second <= 0 || requests->second.all <= 0) {
      continue;
    }
    const RequestsPerScrape& count = requests->second;
    const double bare =
        (count.all - count.ata) * roundTrip->second + count.ata * ataRoundTrip->second;
    std::printf(
        "%s: %.0f driver requests (%.0f ATA), %.2f ms; ratio to the same bare round trips "
        "(%.1f us each, ATA %.1f us) = %.2f\n",
        scrape + 3, count.all, count.ata, time->second / 1e6, roundTrip->second / 1e3,
        ataRoundTrip->second / 1e3, time->second / bare);
  }
  benchmark::Shutdown();
  return 0;
}
