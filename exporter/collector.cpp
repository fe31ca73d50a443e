#include "exporter/collector.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ata/identify_data.h"
#include "ata/requests.h"
#include "driver/device_constants.h"
#include "exporter/metrics_text.h"

namespace exporter {

namespace {

using Clock = std::chrono::steady_clock;

// What is kept of a device between scrapes.
struct DeviceState {
  DeviceScrape shown;
  // IDENTIFY was read in this adapter read, so a SMART read now need not
  // read it again.
  bool identifiedNow = false;
  std::optional<Clock::time_point> smartReadAt;
};

}  // namespace

// Only the adapter's worker job touches it while the job runs; a scrape reads
// it once the job has finished.
struct AdapterState {
  AdapterCounters counters;
  std::optional<Clock::time_point> lastRead;
  // The topology and device identities, read again only when the adapter's
  // attachments or the statistics' port masks change, as the window
  // re-discovers only when its device count changes.
  std::optional<reader::AdapterReport> report;
  uint32_t portMasks[driver::kChannelCount] = {};
  uint32_t presence[driver::kChannelCount] = {};
  std::vector<DeviceState> devices;
  // The series of the topology above, rendered at its first scrape.
  std::shared_ptr<const TopologySeriesText> topologyText;
  AdapterScrape latest;  // What the last finished job read.
};

namespace {

bool SameAdapter(const driver::AdapterInfo& a, const driver::AdapterInfo& b) {
  return a.deviceId == b.deviceId && a.family == b.family && a.revision == b.revision &&
         a.busMode == b.busMode && a.busSpeed == b.busSpeed && a.baseAddress == b.baseAddress &&
         std::memcmp(a.attached, b.attached, sizeof a.attached) == 0;
}

bool SameDrive(const ata::IdentifyInfo& a, const ata::IdentifyInfo& b) {
  return a.model == b.model && a.serial == b.serial && a.firmware == b.firmware;
}

ata::DeviceAddress Address(int adapterNumber, const DeviceState& device) {
  return {static_cast<uint32_t>(adapterNumber), device.shown.channel, device.shown.port};
}

bool Identify(driver::ControllerApi& api, int adapterNumber, DeviceState& device) {
  ata::Sector data;
  if (!ata::IdentifyDevice(api, Address(adapterNumber, device), data)) {
    return false;
  }
  device.shown.identify = ata::DecodeIdentifyBlock(data, sizeof data);
  device.identifiedNow = true;
  return true;
}

// The devices of a freshly read topology, each decoded from the IDENTIFY
// data the topology read received (asked again only for a device it lacks).
// A drive still in its place keeps its SMART cache.
bool IdentifyDevices(driver::ControllerApi& api, const reader::AdapterReport& report,
                     const std::vector<reader::IdentifySector>& identified,
                     std::vector<DeviceState>& devices) {
  std::vector<DeviceState> found;
  const auto add = [&found](int channel, int port) {
    DeviceState device;
    device.shown.channel = channel;
    device.shown.port = port;
    found.push_back(std::move(device));
  };
  for (int c = 0; c < driver::kChannelCount; ++c) {
    const reader::ChannelReport& channel = report.channels[static_cast<size_t>(c)];
    if (!channel.view.shown) {
      continue;
    }
    if (channel.view.attached == driver::AttachPortMultiplier) {
      for (const driver::PortInfo& port : channel.ports) {
        add(c, port.pmPort);
      }
    } else if (channel.view.hasEntry) {
      add(c, channel.view.entry.pmPort);
    }
  }
  for (DeviceState& device : found) {
    const auto sector =
        std::find_if(identified.begin(), identified.end(), [&device](const auto& read) {
          return read.channel == device.shown.channel && read.port == device.shown.port;
        });
    if (sector != identified.end()) {
      device.shown.identify = ata::DecodeIdentifyBlock(sector->data.data(), sector->data.size());
      device.identifiedNow = true;
    } else if (!Identify(api, report.adapter.adapterNumber, device)) {
      return false;
    }
    for (const DeviceState& before : devices) {
      if (before.shown.channel == device.shown.channel && before.shown.port == device.shown.port &&
          SameDrive(before.shown.identify, device.shown.identify)) {
        device.smartReadAt = before.smartReadAt;
        device.shown.smart = before.shown.smart;
        device.shown.smartReadFailed = before.shown.smartReadFailed;
      }
    }
  }
  devices = std::move(found);
  return true;
}

// The reads velkorctl's smart command makes: IDENTIFY for whether SMART is
// on (unless just read), then the verdict and the two sectors. A failed read
// leaves no verdict behind.
void ReadSmart(driver::ControllerApi& api, int adapterNumber, DeviceState& device) {
  device.shown.smartText.reset();
  device.shown.smart.reset();
  device.shown.smartReadFailed = false;
  if (!device.identifiedNow && !Identify(api, adapterNumber, device)) {
    device.shown.smartReadFailed = true;
    return;
  }
  const ata::FeatureState smart = device.shown.identify.smart;
  if (!smart.supported || !smart.enabled) {
    return;
  }
  ata::SmartReport report;
  if (ata::ReadSmart(api, Address(adapterNumber, device), report) != ata::SmartStep::None) {
    device.shown.smartReadFailed = true;
    return;
  }
  device.shown.smart = std::make_shared<const ata::SmartReport>(std::move(report));
}

// A request that timed out means a driver that stopped answering: the other
// devices wait for the next scrape rather than each wait out its own timeout.
void ReadSmartWhenDue(driver::ControllerApi& api, int adapterNumber,
                      std::vector<DeviceState>& devices, std::chrono::milliseconds interval) {
  for (DeviceState& device : devices) {
    const Clock::time_point now = Clock::now();
    if (device.smartReadAt && now - *device.smartReadAt < interval) {
      continue;
    }
    ReadSmart(api, adapterNumber, device);
    device.smartReadAt = now;
    if (device.shown.smartReadFailed && api.LastOutcome().status == VELKOR_ERROR_SEM_TIMEOUT) {
      break;
    }
  }
  for (DeviceState& device : devices) {
    device.identifiedNow = false;
  }
}

// Reads the topology and identifies the devices again when the topology
// changed, else only the channel registers. False when a read failed; the
// topology is then read again next time.
bool ReadTopologyOrChannels(driver::ControllerApi& api, const driver::AdapterInfo& adapter,
                            AdapterState& state, const driver::StatisticsBlock& block) {
  bool topologyChanged = !state.report || !SameAdapter(state.report->adapter, adapter);
  for (int c = 0; c < driver::kChannelCount && !topologyChanged; ++c) {
    topologyChanged = state.portMasks[c] != block.channels[c].portMask ||
                      state.presence[c] != block.channels[c].presence;
  }
  if (topologyChanged) {
    state.topologyText.reset();
    std::vector<reader::IdentifySector> identified;
    state.report = reader::ReadAdapterReport(api, &adapter, 0, nullptr, &identified);
    if (state.report->failure || !IdentifyDevices(api, *state.report, identified, state.devices)) {
      state.report.reset();
      return false;
    }
    for (int c = 0; c < driver::kChannelCount; ++c) {
      state.portMasks[c] = block.channels[c].portMask;
      state.presence[c] = block.channels[c].presence;
    }
    return true;
  }
  // Queue depth and queuing mode change under the exporter (the window,
  // velkorctl set): they are read on every scrape.
  if (reader::RefreshChannels(api, adapter, *state.report)) {
    state.report.reset();
    state.topologyText.reset();
    return false;
  }
  return true;
}

// One adapter's reads for a scrape, on its worker.
void ReadAdapter(driver::ControllerApi& api, const driver::AdapterInfo& adapter,
                 AdapterState& state, std::chrono::milliseconds smartInterval) {
  const int number = adapter.adapterNumber;
  state.latest = AdapterScrape{};
  state.latest.adapterNumber = number;
  driver::StatisticsBlock block{};
  if (!api.ReadStatistics(static_cast<uint32_t>(number), block)) {
    return;
  }
  const auto readAt = Clock::now();
  if (!ReadTopologyOrChannels(api, adapter, state, block)) {
    return;
  }
  const uint64_t hostElapsedMs =
      state.lastRead ? static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 readAt - *state.lastRead)
                                                 .count())
                     : 0;
  state.counters.Update(block, hostElapsedMs);
  state.lastRead = readAt;
  ReadSmartWhenDue(api, number, state.devices, smartInterval);
  state.latest.up = true;
  state.latest.report = *state.report;
  state.latest.counters = state.counters.Channels();
  for (DeviceState& device : state.devices) {
    if (!device.shown.smartText) {
      device.shown.smartText = RenderSmartSeries(number, device.shown);
    }
    state.latest.devices.push_back(device.shown);
  }
  if (!state.topologyText) {
    state.topologyText = RenderTopologySeries(state.latest);
  }
  state.latest.topologyText = state.topologyText;
}

