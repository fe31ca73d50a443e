/*
 * Turns one scrape of the adapters into the Prometheus text format. The metric families are
 * declared as constant tables, and Series writes their header and sample lines into a TextOut
 * buffer. The topology and SMART lines are rendered apart, per adapter and per device, as
 * fragments without headers; RenderMetrics then joins the fragments family by family between the
 * series it writes directly. MetricsRenderer keeps those fragments under a mutex and reuses one
 * while its revision stays the same: it takes what is kept, renders what is missing, keeps the
 * result and then builds the whole text. Fragments are stored by position, so the rendering and
 * the joining must go through the families in the same order.
 */
#include "exporter/metrics_text.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <iterator>
#include <tuple>
#include <vector>

#include "ata/health.h"
#include "ata/smart_data.h"
#include "driver/names.h"
#include "model/formats.h"
#include "model/page_model.h"
#include "model/vocabulary.h"

namespace exporter {

namespace {

// True for printable ASCII except the backslash and the double quote, the two characters that must
// be escaped inside a quoted label value.
bool PlainLabelByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return c != '\\' && c != '"' && byte >= 0x20 && byte < 0x7F;
}

void AppendLabelValue(std::string& value, const std::string& text) {
  // Most values need no escaping: they are appended whole.
  if (std::all_of(text.begin(), text.end(), PlainLabelByte)) {
    value += text;
    return;
  }
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      value += '\\';
      value += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      // Control characters, line feeds included, and bytes from 0x7F up are replaced, not escaped.
      // The replacement goes byte by byte, so a two-byte UTF-8 letter becomes two question marks.
      // Two different texts can thus end up as the same label value.
      value += '?';
    } else {
      value += c;
    }
  }
}

// The text being built, appended to in place: with SMART's attribute series
// an ostream's per-insertion cost came to more than the driver requests.
class TextOut {
 public:
  // The size is just a reservation: a text that outgrows it still fits, at the cost of
  // reallocations, and 0 reserves nothing.
  explicit TextOut(size_t expectedSize) { m_text.reserve(expectedSize); }

  // Appends without building a temporary string. The pointer must not be null.
  TextOut& operator<<(const char* text) {
    m_text += text;
    return *this;
  }
  TextOut& operator<<(const std::string& text) {
    m_text += text;
    return *this;
  }
  TextOut& operator<<(char c) {
    m_text += c;
    return *this;
  }
  // With this overload and the one for char, a plain int is ambiguous and does not compile:
  // convert it first, as Number does for labels.
  TextOut& operator<<(uint64_t value) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so the conversion cannot run
    // out of room and its error code needs no check. to_chars writes no terminator; end.ptr marks
    // where the digits stop.
    char digits[24];
    const std::to_chars_result end = std::to_chars(std::begin(digits), std::end(digits), value);
    m_text.append(digits, end.ptr);
    return *this;
  }
  void LabelValue(const std::string& text) { AppendLabelValue(m_text, text); }
  // Moves the text out, so this is the last call on the object: what it holds afterwards is
  // unspecified.
  std::string Take() { return std::move(m_text); }

 private:
  std::string m_text;
};

}  // namespace

// The escaping of AppendLabelValue for callers that want a string of their own. The reservation is
// the least that is needed, as each escaped character adds one byte.
std::string LabelValue(const std::string& text) {
  std::string value;
  value.reserve(text.size());
  AppendLabelValue(value, text);
  return value;
}

