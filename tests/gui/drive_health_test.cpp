// Drive health in the window against the demo's adapters: each state on the
// channel pages, the General page's mark, the whole model of a cut name, and
// the statistics tick left as it was.
#include <string>

#include "ata/constants.h"
#include "sim/scenario.h"
#include "tests/gui/frame_probe.h"
#include "tests/gui/gui_fixture.h"

namespace {

using guitest::Str;

// Bounded waits for a state; the demo's drives are all read well inside.
constexpr int kHealthLimitMs = 10000;

class DriveHealthTest : public GuiFixture {
 protected:
  void OpenDemo() {
    StartDriver(sim::LoadScenarioFile(VELKOR_DEMO_SCENARIO));
    OpenFrame();
    ASSERT_TRUE(frame);
  }

  std::string Health(int channel, int port) const {
    return Str(Probe(frame).PmHealthText(channel, port)->GetLabel());
  }
  std::string Mark(int channel) const {
    return Str(Probe(frame).PortHealthMark(channel)->GetLabel());
  }
  static std::string Tip(const wxWindow* window) { return Str(window->GetToolTipText()); }

  // Every drive of adapter 0 in the demo, read.
  bool AllRead() const {
    for (const auto& [channel, port] : kDemoDrives) {
      if (Health(channel, port).empty()) {
        return false;
      }
    }
    return true;
  }

  static constexpr std::pair<int, int> kDemoDrives[] = {{0, 0}, {1, 0}, {1, 1}, {1, 2}, {1, 4},
                                                        {4, 0}, {5, 0}, {5, 2}, {6, 0}};