// Discovery on its worker, each adapter published as soon as it is found.
void Discover(driver::ControllerApi& api, DiscoveryProgress& progress) {
  driver::AdapterSink before = api.SetAdapterSink([&progress](const driver::AdapterInfo& record) {
    {
      const std::lock_guard<std::mutex> lock(progress.mutex);
      progress.found.push_back(record);
    }
    progress.changed.notify_all();
  });
  const reader::AdapterTable table = reader::DiscoverAdapters(api);
  api.SetAdapterSink(std::move(before));
  {
    const std::lock_guard<std::mutex> lock(progress.mutex);
    progress.table = table;
  }
  progress.changed.notify_all();
}

bool DiscoveryEnded(DiscoveryProgress& progress) {
  const std::lock_guard<std::mutex> lock(progress.mutex);
  return progress.table.has_value();
}

AdapterScrape NotAnswering(int adapterNumber, uint64_t unansweredScrapes) {
  AdapterScrape adapter;
  adapter.adapterNumber = adapterNumber;
  adapter.unansweredScrapes = unansweredScrapes;
  return adapter;
}

constexpr std::chrono::milliseconds kAnswerMargin{500};
// How long a scrape waits for a discovery started earlier to find its next
// adapter before it counts that discovery as hanging.
constexpr std::chrono::milliseconds kHangingDiscoveryGrace{100};
constexpr std::chrono::milliseconds kLeastBudget{100};
constexpr double kLongestHeaderSeconds = 86400.0;

}  // namespace

