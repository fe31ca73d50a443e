#include "exporter/metrics_text.h"

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <sstream>

#include "ctl/output.h"
#include "model/formats.h"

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

struct Label {
  const char* name;
  std::string value;
};
using Labels = std::vector<Label>;

class Writer {
 public:
  // One family: its HELP and TYPE lines, then the samples the callback adds.
  void Family(const char* name, const char* type, const char* help,
              const std::function<void()>& samples) {
    m_out << "# HELP " << name << ' ' << help << '\n' << "# TYPE " << name << ' ' << type << '\n';
    m_name = name;
    samples();
  }

  void Sample(const Labels& labels, const std::string& value) {
    m_out << m_name;
    if (!labels.empty()) {
      m_out << '{';
      for (size_t i = 0; i < labels.size(); ++i) {
        if (i != 0) {
          m_out << ',';
        }
        m_out << labels[i].name << "=\"" << LabelValue(labels[i].value) << '"';
      }
      m_out << '}';
    }
    m_out << ' ' << value << '\n';
  }
  void Sample(const Labels& labels, uint64_t value) { Sample(labels, std::to_string(value)); }

  std::string Text() const { return m_out.str(); }

 private:
  std::ostringstream m_out;
  const char* m_name = "";
};

std::string Number(int value) { return std::to_string(value); }

std::string Hex16(uint32_t value) {
  char text[16];
  static_cast<void>(std::snprintf(text, sizeof text, "0x%04X", value));
  return text;
}

// The queuing modes a channel can be in, as the General page names them.
struct QueuingMode {
  const char* label;
  const char* text;
};
constexpr QueuingMode kQueuingModes[] = {
    {"ncq", "NCQ Queuing"}, {"tcq", "TCQ Queuing"}, {"normal", formats::kNormalQueuingText}};

// Calls fn(adapter, channel index, channel report) for each channel with a
// device or a port multiplier on it, of every adapter that is up.
void ForShownChannels(
    const Scrape& scrape,
    const std::function<void(const AdapterScrape&, int, const ctl::ChannelReport&)>& fn) {
  for (const AdapterScrape& adapter : scrape.adapters) {
    if (!adapter.up) {
      continue;
    }
    for (int c = 0; c < kChannelCount; ++c) {
      const ctl::ChannelReport& channel = adapter.report.channels[static_cast<size_t>(c)];
      if (channel.view.shown) {
        fn(adapter, c, channel);
      }
    }
  }
}

// Calls fn(adapter, channel, totals) for each channel that counts traffic.
void ForCountedChannels(
    const Scrape& scrape,
    const std::function<void(const AdapterScrape&, int, const ChannelTotals&)>& fn) {
  for (const AdapterScrape& adapter : scrape.adapters) {
    if (!adapter.up) {
      continue;
    }
    for (int c = 0; c < kChannelCount; ++c) {
      const ChannelTotals& totals = adapter.counters[static_cast<size_t>(c)];
      if (totals.present) {
        fn(adapter, c, totals);
      }
    }
  }
}

void ForCountedPorts(const Scrape& scrape,
                     const std::function<void(const Labels&, const PortTotals&)>& fn) {
  ForCountedChannels(scrape, [&](const AdapterScrape& adapter, int c, const ChannelTotals& totals) {
    for (int p = 0; p < wire::kCountedPorts; ++p) {
      const PortTotals& port = totals.ports[static_cast<size_t>(p)];
      if (!port.present) {
        continue;
      }
      fn({{"adapter", Number(adapter.adapterNumber)}, {"channel", Number(c)}, {"port", Number(p)}},
         port);
    }
  });
}

void DeviceInfo(Writer& out, const AdapterScrape& adapter, int channel, const PortInfo& device,
                const std::string& connection, const std::string& portMultiplier) {
  out.Sample({{"adapter", Number(adapter.adapterNumber)},
              {"channel", Number(channel)},
              {"port", Number(device.pmPort)},
              {"model", ctl::TrimEnd(formats::ModelText(device.model))},
              {"link_speed", formats::SpeedText(device.speed)},
              {"connection", connection},
              {"port_multiplier", portMultiplier}},
             1);
}

}  // namespace

