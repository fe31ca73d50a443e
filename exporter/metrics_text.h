// The Prometheus text exposition of one scrape, built from the same page
// model the window and velkorctl show and from the extended counters.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "exporter/counter_extension.h"
#include "reader/adapter_reader.h"

namespace exporter {

// The media type of RenderMetrics' text.
constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

struct AdapterScrape {
  int adapterNumber = 0;
  // Every read of this scrape succeeded; otherwise only velkor_up is shown.
  bool up = false;
  reader::AdapterReport report;
  std::array<ChannelTotals, driver::kChannelCount> counters{};
};

struct Scrape {
  std::vector<AdapterScrape> adapters;  // In adapter-number order.
  double durationSeconds = 0.0;
};

std::string RenderMetrics(const Scrape& scrape, const std::string& version);

// A label value as the text format needs it: ASCII only, with control and
// other bytes shown as '?', backslash and double quote escaped.
std::string LabelValue(const std::string& text);

}  // namespace exporter
