// Label values from the driver reach the text escaped, an adapter that is
// down shows velkor_up 0 and nothing else, and every family's series carry
// the family's labels in its order.
#include "exporter/metrics_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "model/formats.h"

namespace {

// A quote or backslash gets a backslash before it. Other bytes outside printable ASCII each turn
// into one question mark, so the length in bytes stays: "\x7F\xC3\xA9" is DEL and a two-byte UTF-8
// letter, three bytes and three marks. Without this a newline in a model name would end the sample
// line early.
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

// With no driver at all, the driver's own series are still there to alert on.
TEST(MetricsTextTest, NoDriverIsStillSaid) {
  // A default Scrape has no adapters and no answering driver. The newline at the front of the
  // searched text ties it to the start of a line, because the HELP line also holds the family's
  // name followed by words and numbers.
  const std::string text = exporter::RenderMetrics(exporter::Scrape{}, "1");
  EXPECT_NE(text.find("\nvelkor_driver_answering 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nvelkor_driver_adapters 0\n"), std::string::npos) << text;
  // The brace limits the search to samples. HELP and TYPE lines name the family without one, so
  // they may be there although no adapter is.
  EXPECT_EQ(text.find("velkor_up{"), std::string::npos) << text;
}

TEST(MetricsTextTest, DownAdapterShowsOnlyUp) {
  // The adapter's up is left at its default, which shows as 0. Its counters for channel 0 are
  // filled on purpose: a renderer that looked only at their present flag would print 99 commands
  // for an adapter that did not answer.
  exporter::Scrape scrape;
  exporter::AdapterScrape down;
  down.adapterNumber = 4;
  down.counters[0].present = true;  // Left from an earlier scrape; must not show.
  down.counters[0].commands = 99;
  scrape.adapters.push_back(down);
  const std::string text = exporter::RenderMetrics(scrape, "1.2.3");
  EXPECT_NE(text.find("velkor_up{adapter=\"4\"} 0\n"), std::string::npos) << text;
  // Labels of channel and device series begin with adapter and then channel, so this one search
  // covers those families together. The series of the adapter's standing go on with state and are
  // not caught by it.
  EXPECT_EQ(text.find("adapter=\"4\",channel"), std::string::npos) << text;
  EXPECT_NE(text.find("velkor_exporter_build_info{version=\"1.2.3\"} 1\n"), std::string::npos);
}

// The adapter has no entry in its devices list, so this also shows the device series being built
// from the channel's own view. Model and connection come from there, while serial and firmware,
// known only from IDENTIFY data, stay as empty labels.
TEST(MetricsTextTest, DeviceModelWithQuoteStaysOneLabel) {
  exporter::Scrape scrape;
  exporter::AdapterScrape adapter;
  adapter.adapterNumber = 0;
  adapter.up = true;
  // This refers into the local adapter, which push_back copies further down. The fields must be
  // filled before that, since a later change would not reach the scrape.
  reader::ChannelReport& channel = adapter.report.channels[0];
  channel.view.shown = true;
  channel.view.attached = driver::AttachDevice;
  channel.view.hasEntry = true;
  channel.view.connectionText = "Direct";
  channel.view.entry.valid = 1;
  channel.view.entry.speed = 300;
  // DISK "X" has 8 characters, and the ninth byte copied is the closing zero, so the name ends
  // there whatever the size of the array.
  std::memcpy(channel.view.entry.model, "DISK \"X\"", 9);
  scrape.adapters.push_back(adapter);
  // In the text the quotes around X must each have a backslash before them. The series ends in the
  // sample value 1, so a label cut short at the inner quote, or text spilling out behind it, would
  // not match.
  const std::string text = exporter::RenderMetrics(scrape, "1");
  EXPECT_NE(text.find("velkor_device_info{adapter=\"0\",channel=\"0\",port=\"0\",model=\"DISK "
                      "\\\"X\\\"\",serial=\"\",firmware=\"\",connection=\"direct\","
                      "port_multiplier=\"\"} 1\n"),
            std::string::npos)
      << text;
}

// Compared byte for byte, so the first # must follow the opening parenthesis directly and the last
// sample must keep its newline. A new or changed family, label or HELP text in the renderer has to
// be entered here too. Adapter 3, which is down, appears only in velkor_up, the unanswered
// scrapes, its state and its info; its other series are missing because nothing was read from it.
constexpr const char* kWholeText =
    R"text(# HELP velkor_up 1 when every driver read of the adapter succeeded within this scrape's deadline, else 0 (SMART reads aside: see velkor_device_smart_read_failed).
# TYPE velkor_up gauge
velkor_up{adapter="1"} 1
velkor_up{adapter="3"} 0
# HELP velkor_adapter_unanswered_scrapes_total Scrapes that found the adapter's driver not answering within their deadline, since the exporter started.
# TYPE velkor_adapter_unanswered_scrapes_total counter
velkor_adapter_unanswered_scrapes_total{adapter="1"} 2
velkor_adapter_unanswered_scrapes_total{adapter="3"} 5
# HELP velkor_adapter_state 1 for where the adapter stands in this scrape, 0 for the others: answering, not_answering (the driver serves it but a read failed or did not answer in time), gone (known before, no longer served; shown for a bounded time).
# TYPE velkor_adapter_state gauge
velkor_adapter_state{adapter="1",state="answering"} 1
velkor_adapter_state{adapter="1",state="not_answering"} 0
velkor_adapter_state{adapter="1",state="gone"} 0
velkor_adapter_state{adapter="3",state="answering"} 0
velkor_adapter_state{adapter="3",state="not_answering"} 1
velkor_adapter_state{adapter="3",state="gone"} 0
# HELP velkor_driver_answering 1 when the driver answered for at least one adapter in this scrape, else 0 (also when there is no driver).
# TYPE velkor_driver_answering gauge
velkor_driver_answering 1
# HELP velkor_driver_adapters Adapters the driver serves, answering or not; 0 when there is no driver.
# TYPE velkor_driver_adapters gauge
velkor_driver_adapters 2
# HELP velkor_adapter_info Always 1: the adapter's PCI device id, revision and chip family, and its host bus (from its last discovery while it does not answer): bus_mode (pci, pcix, pcie), bus_mhz (its clock in MHz, on pci and pcix) or lanes (on pcie), each "" where it does not apply or is not known, and base_address.
# TYPE velkor_adapter_info gauge
velkor_adapter_info{adapter="1",device_id="0x3124",revision="2",family="SecondGeneration",bus_mode="pcix",bus_mhz="133",lanes="",base_address="0xFE800000"} 1
velkor_adapter_info{adapter="3",device_id="0x3132",revision="1",family="SecondGeneration",bus_mode="pcie",bus_mhz="",lanes="4",base_address="0xFD000000"} 1
# HELP velkor_channel_info Always 1: what is attached to the channel (direct, port_multiplier, none, reserved) and, for a port multiplier on the second family, its switching mode.
# TYPE velkor_channel_info gauge
velkor_channel_info{adapter="1",channel="0",attachment="direct",switching=""} 1
velkor_channel_info{adapter="1",channel="1",attachment="port_multiplier",switching="Command BS"} 1
velkor_channel_info{adapter="1",channel="2",attachment="none",switching=""} 1
velkor_channel_info{adapter="1",channel="3",attachment="none",switching=""} 1
velkor_channel_info{adapter="1",channel="4",attachment="none",switching=""} 1
velkor_channel_info{adapter="1",channel="5",attachment="none",switching=""} 1
velkor_channel_info{adapter="1",channel="6",attachment="none",switching=""} 1
velkor_channel_info{adapter="1",channel="7",attachment="none",switching=""} 1
# HELP velkor_device_info Always 1: a device on a channel or behind a port multiplier, with the model, serial number and firmware revision from its IDENTIFY data, and its connection.
# TYPE velkor_device_info gauge
velkor_device_info{adapter="1",channel="0",port="0",model="DISK A WITH A MODEL LONGER THAN THIRTY",serial="SN 1",firmware="FW1",connection="direct",port_multiplier=""} 1
velkor_device_info{adapter="1",channel="1",port="0",model="DISK B",serial="",firmware="",connection="port_multiplier",port_multiplier="PM:Ven 1095, Dev 4726"} 1
velkor_device_info{adapter="1",channel="1",port="2",model="DISK C",serial="",firmware="",connection="port_multiplier",port_multiplier="PM:Ven 1095, Dev 4726"} 1
# HELP velkor_device_link_speed_bytes_per_second The device's negotiated link speed, in bytes per second.
# TYPE velkor_device_link_speed_bytes_per_second gauge
velkor_device_link_speed_bytes_per_second{adapter="1",channel="0",port="0"} 300000000
velkor_device_link_speed_bytes_per_second{adapter="1",channel="1",port="0"} 150000000
velkor_device_link_speed_bytes_per_second{adapter="1",channel="1",port="2"} 300000000
# HELP velkor_device_max_link_speed_bytes_per_second The highest link speed the device supports (from its IDENTIFY data), in bytes per second.
# TYPE velkor_device_max_link_speed_bytes_per_second gauge
velkor_device_max_link_speed_bytes_per_second{adapter="1",channel="0",port="0"} 300000000
velkor_device_max_link_speed_bytes_per_second{adapter="1",channel="1",port="0"} 150000000
# HELP velkor_device_smart_supported 1 when the device supports SMART, on or off, else 0.
# TYPE velkor_device_smart_supported gauge
velkor_device_smart_supported{adapter="1",channel="0",port="0"} 1
velkor_device_smart_supported{adapter="1",channel="1",port="0"} 0
velkor_device_smart_supported{adapter="1",channel="1",port="2"} 1
# HELP velkor_device_smart_enabled 1 when the device supports SMART and has it on, else 0 (and then no SMART verdict).
# TYPE velkor_device_smart_enabled gauge
velkor_device_smart_enabled{adapter="1",channel="0",port="0"} 1
velkor_device_smart_enabled{adapter="1",channel="1",port="0"} 0
velkor_device_smart_enabled{adapter="1",channel="1",port="2"} 1
# HELP velkor_device_smart_read_failed 1 when the latest SMART read of the device failed (then no verdict and no attributes are shown), else 0.
# TYPE velkor_device_smart_read_failed gauge
velkor_device_smart_read_failed{adapter="1",channel="0",port="0"} 0
velkor_device_smart_read_failed{adapter="1",channel="1",port="0"} 0
velkor_device_smart_read_failed{adapter="1",channel="1",port="2"} 1
# HELP velkor_device_smart_healthy The drive's own SMART verdict at the latest read: 1 passing, 0 the drive says it is failing.
# TYPE velkor_device_smart_healthy gauge
velkor_device_smart_healthy{adapter="1",channel="0",port="0"} 1
# HELP velkor_device_health The drive's health as velkorctl smart and the window judge it, one series per state, 1 for the current one: failing (the drive says so, or a pre-fail attribute is at its threshold), warning (SMART 5, 187, 188, 197 or 198 raw above 0, or an attribute reached its threshold), ok, smart_off, no_smart, unknown (the read failed).
# TYPE velkor_device_health gauge
velkor_device_health{adapter="1",channel="0",port="0",state="failing"} 0
velkor_device_health{adapter="1",channel="0",port="0",state="warning"} 1
velkor_device_health{adapter="1",channel="0",port="0",state="ok"} 0
velkor_device_health{adapter="1",channel="0",port="0",state="smart_off"} 0
velkor_device_health{adapter="1",channel="0",port="0",state="no_smart"} 0
velkor_device_health{adapter="1",channel="0",port="0",state="unknown"} 0
velkor_device_health{adapter="1",channel="1",port="0",state="failing"} 0
velkor_device_health{adapter="1",channel="1",port="0",state="warning"} 0
velkor_device_health{adapter="1",channel="1",port="0",state="ok"} 0
velkor_device_health{adapter="1",channel="1",port="0",state="smart_off"} 0
velkor_device_health{adapter="1",channel="1",port="0",state="no_smart"} 1
velkor_device_health{adapter="1",channel="1",port="0",state="unknown"} 0
velkor_device_health{adapter="1",channel="1",port="2",state="failing"} 0
velkor_device_health{adapter="1",channel="1",port="2",state="warning"} 0
velkor_device_health{adapter="1",channel="1",port="2",state="ok"} 0
velkor_device_health{adapter="1",channel="1",port="2",state="smart_off"} 0
velkor_device_health{adapter="1",channel="1",port="2",state="no_smart"} 0
velkor_device_health{adapter="1",channel="1",port="2",state="unknown"} 1
# HELP velkor_device_smart_attribute_value A SMART attribute's normalised value at the latest read (1 to 253, higher is better).
# TYPE velkor_device_smart_attribute_value gauge
velkor_device_smart_attribute_value{adapter="1",channel="0",port="0",id="5",name="Reallocated_Sector_Count",prefail="true"} 100
velkor_device_smart_attribute_value{adapter="1",channel="0",port="0",id="9",name="Power_On_Hours",prefail="false"} 42
# HELP velkor_device_smart_attribute_worst The lowest normalised value the SMART attribute has had (1 to 253).
# TYPE velkor_device_smart_attribute_worst gauge
velkor_device_smart_attribute_worst{adapter="1",channel="0",port="0",id="5",name="Reallocated_Sector_Count",prefail="true"} 99
velkor_device_smart_attribute_worst{adapter="1",channel="0",port="0",id="9",name="Power_On_Hours",prefail="false"} 42
# HELP velkor_device_smart_attribute_threshold The normalised value at or below which the SMART attribute counts as failed; absent when the drive gives none.
# TYPE velkor_device_smart_attribute_threshold gauge
velkor_device_smart_attribute_threshold{adapter="1",channel="0",port="0",id="5",name="Reallocated_Sector_Count",prefail="true"} 36
# HELP velkor_device_smart_attribute_raw The SMART attribute's raw 48-bit value; its unit is up to the drive's maker.
# TYPE velkor_device_smart_attribute_raw gauge
velkor_device_smart_attribute_raw{adapter="1",channel="0",port="0",id="5",name="Reallocated_Sector_Count",prefail="true"} 281474976710655
velkor_device_smart_attribute_raw{adapter="1",channel="0",port="0",id="9",name="Power_On_Hours",prefail="false"} 51204
# HELP velkor_device_temperature_celsius The drive's temperature from SMART at the latest read, in degrees Celsius.
# TYPE velkor_device_temperature_celsius gauge
velkor_device_temperature_celsius{adapter="1",channel="0",port="0"} 40
# HELP velkor_channel_queue_depth The queue depth configured for the channel, in commands.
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
# HELP velkor_port_commands_total Commands the port completed (unit: commands).
# TYPE velkor_port_commands_total counter
velkor_port_commands_total{adapter="1",channel="0",port="0"} 10
velkor_port_commands_total{adapter="1",channel="1",port="0"} 3
velkor_port_commands_total{adapter="1",channel="1",port="2"} 4
# HELP velkor_port_data_units_total Data the port moved, in the driver's own unit (the window shows 2024 units as one MB).
# TYPE velkor_port_data_units_total counter
velkor_port_data_units_total{adapter="1",channel="0",port="0"} 20
velkor_port_data_units_total{adapter="1",channel="1",port="0"} 4
velkor_port_data_units_total{adapter="1",channel="1",port="2"} 5
# HELP velkor_channel_commands_total Commands the channel's ports completed (unit: commands).
# TYPE velkor_channel_commands_total counter
velkor_channel_commands_total{adapter="1",channel="0"} 10
velkor_channel_commands_total{adapter="1",channel="1"} 7
# HELP velkor_channel_data_units_total Data the channel's ports moved, in the driver's own unit (2024 units are shown as one MB).
# TYPE velkor_channel_data_units_total counter
velkor_channel_data_units_total{adapter="1",channel="0"} 20
velkor_channel_data_units_total{adapter="1",channel="1"} 9
# HELP velkor_channel_queue_depth_sum_total The queue depth (in commands) summed at each completion; divided by the commands it gives the average queue depth.
# TYPE velkor_channel_queue_depth_sum_total counter
velkor_channel_queue_depth_sum_total{adapter="1",channel="0"} 30
velkor_channel_queue_depth_sum_total{adapter="1",channel="1"} 11
# HELP velkor_scrape_duration_seconds Time this scrape took to read the driver and build the answer, in seconds.
# TYPE velkor_scrape_duration_seconds gauge
velkor_scrape_duration_seconds 0.012500
# HELP velkor_exporter_build_info Always 1: the exporter's version.
# TYPE velkor_exporter_build_info gauge
velkor_exporter_build_info{version="9.9"} 1
)text";

