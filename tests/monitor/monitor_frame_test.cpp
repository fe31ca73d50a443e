// The monitor's handlers in the real main window, against emulated adapters
// served in-process with a manual clock and counters set by the test.
#include <wx/gauge.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/gui/frame_probe.h"
#include "tests/gui/gui_fixture.h"

namespace {

using guitest::RunLoopUntil;

using guitest::Str;

constexpr int kAdapter = 0;
constexpr int kPmChannel = 3;

// Second-generation adapter: NCQ queuing on channels 2 and 5, a device with
// queuing off on channel 0, a device whose reported depth (0) leaves its
// chooser without a selection on channel 1, a port multiplier on channel 3
// with devices on ports 0, 1 and 4, and four debug modules over four flags.
sim::Scenario MonitorScenario() {
  using guitest::Disk;
  sim::AdapterModel adapter = guitest::Adapter(kAdapter, 0x1210, "pcie x4");
  adapter.channels[0] =
      guitest::DeviceChannel(Disk("DISK ZERO", 300, true), sim::QueuingMode::Normal);
  adapter.channels[1] = guitest::DeviceChannel(Disk("DISK ONE"), sim::QueuingMode::Normal, 0);
  adapter.channels[2] = guitest::DeviceChannel(Disk("DISK TWO", 300, true), sim::QueuingMode::Ncq);
  adapter.channels[kPmChannel] =
      guitest::PmChannel({{0, Disk("PM DISK 0")}, {1, Disk("PM DISK 1")}, {4, Disk("PM DISK 4")}});
  adapter.channels[5] = guitest::DeviceChannel(Disk("DISK FIVE", 300, true), sim::QueuingMode::Ncq);
  adapter.debug.flags = {"Init", "Io", "Error", "Trace"};
  adapter.debug.modules = {{"Core", 0x21}, {"Port", 0x4}, {"Queue", 0x0}, {"Power", 0x4}};
  sim::Scenario scenario;
  scenario.adapters.push_back(adapter);
  return scenario;
}

using Words = std::vector<std::pair<uint32_t, uint32_t>>;

// Runs the event loop until done() holds or limitMs passes; true if it held.
class MonitorFrame : public GuiFixture {
 protected:
  virtual sim::Scenario Scenario() const { return MonitorScenario(); }

  void SetUp() override {
    GuiFixture::SetUp();
    StartDriver(Scenario());
    emulator->SetTrafficRunning(false);
    OpenFrame();
    ASSERT_TRUE(frame);
    ASSERT_EQ(Probe(frame).AdapterChoice()->GetSelection(), 0);
    emulator->ClearRequestLog();
  }

  // Takes the snapshot the next tick compares against, as a page fill does.
  void StartSampling() {
    frame->StartStatisticsSampling();
    ASSERT_NE(Probe(frame).TimerId(), 0u);
    emulator->ClearRequestLog();
  }

  void Tick() {
    clock->Advance(2000);
    frame->OnStatisticsTimer();
  }

  // Payload words 1 and 2 (channel or module, then the value) of every
  // logged request of one kind, in order.
  Words Sent(uint32_t subCode) const {
    Words words;
    for (const sim::RequestRecord& record : emulator->RequestLog()) {
      if (record.subCode == subCode) words.emplace_back(record.word1, record.word2);
    }
    return words;
  }

  std::string StatusLine() const { return Str(frame->GetStatusBar()->GetStatusText(0)); }

  // A figure's text once its page is shown, as a tick leaves the figures of
  // hidden pages for when they are shown; the page shown before comes back.
  std::string Shown(const wxStaticText* text) const {
    wxNotebook* notebook = Probe(frame).Notebook();
    const int before = notebook->GetSelection();
    notebook->SetSelection(static_cast<size_t>(notebook->FindPage(text->GetParent())));
    const std::string label = Str(text->GetLabel());
    notebook->SetSelection(static_cast<size_t>(before));
    return label;
  }

