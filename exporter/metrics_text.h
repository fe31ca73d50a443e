// The Prometheus text exposition of one scrape, built from the same page
// model the window and velkorctl show and from the extended counters.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ata/identify_data.h"
#include "ata/requests.h"
#include "exporter/counter_extension.h"
#include "reader/adapter_reader.h"

namespace exporter {

// The media type of RenderMetrics' text.
constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// A device's SMART series, one text per SMART family, rendered when its
// SMART reading changes: a scrape between readings only copies them.
struct SmartSeriesText {
  static constexpr size_t kFamilies = 10;
  std::array<std::string, kFamilies> families;
};

// A device's identity and SMART health, as last read.
struct DeviceScrape {
  int channel = 0;
  int port = 0;  // 0 for a device on the channel itself.
  ata::IdentifyInfo identify;
  // The latest SMART read failed: no verdict and no attributes are shown.
  bool smartReadFailed = false;
  // The latest SMART read; absent when the device has SMART off or lacks it,
  // or when the read failed. Shared, as every scrape copies it.
  std::shared_ptr<const ata::SmartReport> smart;
  // RenderSmartSeries of the above when set; rendered on the way otherwise.
  std::shared_ptr<const SmartSeriesText> smartText;
};

// An adapter's series that change only when its topology or its devices'
// identities do, rendered then: a steady scrape only copies them.
struct TopologySeriesText {
  std::string deviceInfo;
  std::string linkSpeed;
  std::string maxLinkSpeed;
};

// Where an adapter stands in a scrape.
enum class Standing : uint8_t {
  Answering,     // Every read succeeded in time.
  NotAnswering,  // The driver serves it, but a read failed or did not answer in time.
  Gone,          // Known before, no longer served by the driver.
};

struct AdapterScrape {
  int adapterNumber = 0;
  // Every read of this scrape succeeded in time; otherwise only velkor_up,
  // the standing, the unanswered count and the identity are shown.
  bool up = false;
  Standing standing = Standing::NotAnswering;
  // The adapter's last discovery record, shown as its identity while it is
  // not up; absent when it never answered discovery.
  std::optional<driver::AdapterInfo> identity;
  uint64_t unansweredScrapes = 0;  // Scrapes so far that found it not answering.
  reader::AdapterReport report;
  std::array<ChannelTotals, driver::kChannelCount> counters{};
  std::vector<DeviceScrape> devices;
  // RenderTopologySeries of the above when set; rendered on the way otherwise.
  std::shared_ptr<const TopologySeriesText> topologyText;
};

struct Scrape {
  std::vector<AdapterScrape> adapters;  // In adapter-number order.
  // Adapter numbers the driver serves, answering or not, and whether it
  // answered for any of them: shown in every scrape, a driver or not.
  int servedAdapters = 0;
  bool driverAnswering = false;
  double durationSeconds = 0.0;
};

// expectedSize, when known (the last scrape's), saves growing the text.
std::string RenderMetrics(const Scrape& scrape, const std::string& version,
                          size_t expectedSize = 0);

std::shared_ptr<const SmartSeriesText> RenderSmartSeries(int adapterNumber,
                                                         const DeviceScrape& device);

std::shared_ptr<const TopologySeriesText> RenderTopologySeries(const AdapterScrape& adapter);

// A label value as the text format needs it: ASCII only, with control and
// other bytes shown as '?', backslash and double quote escaped.
std::string LabelValue(const std::string& text);

}  // namespace exporter
