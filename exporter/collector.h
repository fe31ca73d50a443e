// One scrape: reads what the driver reports, extends the counters and renders
// the text. The driver is read only when asked for a scrape, never on a timer
// of its own, and scrapes run one at a time so that two scrapers at once each
// see counters that only grow. Every scrape answers by its deadline: each
// adapter is read by a worker of its own, and one that has not answered by
// then is shown down while its worker goes on waiting for the driver.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "exporter/request_worker.h"
#include "reader/adapter_reader.h"

namespace exporter {

struct CollectorOptions {
  std::chrono::milliseconds scrapeTimeout{9000};
  // SMART is read at most this often per device, and shown from a cache
  // between reads.
  std::chrono::milliseconds smartInterval{300000};
};

// The time a scrape may take: the scraper's X-Prometheus-Scrape-Timeout-Seconds
// value less half a second for the answer's way back (at least 100 ms), or
// fallback when there is no such value or it is not a number of seconds.
std::chrono::milliseconds ScrapeBudget(const std::string& timeoutHeader,
                                       std::chrono::milliseconds fallback);

// What is kept of one adapter between scrapes (defined with the collector).
struct AdapterState;

// What a discovery has found so far, shared by its worker's job and the
// scrapes that wait on it.
struct DiscoveryProgress {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<driver::AdapterInfo> found;     // Whole records, in discovery's order.
  std::optional<reader::AdapterTable> table;  // Set when discovery has ended.
};

class Collector {
 public:
  explicit Collector(std::string version, CollectorOptions options = {});
  ~Collector();

  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // Safe from any thread. Answers within budget (the options' scrape timeout
  // when not given).
  std::string Scrape();
  std::string Scrape(std::chrono::milliseconds budget);

 private:
  struct KnownAdapter {
    std::unique_ptr<RequestWorker> worker;
    // Shared with the worker's job, which may outlive a scrape.
    std::shared_ptr<AdapterState> state;
    uint64_t unansweredScrapes = 0;
  };

  std::timed_mutex m_mutex;
  CollectorOptions m_options;
  std::string m_version;
  RequestWorker m_discovery;
  std::shared_ptr<DiscoveryProgress> m_discoveryProgress;  // Of the discovery started last.
  reader::AdapterTable m_lastTable;  // The last discovery that finished in time.
  std::map<int, KnownAdapter> m_adapters;
  size_t m_lastTextSize = 0;
};

}  // namespace exporter