namespace {

// A metric family, declared once: every series of it carries exactly these
// label names, in this order, and only its values are given per series.
template <size_t LabelCount>
struct MetricFamily {
  const char* name;
  const char* type;
  // Written out as it stands, without escaping: a line break in it would end the HELP line early
  // and leave the rest as a broken line.
  const char* help;
  std::array<const char*, LabelCount> labelNames;
};

// Values are matched to the family's names by position alone. Swapped values compile, and so do
// too few, which leave the last labels empty; too many do not compile.
template <size_t LabelCount>
using LabelValues = std::array<std::string, LabelCount>;

using ChannelLabels = LabelValues<2>;
using PortLabels = LabelValues<3>;
// ForCountedChannels fills its labels in this order, and ForCountedPorts adds the port as the
// third.
constexpr std::array<const char*, 2> kChannelLabelNames{"adapter", "channel"};
constexpr std::array<const char*, 3> kPortLabelNames{"adapter", "channel", "port"};

using SmartLabels = LabelValues<6>;
// RenderSmartSeries gives its six values in this order: the port's three labels, then the
// attribute's id, name and "true" or "false" for prefail.
constexpr std::array<const char*, 6> kSmartLabelNames{"adapter", "channel", "port",
                                                      "id",      "name",    "prefail"};

// Also written for adapters that are down. Most other families leave those out, so this is where a
// 0 can be seen instead of a series that vanishes.
constexpr MetricFamily<1> kUp{
    "velkor_up",
    "gauge",
    "1 when every driver read of the adapter succeeded within this scrape's deadline, else 0 "
    "(SMART reads aside: see velkor_device_smart_read_failed).",
    {"adapter"}};
constexpr MetricFamily<1> kUnansweredScrapes{
    "velkor_adapter_unanswered_scrapes_total",
    "counter",
    "Scrapes that found the adapter's driver not answering within their deadline, since the "
    "exporter started.",
    {"adapter"}};
// Three series per adapter: one that is gone shows 0 for answering, 0 for not_answering and 1 for
// gone.
constexpr MetricFamily<2> kAdapterState{
    "velkor_adapter_state",
    "gauge",
    "1 for where the adapter stands in this scrape, 0 for the others: answering, not_answering "
    "(the driver serves it but a read failed or did not answer in time), gone (known before, no "
    "longer served; shown for a bounded time).",
    {"adapter", "state"}};
constexpr MetricFamily<0> kDriverAnswering{
    "velkor_driver_answering",
    "gauge",
    "1 when the driver answered for at least one adapter in this scrape, else 0 (also when there "
    "is no driver).",
    {}};
constexpr MetricFamily<0> kDriverAdapters{
    "velkor_driver_adapters",
    "gauge",
    "Adapters the driver serves, answering or not; 0 when there is no driver.",
    {}};
// The facts are in the labels and the value stays 1. A change in one of the labels therefore
// starts a new series.
constexpr MetricFamily<8> kAdapterInfo{
    "velkor_adapter_info",
    "gauge",
    "Always 1: the adapter's PCI device id, revision and chip family, and its host bus "
    "(from its last discovery while it does not answer): "
    "bus_mode (pci, pcix, pcie), bus_mhz (its clock in MHz, on pci and pcix) or lanes (on pcie), "
    "each \"\" where it does not apply or is not known, and base_address.",
    {"adapter", "device_id", "revision", "family", "bus_mode", "bus_mhz", "lanes", "base_address"}};
constexpr MetricFamily<4> kChannelInfo{
    "velkor_channel_info",
    "gauge",
    "Always 1: what is attached to the channel (direct, port_multiplier, none, reserved) and, "
    "for a port multiplier on the second family, its switching mode.",
    {"adapter", "channel", "attachment", "switching"}};
constexpr MetricFamily<8> kDeviceInfo{
    "velkor_device_info",
    "gauge",
    "Always 1: a device on a channel or behind a port multiplier, with the model, serial "
    "number and firmware revision from its IDENTIFY data, and its connection.",
    {"adapter", "channel", "port", "model", "serial", "firmware", "connection", "port_multiplier"}};
constexpr MetricFamily<3> kDeviceLinkSpeed{
    "velkor_device_link_speed_bytes_per_second", "gauge",
    "The device's negotiated link speed, in bytes per second.", kPortLabelNames};
constexpr MetricFamily<3> kDeviceMaxLinkSpeed{
    "velkor_device_max_link_speed_bytes_per_second", "gauge",
    "The highest link speed the device supports (from its IDENTIFY data), in bytes per second.",
    kPortLabelNames};
constexpr MetricFamily<3> kSmartSupported{"velkor_device_smart_supported", "gauge",
                                          "1 when the device supports SMART, on or off, else 0.",
                                          kPortLabelNames};
constexpr MetricFamily<3> kSmartEnabled{
    "velkor_device_smart_enabled", "gauge",
    "1 when the device supports SMART and has it on, else 0 (and then no SMART verdict).",
    kPortLabelNames};
constexpr MetricFamily<3> kSmartReadFailed{
    "velkor_device_smart_read_failed", "gauge",
    "1 when the latest SMART read of the device failed (then no verdict and no attributes are "
    "shown), else 0.",
    kPortLabelNames};
constexpr MetricFamily<3> kSmartHealthy{
    "velkor_device_smart_healthy", "gauge",
    "The drive's own SMART verdict at the latest read: 1 passing, 0 the drive says it is failing.",
    kPortLabelNames};
constexpr std::array<const char*, 4> kHealthLabelNames{"adapter", "channel", "port", "state"};
constexpr MetricFamily<4> kDeviceHealth{
    "velkor_device_health", "gauge",
    "The drive's health as velkorctl smart and the window judge it, one series per state, 1 for "
    "the current one: failing (the drive says so, or a pre-fail attribute is at its threshold), "
    "warning (SMART 5, 187, 188, 197 or 198 raw above 0, or an attribute reached its threshold), "
    "ok, smart_off, no_smart, unknown (the read failed).",
    kHealthLabelNames};
constexpr MetricFamily<6> kSmartValue{
    "velkor_device_smart_attribute_value", "gauge",
    "A SMART attribute's normalised value at the latest read (1 to 253, higher is better).",
    kSmartLabelNames};
constexpr MetricFamily<6> kSmartWorst{
    "velkor_device_smart_attribute_worst", "gauge",
    "The lowest normalised value the SMART attribute has had (1 to 253).", kSmartLabelNames};
// A missing threshold leaves the series out; a 0 would read as a threshold the drive had given.
constexpr MetricFamily<6> kSmartThreshold{
    "velkor_device_smart_attribute_threshold", "gauge",
    "The normalised value at or below which the SMART attribute counts as failed; absent when "
    "the drive gives none.",
    kSmartLabelNames};
constexpr MetricFamily<6> kSmartRaw{
    "velkor_device_smart_attribute_raw", "gauge",
    "The SMART attribute's raw 48-bit value; its unit is up to the drive's maker.",
    kSmartLabelNames};
constexpr MetricFamily<3> kTemperature{
    "velkor_device_temperature_celsius", "gauge",
    "The drive's temperature from SMART at the latest read, in degrees Celsius.", kPortLabelNames};
constexpr MetricFamily<2> kChannelQueueDepth{
    "velkor_channel_queue_depth", "gauge",
    "The queue depth configured for the channel, in commands.", kChannelLabelNames};
constexpr MetricFamily<3> kChannelQueuingMode{
    "velkor_channel_queuing_mode",
    "gauge",
    "1 for the channel's queuing mode in force (ncq, tcq or normal), 0 for the others.",
    {"adapter", "channel", "mode"}};
constexpr MetricFamily<3> kPortCommands{"velkor_port_commands_total", "counter",
                                        "Commands the port completed (unit: commands).",
                                        kPortLabelNames};
constexpr MetricFamily<3> kPortDataUnits{
    "velkor_port_data_units_total", "counter",
    "Data the port moved, in the driver's own unit (the window shows 2024 units as one MB).",
    kPortLabelNames};
constexpr MetricFamily<2> kChannelCommands{
    "velkor_channel_commands_total", "counter",
    "Commands the channel's ports completed (unit: commands).", kChannelLabelNames};
constexpr MetricFamily<2> kChannelDataUnits{
    "velkor_channel_data_units_total", "counter",
    "Data the channel's ports moved, in the driver's own unit (2024 units are shown as one MB).",
    kChannelLabelNames};
// Three completions at depths 4, 4 and 8 add 16 to this counter and 3 to the commands counter: an
// average depth of about 5.3.
constexpr MetricFamily<2> kChannelQueueDepthSum{
    "velkor_channel_queue_depth_sum_total", "counter",
    "The queue depth (in commands) summed at each completion; divided by the commands it gives "
    "the average queue depth.",
    kChannelLabelNames};
constexpr MetricFamily<0> kScrapeDuration{
    "velkor_scrape_duration_seconds",
    "gauge",
    "Time this scrape took to read the driver and build the answer, in seconds.",
    {}};
constexpr MetricFamily<1> kBuildInfo{
    "velkor_exporter_build_info", "gauge", "Always 1: the exporter's version.", {"version"}};

// The series of one family, written under its HELP and TYPE lines.
template <size_t LabelCount>
class Series {
 public:
  // Writes the header at once, so a family with no series still shows its HELP and TYPE lines.
  // Fragments pass false: the format allows these lines once per family, and a fragment holds the
  // lines of just one device or adapter.
  Series(TextOut& out, const MetricFamily<LabelCount>& family, bool withHeader = true)
      : m_out(out), m_family(family) {
    if (withHeader) {
      WriteHeader(out, family);
    }
  }
  // Static, so that SmartSeries and TopologySeries can write a header above fragments that were
  // rendered earlier.
  static void WriteHeader(TextOut& out, const MetricFamily<LabelCount>& family) {
    out << "# HELP " << family.name << ' ' << family.help << '\n'
        << "# TYPE " << family.name << ' ' << family.type << '\n';
  }

