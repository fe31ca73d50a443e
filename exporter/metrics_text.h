// The Prometheus text exposition of one scrape, built from the same page
// model the window and velkorctl show and from the extended counters.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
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
  // Changes whenever anything above does (unique per adapter): the renderer
  // keeps the series it rendered for a revision.
  uint64_t revision = 0;
  // RenderSmartSeries of the above when set (MetricsRenderer sets it from
  // what it kept); rendered on the way otherwise.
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
  // Changes whenever the topology and the devices' identities are read
  // again: the renderer keeps the series it rendered for a revision.
  uint64_t topologyRevision = 0;
  // RenderTopologySeries of the above when set (MetricsRenderer sets it from
  // what it kept); rendered on the way otherwise.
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

// Renders scrapes, keeping each device's SMART series and each adapter's
// topology series for the next scrape while their revisions stay: a steady
// scrape only copies them. Safe from any thread; scrapes rendered at once
// share what is kept and render the rest each on its own.
class MetricsRenderer {
 public:
  explicit MetricsRenderer(std::string version) : m_version(std::move(version)) {}

  std::string Render(Scrape scrape);

 private:
  template <typename Text>
  struct Kept {
    uint64_t revision = 0;
    std::shared_ptr<const Text> text;
  };
  // (adapter, channel, port)
  using DeviceKey = std::tuple<int, int, int>;

  void TakeKept(Scrape& scrape);
  void Keep(const Scrape& scrape);

  const std::string m_version;
  std::mutex m_mutex;
  std::map<DeviceKey, Kept<SmartSeriesText>> m_smart;
  std::map<int, Kept<TopologySeriesText>> m_topology;
  size_t m_lastTextSize = 0;
};

// A label value as the text format needs it: ASCII only, with control and
// other bytes shown as '?', backslash and double quote escaped.
std::string LabelValue(const std::string& text);

}  // namespace exporter