// One adapter up with a direct device and a port multiplier, one down with
// its identity kept: the whole text, so that a family's labels, order or help cannot change unseen.
TEST(MetricsTextTest, WholeTextOfOneScrape) {
  // The fixture is built in local objects and copied into the scrape near the end. Each value is
  // picked so that its place in the expected text can be told, for instance 10, 20 and 30 for the
  // three totals of channel 0.
  exporter::Scrape scrape;
  exporter::AdapterScrape adapter;
  adapter.adapterNumber = 1;
  adapter.up = true;
  adapter.report.adapter.deviceId = 0x3124;
  adapter.report.adapter.revision = 2;
  adapter.report.adapter.family = driver::SecondGeneration;
  adapter.report.adapter.busMode = driver::PciX;
  // What busSpeed means depends on busMode. With PciX the 133 is a clock and goes to bus_mhz,
  // leaving lanes empty; the adapter that is down has 4 with PciExpress, which goes to lanes and
  // leaves bus_mhz empty.
  adapter.report.adapter.busSpeed = 133;
  adapter.report.adapter.baseAddress = 0xFE800000;
  // Channels 0 and 1 get their own text below, and 2 to 7 keep this one. Those are not marked as
  // shown and have no configuration read, yet the expected text lists each with attachment "none";
  // only their queue, device and counter series are missing.
  for (reader::ChannelReport& channel : adapter.report.channels) {
    channel.view.attachmentText = "None";
  }

  // A reference into adapter, so what is set through it lands in the fixture. It has to be
  // complete before adapter is copied into the scrape.
  reader::ChannelReport& direct = adapter.report.channels[0];
  direct.view.shown = true;
  direct.view.attached = driver::AttachDevice;
  direct.view.hasEntry = true;
  direct.view.attachmentText = "Device";
  direct.view.connectionText = "Direct";
  direct.view.configRead = true;
  direct.view.queuingMode = model::QueuingMode::Ncq;
  direct.view.queuingText = "NCQ Queuing";
  // The driver gives the speed in megabytes per second and the series shows bytes, so 300 becomes
  // 300000000. This is the negotiated speed; the highest supported one comes from the IDENTIFY
  // data further down.
  direct.view.entry.speed = 300;
  // The expected model label is the 38-character one from the IDENTIFY data, not this name. A
  // renderer that preferred the driver's entry would show "DISK A" and fail the comparison.
  std::memcpy(direct.view.entry.model, "DISK A    ", 10);  // The driver pads with blanks.
  direct.view.queueDepth = 31;

  reader::ChannelReport& multiplier = adapter.report.channels[1];
  multiplier.view.shown = true;
  multiplier.view.attached = driver::AttachPortMultiplier;
  multiplier.view.attachmentText = "Port Multiplier";
  multiplier.view.hasEntry = true;
  multiplier.view.connectionText = "Port Multiplier";
  // This text names the multiplier itself. It shows up in the port_multiplier label of both
  // devices behind it and does not make a device of its own.
  multiplier.view.modelText = "PM:Ven 1095, Dev 4726";
  // Channel 1 alone sets the switching fields, so the switching label is "Command BS" there and
  // empty on the other channels.
  multiplier.view.showsSwitching = true;
  multiplier.view.switching = model::SwitchingMode::CommandBased;
  multiplier.view.switchingText = "Command BS";
  multiplier.view.configRead = true;
  multiplier.view.queuingMode = model::QueuingMode::Normal;
  multiplier.view.queuingText = model::kNormalQueuingText;
  multiplier.view.queueDepth = 4;
  // Two entries stand for ports 0 and 2, with a gap on purpose. The port label must come from
  // pmPort: if the index were used, DISK C would appear as port 1 and lose its match with its
  // counters and its IDENTIFY data.
  multiplier.ports.resize(2);
  multiplier.ports[0].pmPort = 0;
  multiplier.ports[0].speed = 150;
  std::memcpy(multiplier.ports[0].model, "DISK B", 6);
  multiplier.ports[1].pmPort = 2;
  multiplier.ports[1].speed = 300;
  std::memcpy(multiplier.ports[1].model, "DISK C", 6);

  exporter::ChannelTotals& directTotals = adapter.counters[0];
  // The values are the present flag, commands, data units and queue depth sum, and then the ports,
  // emptied. The port totals must be set after this line, because the assignment replaces the
  // whole object and would clear them.
  directTotals = {true, 10, 20, 30, {}};
  directTotals.ports[0] = {true, 10, 20};
  exporter::ChannelTotals& multiplierTotals = adapter.counters[1];
  // The channel's 7 commands and 9 data units are the sums of its ports, 3 + 4 and 4 + 5. The
  // renderer is handed both levels, so a change to one here calls for the other. In this array the
  // index is the port number, unlike in the report's list, where port 2 sits at index 1.
  multiplierTotals = {true, 7, 9, 11, {}};
  multiplierTotals.ports[0] = {true, 3, 4};
  multiplierTotals.ports[2] = {true, 4, 5};

  // The direct disk identified with SMART on and read; the multiplier's
  // port 0 without SMART, port 2 with its SMART read failed.
  exporter::DeviceScrape disk;
  // The disk's channel and port are left at their defaults, which appear as 0 and 0, so it is
  // matched with the direct device on channel 0.
  disk.identify.model = "DISK A WITH A MODEL LONGER THAN THIRTY";
  disk.identify.serial = "SN 1";
  disk.identify.firmware = "FW1";
  // Generation 2 gives a highest speed of 300000000 bytes per second and generation 1 gives
  // 150000000. The third device leaves it unset and so has no series in that family.
  disk.identify.sataGeneration = 2;
  disk.identify.smart = {true, true};
  ata::SmartReport smart;
  // The drive's own verdict is good, so velkor_device_smart_healthy is 1, but the expected health
  // state is warning: attribute 5 has a raw value above 0, which is enough for that. The two
  // families are judged apart, and the fixture shows them disagreeing.
  smart.verdict = ata::SmartVerdict::Healthy;
  smart.table.temperatureCelsius = 40;
  ata::SmartAttribute reallocated;
  reallocated.id = 5;
  // This flag becomes prefail="true". The hours attribute leaves its flags unset and gets "false".
  reallocated.flags = ata::kAttributePrefailure;
  reallocated.value = 100;
  reallocated.worst = 99;
  // The value 100 is above 36, so the attribute has not failed and the state stays below failing.
  // The hours attribute sets no threshold and must have no threshold series at all, not one with
  // 0.
  reallocated.threshold = 36;
  // The number is 2 to the 48th minus 1, and it has to come out digit for digit. Shortening it or
  // writing it with an exponent would change the text.
  reallocated.raw = 281474976710655;  // All 48 bits.
  ata::SmartAttribute hours;
  hours.id = 9;
  hours.value = 42;
  hours.worst = 42;
  hours.raw = 51204;
  smart.table.attributes = {reallocated, hours};
  // The report is shared as const, so it is replaced by a new object and not edited in place, as
  // the warmer report further down does.
  disk.smart = std::make_shared<const ata::SmartReport>(smart);
  adapter.devices.push_back(disk);
  // Neither SMART flag is set and there is no report, so supported and enabled are 0, the state is
  // no_smart, and verdict, attributes and temperature are left out. Its port keeps the default 0.
  exporter::DeviceScrape withoutSmart;
  withoutSmart.channel = 1;
  withoutSmart.identify.model = "DISK B";
  withoutSmart.identify.sataGeneration = 1;
  adapter.devices.push_back(withoutSmart);
  exporter::DeviceScrape readFailed;
  readFailed.channel = 1;
  readFailed.port = 2;
  readFailed.identify.model = "DISK C";
  readFailed.identify.smart = {true, true};
  // SMART is supported and on, but the read gave nothing. The device must show read_failed 1 and
  // the state unknown, with no verdict, so that a failed read is not taken for a healthy or a
  // failing drive.
  readFailed.smartReadFailed = true;
  adapter.devices.push_back(readFailed);
  // The count belongs to the time since the exporter started, so it is shown for an adapter that
  // answers now as well.
  adapter.unansweredScrapes = 2;

  // The standing is kept apart from up and has to be set as well; the three state series are drawn
  // from it, with 1 for this one and 0 for the other two.
  adapter.standing = exporter::Standing::Answering;

  // Down, with what its last discovery said of it.
  exporter::AdapterScrape down;
  // Here up stays false and the report stays empty. What velkor_adapter_info shows of this adapter
  // can therefore come only from the identity set below.
  down.adapterNumber = 3;
  down.unansweredScrapes = 5;
  down.standing = exporter::Standing::NotAnswering;
  driver::AdapterInfo identity{};
  identity.deviceId = 0x3132;
  identity.revision = 1;
  identity.family = driver::SecondGeneration;
  identity.busMode = driver::PciExpress;
  identity.busSpeed = 4;
  identity.baseAddress = 0xFD000000;
  down.identity = identity;
  // Both adapters are copied, in the order the expected text lists them. From here on the local
  // objects no longer matter, and later changes go through scrape.adapters.
  scrape.adapters = {adapter, down};
  // This count is given separately and not taken from the length of the list, since the list may
  // also hold adapters that are gone and no longer served.
  scrape.servedAdapters = 2;
  scrape.driverAnswering = true;
  // Printed with six decimals, so 0.0125 reads 0.012500.
  scrape.durationSeconds = 0.0125;

  EXPECT_EQ(exporter::RenderMetrics(scrape, "9.9"), kWholeText);

  // Rendered from what a steady scrape keeps between scrapes, it is the same.
  exporter::AdapterScrape& kept = scrape.adapters[0];
  kept.topologyText = exporter::RenderTopologySeries(kept);
  // Each device keeps its SMART series as finished text, and the adapter keeps its topology series
  // likewise. Both are made here while the kept text is still empty, so they come from the values
  // themselves.
  for (exporter::DeviceScrape& device : kept.devices) {
    device.smartText = exporter::RenderSmartSeries(kept.adapterNumber, device);
  }
  EXPECT_EQ(exporter::RenderMetrics(scrape, "9.9"), kWholeText);

  // The renderer keeps what it rendered while the revisions stay, and
  // renders again a device and a topology whose revisions changed.
  kept.topologyText.reset();
  // The kept texts are dropped, here and on the line before, so that the renderer has to work from
  // the values and its own store. Left in place, they would still hold the old temperature and
  // model when those change below.
  for (exporter::DeviceScrape& device : kept.devices) {
    device.smartText.reset();
  }
  // One renderer serves the three calls that follow, because what it keeps lives in the object.
  // The first call fills it, the second finds the same revisions and must give the same text, and
  // the third meets new ones.
  exporter::MetricsRenderer renderer("9.9");
  EXPECT_EQ(renderer.Render(scrape), kWholeText);
  EXPECT_EQ(renderer.Render(scrape), kWholeText);
  exporter::DeviceScrape& shownDisk = kept.devices[0];
  // The report behind the pointer is const, so a copy is changed and put in its place.
  ata::SmartReport warmer = *shownDisk.smart;
  warmer.table.temperatureCelsius = 41;
  shownDisk.smart = std::make_shared<const ata::SmartReport>(warmer);
  // The renderer goes by the revision and not by comparing reports. Whoever changes a device's
  // SMART data must raise this number, or the text with 40 degrees could be served again.
  ++shownDisk.revision;
  shownDisk.identify.model = "DISK A REPLACED";
  // The model is part of the device's info series, which belong to the topology text, so it is
  // this revision that makes the new name appear. The device's own revision covers its SMART
  // series.
  ++kept.topologyRevision;
  const std::string text = renderer.Render(scrape);
  // Only the two changed values are looked for, one from each kind of kept text, so a renderer
  // that renewed just one of them would fail.
  EXPECT_NE(
      text.find("velkor_device_temperature_celsius{adapter=\"1\",channel=\"0\",port=\"0\"} 41\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("model=\"DISK A REPLACED\""), std::string::npos) << text;
}

}  // namespace
