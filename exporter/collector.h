// One scrape: reads what the driver reports and extends the counters, then
// hands its findings to the renderer. The driver is read only when asked for
// a scrape, never on a timer of its own, and by one scrape at a time, so that
// counters only grow: a scrape that comes while another reads takes that
// reading's findings rather than wait to read again. Every scrape answers by
// its deadline: each adapter number is discovered and read by a worker of its
// own, and one that has not answered by then is shown down while its worker
// goes on waiting for the driver.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "exporter/metrics_text.h"
#include "exporter/request_worker.h"
#include "reader/adapter_reader.h"

namespace exporter {

struct CollectorOptions {
  std::chrono::milliseconds scrapeTimeout{9000};
  // SMART is read at most this often per device, and shown from a cache
  // between reads.
  std::chrono::milliseconds smartInterval{300000};
  // An adapter the driver no longer serves is shown gone this long, then
  // forgotten.
  std::chrono::milliseconds goneTime{3600000};
};

// The time a scrape may take: the scraper's X-Prometheus-Scrape-Timeout-Seconds
// value less half a second for the answer's way back (at least 100 ms), or
// fallback when there is no such value or it is not a number of seconds.
std::chrono::milliseconds ScrapeBudget(const std::string& timeoutHeader,
                                       std::chrono::milliseconds fallback);

// What is kept of one adapter between scrapes (defined with the collector).
struct AdapterState;

class Collector {
 public:
  explicit Collector(std::string version, CollectorOptions options = {});
  ~Collector();

  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // Safe from any thread. Answers within budget (the options' scrape timeout
  // when not given). A scrape that cannot start before its deadline, queued
  // behind a slower one, answers with what the last scrape found.
  std::string Scrape();
  std::string Scrape(std::chrono::milliseconds budget);
  // The findings alone, by the same rules.
  exporter::Scrape Collect(std::chrono::milliseconds budget);
  // Scrapes now waiting for another's reading of the driver.
  size_t WaitingScrapes();

 private:
  // One adapter number: its discovery and its reads run on its own worker,
  // so that one that hangs holds only itself.
  struct KnownAdapter {
    std::unique_ptr<RequestWorker> worker;
    // Shared with the worker's job, which may outlive a scrape.
    std::shared_ptr<AdapterState> state;
    uint64_t unansweredScrapes = 0;
    // The driver served it in some scrape: it is shown in every scrape
    // after, until it has been gone for the options' gone time.
    bool known = false;
    std::optional<driver::AdapterInfo> record;  // Its last discovery record.
    std::optional<std::chrono::steady_clock::time_point> goneSince;
  };

  // A reading of the driver under way, shared by the scrapes that wait for it.
  struct Reading;

  exporter::Scrape Read(std::chrono::steady_clock::time_point started,
                        std::chrono::steady_clock::time_point deadline);

  CollectorOptions m_options;
  MetricsRenderer m_renderer;
  // Touched only by the scrape that reads the driver.
  std::vector<KnownAdapter> m_adapters;  // By adapter number.
  std::mutex m_readingMutex;             // Guards the two below.
  std::shared_ptr<Reading> m_reading;    // The one under way, if any.
  // What the last reading found, for a scrape whose deadline passes while
  // another reads.
  exporter::Scrape m_lastShown;
};

}  // namespace exporter