  std::vector<int> FlagBoxes() const {
    std::vector<int> checked;
    for (int flag = 0; flag < kDebugFlagSlots; ++flag) {
      const wxCheckBox* box = Probe(frame).DebugFlagCheck(flag);
      if (box != nullptr) checked.push_back(box->GetValue() ? 1 : 0);
    }
    return checked;
  }

  std::vector<std::string> ModuleItems() const {
    std::vector<std::string> items;
    for (unsigned int i = 0; i < Probe(frame).DebugModuleChoice()->GetCount(); ++i) {
      items.push_back(Str(Probe(frame).DebugModuleChoice()->GetString(i)));
    }
    return items;
  }
};

// --- Sampling ---------------------------------------------------------------

TEST_F(MonitorFrame, TickWritesTheFiguresOfEveryListedPort) {
  ASSERT_TRUE(emulator->SetPortCounters(kAdapter, 0, 0, 7, 50));
  ASSERT_TRUE(emulator->SetQueueDepthSum(kAdapter, 0, 100));
  ASSERT_TRUE(emulator->SetPortCounters(kAdapter, kPmChannel, 4, 0, 0));
  ASSERT_TRUE(emulator->SetQueueDepthSum(kAdapter, kPmChannel, 0));
  StartSampling();
  const driver::StatisticsBlock* const started = Probe(frame).PrevStats();

  ASSERT_TRUE(emulator->SetPortCounters(kAdapter, 0, 0, 3007, 409650));
  ASSERT_TRUE(emulator->SetQueueDepthSum(kAdapter, 0, 6099));
  ASSERT_TRUE(emulator->SetPortCounters(kAdapter, kPmChannel, 4, 200, 4048));
  ASSERT_TRUE(emulator->SetQueueDepthSum(kAdapter, kPmChannel, 699));
  Tick();

  EXPECT_EQ(emulator->RequestCount(), 1u);  // One driver request per tick.
  EXPECT_EQ(Str(Probe(frame).PortIOsText(0)->GetLabel()), "1500");
  EXPECT_EQ(Str(Probe(frame).PortMBsText(0)->GetLabel()), "101.186");
  EXPECT_EQ(Str(Probe(frame).PortQueueDepthText(0)->GetLabel()), "2.00");
  EXPECT_EQ(Probe(frame).PortQueueGauge(0)->GetValue(), 2);
  EXPECT_EQ(Shown(Probe(frame).PmIOsText(0, 0)), "1500");
  EXPECT_EQ(Shown(Probe(frame).PmMBsText(0, 0)), "101.186");
  EXPECT_EQ(Shown(Probe(frame).PmIOsText(kPmChannel, 4)), "100");
  EXPECT_EQ(Shown(Probe(frame).PmMBsText(kPmChannel, 4)), "1.000");
  EXPECT_EQ(Str(Probe(frame).PortQueueDepthText(kPmChannel)->GetLabel()), "3.50");
  EXPECT_EQ(Probe(frame).PortQueueGauge(kPmChannel)->GetValue(), 3);
  // Re-armed, and the snapshots swapped places instead of being copied.
  EXPECT_NE(Probe(frame).TimerId(), 0u);
  EXPECT_EQ(Probe(frame).CurStats(), started);

  // The next tick compares against this tick's snapshot: nothing moved.
  Tick();
  EXPECT_EQ(Str(Probe(frame).PortIOsText(0)->GetLabel()), "0");
  EXPECT_EQ(Str(Probe(frame).PortMBsText(0)->GetLabel()), "0.000");
  EXPECT_EQ(Str(Probe(frame).PortQueueDepthText(0)->GetLabel()), "0.00");
  EXPECT_EQ(Probe(frame).PortQueueGauge(0)->GetValue(), 0);

  // A depth beyond the gauge's range fills the bar; the number shows it all.
  ASSERT_TRUE(emulator->SetPortCounters(kAdapter, 0, 0, 4007, 409650));
  ASSERT_TRUE(emulator->SetQueueDepthSum(kAdapter, 0, 6099 + 99999));
  Tick();
  EXPECT_EQ(Str(Probe(frame).PortQueueDepthText(0)->GetLabel()), "100.00");
  EXPECT_EQ(Probe(frame).PortQueueGauge(0)->GetValue(), 31);
}

TEST_F(MonitorFrame, AbsentChannelsAndUnlistedPortsKeepTheirTexts) {
  // Channel 2 reports no statistics; channel 3's mask lists ports 0, 4 and the
  // multiplier's own port 15, but not port 1.
  ASSERT_TRUE(emulator->SetPresence(kAdapter, 2, driver::kChannelAbsent));
  ASSERT_TRUE(emulator->SetPortMask(kAdapter, kPmChannel, 0x8011));
  StartSampling();
  EXPECT_EQ(Probe(frame).DeviceCount(), 1 + 1 + 3 + 1);  // Port 15 counts as a device.

  Probe(frame).PortIOsText(2)->SetLabel("keep");
  Probe(frame).PortMBsText(2)->SetLabel("keep");
  Probe(frame).PortQueueDepthText(2)->SetLabel("keep");
  Probe(frame).PortQueueGauge(2)->SetValue(7);
  Probe(frame).PmIOsText(kPmChannel, 1)->SetLabel("keep");
  Probe(frame).PmMBsText(kPmChannel, 1)->SetLabel("keep");
  ASSERT_TRUE(emulator->SetPortCounters(kAdapter, 2, 0, 500, 500));
  ASSERT_TRUE(emulator->SetPortCounters(kAdapter, kPmChannel, 1, 500, 500));
  Tick();

  EXPECT_EQ(Str(Probe(frame).PortIOsText(2)->GetLabel()), "keep");
  EXPECT_EQ(Str(Probe(frame).PortMBsText(2)->GetLabel()), "keep");
  EXPECT_EQ(Str(Probe(frame).PortQueueDepthText(2)->GetLabel()), "keep");
  EXPECT_EQ(Probe(frame).PortQueueGauge(2)->GetValue(), 7);
  EXPECT_EQ(Shown(Probe(frame).PmIOsText(kPmChannel, 1)), "keep");
  EXPECT_EQ(Shown(Probe(frame).PmMBsText(kPmChannel, 1)), "keep");
  EXPECT_EQ(Shown(Probe(frame).PmIOsText(kPmChannel, 4)), "0");
  EXPECT_EQ(Str(Probe(frame).PortIOsText(kPmChannel)->GetLabel()), "0");  // Port 1 not summed.
  // Row 15 has no figure texts at all; the tick completed without touching it.
  EXPECT_EQ(Probe(frame).PmIOsText(kPmChannel, 15), nullptr);
  EXPECT_NE(Probe(frame).TimerId(), 0u);
  EXPECT_EQ(emulator->RequestCount(driver::SUB_ADAPTER_INFO), 0u);
}

TEST_F(MonitorFrame, DeviceCountChangeRediscoversInsteadOfUpdating) {
  StartSampling();
  const int before = Probe(frame).DeviceCount();
  Probe(frame).PortIOsText(0)->SetLabel("keep");
  ASSERT_EQ(Str(Probe(frame).PmVendorText(kPmChannel, 1)->GetLabel()).rfind("PM DISK 1", 0), 0u);

  ASSERT_TRUE(emulator->RemoveDevice(kAdapter, kPmChannel, 1));
  Tick();

  EXPECT_GT(emulator->RequestCount(driver::SUB_ADAPTER_INFO), 0u);
  EXPECT_EQ(Probe(frame).DeviceCount(), before - 1);
  EXPECT_EQ(Str(Probe(frame).PmVendorText(kPmChannel, 1)->GetLabel()), "");
  EXPECT_EQ(Str(Probe(frame).PortIOsText(0)->GetLabel()), "keep");
  EXPECT_NE(Probe(frame).TimerId(), 0u);  // The page fill started sampling again.
  EXPECT_EQ(StatusLine(), "Adapter 0: devices changed; pages refreshed");
}

TEST_F(MonitorFrame, FailedReadStopsSamplingAndSaysSince) {
  frame->SetWallClock([] { return wxDateTime(15, wxDateTime::Dec, 2026, 14, 3, 12); });
  StartSampling();
  Tick();
  ASSERT_EQ(StatusLine(), "Velkor GUI") << "a completed tick says nothing";
  Probe(frame).PortIOsText(0)->SetLabel("keep");
  sim::Fault fault;
  fault.subCode = driver::SUB_STATISTICS;
  emulator->AddFault(fault);
  Tick();
  EXPECT_EQ(Probe(frame).TimerId(), 0u);
  EXPECT_EQ(Str(Probe(frame).PortIOsText(0)->GetLabel()), "keep");
  EXPECT_EQ(StatusLine(), "Adapter 0 stopped answering; figures stopped at 14:03:12");

  // A start whose first read fails leaves sampling off as well, and says so
  // with its own time.
  frame->SetWallClock([] { return wxDateTime(16, wxDateTime::Dec, 2026, 9, 5, 0); });
  emulator->AddFault(fault);
  frame->StartStatisticsSampling();
  EXPECT_EQ(Probe(frame).TimerId(), 0u);
  EXPECT_EQ(StatusLine(), "Adapter 0 stopped answering; figures stopped at 09:05:00");
}

// A second adapter whose topology cannot be read.
class TwoAdapterFrame : public MonitorFrame {
 protected:
  sim::Scenario Scenario() const override {
    sim::Scenario scenario = MonitorScenario();
    sim::AdapterModel second = guitest::Adapter(1, 0x1200, "pci-x 133");
    second.channels[0] = guitest::DeviceChannel(guitest::Disk("OTHER DISK"));
    scenario.adapters.push_back(second);
    return scenario;
  }
};

// A fill that fails ends the sampling of the adapter shown before: its next
// tick would set the new adapter's counters against the old one's.
TEST_F(TwoAdapterFrame, FailedFillStopsThePreviousAdaptersSampling) {
  StartSampling();
  sim::Fault identifyFails;
  identifyFails.once = false;
  identifyFails.adapter = 1;
  identifyFails.subCode = driver::SUB_ATA_COMMAND;
  emulator->AddFault(identifyFails);
  Probe(frame).PortMBsText(0)->SetLabel("keep");

  Choose(Probe(frame).AdapterChoice(), 1);
  EXPECT_EQ(Probe(frame).TimerId(), 0u);
  emulator->ClearRequestLog();
  Tick();
  EXPECT_EQ(emulator->RequestCount(driver::SUB_STATISTICS), 0u);
  EXPECT_EQ(Str(Probe(frame).PortMBsText(0)->GetLabel()), "keep");
}

// Once an adapter answers again, a line saying it stopped is no longer true:
// the choice that shows an answering adapter says so instead.
TEST_F(TwoAdapterFrame, ChoiceThatAnswersReplacesAStaleStoppedLine) {
  frame->SetWallClock([] { return wxDateTime(15, wxDateTime::Dec, 2026, 23, 59, 59); });
  StartSampling();
  ASSERT_TRUE(emulator->TakeAdapterAway(kAdapter));
  Tick();
  ASSERT_EQ(StatusLine(), "Adapter 0 stopped answering; figures stopped at 23:59:59");

  Choose(Probe(frame).AdapterChoice(), 1);
  EXPECT_EQ(StatusLine(), "Adapter 1 answering");

  // Any other line stays: it still says what last happened.
  sim::Fault fault;
  fault.subCode = driver::SUB_SET_QUEUE_DEPTH;
  emulator->AddFault(fault);
  Choose(Probe(frame).PortChoice(0), 3);
  const std::string refused = StatusLine();
  ASSERT_NE(refused.find("refused"), std::string::npos) << refused;
  ASSERT_TRUE(emulator->BringAdapterBack(kAdapter));
  Choose(Probe(frame).AdapterChoice(), 0);
  EXPECT_EQ(StatusLine(), refused);
}

TEST_F(MonitorFrame, AdapterGoneStopsSamplingAndSaysSo) {
  frame->SetWallClock([] { return wxDateTime(15, wxDateTime::Dec, 2026, 23, 59, 59); });
  StartSampling();
  ASSERT_TRUE(emulator->TakeAdapterAway(kAdapter));
  Tick();
  EXPECT_EQ(Probe(frame).TimerId(), 0u);
  EXPECT_EQ(StatusLine(), "Adapter 0 stopped answering; figures stopped at 23:59:59");
}

// The real timer, at an interval short enough that waiting on it costs little.
class TickingMonitorFrame : public MonitorFrame {
 protected:
  TickingMonitorFrame() { statisticsIntervalMs = guitest::kShortTickMs; }
};

TEST_F(TickingMonitorFrame, TimerTicksFromTheEventLoopAndNeverAfterTheFrameIsGone) {
  StartSampling();
  // Several ticks: each one re-arms the timer for the next.
  ASSERT_TRUE(
      RunLoopUntil([this] { return emulator->RequestCount(driver::SUB_STATISTICS) >= 3; }, 6000))
      << "fewer than three ticks in 6 s";
  EXPECT_NE(Probe(frame).TimerId(), 0u);

  CloseFrame();
  emulator->ClearRequestLog();
  RunLoopUntil([] { return false; }, static_cast<int>(10 * guitest::kShortTickMs));
  EXPECT_EQ(emulator->RequestCount(driver::SUB_STATISTICS), 0u);
}

// --- Per-channel settings ----------------------------------------------------

TEST_F(MonitorFrame, OneQueuingClickSendsOneRequestAndShowsTheResult) {
  ASSERT_TRUE(Probe(frame).PortCheck(2)->GetValue());
  Click(Probe(frame).PortCheck(2));

  EXPECT_EQ(Sent(driver::SUB_SET_QUEUING_OFF), (Words{{2, 1}}));
  EXPECT_FALSE(Probe(frame).PortCheck(2)->GetValue());
  EXPECT_FALSE(Probe(frame).PortQueued(2));
  EXPECT_EQ(Str(Probe(frame).PortQueuingText(2)->GetLabel()), "Normal Queuing");
  EXPECT_EQ(*emulator->ChannelConfig(kAdapter, 2) & 0x20u, 0u);
  EXPECT_TRUE(Probe(frame).PortCheck(5)->GetValue());
  EXPECT_NE(Probe(frame).TimerId(), 0u);  // The refill restarted sampling.
  EXPECT_EQ(StatusLine(), "Velkor GUI") << "a change the adapter took says nothing";

  emulator->ClearRequestLog();
  Click(Probe(frame).PortCheck(2));
  EXPECT_EQ(Sent(driver::SUB_SET_QUEUING_OFF), (Words{{2, 0}}));
  EXPECT_TRUE(Probe(frame).PortCheck(2)->GetValue());
  EXPECT_EQ(Str(Probe(frame).PortQueuingText(2)->GetLabel()), "NCQ Queuing");
}

TEST_F(MonitorFrame, HeaderBoxTurnsQueuingOffChannelByChannel) {
  Click(Probe(frame).PortCheckAll());
  EXPECT_EQ(Sent(driver::SUB_SET_QUEUING_OFF), (Words{{2, 1}, {5, 1}}));
  EXPECT_FALSE(Probe(frame).PortCheckAll()->GetValue());
  for (int c = 0; c < driver::kChannelCount; ++c) {
    EXPECT_FALSE(Probe(frame).PortCheck(c)->GetValue()) << "channel " << c;
  }

  // Nothing left queued: nothing is sent, but the pages are read again.
  emulator->ClearRequestLog();
  Click(Probe(frame).PortCheckAll());
  EXPECT_EQ(emulator->RequestCount(driver::SUB_SET_QUEUING_OFF), 0u);
  EXPECT_GT(emulator->RequestCount(driver::SUB_READ_REGISTER), 0u);
  EXPECT_FALSE(Probe(frame).PortCheckAll()->GetValue());
}

TEST_F(MonitorFrame, DepthChoiceSendsOnlyRealChanges) {
  ASSERT_EQ(Probe(frame).PortChoice(1)->GetSelection(), wxNOT_FOUND);
  // Channel 4 has nothing attached: its chooser is not consulted, whatever
  // it shows (a fill that stopped early can leave an old row in place).
  Probe(frame).PortChoice(4)->Append(Probe(frame).PortChoice(0)->GetStrings());
  Probe(frame).PortChoice(4)->SetSelection(2);
  ASSERT_NE(Probe(frame).PortQueueDepth(4), 3);
  Choose(Probe(frame).PortChoice(0), 7);
  EXPECT_EQ(Sent(driver::SUB_SET_QUEUE_DEPTH), (Words{{0, 8}}));
  EXPECT_EQ(Probe(frame).PortQueueDepth(0), 8);
  EXPECT_EQ(emulator->QueueDepth(kAdapter, 0), 8u);

  // The same depth again, and the channel without a selection: nothing sent.
  emulator->ClearRequestLog();
  Choose(Probe(frame).PortChoice(0), 7);
  EXPECT_EQ(emulator->RequestCount(), 0u);
  EXPECT_EQ(Probe(frame).PortQueueDepth(1), 0);
}

// A depth that took is the adapter's from then on: a later fill shows it, and
// the depth read at discovery is a change like any other.
TEST_F(MonitorFrame, DepthThatTookSurvivesARefillAndTheOldDepthCanBeChosenAgain) {
  ASSERT_EQ(Probe(frame).PortChoice(2)->GetSelection(), 30);
  Choose(Probe(frame).PortChoice(2), 7);
  ASSERT_EQ(emulator->QueueDepth(kAdapter, 2), 8u);
  EXPECT_EQ(Probe(frame).Adapters(0).queueDepth[2], 8);

  // A queuing click refills the pages.
  Click(Probe(frame).PortCheck(0));
  EXPECT_EQ(Probe(frame).PortChoice(2)->GetSelection(), 7);
  EXPECT_EQ(Probe(frame).PortQueueDepth(2), 8);

  emulator->ClearRequestLog();
  Choose(Probe(frame).PortChoice(2), 30);
  EXPECT_EQ(Sent(driver::SUB_SET_QUEUE_DEPTH), (Words{{2, 31}}));
  EXPECT_EQ(emulator->QueueDepth(kAdapter, 2), 31u);
  EXPECT_EQ(Probe(frame).Adapters(0).queueDepth[2], 31);
}

TEST_F(MonitorFrame, RefusedDepthPutsTheChooserBack) {
  sim::Fault fault;
  fault.subCode = driver::SUB_SET_QUEUE_DEPTH;
  emulator->AddFault(fault);
  Choose(Probe(frame).PortChoice(5), 3);

  EXPECT_EQ(emulator->RequestCount(driver::SUB_SET_QUEUE_DEPTH), 1u);
  EXPECT_EQ(Probe(frame).PortChoice(5)->GetSelection(), 30);
  EXPECT_EQ(Probe(frame).PortQueueDepth(5), 31);
  EXPECT_EQ(emulator->QueueDepth(kAdapter, 5), 31u);
  EXPECT_EQ(StatusLine(), "Adapter 0: queue depth 4 on channel 5 refused (error 31)");

  // The remembered depth is the adapter's, so choosing again retries.
  Choose(Probe(frame).PortChoice(5), 3);
  EXPECT_EQ(emulator->QueueDepth(kAdapter, 5), 4u);
  EXPECT_EQ(Probe(frame).PortChoice(5)->GetSelection(), 3);
}

TEST_F(MonitorFrame, RefusedQueuingChangeSaysWhichChannels) {
  sim::Fault fault;
  fault.once = false;
  fault.subCode = driver::SUB_SET_QUEUING_OFF;
  fault.status = 87;
  emulator->AddFault(fault);

  Click(Probe(frame).PortCheckAll());
  EXPECT_EQ(Sent(driver::SUB_SET_QUEUING_OFF), (Words{{2, 1}, {5, 1}}));
  EXPECT_EQ(StatusLine(), "Adapter 0: queuing off for channels 2, 5 refused (error 87)");
  // The refill shows what the adapter still does.
  EXPECT_TRUE(Probe(frame).PortCheck(2)->GetValue());
  EXPECT_TRUE(Probe(frame).PortCheck(5)->GetValue());

  Click(Probe(frame).PortCheck(0));
  EXPECT_EQ(StatusLine(), "Adapter 0: queuing on for channel 0 refused (error 87)");
  EXPECT_FALSE(Probe(frame).PortCheck(0)->GetValue());
}

// --- Debug page --------------------------------------------------------------

TEST_F(MonitorFrame, DebugPageShowsTheUnionAndEachModule) {
  EXPECT_EQ(ModuleItems(),
            (std::vector<std::string>{"All Modules", "Core", "Port", "Queue", "Power"}));
  EXPECT_EQ(Probe(frame).DebugModuleChoice()->GetSelection(), 0);
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(Probe(frame).DebugFlagCheck(i), nullptr);
    EXPECT_EQ(Probe(frame).DebugFlagCheck(i)->GetId(), ID_DebugFlagFirst + i);
    EXPECT_EQ(Probe(frame).DebugFlagCheck(i)->GetPosition(), wxPoint(40, 80 + 20 * i));
    EXPECT_EQ(Probe(frame).DebugFlagText(i)->GetPosition(), wxPoint(60, 80 + 20 * i));
  }
  EXPECT_EQ(Probe(frame).DebugFlagCheck(4), nullptr);
  EXPECT_EQ(Str(Probe(frame).DebugFlagText(2)->GetLabel()), "Error");
  EXPECT_EQ(FlagBoxes(), (std::vector<int>{1, 0, 1, 0}));  // 0x21 | 0x4 | 0 | 0x4

