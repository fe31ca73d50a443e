#include "exporter/metrics_text.h"

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <ostream>
#include <sstream>

#include "driver/names.h"
#include "model/formats.h"
#include "model/page_model.h"

namespace exporter {

std::string LabelValue(const std::string& text) {
  std::string value;
  value.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      value += '\\';
      value += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      value += '?';
    } else {
      value += c;
    }
  }
  return value;
}

namespace {

// A metric family, declared once: every series of it carries exactly these
// label names, in this order, and only its values are given per series.
template <size_t LabelCount>
struct MetricFamily {
  const char* name;
  const char* type;
  const char* help;
  std::array<const char*, LabelCount> labelNames;
};

template <size_t LabelCount>
using LabelValues = std::array<std::string, LabelCount>;

using ChannelLabels = LabelValues<2>;
using PortLabels = LabelValues<3>;
constexpr std::array<const char*, 2> kChannelLabelNames{"adapter", "channel"};
constexpr std::array<const char*, 3> kPortLabelNames{"adapter", "channel", "port"};

constexpr MetricFamily<1> kUp{
    "velkor_up",
    "gauge",
    "1 when every driver request for the adapter succeeded in this scrape, else 0.",
    {"adapter"}};
constexpr MetricFamily<5> kAdapterInfo{
    "velkor_adapter_info",
    "gauge",
    "The adapter's PCI device id, revision, chip family and host bus line.",
    {"adapter", "device_id", "revision", "family", "bus"}};
constexpr MetricFamily<4> kChannelInfo{
    "velkor_channel_info",
    "gauge",
    "What is attached to the channel and, for a port multiplier on the second family, its "
    "switching mode.",
    {"adapter", "channel", "attachment", "switching"}};
constexpr MetricFamily<7> kDeviceInfo{
    "velkor_device_info",
    "gauge",
    "A device on a channel or behind a port multiplier: model, link speed, connection.",
    {"adapter", "channel", "port", "model", "link_speed", "connection", "port_multiplier"}};
constexpr MetricFamily<2> kChannelQueueDepth{"velkor_channel_queue_depth", "gauge",
                                             "The queue depth configured for the channel.",
                                             kChannelLabelNames};
constexpr MetricFamily<3> kChannelQueuingMode{
    "velkor_channel_queuing_mode",
    "gauge",
    "1 for the channel's queuing mode in force (ncq, tcq or normal), 0 for the others.",
    {"adapter", "channel", "mode"}};
constexpr MetricFamily<3> kPortCommands{"velkor_port_commands_total", "counter",
                                        "Commands the port completed.", kPortLabelNames};
constexpr MetricFamily<3> kPortDataUnits{
    "velkor_port_data_units_total", "counter",
    "Data the port moved, in the driver's own unit (the window shows 2024 units as one MB).",
    kPortLabelNames};
constexpr MetricFamily<2> kChannelCommands{"velkor_channel_commands_total", "counter",
                                           "Commands the channel's ports completed.",
                                           kChannelLabelNames};
constexpr MetricFamily<2> kChannelDataUnits{
    "velkor_channel_data_units_total", "counter",
    "Data the channel's ports moved, in the driver's own unit (2024 units are shown as one MB).",
    kChannelLabelNames};
constexpr MetricFamily<2> kChannelQueueDepthSum{
    "velkor_channel_queue_depth_sum_total", "counter",
    "The queue depth summed at each completion; divided by the commands it gives the average "
    "queue depth.",
    kChannelLabelNames};
constexpr MetricFamily<0> kScrapeDuration{
    "velkor_scrape_duration_seconds",
    "gauge",
    "Time this scrape took to read the driver and build the answer.",
    {}};
constexpr MetricFamily<1> kBuildInfo{
    "velkor_exporter_build_info", "gauge", "The exporter's version.", {"version"}};

// The series of one family, written under its HELP and TYPE lines.
template <size_t LabelCount>
class Series {
 public:
  Series(std::ostream& out, const MetricFamily<LabelCount>& family) : m_out(out), m_family(family) {
    m_out << "# HELP " << family.name << ' ' << family.help << '\n'
          << "# TYPE " << family.name << ' ' << family.type << '\n';
  }

  void Add(const LabelValues<LabelCount>& labels, const std::string& value) {
    m_out << m_family.name;
    if constexpr (LabelCount != 0) {
      m_out << '{';
      for (size_t i = 0; i < LabelCount; ++i) {
        if (i != 0) {
          m_out << ',';
        }
        m_out << m_family.labelNames[i] << "=\"" << LabelValue(labels[i]) << '"';
      }
      m_out << '}';
    }
    m_out << ' ' << value << '\n';
  }
  void Add(const LabelValues<LabelCount>& labels, uint64_t value) {
    Add(labels, std::to_string(value));
  }

