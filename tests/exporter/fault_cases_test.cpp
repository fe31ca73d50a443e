// The shared table of driver faults against the exporter's scrape, with
// velkor-sim as its own process: each case that says what a scrape shows
// while the fault lasts is scraped then, and again once it is mended.
#include "tests/support/fault_cases.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "exporter/collector.h"
#include "tests/support/scoped_device_root.h"

namespace {

using faultcases::FaultCase;
using Clock = std::chrono::steady_clock;

bool Has(const std::string& text, const std::string& line) {
  return text.find(line + "\n") != std::string::npos;
}

std::string Up(int adapter, int value) {
  return "velkor_up{adapter=\"" + std::to_string(adapter) + "\"} " + std::to_string(value);
}

std::vector<FaultCase> ScrapedCases() {
  std::vector<FaultCase> cases;
  for (const FaultCase& c : faultcases::Cases()) {
    if (!c.exporterUp.empty()) cases.push_back(c);
  }
  return cases;
}

class ExporterFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon.Start()) << "velkor-sim did not start"; }

  testsupport::ScopedDeviceRoot root;
  faultcases::SimDaemon daemon{VELKOR_SIM_EXE, root.Path()};
};

TEST_P(ExporterFaults, AnswersInTimeNamesTheAdapterAndRecovers) {
  const FaultCase& c = GetParam();
  const std::chrono::milliseconds budget{faultcases::kTimeoutSeconds * 1000};
  exporter::Collector collector("test");
  // Known first, so that the adapter that hangs keeps its identity.
  std::string text = collector.Scrape(budget);
  for (const auto& [adapter, up] : c.exporterUp) {
    ASSERT_TRUE(Has(text, Up(adapter, 1))) << text;
  }

  ASSERT_TRUE(daemon.Inject(c.fault));
  // The first scrape waits for the adapter that hangs until its deadline; the
  // next finds its request still held and does not wait.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("scrape " + std::to_string(round) + " while the fault lasts");
    const Clock::time_point start = Clock::now();
    text = collector.Scrape(budget);
    EXPECT_LE(Clock::now() - start, c.answerBound);
    for (const auto& [adapter, up] : c.exporterUp) {
      const std::string labels = "{adapter=\"" + std::to_string(adapter) + "\"";
      EXPECT_TRUE(Has(text, Up(adapter, up))) << text;
      EXPECT_NE(text.find("velkor_adapter_info" + labels), std::string::npos) << text;
      if (up == 1) {
        // Served whole: its devices and counters are there.
        EXPECT_NE(text.find("velkor_device_info" + labels), std::string::npos) << text;
        EXPECT_NE(text.find("velkor_port_commands_total" + labels), std::string::npos) << text;
      } else {
        EXPECT_TRUE(Has(text, "velkor_adapter_state" + labels + ",state=\"not_answering\"} 1"))
            << text;
        EXPECT_TRUE(Has(text, "velkor_adapter_unanswered_scrapes_total" + labels + "} " +
                                  std::to_string(round)))
            << text;
        EXPECT_EQ(text.find("velkor_device_info" + labels), std::string::npos) << text;
      }
    }
    EXPECT_TRUE(Has(text, "velkor_driver_answering 1")) << text;
    EXPECT_TRUE(Has(text, "velkor_driver_adapters " + std::to_string(c.exporterUp.size()))) << text;
  }

  ASSERT_TRUE(daemon.Recover(c.fault));
  // The held request ends once the fault is mended; a scrape after that is
  // whole.
  const Clock::time_point limit = Clock::now() + faultcases::kAnswerBound;
  bool whole = false;
  while (!whole && Clock::now() < limit) {
    text = collector.Scrape(budget);
    whole = true;
    for (const auto& [adapter, up] : c.exporterUp) whole = whole && Has(text, Up(adapter, 1));
  }
  EXPECT_TRUE(whole) << text;
}

INSTANTIATE_TEST_SUITE_P(Table, ExporterFaults, ::testing::ValuesIn(ScrapedCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