  // The SMART commands since the log was cleared, to one channel or to any.
  size_t SmartCommands(int channel = -1) const {
    size_t sent = 0;
    for (const sim::RequestRecord& record : emulator->RequestLog()) {
      if (record.subCode == driver::SUB_ATA_COMMAND && record.ataCommand == ata::kCommandSmart &&
          (channel < 0 || record.channel == channel)) {
        ++sent;
      }
    }
    return sent;
  }
};

TEST_F(DriveHealthTest, TheDemosDrivesShowEachStateAndTheGeneralPageMarksTheirChannels) {
  OpenDemo();
  ASSERT_TRUE(guitest::RunLoopUntil([this] { return AllRead(); }, kHealthLimitMs))
      << "channel 1 port 2 shows \"" << Health(1, 2) << "\"";

  struct Row {
    int channel;
    int port;
    const char* health;
  };
  const Row rows[] = {
      {0, 0, "OK"},      {1, 0, "OK"}, {1, 1, "OK"}, {1, 2, "Failing"},   {1, 4, "OK"},
      {4, 0, "Warning"}, {5, 0, "OK"}, {5, 2, "OK"}, {6, 0, "SMART off"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Health(row.channel, row.port), row.health)
        << "channel " << row.channel << " port " << row.port;
  }
  // Rows without a drive show none.
  EXPECT_EQ(Health(1, 3), "");
  EXPECT_EQ(Health(0, 1), "");

  // The failing drive's row lists why, and its temperature.
  const std::string failing = Tip(Probe(frame).PmHealthText(1, 2));
  for (const char* line :
       {"The drive reports that it is failing.",
        "5 Reallocated_Sector_Count: value 12, worst 12, threshold 36, raw 3712",
        "1 Raw_Read_Error_Rate: value 72, worst 51, threshold 51, raw 48213",
        "197 Current_Pending_Sector: value 100, worst 100", "Temperature: 47 C"}) {
    EXPECT_NE(failing.find(line), std::string::npos) << line << " in\n" << failing;
  }
  EXPECT_EQ(Tip(Probe(frame).PmPortLabel(1, 2)), failing) << "the row's label carries it too";
  EXPECT_NE(Tip(Probe(frame).PmHealthText(4, 0)).find("raw 1384"), std::string::npos);

  // The General page: the channels with a failing or worn drive, and which port.
  EXPECT_EQ(Mark(1), "Failing");
  EXPECT_EQ(Tip(Probe(frame).PortHealthMark(1)), "Failing: port 2");
  EXPECT_EQ(Mark(4), "Warning");
  EXPECT_EQ(Tip(Probe(frame).PortHealthMark(4)), "Warning: the drive on this channel");
  for (const int channel : {0, 2, 3, 5, 6, 7}) {
    EXPECT_EQ(Mark(channel), "") << "channel " << channel;
    EXPECT_EQ(Tip(Probe(frame).PortHealthMark(channel)), "") << "channel " << channel;
  }

  // The whole model, as IDENTIFY reports it, behind the driver's 29 characters.
  EXPECT_EQ(Tip(Probe(frame).PmVendorText(1, 4)), "SIMDISK ARCHIVE 2TB NCQ TCQ DUAL QUEUE");
}

TEST_F(DriveHealthTest, TheShownChannelPageIsReadFirst) {
  OpenDemo();
  wxNotebook* notebook = Probe(frame).Notebook();
  notebook->SetSelection(static_cast<size_t>(notebook->FindPage(Probe(frame).ChannelPage(5))));
  ASSERT_TRUE(guitest::RunLoopUntil(
      [this] { return !Health(5, 0).empty() && !Health(5, 2).empty(); }, kHealthLimitMs));
  EXPECT_EQ(Health(0, 0), "") << "channel 0 waits for the shown page";
  EXPECT_EQ(Health(1, 2), "");
}

TEST_F(DriveHealthTest, TheTickSendsOnlyTheStatisticsRequestWhileHealthIsReadAndAfter) {
  OpenDemo();
  // Before the first health read and after the last, a tick is one request.
  for (const bool read : {false, true}) {
    if (read) {
      ASSERT_TRUE(guitest::RunLoopUntil([this] { return AllRead(); }, kHealthLimitMs));
    }
    emulator->ClearRequestLog();
    clock->Advance(2000);
    frame->OnStatisticsTimer();
    const std::vector<sim::RequestRecord> log = emulator->RequestLog();
    ASSERT_EQ(log.size(), 1u) << (read ? "after" : "before") << " the health reads";
    EXPECT_EQ(log[0].subCode, driver::SUB_STATISTICS);
  }
}

TEST_F(DriveHealthTest, AFillKeepsHealthReadWithinTheIntervalAndReadsNothingAgain) {
  OpenDemo();
  ASSERT_TRUE(guitest::RunLoopUntil([this] { return AllRead(); }, kHealthLimitMs));
  emulator->ClearRequestLog();
  Press(Probe(frame).RefreshButton());
  // The fill shows the health it had, at once.
  EXPECT_EQ(Health(1, 2), "Failing");
  EXPECT_EQ(Mark(1), "Failing");
  EXPECT_EQ(Health(6, 0), "SMART off");
  EXPECT_EQ(SmartCommands(), 0u);
  // The next read waits for the interval: minutes, not a step.
  const wxTimer& timer = Probe(frame).HealthTimer();
  EXPECT_TRUE(!timer.IsRunning() || timer.GetInterval() > 60 * 1000) << timer.GetInterval();
}

TEST_F(DriveHealthTest, ADriveThatDoesNotAnswerCostsOneTimeoutAndShowsUnknown) {
  OpenDemo();
  // The fill is done; the first health read, channel 0's, times out.
  sim::Fault timeout;
  timeout.adapter = 0;
  timeout.subCode = driver::SUB_ATA_COMMAND;
  timeout.channel = 0;
  timeout.status = VELKOR_ERROR_SEM_TIMEOUT;
  emulator->AddFault(timeout);
  emulator->ClearRequestLog();
  ASSERT_TRUE(guitest::RunLoopUntil([this] { return !Health(0, 0).empty(); }, kHealthLimitMs));
  EXPECT_EQ(Health(0, 0), "Unknown");
  EXPECT_EQ(Tip(Probe(frame).PmHealthText(0, 0)), "The SMART read failed.");
  EXPECT_EQ(SmartCommands(), 1u) << "one request, the one that timed out";
  // No more reads until the next fill: the statistics go on.
  EXPECT_FALSE(Probe(frame).HealthTimer().IsRunning());
  EXPECT_NE(Probe(frame).TimerId(), 0u);

  // The next fill reads the others, and not the drive that timed out.
  Press(Probe(frame).RefreshButton());
  ASSERT_TRUE(guitest::RunLoopUntil([this] { return AllRead(); }, kHealthLimitMs));
  EXPECT_EQ(Health(0, 0), "Unknown");
  EXPECT_EQ(Health(1, 2), "Failing");
  EXPECT_EQ(SmartCommands(0), 1u) << "the read that timed out, and no other";
  EXPECT_GT(SmartCommands(), 1u);
}

}  // namespace
