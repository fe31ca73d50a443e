#include "exporter/collector.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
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
#include "model/snapshot_topology.h"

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
  // attachments change or its statistics show another topology (the rule
  // the window and velkorctl stats follow too).
  std::optional<reader::AdapterReport> report;
  model::TopologyMarks marks;
  std::vector<DeviceState> devices;
  // Stamps each change of a device's or the topology's findings, for the
  // renderer to tell what it has already rendered.
  uint64_t revisions = 0;
  uint64_t topologyRevision = 0;
  AdapterScrape latest;  // What the last finished job read.
  // What the last finished job's discovery of the adapter number found, and
  // the record it read (whole, or what the information request said).
  driver::AdapterPresence discovery = driver::AdapterPresence::Absent;
  bool timedOut = false;
  std::optional<driver::AdapterInfo> discovered;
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
                     std::vector<DeviceState>& devices, uint64_t& revisions) {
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
    device.shown.revision = ++revisions;
  }
  devices = std::move(found);
  return true;
}

// The reads velkorctl's smart command makes: IDENTIFY for whether SMART is
// on (unless just read), then the verdict and the two sectors. A failed read
// leaves no verdict behind.
void ReadSmart(driver::ControllerApi& api, int adapterNumber, DeviceState& device) {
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
                      std::vector<DeviceState>& devices, std::chrono::milliseconds interval,
                      uint64_t& revisions) {
  for (DeviceState& device : devices) {
    const Clock::time_point now = Clock::now();
    if (device.smartReadAt && now - *device.smartReadAt < interval) {
      continue;
    }
    ReadSmart(api, adapterNumber, device);
    device.shown.revision = ++revisions;
    device.smartReadAt = now;
    if (device.shown.smartReadFailed && api.LastOutcome().TimedOut()) {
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
  const model::TopologyMarks marks = model::MarksOf(block);
  const bool topologyChanged =
      !state.report || !SameAdapter(state.report->adapter, adapter) || marks != state.marks;
  if (topologyChanged) {
    state.topologyRevision = ++state.revisions;
    std::vector<reader::IdentifySector> identified;
    state.report = reader::ReadAdapterReport(api, &adapter, 0, nullptr, &identified);
    if (state.report->failure ||
        !IdentifyDevices(api, *state.report, identified, state.devices, state.revisions)) {
      state.report.reset();
      return false;
    }
    state.marks = marks;
    return true;
  }
  // Queue depth and queuing mode change under the exporter (the window,
  // velkorctl set): they are read on every scrape.
  if (reader::RefreshChannels(api, adapter, *state.report)) {
    state.report.reset();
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
  ReadSmartWhenDue(api, number, state.devices, smartInterval, state.revisions);
  state.latest.up = true;
  state.latest.report = *state.report;
  state.latest.counters = state.counters.Channels();
  state.latest.topologyRevision = state.topologyRevision;
  for (const DeviceState& device : state.devices) {
    state.latest.devices.push_back(device.shown);
  }
}

// One adapter number's job on its worker: its discovery, then its reads. One
// operation, so that once a request has timed out nothing more is asked.
void DiscoverAndRead(driver::ControllerApi& api, int number, AdapterState& state,
                     std::chrono::milliseconds smartInterval) {
  const driver::ControllerApi::Operation operation(api);
  state.latest = AdapterScrape{};
  state.latest.adapterNumber = number;
  state.timedOut = false;
  const reader::AdapterTable table = reader::DiscoverAdapters(api, number);
  if (table.count == 1) {
    state.discovery = driver::AdapterPresence::Answers;
    state.discovered = table.records[0];
    ReadAdapter(api, table.records[0], state, smartInterval);
    state.timedOut = !state.latest.up && api.LastOutcome().TimedOut();
    return;
  }
  if (table.unanswered.empty()) {
    state.discovery = driver::AdapterPresence::Absent;
    return;
  }
  const reader::UnansweredAdapter& unanswered = table.unanswered.front();
  state.discovery = driver::AdapterPresence::Fails;
  state.timedOut = unanswered.outcome.TimedOut();
  if (unanswered.partial.adapterNumber == number) {
    state.discovered = unanswered.partial;
  }
}

AdapterScrape NotAnswering(int adapterNumber, uint64_t unansweredScrapes,
                           const std::optional<driver::AdapterInfo>& identity) {
  AdapterScrape adapter;
  adapter.adapterNumber = adapterNumber;
  adapter.unansweredScrapes = unansweredScrapes;
  adapter.standing = Standing::NotAnswering;
  adapter.identity = identity;
  return adapter;
}

constexpr std::chrono::milliseconds kAnswerMargin{500};
constexpr std::chrono::milliseconds kHeldRequestGrace{100};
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
    : m_options(options),
      m_renderer(std::move(version)),
      m_adapters(static_cast<size_t>(driver::kMaxAdapters)) {
  // Made once, so that a scrape that waits outside the lock may ask them
  // whether they are busy.
  for (KnownAdapter& known : m_adapters) {
    known.worker = std::make_unique<RequestWorker>();
    known.state = std::make_shared<AdapterState>();
  }
}

Collector::~Collector() = default;

std::string Collector::Scrape() { return Scrape(m_options.scrapeTimeout); }

std::string Collector::Scrape(std::chrono::milliseconds budget) {
  return m_renderer.Render(Collect(budget));
}

struct Collector::Reading {
  std::condition_variable finished;
  bool done = false;
  size_t waiting = 0;  // Scrapes waiting for its findings.
  exporter::Scrape found;
};

size_t Collector::WaitingScrapes() {
  const std::lock_guard<std::mutex> lock(m_readingMutex);
  return m_reading ? m_reading->waiting : 0;
}

exporter::Scrape Collector::Collect(std::chrono::milliseconds budget) {
  const auto started = Clock::now();
  const auto deadline = started + budget;
  const auto elapsed = [started] {
    return std::chrono::duration<double>(Clock::now() - started).count();
  };
  std::shared_ptr<Reading> reading;
  exporter::Scrape last;
  {
    std::unique_lock<std::mutex> lock(m_readingMutex);
    if (!m_reading) {
      reading = m_reading = std::make_shared<Reading>();
    } else {
      // Another scrape reads the driver now: what it finds is this one's
      // answer too, so the driver is not asked twice for the same.
      const std::shared_ptr<Reading> running = m_reading;
      ++running->waiting;
      const bool done =
          running->finished.wait_until(lock, deadline, [&running] { return running->done; });
      --running->waiting;
      if (done) {
        exporter::Scrape shared = running->found;
        shared.durationSeconds = elapsed();
        return shared;
      }
      last = m_lastShown;
    }
  }
  if (!reading) {
    // The reading under way outlasted this scrape's deadline: what the last
    // one found is shown, every adapter known then included, and one whose
    // reads are still outstanding now has not answered within this deadline.
    bool anyUp = false;
    for (AdapterScrape& adapter : last.adapters) {
      if (adapter.up && m_adapters[static_cast<size_t>(adapter.adapterNumber)].worker->Busy()) {
        adapter =
            NotAnswering(adapter.adapterNumber, adapter.unansweredScrapes, adapter.report.adapter);
      }
      anyUp = anyUp || adapter.up;
    }
    last.driverAnswering = last.driverAnswering && anyUp;
    last.durationSeconds = elapsed();
    return last;
  }
  exporter::Scrape scrape = Read(started, deadline);
  {
    const std::lock_guard<std::mutex> lock(m_readingMutex);
    reading->found = scrape;
    reading->done = true;
    m_lastShown = scrape;
    m_reading.reset();
  }
  reading->finished.notify_all();
  return scrape;
}

// Long by design: one reading under one deadline: every known adapter is waited for, marked or
// reused in one pass, so no adapter can be left out.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
exporter::Scrape Collector::Read(Clock::time_point started, Clock::time_point deadline) {
  // Every adapter number is asked on its own worker, unless that worker still
  // waits on the driver since an earlier scrape: no adapter has two requests
  // outstanding, and one that hangs holds nothing but itself.
  std::vector<bool> startedNow(m_adapters.size(), false);
  const auto start = [this, &startedNow](size_t n) {
    KnownAdapter& known = m_adapters[n];
    const std::chrono::milliseconds smartInterval = m_options.smartInterval;
    startedNow[n] = known.worker->TryStart([state = known.state, number = static_cast<int>(n),
                                            smartInterval](driver::ControllerApi& api) {
      DiscoverAndRead(api, number, *state, smartInterval);
    });
  };
  for (size_t n = 0; n < m_adapters.size(); ++n) {
    start(n);
  }
  // A request held since an earlier scrape that the driver is answering just
  // now (it answers again) ends within moments: it is given those, so that
  // the first scrape after is whole.
  const auto graceEnd = std::min(deadline, started + kHeldRequestGrace);
  for (size_t n = 0; n < m_adapters.size(); ++n) {
    if (!startedNow[n] && m_adapters[n].worker->WaitUntil(graceEnd)) {
      start(n);
    }
  }

  exporter::Scrape scrape;
  const auto now = [] { return Clock::now(); };
  for (size_t n = 0; n < m_adapters.size(); ++n) {
    KnownAdapter& known = m_adapters[n];
    const int number = static_cast<int>(n);
    if (!startedNow[n] || !known.worker->WaitUntil(deadline)) {
      // Its request hangs: the driver serves it, and it did not answer.
      known.known = true;
      known.goneSince.reset();
      ++scrape.servedAdapters;
      scrape.adapters.push_back(NotAnswering(number, ++known.unansweredScrapes, known.record));
      continue;
    }
    AdapterState& state = *known.state;
    if (state.discovery == driver::AdapterPresence::Absent) {
      if (!known.known) {
        continue;
      }
      if (!known.goneSince) {
        known.goneSince = now();
      }
      if (now() - *known.goneSince >= m_options.goneTime) {
        // Long enough gone: forgotten, as if never seen.
        known.known = false;
        known.record.reset();
        known.goneSince.reset();
        known.unansweredScrapes = 0;
        continue;
      }
      AdapterScrape gone = NotAnswering(number, known.unansweredScrapes, known.record);
      gone.standing = Standing::Gone;
      scrape.adapters.push_back(std::move(gone));
      continue;
    }
    known.known = true;
    known.goneSince.reset();
    ++scrape.servedAdapters;
    if (state.discovered) {
      known.record = state.discovered;
    }
    if (state.timedOut) {
      ++known.unansweredScrapes;
    }
    if (state.discovery == driver::AdapterPresence::Answers) {
      scrape.driverAnswering = true;
    }
    if (state.latest.up) {
      // Each read builds it anew, so it is taken rather than copied.
      AdapterScrape shown = std::move(state.latest);
      shown.standing = Standing::Answering;
      shown.unansweredScrapes = known.unansweredScrapes;
      scrape.adapters.push_back(std::move(shown));
    } else {
      scrape.adapters.push_back(NotAnswering(number, known.unansweredScrapes, known.record));
    }
  }
  scrape.durationSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  return scrape;
}

}  // namespace exporter
