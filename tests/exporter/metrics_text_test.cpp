// Label values from the driver reach the text escaped, an adapter that is
// down shows velkor_up 0 and nothing else, and every family's series carry
// the family's labels in its order.
#include "exporter/metrics_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "model/formats.h"

namespace {

TEST(MetricsTextTest, LabelValues) {
  const struct {
    std::string raw;
    std::string shown;
  } kCases[] = {
      {"SIMDISK 500GB", "SIMDISK 500GB"},
      {R"(A "quoted" \ name)", R"(A \"quoted\" \\ name)"},
      {"line\nbreak\ttab", "line?break?tab"},
      {"\x7F\xC3\xA9", "???"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(exporter::LabelValue(c.raw), c.shown) << c.raw;
  }
}

TEST(MetricsTextTest, DownAdapterShowsOnlyUp) {
  exporter::Scrape scrape;
  exporter::AdapterScrape down;
  down.adapterNumber = 4;
  down.counters[0].present = true;  // Left from an earlier scrape; must not show.
  down.counters[0].commands = 99;
  scrape.adapters.push_back(down);
  const std::string text = exporter::RenderMetrics(scrape, "1.2.3");
  EXPECT_NE(text.find("velkor_up{adapter=\"4\"} 0\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("adapter=\"4\",channel"), std::string::npos) << text;
  EXPECT_NE(text.find("velkor_exporter_build_info{version=\"1.2.3\"} 1\n"), std::string::npos);
}

TEST(MetricsTextTest, DeviceModelWithQuoteStaysOneLabel) {
  exporter::Scrape scrape;
  exporter::AdapterScrape adapter;
  adapter.adapterNumber = 0;
  adapter.up = true;
  reader::ChannelReport& channel = adapter.report.channels[0];
  channel.view.shown = true;
  channel.view.attached = driver::AttachDevice;
  channel.view.hasEntry = true;
  channel.view.connectionText = "Direct";
  channel.view.entry.valid = 1;
  channel.view.entry.speed = 300;
  std::memcpy(channel.view.entry.model, "DISK \"X\"", 9);
  scrape.adapters.push_back(adapter);
  const std::string text = exporter::RenderMetrics(scrape, "1");
  EXPECT_NE(text.find("velkor_device_info{adapter=\"0\",channel=\"0\",port=\"0\",model=\"DISK "
                      "\\\"X\\\"\",link_speed=\"300 MB/s\",connection=\"Direct\","
                      "port_multiplier=\"\"} 1\n"),
            std::string::npos)
      << text;
}

constexpr const char* kWholeText =
    R"text(# HELP velkor_up 1 when every driver request for the adapter succeeded in this scrape, else 0.
# TYPE velkor_up gauge
velkor_up{adapter="1"} 1
velkor_up{adapter="3"} 0
# HELP velkor_adapter_info The adapter's PCI device id, revision, chip family and host bus line.
# TYPE velkor_adapter_info gauge
velkor_adapter_info{adapter="1",device_id="0x3124",revision="2",family="SecondGeneration",bus="PCI-X @ 133MHz "} 1
# HELP velkor_channel_info What is attached to the channel and, for a port multiplier on the second family, its switching mode.
# TYPE velkor_channel_info gauge
velkor_channel_info{adapter="1",channel="0",attachment="Device",switching=""} 1
velkor_channel_info{adapter="1",channel="1",attachment="Port Multiplier",switching="Command Based"} 1
velkor_channel_info{adapter="1",channel="2",attachment="None",switching=""} 1
velkor_channel_info{adapter="1",channel="3",attachment="None",switching=""} 1
velkor_channel_info{adapter="1",channel="4",attachment="None",switching=""} 1
velkor_channel_info{adapter="1",channel="5",attachment="None",switching=""} 1
velkor_channel_info{adapter="1",channel="6",attachment="None",switching=""} 1
velkor_channel_info{adapter="1",channel="7",attachment="None",switching=""} 1
# HELP velkor_device_info A device on a channel or behind a port multiplier: model, link speed, connection.
# TYPE velkor_device_info gauge
velkor_device_info{adapter="1",channel="0",port="0",model="DISK A",link_speed="300 MB/s",connection="Direct",port_multiplier=""} 1
velkor_device_info{adapter="1",channel="1",port="0",model="DISK B",link_speed="150 MB/s",connection="Port Multiplier",port_multiplier="PM:Ven 1095, Dev 4726"} 1
velkor_device_info{adapter="1",channel="1",port="2",model="DISK C",link_speed="300 MB/s",connection="Port Multiplier",port_multiplier="PM:Ven 1095, Dev 4726"} 1
# HELP velkor_channel_queue_depth The queue depth configured for the channel.
# TYPE velkor_channel_queue_depth gauge
velkor_channel_queue_depth{adapter="1",channel="0"} 31
velkor_channel_queue_depth{adapter="1",channel="1"} 4
# HELP velkor_channel_queuing_mode 1 for the channel's queuing mode in force (ncq, tcq or normal), 0 for the others.
# TYPE velkor_channel_queuing_mode gauge
velkor_channel_queuing_mode{adapter="1",channel="0",mode="ncq"} 1
velkor_channel_queuing_mode{adapter="1",channel="0",mode="tcq"} 0
velkor_channel_queuing_mode{adapter="1",channel="0",mode="normal"} 0
velkor_channel_queuing_mode{adapter="1",channel="1",mode="ncq"} 0
velkor_channel_queuing_mode{adapter="1",channel="1",mode="tcq"} 0
velkor_channel_queuing_mode{adapter="1",channel="1",mode="normal"} 1
# HELP velkor_port_commands_total Commands the port completed.
# TYPE velkor_port_commands_total counter
velkor_port_commands_total{adapter="1",channel="0",port="0"} 10
velkor_port_commands_total{adapter="1",channel="1",port="0"} 3
velkor_port_commands_total{adapter="1",channel="1",port="2"} 4
# HELP velkor_port_data_units_total Data the port moved, in the driver's own unit (the window shows 2024 units as one MB).
# TYPE velkor_port_data_units_total counter
velkor_port_data_units_total{adapter="1",channel="0",port="0"} 20
velkor_port_data_units_total{adapter="1",channel="1",port="0"} 4
velkor_port_data_units_total{adapter="1",channel="1",port="2"} 5
# HELP velkor_channel_commands_total Commands the channel's ports completed.
# TYPE velkor_channel_commands_total counter
velkor_channel_commands_total{adapter="1",channel="0"} 10
velkor_channel_commands_total{adapter="1",channel="1"} 7
# HELP velkor_channel_data_units_total Data the channel's ports moved, in the driver's own unit (2024 units are shown as one MB).
# TYPE velkor_channel_data_units_total counter
velkor_channel_data_units_total{adapter="1",channel="0"} 20
velkor_channel_data_units_total{adapter="1",channel="1"} 9
# HELP velkor_channel_queue_depth_sum_total The queue depth summed at each completion; divided by the commands it gives the average queue depth.
# TYPE velkor_channel_queue_depth_sum_total counter
velkor_channel_queue_depth_sum_total{adapter="1",channel="0"} 30
velkor_channel_queue_depth_sum_total{adapter="1",channel="1"} 11
# HELP velkor_scrape_duration_seconds Time this scrape took to read the driver and build the answer.
# TYPE velkor_scrape_duration_seconds gauge
velkor_scrape_duration_seconds 0.012500
# HELP velkor_exporter_build_info The exporter's version.
# TYPE velkor_exporter_build_info gauge
velkor_exporter_build_info{version="9.9"} 1
)text";

// One adapter up with a direct device and a port multiplier, one down: the
// whole text, so that a family's labels, order or help cannot change unseen.
TEST(MetricsTextTest, WholeTextOfOneScrape) {
  exporter::Scrape scrape;
  exporter::AdapterScrape adapter;
  adapter.adapterNumber = 1;
  adapter.up = true;
  adapter.report.adapter.deviceId = 0x3124;
  adapter.report.adapter.revision = 2;
  adapter.report.adapter.family = driver::SecondGeneration;
  adapter.report.adapter.busMode = driver::PciX;
  adapter.report.adapter.busSpeed = 133;
  for (reader::ChannelReport& channel : adapter.report.channels) {
    channel.view.attachmentText = "None";
  }

  reader::ChannelReport& direct = adapter.report.channels[0];
  direct.view.shown = true;
  direct.view.attached = driver::AttachDevice;
  direct.view.hasEntry = true;
  direct.view.attachmentText = "Device";
  direct.view.connectionText = "Direct";
  direct.view.configRead = true;
  direct.view.queuingMode = model::QueuingMode::Ncq;
  direct.view.queuingText = "NCQ Queuing";
  direct.view.entry.speed = 300;
  std::memcpy(direct.view.entry.model, "DISK A    ", 10);  // The driver pads with blanks.
  direct.view.queueDepth = 31;

  reader::ChannelReport& multiplier = adapter.report.channels[1];
  multiplier.view.shown = true;
  multiplier.view.attached = driver::AttachPortMultiplier;
  multiplier.view.attachmentText = "Port Multiplier";
  multiplier.view.connectionText = "Port Multiplier";
  multiplier.view.modelText = "PM:Ven 1095, Dev 4726";
  multiplier.view.showsSwitching = true;
  multiplier.view.switchingText = "Command Based";
  multiplier.view.configRead = true;
  multiplier.view.queuingMode = model::QueuingMode::Normal;
  multiplier.view.queuingText = model::kNormalQueuingText;
  multiplier.view.queueDepth = 4;
  multiplier.ports.resize(2);
  multiplier.ports[0].pmPort = 0;
  multiplier.ports[0].speed = 150;
  std::memcpy(multiplier.ports[0].model, "DISK B", 6);
  multiplier.ports[1].pmPort = 2;
  multiplier.ports[1].speed = 300;
  std::memcpy(multiplier.ports[1].model, "DISK C", 6);

  exporter::ChannelTotals& directTotals = adapter.counters[0];
  directTotals = {true, 10, 20, 30, {}};
  directTotals.ports[0] = {true, 10, 20};
  exporter::ChannelTotals& multiplierTotals = adapter.counters[1];
  multiplierTotals = {true, 7, 9, 11, {}};
  multiplierTotals.ports[0] = {true, 3, 4};
  multiplierTotals.ports[2] = {true, 4, 5};

  exporter::AdapterScrape down;
  down.adapterNumber = 3;
  scrape.adapters = {adapter, down};
  scrape.durationSeconds = 0.0125;

  EXPECT_EQ(exporter::RenderMetrics(scrape, "9.9"), kWholeText);
}

}  // namespace