std::string RenderMetrics(const Scrape& scrape, const std::string& version) {
  Writer out;
  out.Family("velkor_up", "gauge",
             "1 when every driver request for the adapter succeeded in this scrape, else 0.", [&] {
               for (const AdapterScrape& adapter : scrape.adapters) {
                 out.Sample({{"adapter", Number(adapter.adapterNumber)}}, adapter.up ? 1 : 0);
               }
             });
  out.Family("velkor_adapter_info", "gauge",
             "The adapter's PCI device id, revision, chip family and host bus line.", [&] {
               for (const AdapterScrape& adapter : scrape.adapters) {
                 if (!adapter.up) {
                   continue;
                 }
                 const AdapterInfo& info = adapter.report.adapter;
                 out.Sample({{"adapter", Number(adapter.adapterNumber)},
                             {"device_id", Hex16(info.deviceId)},
                             {"revision", Number(info.revision)},
                             {"family", ctl::FamilyName(info.family)},
                             {"bus", formats::PciLineText(info)}},
                            1);
               }
             });
  out.Family("velkor_channel_info", "gauge",
             "What is attached to the channel and, for a port multiplier on the second family, "
             "its switching mode.",
             [&] {
               for (const AdapterScrape& adapter : scrape.adapters) {
                 if (!adapter.up) {
                   continue;
                 }
                 for (int c = 0; c < kChannelCount; ++c) {
                   const model::ChannelView& view =
                       adapter.report.channels[static_cast<size_t>(c)].view;
                   out.Sample({{"adapter", Number(adapter.adapterNumber)},
                               {"channel", Number(c)},
                               {"attachment", view.attachmentText},
                               {"switching", view.showsSwitching ? view.switchingText : ""}},
                              1);
                 }
               }
             });
  out.Family(
      "velkor_device_info", "gauge",
      "A device on a channel or behind a port multiplier: model, link speed, connection.", [&] {
        ForShownChannels(
            scrape, [&](const AdapterScrape& adapter, int c, const ctl::ChannelReport& channel) {
              const model::ChannelView& view = channel.view;
              if (view.attached == AttachPortMultiplier) {
                for (const PortInfo& device : channel.ports) {
                  DeviceInfo(out, adapter, c, device, view.connectionText, view.modelText);
                }
              } else if (view.hasEntry) {
                DeviceInfo(out, adapter, c, view.entry, view.connectionText, "");
              }
            });
      });
  out.Family(
      "velkor_channel_queue_depth", "gauge", "The queue depth configured for the channel.", [&] {
        ForShownChannels(
            scrape, [&](const AdapterScrape& adapter, int c, const ctl::ChannelReport& channel) {
              out.Sample({{"adapter", Number(adapter.adapterNumber)}, {"channel", Number(c)}},
                         std::to_string(channel.queueDepth));
            });
      });
  out.Family(
      "velkor_channel_queuing_mode", "gauge",
      "1 for the channel's queuing mode in force (ncq, tcq or normal), 0 for the others.", [&] {
        ForShownChannels(
            scrape, [&](const AdapterScrape& adapter, int c, const ctl::ChannelReport& channel) {
              if (channel.view.queuingText.empty()) {
                return;
              }
              for (const QueuingMode& mode : kQueuingModes) {
                out.Sample({{"adapter", Number(adapter.adapterNumber)},
                            {"channel", Number(c)},
                            {"mode", mode.label}},
                           channel.view.queuingText == mode.text ? 1 : 0);
              }
            });
      });
  out.Family("velkor_port_commands_total", "counter", "Commands the port completed.", [&] {
    ForCountedPorts(scrape, [&](const Labels& labels, const PortTotals& port) {
      out.Sample(labels, port.commands);
    });
  });
  out.Family("velkor_port_data_units_total", "counter",
             "Data the port moved, in the driver's own unit (the window shows 2024 units as "
             "one MB).",
             [&] {
               ForCountedPorts(scrape, [&](const Labels& labels, const PortTotals& port) {
                 out.Sample(labels, port.dataUnits);
               });
             });
  const auto channelCounter = [&](const char* name, const char* help,
                                  uint64_t ChannelTotals::*field) {
    out.Family(name, "counter", help, [&] {
      ForCountedChannels(
          scrape, [&](const AdapterScrape& adapter, int c, const ChannelTotals& totals) {
            out.Sample({{"adapter", Number(adapter.adapterNumber)}, {"channel", Number(c)}},
                       totals.*field);
          });
    });
  };
  channelCounter("velkor_channel_commands_total", "Commands the channel's ports completed.",
                 &ChannelTotals::commands);
  channelCounter("velkor_channel_data_units_total",
                 "Data the channel's ports moved, in the driver's own unit (2024 units are shown "
                 "as one MB).",
                 &ChannelTotals::dataUnits);
  channelCounter("velkor_channel_queue_depth_sum_total",
                 "The queue depth summed at each completion; divided by the commands it gives "
                 "the average queue depth.",
                 &ChannelTotals::queueDepthSum);
  out.Family("velkor_scrape_duration_seconds", "gauge",
             "Time this scrape took to read the driver and build the answer.", [&] {
               char text[32];
               static_cast<void>(std::snprintf(text, sizeof text, "%.6f", scrape.durationSeconds));
               out.Sample({}, text);
             });
  out.Family("velkor_exporter_build_info", "gauge", "The exporter's version.", [&] {
    out.Sample({{"version", version}}, 1);
  });
  return out.Text();
}

}  // namespace exporter
