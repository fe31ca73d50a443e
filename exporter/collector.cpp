#include "exporter/collector.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "exporter/metrics_text.h"

namespace exporter {

namespace {

bool SameAdapter(const driver::AdapterInfo& a, const driver::AdapterInfo& b) {
  return a.deviceId == b.deviceId && a.family == b.family && a.revision == b.revision &&
         a.busMode == b.busMode && a.busSpeed == b.busSpeed && a.baseAddress == b.baseAddress &&
         std::memcmp(a.attached, b.attached, sizeof a.attached) == 0;
}

}  // namespace

Collector::Collector(std::string version) : m_version(std::move(version)) {
  // Discovery's trace line belongs to the window's log.
  m_api.SetTraceSink(driver::trace::Discard);
}

bool Collector::ReadAdapter(const reader::AdapterTable& table, int index, AdapterState& state,
                            const driver::StatisticsBlock& block) {
  const driver::AdapterInfo& adapter = table.records[index];
  bool topologyChanged = !state.report || !SameAdapter(state.report->adapter, adapter);
  for (int c = 0; c < driver::kChannelCount && !topologyChanged; ++c) {
    topologyChanged = state.portMasks[c] != block.channels[c].portMask ||
                      state.presence[c] != block.channels[c].presence;
  }
  if (topologyChanged) {
    state.report = reader::ReadAdapterReport(m_api, table.records, index);
    if (state.report->failure) {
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
  if (reader::RefreshChannels(m_api, adapter, *state.report)) {
    state.report.reset();
    return false;
  }
  return true;
}

std::string Collector::Scrape() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  const auto started = std::chrono::steady_clock::now();
  const reader::AdapterTable table = reader::DiscoverAdapters(m_api);

  exporter::Scrape scrape;
  std::map<int, bool> listed;
  for (int i = 0; i < table.count; ++i) {
    const int number = table.records[i].adapterNumber;
    listed[number] = true;
    AdapterState& state = m_adapters[number];
    AdapterScrape adapter;
    adapter.adapterNumber = number;
    driver::StatisticsBlock block{};
    if (m_api.ReadStatistics(static_cast<uint32_t>(number), block)) {
      const auto readAt = std::chrono::steady_clock::now();
      if (ReadAdapter(table, i, state, block)) {
        const uint64_t hostElapsedMs =
            state.lastRead
                ? static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            readAt - *state.lastRead)
                                            .count())
                : 0;
        state.counters.Update(block, hostElapsedMs);
        state.lastRead = readAt;
        adapter.up = true;
        adapter.report = *state.report;
        adapter.counters = state.counters.Channels();
      }
    }
    scrape.adapters.push_back(std::move(adapter));
  }
  // An adapter seen earlier that discovery no longer finds is shown down, so
  // that its absence can raise an alert.
  for (const auto& known : m_adapters) {
    if (listed.count(known.first) != 0) {
      continue;
    }
    AdapterScrape adapter;
    adapter.adapterNumber = known.first;
    scrape.adapters.push_back(std::move(adapter));
  }
  std::sort(scrape.adapters.begin(), scrape.adapters.end(),
            [](const AdapterScrape& a, const AdapterScrape& b) {
              return a.adapterNumber < b.adapterNumber;
            });
  scrape.durationSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return RenderMetrics(scrape, m_version);
}

}  // namespace exporter
