// The shared table of driver faults against the real window: velkor-sim runs
// as its own process, so that it can be stopped and killed, and the window
// uses a short request timeout.
#include "tests/support/fault_cases.h"

#include <chrono>
#include <string>

#include "monitor/status_line.h"
#include "tests/gui/frame_probe.h"
#include "tests/gui/gui_fixture.h"

namespace {

using faultcases::Fault;
using faultcases::FaultCase;
using guitest::RunLoopUntil;
using Clock = std::chrono::steady_clock;

constexpr int kBoundMs = static_cast<int>(
    std::chrono::duration_cast<std::chrono::milliseconds>(faultcases::kAnswerBound).count());

class WindowFaults : public GuiFixture, public ::testing::WithParamInterface<FaultCase> {
 protected:
  WindowFaults() { statisticsIntervalMs = guitest::kShortTickMs; }

  void SetUp() override {
    GuiFixture::SetUp();
    ASSERT_TRUE(daemon.Start()) << "velkor-sim did not start";
    OpenFrame();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->SetRequestTimeout(faultcases::kTimeoutSeconds));
    ASSERT_EQ(Probe(frame).AdapterChoice()->GetCount(), 2u);
  }

  void TearDown() override {
    CloseFrame();
    GuiFixture::TearDown();
  }

  std::string StatusLine() const { return guitest::Str(frame->GetStatusBar()->GetStatusText(0)); }

  // The user's action for the case, timed.
  std::chrono::milliseconds Act(const FaultCase& c) {
    const Clock::time_point start = Clock::now();
    switch (c.fault) {
      case Fault::SettingRefused:
        Choose(Probe(frame).PortChoice(faultcases::kChannel), faultcases::kRefusedDepth - 1);
        break;
      case Fault::AwayAndBack:
        // The next tick finds the adapter gone.
        RunLoopUntil([&] { return StatusLine().rfind(c.windowSays, 0) == 0; }, kBoundMs);
        break;
      default:
        Press(Probe(frame).RefreshButton());
        break;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }

  faultcases::SimDaemon daemon{VELKOR_SIM_EXE, root->Path()};
};

TEST_P(WindowFaults, AnswersInTimeSaysWhatHappenedAndRecovers) {
  const FaultCase& c = GetParam();
  const int depthBefore = Probe(frame).PortQueueDepth(faultcases::kChannel);
  ASSERT_TRUE(daemon.Inject(c.fault));

  EXPECT_LE(Act(c), c.answerBound);
  EXPECT_EQ(StatusLine().rfind(c.windowSays, 0), 0u) << StatusLine();
  const bool listsAdapter0 = Probe(frame).AdapterChoice()->GetCount() > 0;
  EXPECT_EQ(listsAdapter0, c.windowListsAdapter0);
  if (!listsAdapter0) {
    // Nothing that is not live looks live: no page, no sampling, no chooser
    // that could show a depth never sent.
    EXPECT_EQ(Probe(frame).Notebook()->GetPageCount(), 0u);
    EXPECT_EQ(Probe(frame).TimerId(), 0u);
    EXPECT_FALSE(Probe(frame).PortChoice(faultcases::kChannel)->IsEnabled());
    EXPECT_EQ(Probe(frame).PortChoice(faultcases::kChannel)->GetCount(), 0u);
    EXPECT_EQ(guitest::Str(Probe(frame).PciInfoText()->GetLabel()), "");
  }
  if (c.fault == Fault::OneAdapterHangs) {
    // Only the adapter that answered is listed, and it is sampled on: its
    // figures move while the other hangs.
    EXPECT_EQ(Probe(frame).AdapterChoice()->GetCount(), 1u);
    EXPECT_EQ(Probe(frame).Adapters(0).adapterNumber, 0);
    ASSERT_NE(Probe(frame).TimerId(), 0u);
    const uint32_t sampledAt = Probe(frame).PrevStats()->timeStamp;
    EXPECT_TRUE(
        RunLoopUntil([&] { return Probe(frame).PrevStats()->timeStamp != sampledAt; }, kBoundMs));
    EXPECT_EQ(StatusLine().rfind(c.windowSays, 0), 0u) << StatusLine();
  }
  if (c.fault == Fault::SettingRefused) {
    EXPECT_EQ(Probe(frame).PortQueueDepth(faultcases::kChannel), depthBefore);
    EXPECT_EQ(Probe(frame).PortChoice(faultcases::kChannel)->GetSelection(), depthBefore - 1);
  }

  ASSERT_TRUE(daemon.Recover(c.fault));
  const Clock::time_point start = Clock::now();
  Press(Probe(frame).RefreshButton());
  EXPECT_LE(Clock::now() - start, faultcases::kAnswerBound);
  EXPECT_EQ(Probe(frame).AdapterChoice()->GetCount(), 2u);
  EXPECT_NE(Probe(frame).TimerId(), 0u);
  // The window knows the adapters answer, and a line that said otherwise is
  // gone: the line shows what the window knows, or a message said since.
  EXPECT_FALSE(Probe(frame).Answering().StaleOnceAnswering()) << StatusLine();
  if (Probe(frame).StatusShowsAnswering()) {
    EXPECT_EQ(StatusLine(), monitor::AnsweringStateText(Probe(frame).Answering()));
  }
  // The setting goes through once the driver takes it, and a fresh
  // discovery reads it back from the driver.
  Choose(Probe(frame).PortChoice(faultcases::kChannel), faultcases::kRefusedDepth - 1);
  EXPECT_EQ(Probe(frame).PortQueueDepth(faultcases::kChannel), faultcases::kRefusedDepth);
  Press(Probe(frame).RefreshButton());
  EXPECT_EQ(Probe(frame).PortChoice(faultcases::kChannel)->GetSelection(),
            faultcases::kRefusedDepth - 1);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowFaults, ::testing::ValuesIn(faultcases::Cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