 private:
  std::ostream& m_out;
  const MetricFamily<LabelCount>& m_family;
};

std::string Number(int value) { return std::to_string(value); }

std::string Hex16(uint32_t value) {
  char text[16];
  static_cast<void>(std::snprintf(text, sizeof text, "0x%04X", value));
  return text;
}

// The model as the driver spells it, without the blanks that pad it.
std::string ModelLabel(const char (&model)[driver::kModelLength]) {
  return model::TrimEnd(std::string(driver::BoundedName(model)));
}

// Calls fn(adapter, channel index, channel report) for each channel with a
// device or a port multiplier on it, of every adapter that is up.
void ForShownChannels(
    const Scrape& scrape,
    const std::function<void(const AdapterScrape&, int, const reader::ChannelReport&)>& fn) {
  for (const AdapterScrape& adapter : scrape.adapters) {
    if (!adapter.up) {
      continue;
    }
    for (int c = 0; c < driver::kChannelCount; ++c) {
      const reader::ChannelReport& channel = adapter.report.channels[static_cast<size_t>(c)];
      if (channel.view.shown) {
        fn(adapter, c, channel);
      }
    }
  }
}

// Calls fn(channel labels, totals) for each channel that counts traffic.
void ForCountedChannels(const Scrape& scrape,
                        const std::function<void(const ChannelLabels&, const ChannelTotals&)>& fn) {
  for (const AdapterScrape& adapter : scrape.adapters) {
    if (!adapter.up) {
      continue;
    }
    for (int c = 0; c < driver::kChannelCount; ++c) {
      const ChannelTotals& totals = adapter.counters[static_cast<size_t>(c)];
      if (totals.present) {
        fn({Number(adapter.adapterNumber), Number(c)}, totals);
      }
    }
  }
}

void ForCountedPorts(const Scrape& scrape,
                     const std::function<void(const PortLabels&, const PortTotals&)>& fn) {
  ForCountedChannels(scrape, [&](const ChannelLabels& channel, const ChannelTotals& totals) {
    for (int p = 0; p < driver::wire::kCountedPorts; ++p) {
      const PortTotals& port = totals.ports[static_cast<size_t>(p)];
      if (port.present) {
        fn({channel[0], channel[1], Number(p)}, port);
      }
    }
  });
}

void DeviceInfo(Series<7>& series, const AdapterScrape& adapter, int channel,
                const driver::PortInfo& device, const std::string& connection,
                const std::string& portMultiplier) {
  series.Add({Number(adapter.adapterNumber), Number(channel), Number(device.pmPort),
              ModelLabel(device.model), model::SpeedText(device.speed), connection, portMultiplier},
             1);
}

void ChannelCounter(std::ostream& out, const Scrape& scrape, const MetricFamily<2>& family,
                    uint64_t ChannelTotals::*field) {
  Series<2> series(out, family);
  ForCountedChannels(scrape, [&](const ChannelLabels& labels, const ChannelTotals& totals) {
    series.Add(labels, totals.*field);
  });
}

}  // namespace

std::string RenderMetrics(const Scrape& scrape, const std::string& version) {
  std::ostringstream out;
  {
    Series<1> series(out, kUp);
    for (const AdapterScrape& adapter : scrape.adapters) {
      series.Add({Number(adapter.adapterNumber)}, adapter.up ? 1 : 0);
    }
  }
  {
    Series<5> series(out, kAdapterInfo);
    for (const AdapterScrape& adapter : scrape.adapters) {
      if (!adapter.up) {
        continue;
      }
      const driver::AdapterInfo& info = adapter.report.adapter;
      series.Add({Number(adapter.adapterNumber), Hex16(info.deviceId), Number(info.revision),
                  model::FamilyName(info.family), model::PciLineText(info)},
                 1);
    }
  }
  {
    Series<4> series(out, kChannelInfo);
    for (const AdapterScrape& adapter : scrape.adapters) {
      if (!adapter.up) {
        continue;
      }
      for (int c = 0; c < driver::kChannelCount; ++c) {
        const model::ChannelView& view = adapter.report.channels[static_cast<size_t>(c)].view;
        series.Add({Number(adapter.adapterNumber), Number(c), view.attachmentText,
                    view.showsSwitching ? view.switchingText : ""},
                   1);
      }
    }
  }
  {
    Series<7> series(out, kDeviceInfo);
    ForShownChannels(
        scrape, [&](const AdapterScrape& adapter, int c, const reader::ChannelReport& channel) {
          const model::ChannelView& view = channel.view;
          if (view.attached == driver::AttachPortMultiplier) {
            for (const driver::PortInfo& device : channel.ports) {
              DeviceInfo(series, adapter, c, device, view.connectionText, view.modelText);
            }
          } else if (view.hasEntry) {
            DeviceInfo(series, adapter, c, view.entry, view.connectionText, "");
          }
        });
  }
  {
    Series<2> series(out, kChannelQueueDepth);
    ForShownChannels(
        scrape, [&](const AdapterScrape& adapter, int c, const reader::ChannelReport& channel) {
          series.Add({Number(adapter.adapterNumber), Number(c)},
                     std::to_string(channel.view.queueDepth));
        });
  }
  {
    Series<3> series(out, kChannelQueuingMode);
    ForShownChannels(
        scrape, [&](const AdapterScrape& adapter, int c, const reader::ChannelReport& channel) {
          if (!channel.view.configRead) {
            return;
          }
          for (const model::QueuingMode mode : model::kQueuingModes) {
            series.Add({Number(adapter.adapterNumber), Number(c), model::QueuingModeLabel(mode)},
                       channel.view.queuingMode == mode ? 1 : 0);
          }
        });
  }
  {
    Series<3> series(out, kPortCommands);
    ForCountedPorts(scrape, [&](const PortLabels& labels, const PortTotals& port) {
      series.Add(labels, port.commands);
    });
  }
  {
    Series<3> series(out, kPortDataUnits);
    ForCountedPorts(scrape, [&](const PortLabels& labels, const PortTotals& port) {
      series.Add(labels, port.dataUnits);
    });
  }
  ChannelCounter(out, scrape, kChannelCommands, &ChannelTotals::commands);
  ChannelCounter(out, scrape, kChannelDataUnits, &ChannelTotals::dataUnits);
  ChannelCounter(out, scrape, kChannelQueueDepthSum, &ChannelTotals::queueDepthSum);
  {
    Series<0> series(out, kScrapeDuration);
    char text[32];
    static_cast<void>(std::snprintf(text, sizeof text, "%.6f", scrape.durationSeconds));
    series.Add({}, text);
  }
  Series<1>(out, kBuildInfo).Add({version}, 1);
  return out.str();
}

}  // namespace exporter
