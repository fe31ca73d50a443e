// One exporter scrape on the largest topology against the driver round trips
// it needs, all in the same run: a steady scrape (topology known, counters
// and settings read again, SMART shown from its cache), alone and taking
// turns with the same driver calls made directly on one connection
// (discovery with its probes, the statistics, the channel registers); and
// the first scrape (which also reads the topology, identifies every device
// and reads its SMART) against its request count timed as bare round trips
// (ATA commands as READ DATA, every other request as a statistics request).
// The final lines print the requests per scrape and the ratios, and the time
// of a scrape of the demo scenario while one adapter hangs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ata/requests.h"
#include "bench/emulated_server.h"
#include "bench/largest_topology.h"
#include "bench/timing_reporter.h"
#include "driver/controller_api.h"
#include "exporter/collector.h"
#include "reader/adapter_reader.h"
#include "sim/clock.h"
#include "sim/emulator.h"
#include "sim/scenario.h"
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

// A steady scrape beside what it asks the driver without the exporter around
// it, taking turns (and turns at going first) so that a change in the
// machine's load weighs on both alike. The ratio is of the two medians.
struct SteadyComparison {
  double scrapeNs = 0;
  double callsNs = 0;
  // The whole process's CPU time (the emulated driver's threads included),
  // which a busy machine moves less than the time on the clock.
  double scrapeCpuNs = 0;
  double callsCpuNs = 0;
  double scrapeRequests = 0;
  double callsRequests = 0;
};
std::optional<SteadyComparison> g_steady;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_SteadyScrapeBesideItsCalls(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  EmulatedDriver& driver = Driver();
  exporter::Collector collector("bench");
  collector.Scrape();
  driver::ControllerApi api;
  api.SetTraceSink(driver::trace::Discard);
  reader::AdapterTable table = reader::DiscoverAdapters(api);
  reader::AdapterReport report =
      reader::ReadAdapterReport(api, table.records, bench::kLargestTopologyAdapter);
  driver::StatisticsBlock block{};
  const auto scrape = [&] {
    driver.clock->Advance(15000);
    benchmark::DoNotOptimize(collector.Scrape().size());
  };
  const auto calls = [&] {
    driver.clock->Advance(15000);
    table = reader::DiscoverAdapters(api);
    benchmark::DoNotOptimize(
        api.ReadStatistics(static_cast<uint32_t>(bench::kLargestTopologyAdapter), block));
    benchmark::DoNotOptimize(
        reader::RefreshChannels(api, table.records[bench::kLargestTopologyAdapter], report));
  };
  const auto processCpuNs = [] {
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return static_cast<double>(cpu.tv_sec) * 1e9 + static_cast<double>(cpu.tv_nsec);
  };
  std::vector<double> scrapeNs;
  std::vector<double> callsNs;
  std::vector<double> scrapeCpuNs;
  std::vector<double> callsCpuNs;
  const auto timed = [&](const auto& run, std::vector<double>& wall, std::vector<double>& cpu) {
    const double cpuStarted = processCpuNs();
    const auto started = Clock::now();
    run();
    wall.push_back(std::chrono::duration<double, std::nano>(Clock::now() - started).count());
    cpu.push_back(processCpuNs() - cpuStarted);
  };
  size_t scrapeRequests = 0;
  size_t callsRequests = 0;
  bool scrapeFirst = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      driver.emulator.ClearRequestLog();
      if (scrapeFirst == (turn == 0)) {
        timed(scrape, scrapeNs, scrapeCpuNs);
        scrapeRequests += driver.emulator.RequestCount();
      } else {
        timed(calls, callsNs, callsCpuNs);
        callsRequests += driver.emulator.RequestCount();
      }
    }
    scrapeFirst = !scrapeFirst;
  }
  const double runs = static_cast<double>(state.iterations());
  g_steady = SteadyComparison{Median(scrapeNs),
                              Median(callsNs),
                              Median(scrapeCpuNs),
                              Median(callsCpuNs),
                              static_cast<double>(scrapeRequests) / runs,
                              static_cast<double>(callsRequests) / runs};
  state.counters["scrape_ms"] = g_steady->scrapeNs / 1e6;
  state.counters["calls_ms"] = g_steady->callsNs / 1e6;
  state.counters["requests"] = g_steady->scrapeRequests;
}
BENCHMARK(BM_SteadyScrapeBesideItsCalls)->Unit(benchmark::kMillisecond);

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