  // For values already formatted, such as a duration with decimals. The value is appended without
  // escaping or checking, so it must be a valid number in the text format.
  void Add(const LabelValues<LabelCount>& labels, const std::string& value) {
    WriteName(labels);
    m_out << value << '\n';
  }
  // An integer argument such as 1 comes here, since an int does not convert to a string.
  void Add(const LabelValues<LabelCount>& labels, uint64_t value) {
    WriteName(labels);
    m_out << value << '\n';
  }

 private:
  // The metric name and its labels, with the blank before the value.
  void WriteName(const LabelValues<LabelCount>& labels) {
    // Builds the part before the value, for example
    // velkor_port_commands_total{adapter="0",channel="2",port="1"} and a blank.
    m_out << m_family.name;
    // A family without labels gets no braces: velkor_driver_adapters 2.
    if constexpr (LabelCount != 0) {
      m_out << '{';
      for (size_t i = 0; i < LabelCount; ++i) {
        if (i != 0) {
          m_out << ',';
        }
        m_out << m_family.labelNames[i] << "=\"";
        // Just the value is escaped; the label names come from the constant tables and go out as
        // they are.
        m_out.LabelValue(labels[i]);
        m_out << '"';
      }
      m_out << '}';
    }
    m_out << ' ';
  }

  // Both are references, so the buffer and the family must outlive the Series. The families are
  // constants; the buffer has to be declared before the Series that writes to it.
  TextOut& m_out;
  const MetricFamily<LabelCount>& m_family;
};

std::string Number(int value) { return std::to_string(value); }

// Pads to four upper-case digits: 0x3A becomes 0x003A. A value above 0xFFFF is not cut but takes
// more digits, at most eight, which still fits the buffer.
std::string Hex16(uint32_t value) {
  char text[16];
  static_cast<void>(std::snprintf(text, sizeof text, "0x%04X", value));
  return text;
}

// The model as the driver spells it, without the blanks that pad it.
std::string ModelLabel(const char (&model)[driver::kModelLength]) {
  return model::TrimEnd(std::string(driver::BoundedName(model)));
}

// The number without a label when it is not known.
std::string KnownNumber(int32_t value) { return value != 0 ? std::to_string(value) : ""; }

// Finds the scraped data of the device at this channel and port. Null means that the scrape holds
// none for it, which callers must handle. The pointer leads into adapter.devices and is good only
// as long as that vector is unchanged.
const DeviceScrape* FindDevice(const AdapterScrape& adapter, int channel, int port) {
  for (const DeviceScrape& device : adapter.devices) {
    if (device.channel == channel && device.port == port) {
      return &device;
    }
  }
  return nullptr;
}

// Calls fn(adapter, channel index, channel report) for each channel with a
// device or a port multiplier on it, of every adapter that is up.
void ForShownChannels(
    const Scrape& scrape,
    const std::function<void(const AdapterScrape&, int, const reader::ChannelReport&)>& fn) {
  // Goes in the order of the scrape's adapters and then by channel index, so the series of a
  // family come out in the same order from one scrape to the next as long as the adapters do.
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
  // A channel whose totals are not present is skipped, not reported as 0: a counter that fell to 0
  // would look like a restart to Prometheus.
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

// Builds on ForCountedChannels and so skips the same adapters and channels, then also the ports
// without totals. The port is added to the channel's two labels: {"0", "2"} and port 1 give {"0",
// "2", "1"}.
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

// Calls fn(channel index, the device's topology entry, its channel) for each
// device on a channel or behind a port multiplier of the adapter.
void ForShownDevices(
    const AdapterScrape& adapter,
    const std::function<void(int, const driver::PortInfo&, const model::ChannelView&)>& fn) {
  // Behind a port multiplier there is one call per entry in the channel's ports, and none for the
  // multiplier itself. Otherwise there is a single call with the channel's own entry, or none if
  // it has no entry.
  for (int c = 0; c < driver::kChannelCount; ++c) {
    const reader::ChannelReport& channel = adapter.report.channels[static_cast<size_t>(c)];
    if (!channel.view.shown) {
      continue;
    }
    if (channel.view.attached == driver::AttachPortMultiplier) {
      for (const driver::PortInfo& device : channel.ports) {
        fn(c, device, channel.view);
      }
    } else if (channel.view.hasEntry) {
      fn(c, channel.view.entry, channel.view);
    }
  }
}

// Joins the topology entry with the scraped device at the same channel and port. Without such a
// device the model comes from the driver's entry, and serial and firmware stay empty, so the
// device is still listed.
void DeviceInfo(Series<8>& series, const AdapterScrape& adapter, int channel,
                const driver::PortInfo& device, const model::ChannelView& view) {
  const DeviceScrape* identified = FindDevice(adapter, channel, device.pmPort);
  const bool behind = view.attached == driver::AttachPortMultiplier;
  series.Add({Number(adapter.adapterNumber), Number(channel), Number(device.pmPort),
              identified != nullptr ? identified->identify.model : ModelLabel(device.model),
              identified != nullptr ? identified->identify.serial : "",
              identified != nullptr ? identified->identify.firmware : "",
              view.hasEntry ? model::AttachmentNames(view.attached).label : "",
              behind ? view.modelText : ""},
             1);
}

// Turns the order around: the fragments are held per device, but the format wants the lines of a
// family together under one header. For two devices it writes the first header, the first fragment
// of both, then the second header, and so on.
void SmartSeries(TextOut& out, const Scrape& scrape) {
  std::vector<std::shared_ptr<const SmartSeriesText>> texts;
  for (const AdapterScrape& adapter : scrape.adapters) {
    if (!adapter.up) {
      continue;
    }
    for (const DeviceScrape& device : adapter.devices) {
      // A scrape that did not pass through MetricsRenderer has no kept text, so it is rendered
      // here. The shared pointer keeps the fragments alive until they are written.
      texts.push_back(device.smartText ? device.smartText
                                       : RenderSmartSeries(adapter.adapterNumber, device));
    }
  }
  // Index into each text's families, advanced once per write call. The calls below must match
  // RenderSmartSeries in number and order: a swapped pair would put one family's lines under
  // another's header with no error.
  size_t family = 0;
  const auto write = [&](const auto& declared) {
    // The label count is read from the size of the declared name array, so one lambda serves
    // families with three, four and six labels.
    Series<std::tuple_size_v<decltype(declared.labelNames)>>::WriteHeader(out, declared);
    for (const auto& text : texts) {
      // The fragment is empty when the device has nothing to show for this family; the header then
      // simply has one series fewer under it.
      out << text->families[family];
    }
    ++family;
  };
  // In the order RenderSmartSeries renders them.
  write(kSmartSupported);
  write(kSmartEnabled);
  write(kSmartReadFailed);
  write(kSmartHealthy);
  write(kDeviceHealth);
  write(kSmartValue);
  write(kSmartWorst);
  write(kSmartThreshold);
  write(kSmartRaw);
  write(kTemperature);
}

// Groups lines by family as SmartSeries does, but the three fragments are named fields, so there
// is no index to keep in step.
void TopologySeries(TextOut& out, const Scrape& scrape) {
  std::vector<std::shared_ptr<const TopologySeriesText>> texts;
  for (const AdapterScrape& adapter : scrape.adapters) {
    if (adapter.up) {
      texts.push_back(adapter.topologyText ? adapter.topologyText : RenderTopologySeries(adapter));
    }
  }
  Series<8>::WriteHeader(out, kDeviceInfo);
  for (const auto& text : texts) {
    out << text->deviceInfo;
  }
  Series<3>::WriteHeader(out, kDeviceLinkSpeed);
  for (const auto& text : texts) {
    out << text->linkSpeed;
  }
  Series<3>::WriteHeader(out, kDeviceMaxLinkSpeed);
  for (const auto& text : texts) {
    out << text->maxLinkSpeed;
  }
}

// The pointer to member picks the counter to write, which lets the three channel counters share
// one loop. The family and the field have to be paired correctly by the caller.
void ChannelCounter(TextOut& out, const Scrape& scrape, const MetricFamily<2>& family,
                    uint64_t ChannelTotals::*field) {
  Series<2> series(out, family);
  ForCountedChannels(scrape, [&](const ChannelLabels& labels, const ChannelTotals& totals) {
    series.Add(labels, totals.*field);
  });
}

}  // namespace

// Renders an adapter's three device families as fragments without headers. MetricsRenderer reuses
// the result while topologyRevision is unchanged, so whatever is read here, the IDENTIFY data
// included, must be covered by that revision or old labels would stay in the output.
std::shared_ptr<const TopologySeriesText> RenderTopologySeries(const AdapterScrape& adapter) {
  auto text = std::make_shared<TopologySeriesText>();
  const std::string adapterNumber = Number(adapter.adapterNumber);
  {
    TextOut out(0);
    Series<8> series(out, kDeviceInfo, false);
    ForShownDevices(adapter,
                    [&](int c, const driver::PortInfo& device, const model::ChannelView& view) {
                      DeviceInfo(series, adapter, c, device, view);
                    });
    text->deviceInfo = out.Take();
  }
  {
    TextOut out(0);
    Series<3> series(out, kDeviceLinkSpeed, false);
    ForShownDevices(adapter, [&](int c, const driver::PortInfo& device, const model::ChannelView&) {
      const uint64_t bytes = model::LinkSpeedBytesPerSecond(device.speed);
      // A speed of 0 means there is none to report, and the series is left out.
      if (bytes != 0) {
        series.Add({adapterNumber, Number(c), Number(device.pmPort)}, bytes);
      }
    });
    text->linkSpeed = out.Take();
  }
  {
    TextOut out(0);
    Series<3> series(out, kDeviceMaxLinkSpeed, false);
    // Goes through the scraped devices, not the topology entries, as the value comes from IDENTIFY
    // data. A device known only from the topology has an info series but none here.
    for (const DeviceScrape& device : adapter.devices) {
      const uint64_t bytes = ata::SataGenerationBytesPerSecond(device.identify.sataGeneration);
      if (bytes != 0) {
        series.Add({adapterNumber, Number(device.channel), Number(device.port)}, bytes);
      }
    }
    text->maxLinkSpeed = out.Take();
  }
  return text;
}

namespace {

// One series per health state, 1 for the drive's own; a failed read is judged
// as no report at all: unknown.
std::string HealthSeries(const PortLabels& port, const DeviceScrape& device) {
  const ata::HealthState state =
      ata::AssessHealth(device.identify.smart,
                        device.smartReadFailed ? nullptr : device.smart.get())
          .state;
  TextOut out(0);
  Series<4> series(out, kDeviceHealth, false);
  // The states that do not apply are written as 0, so a change of health moves the 1 between
  // series that already exist.
  for (const ata::HealthState each : ata::AllHealthStates()) {
    series.Add({port[0], port[1], port[2], ata::HealthStateLabel(each)}, each == state ? "1" : "0");
  }
  return out.Take();
}

}  // namespace

// Renders a device's ten SMART families into consecutive slots of families, in the order
// SmartSeries reads them: supported is slot 0, health 4, threshold 7 and temperature 9. A family
// added here needs its write call at the same place there, and room in the array. The text holds
// the adapter number and the port, so it fits this device alone.
std::shared_ptr<const SmartSeriesText> RenderSmartSeries(int adapterNumber,
                                                         const DeviceScrape& device) {
  auto text = std::make_shared<SmartSeriesText>();
  const PortLabels port{Number(adapterNumber), Number(device.channel), Number(device.port)};
  size_t family = 0;
  const auto perDevice = [&](const MetricFamily<3>& declared,
                             const std::optional<std::string>& value) {
    TextOut out(0);
    if (value) {
      Series<3>(out, declared, false).Add(port, *value);
    }
    // The slot is used up even when there is no value. Skipping it would shift the later families
    // into the wrong slots.
    text->families[family++] = out.Take();
  };
  const auto perAttribute =
      [&](const MetricFamily<6>& declared,
          const std::function<std::optional<uint64_t>(const ata::SmartAttribute&)>& field) {
        TextOut out(0);
        Series<6> series(out, declared, false);
        // Without a SMART report an empty vector stands in, so the loop does nothing and the
        // fragment is empty. The conditional yields a vector by value, which the loop keeps alive
        // while it runs.
        for (const ata::SmartAttribute& attribute :
             device.smart ? device.smart->table.attributes : std::vector<ata::SmartAttribute>{}) {
          const std::optional<uint64_t> value = field(attribute);
          // Tests whether there is a value, not whether it is 0: a raw value of 0 is written.
          if (value) {
            series.Add(
                {port[0], port[1], port[2], Number(attribute.id),
                 ata::SmartAttributeName(attribute.id), attribute.Prefailure() ? "true" : "false"},
                *value);
          }
        }
        text->families[family++] = out.Take();
      };
  const auto flag = [](bool on) { return std::optional<std::string>(on ? "1" : "0"); };
  const ata::FeatureState smart = device.identify.smart;
  // A verdict needs both a report and a definite answer in it.
  const bool verdict = device.smart && device.smart->verdict != ata::SmartVerdict::Unknown;
  perDevice(kSmartSupported, flag(smart.supported));
  // Enabled counts only together with supported, so a device that reports it enabled without
  // support shows 0.
  perDevice(kSmartEnabled, flag(smart.supported && smart.enabled));
  perDevice(kSmartReadFailed, flag(device.smartReadFailed));
  // With no verdict the series is left out, because 0 would say that the drive reports itself
  // failing.
  perDevice(kSmartHealthy,
            verdict ? flag(device.smart->verdict == ata::SmartVerdict::Healthy) : std::nullopt);
  // Fills slot 4 directly, as this family has four series per device and neither lambda fits it.
  text->families[family++] = HealthSeries(port, device);
  perAttribute(kSmartValue,
               [](const ata::SmartAttribute& a) -> std::optional<uint64_t> { return a.value; });
  perAttribute(kSmartWorst,
               [](const ata::SmartAttribute& a) -> std::optional<uint64_t> { return a.worst; });
  perAttribute(kSmartThreshold, [](const ata::SmartAttribute& a) -> std::optional<uint64_t> {
    if (!a.threshold) {
      return std::nullopt;
    }
    return *a.threshold;
  });
  perAttribute(kSmartRaw,
               [](const ata::SmartAttribute& a) -> std::optional<uint64_t> { return a.raw; });
  // Presence is what counts: a reading of 0 degrees is still shown.
  const bool hasTemperature = device.smart && device.smart->table.temperatureCelsius;
  perDevice(kTemperature, hasTemperature ? std::optional<std::string>(std::to_string(
                                               *device.smart->table.temperatureCelsius))
                                         : std::nullopt);
  return text;
}

// Long by design: the families are written in their one fixed order, each looping over the
// adapters, channels and ports it covers.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
std::string RenderMetrics(const Scrape& scrape, const std::string& version, size_t expectedSize) {
  // The expected size affects the reservation alone; the text is the same whatever is passed.
  TextOut out(expectedSize);
  {
    Series<1> series(out, kUp);
    // No test for up here, nor in the two families after this one: adapters that are down must
    // stay visible in them.
    for (const AdapterScrape& adapter : scrape.adapters) {
      series.Add({Number(adapter.adapterNumber)}, adapter.up ? 1 : 0);
    }
  }
  {
    Series<1> series(out, kUnansweredScrapes);
    for (const AdapterScrape& adapter : scrape.adapters) {
      series.Add({Number(adapter.adapterNumber)}, adapter.unansweredScrapes);
    }
  }
  {
    Series<2> series(out, kAdapterState);
    constexpr std::array<std::pair<Standing, const char*>, 3> kStandings{
        {{Standing::Answering, "answering"},
         {Standing::NotAnswering, "not_answering"},
         {Standing::Gone, "gone"}}};
    for (const AdapterScrape& adapter : scrape.adapters) {
      for (const auto& [standing, label] : kStandings) {
        series.Add({Number(adapter.adapterNumber), label}, adapter.standing == standing ? 1 : 0);
      }
    }
  }
  Series<0>(out, kDriverAnswering).Add({}, scrape.driverAnswering ? 1 : 0);
  Series<0>(out, kDriverAdapters).Add({}, static_cast<uint64_t>(scrape.servedAdapters));
  {
    Series<8> series(out, kAdapterInfo);
    for (const AdapterScrape& adapter : scrape.adapters) {
      // An adapter that is down is described by its remembered identity. With neither a report nor
      // an identity it gets no info series, though its state is still written above.
      if (!adapter.up && !adapter.identity) {
        continue;
      }
      // The report is read only for an adapter that is up; the test before this makes sure that
      // identity is set otherwise.
      const driver::AdapterInfo& info = adapter.up ? adapter.report.adapter : *adapter.identity;
      const model::BusClockOrLanes bus = model::BusClockAndLanes(info);
      series.Add(
          {Number(adapter.adapterNumber), Hex16(info.deviceId), Number(info.revision),
           model::FamilyNames(info.family).label, model::BusModeNames(info.busMode).label,
           KnownNumber(bus.mhz), KnownNumber(bus.lanes), model::BaseAddressLabel(info.baseAddress)},
          1);
    }
  }
  {
    Series<4> series(out, kChannelInfo);
    for (const AdapterScrape& adapter : scrape.adapters) {
      if (!adapter.up) {
        continue;
      }
      // Covers all channels of the adapter, also those ForShownChannels would skip, so that an
      // empty channel is listed with its attachment.
      for (int c = 0; c < driver::kChannelCount; ++c) {
        const model::ChannelView& view = adapter.report.channels[static_cast<size_t>(c)].view;
        series.Add(
            {Number(adapter.adapterNumber), Number(c), model::AttachmentNames(view.attached).label,
             view.showsSwitching && view.configRead ? model::SwitchingNames(view.switching).label
                                                    : ""},
            1);
      }
    }
  }
  TopologySeries(out, scrape);
  SmartSeries(out, scrape);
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
          // Without the channel's configuration the mode is not known. Three zeros would claim
          // that no mode is in force, so nothing is written.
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
    // Fixed notation with six decimals, down to the microsecond: 0.0123456 is written as 0.012346.
    static_cast<void>(std::snprintf(text, sizeof text, "%.6f", scrape.durationSeconds));
    series.Add({}, text);
  }
  Series<1>(out, kBuildInfo).Add({version}, 1);
  return out.Take();
}

