// One scrape: reads what the driver reports, extends the counters and renders
// the text. The driver is read only when asked for a scrape, never on a timer
// of its own, and scrapes run one at a time so that two scrapers at once each
// see counters that only grow. Every scrape answers by its deadline: each
// adapter number is discovered and read by a worker of its own, and one that
// has not answered by then is shown down while its worker goes on waiting
// for the driver.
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

  std::timed_mutex m_mutex;
  CollectorOptions m_options;
  std::string m_version;
  std::vector<KnownAdapter> m_adapters;  // By adapter number.
  size_t m_lastTextSize = 0;
  // What the last scrape showed, for one that could not start in time.
  std::mutex m_lastShownMutex;
  exporter::Scrape m_lastShown;
};

}  // namespace exporter