std::chrono::milliseconds ScrapeBudget(const std::string& timeoutHeader,
                                       std::chrono::milliseconds fallback) {
  if (timeoutHeader.empty() ||
      timeoutHeader.find_first_not_of("0123456789.") != std::string::npos) {
    return fallback;
  }
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(timeoutHeader.c_str(), &end);
  if (errno != 0 || end != timeoutHeader.c_str() + timeoutHeader.size() ||
      !std::isfinite(seconds) || seconds <= 0.0 || seconds > kLongestHeaderSeconds) {
    return fallback;
  }
  const std::chrono::milliseconds budget =
      std::chrono::milliseconds(std::llround(seconds * 1000.0)) - kAnswerMargin;
  return budget < kLeastBudget ? kLeastBudget : budget;
}

Collector::Collector(std::string version, CollectorOptions options)
    : m_options(options), m_version(std::move(version)) {}

Collector::~Collector() = default;

std::string Collector::Scrape() { return Scrape(m_options.scrapeTimeout); }

std::string Collector::Scrape(std::chrono::milliseconds budget) {
  const auto started = Clock::now();
  const auto deadline = started + budget;
  exporter::Scrape scrape;
  const std::unique_lock<std::timed_mutex> lock(m_mutex, deadline);
  if (!lock.owns_lock()) {
    // The scrape before this one held on to its whole budget.
    return RenderMetrics(scrape, m_version);
  }

  std::map<int, AdapterScrape> shown;
  std::vector<int> reading;
  // Starts the adapter's reads unless its worker still waits on the driver
  // since an earlier scrape; each adapter once per scrape.
  const auto read = [&](const driver::AdapterInfo& record) {
    const int number = record.adapterNumber;
    if (shown.count(number) != 0 ||
        std::find(reading.begin(), reading.end(), number) != reading.end()) {
      return;
    }
    KnownAdapter& known = m_adapters[number];
    if (!known.worker) {
      known.worker = std::make_unique<RequestWorker>();
      known.state = std::make_shared<AdapterState>();
    }
    const std::chrono::milliseconds smartInterval = m_options.smartInterval;
    if (known.worker->TryStart(
            [state = known.state, record, smartInterval](driver::ControllerApi& api) {
              ReadAdapter(api, record, *state, smartInterval);
            })) {
      reading.push_back(number);
    } else {
      shown[number] = NotAnswering(number, ++known.unansweredScrapes);
    }
  };

  // Discovery asks every adapter: while one still waits on the driver it is
  // left out, so that no adapter has two requests outstanding, and the
  // others are read with the adapter table found last.
  bool anyWaiting = false;
  for (const auto& entry : m_adapters) {
    anyWaiting = anyWaiting || entry.second.worker->Busy();
  }
  bool discoveryEnded = true;
  if (anyWaiting) {
    for (int i = 0; i < m_lastTable.count; ++i) {
      read(m_lastTable.records[i]);
    }
  } else {
    // An adapter is read as soon as discovery has found it, so that one that
    // hangs in discovery holds only itself and the numbers after it. When
    // the discovery of an earlier scrape is still under way, what it found
    // is read, and the rest is waited for only while it moves on: a driver
    // that has just answered again ends it within moments.
    bool hanging = m_discovery.Busy();
    if (hanging && m_discoveryProgress && DiscoveryEnded(*m_discoveryProgress)) {
      // It has ended and its thread is on its way back: this scrape
      // discovers anew rather than show what the last one found.
      hanging = !m_discovery.WaitUntil(std::min(deadline, Clock::now() + kHangingDiscoveryGrace));
    }
    if (!hanging) {
      auto progress = std::make_shared<DiscoveryProgress>();
      m_discoveryProgress = progress;
      m_discovery.TryStart([progress](driver::ControllerApi& api) { Discover(api, *progress); });
    }
    DiscoveryProgress& progress = *m_discoveryProgress;
    std::unique_lock<std::mutex> found(progress.mutex);
    size_t taken = 0;
    for (;;) {
      while (taken < progress.found.size()) {
        const driver::AdapterInfo record = progress.found[taken++];
        found.unlock();
        read(record);
        found.lock();
      }
      const auto waitUntil =
          hanging ? std::min(deadline, Clock::now() + kHangingDiscoveryGrace) : deadline;
      if (progress.table || !progress.changed.wait_until(found, waitUntil, [&progress, taken] {
            return progress.table || progress.found.size() > taken;
          })) {
        break;
      }
    }
    discoveryEnded = progress.table.has_value();
    if (discoveryEnded) {
      m_lastTable = *progress.table;
    }
    found.unlock();
    // A record discovery stopped in (its host bus unread) is read as well.
    if (discoveryEnded) {
      for (int i = 0; i < m_lastTable.count; ++i) {
        read(m_lastTable.records[i]);
      }
    }
  }
  for (const int number : reading) {
    KnownAdapter& known = m_adapters[number];
    if (known.worker->WaitUntil(deadline)) {
      // Each read builds it anew, so it is taken rather than copied.
      shown[number] = std::move(known.state->latest);
      shown[number].unansweredScrapes = known.unansweredScrapes;
    } else {
      shown[number] = NotAnswering(number, ++known.unansweredScrapes);
    }
  }
  // An adapter seen earlier that discovery no longer finds is shown down, so
  // that its absence can raise an alert; one that discovery has not reached
  // by the deadline has not answered.
  for (auto& [number, known] : m_adapters) {
    if (shown.count(number) == 0) {
      shown[number] = NotAnswering(
          number, discoveryEnded ? known.unansweredScrapes : ++known.unansweredScrapes);
    }
  }
  for (auto& entry : shown) {
    scrape.adapters.push_back(std::move(entry.second));
  }
  scrape.durationSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::string text = RenderMetrics(scrape, m_version, m_lastTextSize + m_lastTextSize / 8);
  m_lastTextSize = text.size();
  return text;
}

}  // namespace exporter