// Hands the scrape the texts kept from earlier ones whose revision still matches. What does not
// match is left unset, which tells Render to render it. The shared pointers are copied under the
// lock, so a text stays valid for this scrape even if another one replaces the kept entry
// meanwhile.
void MetricsRenderer::TakeKept(Scrape& scrape) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  for (AdapterScrape& adapter : scrape.adapters) {
    if (!adapter.up) {
      continue;
    }
    const auto topology = m_topology.find(adapter.adapterNumber);
    // With revision 7 kept, a scrape at revision 7 takes the text and one at 8 does not. The
    // revision is compared for equality, not order.
    if (topology != m_topology.end() && topology->second.revision == adapter.topologyRevision) {
      adapter.topologyText = topology->second.text;
    }
    for (DeviceScrape& device : adapter.devices) {
      const auto smart = m_smart.find({adapter.adapterNumber, device.channel, device.port});
      if (smart != m_smart.end() && smart->second.revision == device.revision) {
        device.smartText = smart->second.text;
      }
    }
  }
}

// What an adapter that is up shows replaces what was kept of it; an adapter
// that is down keeps its series for when it answers again.
void MetricsRenderer::Keep(const Scrape& scrape) {
  // Needs the texts filled in, so it runs after Render's loop. If two scrapes overlap, the last to
  // get here wins, even with the older revision; the next scrape then finds a mismatch and renders
  // again, so the cost is time and not a wrong text.
  const std::lock_guard<std::mutex> lock(m_mutex);
  for (const AdapterScrape& adapter : scrape.adapters) {
    if (!adapter.up) {
      continue;
    }
    m_topology[adapter.adapterNumber] = {adapter.topologyRevision, adapter.topologyText};
    const int number = adapter.adapterNumber;
    // The keys sort by adapter, channel and port, so an adapter's entries lie together, from
    // {number, 0, 0} on. With {1,0,0}, {1,2,3} and {2,0,0} kept, number 1 erases the first two and
    // stops at the third. Clearing them first drops devices that are no longer there; adding alone
    // would let the map grow.
    for (auto kept = m_smart.lower_bound({number, 0, 0});
         kept != m_smart.end() && std::get<0>(kept->first) == number;) {
      // Erasing invalidates the iterator, so the loop goes on from the one that erase returns and
      // has no increment of its own.
      kept = m_smart.erase(kept);
    }
    for (const DeviceScrape& device : adapter.devices) {
      m_smart[{number, device.channel, device.port}] = {device.revision, device.smartText};
    }
  }
}

