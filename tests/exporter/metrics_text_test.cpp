// Label values from the driver reach the text escaped, and an adapter that is
// down shows velkor_up 0 and nothing else.
#include "exporter/metrics_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
  ctl::ChannelReport& channel = adapter.report.channels[0];
  channel.view.shown = true;
  channel.view.attached = AttachDevice;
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

}  // namespace
