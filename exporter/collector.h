// One scrape: reads what the driver reports, extends the counters and renders
// the text. The driver is read only when asked for a scrape, never on a timer
// of its own, and scrapes run one at a time so that two scrapers at once each
// see counters that only grow.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "driver/controller_api.h"
#include "exporter/counter_extension.h"
#include "reader/adapter_reader.h"

namespace exporter {

class Collector {
 public:
  explicit Collector(std::string version);

  // Safe from any thread.
  std::string Scrape();

 private:
  // What is kept of an adapter between scrapes.
  struct AdapterState {
    AdapterCounters counters;
    std::optional<std::chrono::steady_clock::time_point> lastRead;
    // The topology and device identities, read again only when the adapter's
    // attachments or the statistics' port masks change, as the window
    // re-discovers only when its device count changes.
    std::optional<reader::AdapterReport> report;
    uint32_t portMasks[driver::kChannelCount] = {};
    uint32_t presence[driver::kChannelCount] = {};
  };

  bool ReadAdapter(const reader::AdapterTable& table, int index, AdapterState& state,
                   const driver::StatisticsBlock& block);

  std::mutex m_mutex;
  driver::ControllerApi m_api;
  std::string m_version;
  std::map<int, AdapterState> m_adapters;
};

}  // namespace exporter