  Choose(Probe(frame).DebugModuleChoice(), 2);  // Port
  EXPECT_EQ(FlagBoxes(), (std::vector<int>{0, 0, 1, 0}));
  Choose(Probe(frame).DebugModuleChoice(), 3);  // Queue
  EXPECT_EQ(FlagBoxes(), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(emulator->RequestCount(), 0u);
}

TEST_F(MonitorFrame, AllModulesClickWritesOneMaskToEveryModule) {
  wxCheckBox* const clicked = Probe(frame).DebugFlagCheck(1);
  Click(clicked);

  EXPECT_EQ(Sent(driver::SUB_SET_DEBUG_MASK), (Words{{0, 0x7}, {1, 0x7}, {2, 0x7}, {3, 0x7}}));
  // The rebuild waits until the click's dispatch is over.
  EXPECT_EQ(Probe(frame).DebugFlagCheck(1), clicked);
  EXPECT_EQ(emulator->RequestCount(driver::SUB_GET_DEBUG_MASKS), 0u);

  ProcessPending();
  EXPECT_EQ(emulator->RequestCount(driver::SUB_GET_DEBUG_MASKS), 1u);
  for (int module = 0; module < 4; ++module) {
    // Core's bit 5, beyond the four flags, is gone: the mask comes from the boxes.
    EXPECT_EQ(emulator->DebugMask(kAdapter, module), 0x7u) << "module " << module;
  }
  EXPECT_EQ(Probe(frame).DebugModuleChoice()->GetSelection(), 0);
  EXPECT_EQ(FlagBoxes(), (std::vector<int>{1, 1, 1, 0}));
}

// The driver reports four modules but takes masks only for the first.
class RefusingModuleFrame : public MonitorFrame {
 protected:
  sim::Scenario Scenario() const override {
    sim::Scenario scenario = MonitorScenario();
    scenario.adapters[0].debug.modules = {{"Core", 0x1}};
    return scenario;
  }
};

TEST_F(RefusingModuleFrame, SecondOfFourModulesRefusingStopsTheWrites) {
  ASSERT_TRUE(emulator->SetDebugCounts(kAdapter, 4, 4));
  frame->RebuildDebugPage(false);
  ASSERT_EQ(Probe(frame).DebugModuleChoice()->GetCount(), 5u);
  ASSERT_EQ(FlagBoxes(), (std::vector<int>{1, 0, 0, 0}));
  emulator->ClearRequestLog();

  Click(Probe(frame).DebugFlagCheck(2));
  ProcessPending();
  EXPECT_EQ(Sent(driver::SUB_SET_DEBUG_MASK), (Words{{0, 0x5}, {1, 0x5}}));
  EXPECT_EQ(emulator->DebugMask(kAdapter, 0), 0x5u);
  EXPECT_EQ(emulator->RequestCount(driver::SUB_GET_DEBUG_MASKS), 0u);  // Not read back.
  EXPECT_EQ(FlagBoxes(), (std::vector<int>{1, 0, 1, 0}));              // The user's boxes stay.
  EXPECT_EQ(StatusLine(), "Adapter 0: debug mask 0x00000005 for module #1 refused (error 87)");
}

TEST_F(MonitorFrame, ChosenModuleStaysAfterAChangeAndResetsOnRediscovery) {
  Choose(Probe(frame).DebugModuleChoice(), 4);  // Power: 0x4
  Click(Probe(frame).DebugFlagCheck(0));
  EXPECT_EQ(Sent(driver::SUB_SET_DEBUG_MASK), (Words{{3, 0x5}}));
  ProcessPending();
  EXPECT_EQ(Probe(frame).DebugModuleChoice()->GetSelection(), 4);
  EXPECT_EQ(FlagBoxes(), (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(emulator->DebugMask(kAdapter, 0), 0x21u);  // Other modules untouched.

  Press(Probe(frame).RefreshButton());
  EXPECT_EQ(Probe(frame).DebugModuleChoice()->GetSelection(), 0);
}

TEST_F(MonitorFrame, DebugCountsAreClampedAndAVanishedModuleFallsBack) {
  ASSERT_TRUE(emulator->SetDebugCounts(kAdapter, 12, 11));
  Press(Probe(frame).RefreshButton());
  EXPECT_EQ(Probe(frame).DebugModuleChoice()->GetCount(), 11u);  // "All Modules" and ten.
  EXPECT_NE(Probe(frame).DebugFlagCheck(9), nullptr);

  Choose(Probe(frame).DebugModuleChoice(), 4);
  ASSERT_TRUE(emulator->SetDebugCounts(kAdapter, 4, 2));
  frame->RebuildDebugPage(true);
  EXPECT_EQ(ModuleItems(), (std::vector<std::string>{"All Modules", "Core", "Port"}));
  EXPECT_EQ(Probe(frame).DebugModuleChoice()->GetSelection(), 0);
  EXPECT_EQ(FlagBoxes(), (std::vector<int>{1, 0, 1, 0}));

  // No module at all: the single entry, no rows, and choosing it does nothing.
  ASSERT_TRUE(emulator->SetDebugCounts(kAdapter, 4, 0));
  frame->RebuildDebugPage(true);
  EXPECT_EQ(ModuleItems(), (std::vector<std::string>{"No Debug Messages"}));
  EXPECT_TRUE(FlagBoxes().empty());
  emulator->ClearRequestLog();
  Choose(Probe(frame).DebugModuleChoice(), 0);
  EXPECT_EQ(emulator->RequestCount(), 0u);
}

TEST_F(MonitorFrame, FailedDebugReadLeavesThePageEmpty) {
  sim::Fault fault;
  fault.subCode = driver::SUB_GET_DEBUG_MASKS;
  emulator->AddFault(fault);
  frame->RebuildDebugPage(false);
  EXPECT_EQ(Probe(frame).DebugModuleChoice()->GetCount(), 0u);
  EXPECT_TRUE(FlagBoxes().empty());
}

}  // namespace