// Takes the scrape by value because it fills in the texts. TakeKept and Keep lock the mutex
// themselves, so it must not be held when they are called: locking a std::mutex twice in one
// thread is undefined.
std::string MetricsRenderer::Render(Scrape scrape) {
  TakeKept(scrape);
  // Rendered outside the lock: another scrape's rendering waits for nothing.
  for (AdapterScrape& adapter : scrape.adapters) {
    if (!adapter.up) {
      continue;
    }
    if (!adapter.topologyText) {
      adapter.topologyText = RenderTopologySeries(adapter);
    }
    for (DeviceScrape& device : adapter.devices) {
      // A text is missing after a revision change, for a device seen for the first time, or when
      // nothing was kept yet.
      if (!device.smartText) {
        device.smartText = RenderSmartSeries(adapter.adapterNumber, device);
      }
    }
  }
  // Comes before the whole text is built, so that a scrape starting meanwhile can already reuse
  // these fragments.
  Keep(scrape);
  size_t expected = 0;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Reserves an eighth more than the last text, so that modest growth needs no reallocation:
    // after 80000 bytes it reserves 90000. On the first call the estimate depends on the initial
    // value of m_lastTextSize.
    expected = m_lastTextSize + m_lastTextSize / 8;
  }
  std::string text = RenderMetrics(scrape, m_version, expected);
  // Taken again just to store the size, after the long rendering is done. With overlapping scrapes
  // the last to finish sets it, which matters little as it is only an estimate.
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_lastTextSize = text.size();
  return text;
}

}  // namespace exporter