// A scrape of the demo scenario while the driver holds every request to
// adapter 1, with Prometheus' 3 s timeout (a 2.5 s deadline): the first
// scrape waits for adapter 1 until its deadline, the next finds its request
// still held. Both must reach the scraper within its timeout with the other
// three adapters up.
void HungAdapterScrape() {
  using Clock = std::chrono::steady_clock;
  testsupport::ScopedDeviceRoot root;
  sim::Emulator emulator(sim::LoadScenarioFile(VELKOR_DEMO_SCENARIO),
                         std::make_shared<sim::ManualClock>(1000));
  sim::Server server{emulator, bench::DriverOptions(root.Path())};
  bench::StartOrExit(server);
  exporter::Collector collector("bench");
  const std::chrono::milliseconds deadline{2500};
  collector.Scrape(deadline);
  const auto upCount = [](const std::string& text) {
    size_t count = 0;
    for (size_t at = text.find("\nvelkor_up{"); at != std::string::npos;
         at = text.find("\nvelkor_up{", at + 1)) {
      const size_t end = text.find('\n', at + 1);
      count += text.compare(end - 2, 2, " 1") == 0;
    }
    return count;
  };
  emulator.StallAdapter(1);
  double tookMs[2] = {};
  size_t up[2] = {};
  for (int i = 0; i < 2; ++i) {
    const auto started = Clock::now();
    const std::string text = collector.Scrape(deadline);
    tookMs[i] = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    up[i] = upCount(text);
  }
  emulator.ReleaseAdapter(1);
  // The deadline keeps half a second of the scraper's timeout for the way
  // back: an answer must reach the scraper within the timeout.
  const double timeoutMs = static_cast<double>(deadline.count()) + 500.0;
  const bool within = tookMs[0] <= timeoutMs && tookMs[1] <= timeoutMs && up[0] == 3 && up[1] == 3;
  std::printf(
      "HungAdapterScrape: demo, adapter 1 hung, deadline %lld ms (scrape timeout %.0f ms): first "
      "scrape %.1f ms (%zu of 4 adapters up), next %.1f ms (%zu up); the other adapters whole "
      "within the timeout: %s\n",
      static_cast<long long>(deadline.count()), timeoutMs, tookMs[0], up[0], tookMs[1], up[1],
      within ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TimingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (g_steady && g_steady->callsNs > 0) {
    const double ratio = g_steady->scrapeNs / g_steady->callsNs;
    std::printf(
        "SteadyScrape: %.0f driver requests, median %.3f ms; the same calls made directly: %.0f "
        "requests, median %.3f ms; ratio = %.2f (at most 1.3: %s)\n",
        g_steady->scrapeRequests, g_steady->scrapeNs / 1e6, g_steady->callsRequests,
        g_steady->callsNs / 1e6, ratio, ratio <= 1.3 ? "yes" : "NO");
    if (g_steady->callsCpuNs > 0) {
      std::printf(
          "SteadyScrape: process CPU time, median %.3f ms; the same calls made directly: median "
          "%.3f ms; ratio = %.2f\n",
          g_steady->scrapeCpuNs / 1e6, g_steady->callsCpuNs / 1e6,
          g_steady->scrapeCpuNs / g_steady->callsCpuNs);
    }
  }
  const auto roundTrip = reporter.nanoseconds.find("BM_StatisticsRoundTrip");
  const auto ataRoundTrip = reporter.nanoseconds.find("BM_SmartReadDataRoundTrip");
  for (const char* scrape : {"BM_FirstScrapeWithSmart"}) {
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
  HungAdapterScrape();
  benchmark::Shutdown();
  return 0;
}
