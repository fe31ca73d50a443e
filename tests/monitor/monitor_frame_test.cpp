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
    ASSERT_EQ(frame->m_adapterChoice->GetSelection(), 0);
    emulator->ClearRequestLog();
  }

  // Takes the snapshot the next tick compares against, as a page fill does.
  void StartSampling() {
    frame->StartStatisticsSampling();
    ASSERT_NE(frame->m_timerId, 0u);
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

  std::vector<int> FlagBoxes() const {
    std::vector<int> checked;
    for (wxCheckBox* box : frame->m_debugFlagCheck) {
      if (box != nullptr) checked.push_back(box->GetValue() ? 1 : 0);
    }
    return checked;
  }

  std::vector<std::string> ModuleItems() const {
    std::vector<std::string> items;
    for (unsigned int i = 0; i < frame->m_debugModuleChoice->GetCount(); ++i) {
      items.push_back(Str(frame->m_debugModuleChoice->GetString(i)));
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
  StatisticsBlock* const started = frame->m_prevStats;

  ASSERT_TRUE(emulator->SetPortCounters(kAdapter, 0, 0, 3007, 409650));
  ASSERT_TRUE(emulator->SetQueueDepthSum(kAdapter, 0, 6099));
  ASSERT_TRUE(emulator->SetPortCounters(kAdapter, kPmChannel, 4, 200, 4048));
  ASSERT_TRUE(emulator->SetQueueDepthSum(kAdapter, kPmChannel, 699));
  Tick();

  EXPECT_EQ(emulator->RequestCount(), 1u);  // One driver request per tick.
  EXPECT_EQ(Str(frame->m_portIOsText[0]->GetLabel()), "1500");
  EXPECT_EQ(Str(frame->m_portMBsText[0]->GetLabel()), "101.186");
  EXPECT_EQ(Str(frame->m_portQueueDepthText[0]->GetLabel()), "2.00");
  EXPECT_EQ(frame->m_portQueueGauge[0]->GetValue(), 2);
  EXPECT_EQ(Str(frame->m_pmIOsText[0][0]->GetLabel()), "1500");
  EXPECT_EQ(Str(frame->m_pmMBsText[0][0]->GetLabel()), "101.186");
  EXPECT_EQ(Str(frame->m_pmIOsText[kPmChannel][4]->GetLabel()), "100");
  EXPECT_EQ(Str(frame->m_pmMBsText[kPmChannel][4]->GetLabel()), "1.000");
  EXPECT_EQ(Str(frame->m_portQueueDepthText[kPmChannel]->GetLabel()), "3.50");
  EXPECT_EQ(frame->m_portQueueGauge[kPmChannel]->GetValue(), 3);
  // Re-armed, and the snapshots swapped places instead of being copied.
  EXPECT_NE(frame->m_timerId, 0u);
  EXPECT_EQ(frame->m_curStats, started);

  // The next tick compares against this tick's snapshot: nothing moved.
  Tick();
  EXPECT_EQ(Str(frame->m_portIOsText[0]->GetLabel()), "0");
  EXPECT_EQ(Str(frame->m_portMBsText[0]->GetLabel()), "0.000");
  EXPECT_EQ(Str(frame->m_portQueueDepthText[0]->GetLabel()), "0.00");
  EXPECT_EQ(frame->m_portQueueGauge[0]->GetValue(), 0);

  // A depth beyond the gauge's range fills the bar; the number shows it all.
  ASSERT_TRUE(emulator->SetPortCounters(kAdapter, 0, 0, 4007, 409650));
  ASSERT_TRUE(emulator->SetQueueDepthSum(kAdapter, 0, 6099 + 99999));
  Tick();
  EXPECT_EQ(Str(frame->m_portQueueDepthText[0]->GetLabel()), "100.00");
  EXPECT_EQ(frame->m_portQueueGauge[0]->GetValue(), 31);
}

TEST_F(MonitorFrame, AbsentChannelsAndUnlistedPortsKeepTheirTexts) {
  // Channel 2 reports no statistics; channel 3's mask lists ports 0, 4 and the
  // multiplier's own port 15, but not port 1.
  ASSERT_TRUE(emulator->SetPresence(kAdapter, 2, kChannelAbsent));
  ASSERT_TRUE(emulator->SetPortMask(kAdapter, kPmChannel, 0x8011));
  StartSampling();
  EXPECT_EQ(frame->m_deviceCount, 1 + 1 + 3 + 1);  // Port 15 counts as a device.

  frame->m_portIOsText[2]->SetLabel("keep");
  frame->m_portMBsText[2]->SetLabel("keep");
  frame->m_portQueueDepthText[2]->SetLabel("keep");
  frame->m_portQueueGauge[2]->SetValue(7);
  frame->m_pmIOsText[kPmChannel][1]->SetLabel("keep");
  frame->m_pmMBsText[kPmChannel][1]->SetLabel("keep");
  ASSERT_TRUE(emulator->SetPortCounters(kAdapter, 2, 0, 500, 500));
  ASSERT_TRUE(emulator->SetPortCounters(kAdapter, kPmChannel, 1, 500, 500));
  Tick();

  EXPECT_EQ(Str(frame->m_portIOsText[2]->GetLabel()), "keep");
  EXPECT_EQ(Str(frame->m_portMBsText[2]->GetLabel()), "keep");
  EXPECT_EQ(Str(frame->m_portQueueDepthText[2]->GetLabel()), "keep");
  EXPECT_EQ(frame->m_portQueueGauge[2]->GetValue(), 7);
  EXPECT_EQ(Str(frame->m_pmIOsText[kPmChannel][1]->GetLabel()), "keep");
  EXPECT_EQ(Str(frame->m_pmMBsText[kPmChannel][1]->GetLabel()), "keep");
  EXPECT_EQ(Str(frame->m_pmIOsText[kPmChannel][4]->GetLabel()), "0");
  EXPECT_EQ(Str(frame->m_portIOsText[kPmChannel]->GetLabel()), "0");  // Port 1 not summed.
  // Row 15 has no figure texts at all; the tick completed without touching it.
  EXPECT_EQ(frame->m_pmIOsText[kPmChannel][15], nullptr);
  EXPECT_NE(frame->m_timerId, 0u);
  EXPECT_EQ(emulator->RequestCount(SUB_ADAPTER_INFO), 0u);
}

TEST_F(MonitorFrame, DeviceCountChangeRediscoversInsteadOfUpdating) {
  StartSampling();
  const int before = frame->m_deviceCount;
  frame->m_portIOsText[0]->SetLabel("keep");
  ASSERT_EQ(Str(frame->m_pmVendorText[kPmChannel][1]->GetLabel()).rfind("PM DISK 1", 0), 0u);

  ASSERT_TRUE(emulator->RemoveDevice(kAdapter, kPmChannel, 1));
  Tick();

  EXPECT_GT(emulator->RequestCount(SUB_ADAPTER_INFO), 0u);
  EXPECT_EQ(frame->m_deviceCount, before - 1);
  EXPECT_EQ(Str(frame->m_pmVendorText[kPmChannel][1]->GetLabel()), "");
  EXPECT_EQ(Str(frame->m_portIOsText[0]->GetLabel()), "keep");
  EXPECT_NE(frame->m_timerId, 0u);  // The page fill started sampling again.
  EXPECT_EQ(StatusLine(), "Adapter 0: devices changed; pages refreshed");
}

TEST_F(MonitorFrame, FailedReadStopsSamplingAndSaysSince) {
  frame->m_wallClock = [] { return wxDateTime(15, wxDateTime::Dec, 2026, 14, 3, 12); };
  StartSampling();
  Tick();
  ASSERT_EQ(StatusLine(), "Velkor GUI") << "a completed tick says nothing";
  frame->m_portIOsText[0]->SetLabel("keep");
  sim::Fault fault;
  fault.subCode = SUB_STATISTICS;
  emulator->AddFault(fault);
  Tick();
  EXPECT_EQ(frame->m_timerId, 0u);
  EXPECT_EQ(Str(frame->m_portIOsText[0]->GetLabel()), "keep");
  EXPECT_EQ(StatusLine(), "Adapter 0 stopped answering; figures stopped at 14:03:12");

  // A start whose first read fails leaves sampling off as well, and says so
  // with its own time.
  frame->m_wallClock = [] { return wxDateTime(16, wxDateTime::Dec, 2026, 9, 5, 0); };
  emulator->AddFault(fault);
  frame->StartStatisticsSampling();
  EXPECT_EQ(frame->m_timerId, 0u);
  EXPECT_EQ(StatusLine(), "Adapter 0 stopped answering; figures stopped at 09:05:00");
}

TEST_F(MonitorFrame, AdapterGoneStopsSamplingAndSaysSo) {
  frame->m_wallClock = [] { return wxDateTime(15, wxDateTime::Dec, 2026, 23, 59, 59); };
  StartSampling();
  ASSERT_TRUE(emulator->TakeAdapterAway(kAdapter));
  Tick();
  EXPECT_EQ(frame->m_timerId, 0u);
  EXPECT_EQ(StatusLine(), "Adapter 0 stopped answering; figures stopped at 23:59:59");
}

TEST_F(MonitorFrame, TimerTicksFromTheEventLoopAndNeverAfterTheFrameIsGone) {
  StartSampling();
  ASSERT_TRUE(RunLoopUntil([this] { return emulator->RequestCount(SUB_STATISTICS) > 0; }, 6000))
      << "no tick within three intervals";
  EXPECT_NE(frame->m_timerId, 0u);

  CloseFrame();
  emulator->ClearRequestLog();
  RunLoopUntil([] { return false; }, 2500);
  EXPECT_EQ(emulator->RequestCount(SUB_STATISTICS), 0u);
}

// --- Per-channel settings ----------------------------------------------------

TEST_F(MonitorFrame, OneQueuingClickSendsOneRequestAndShowsTheResult) {
  ASSERT_TRUE(frame->m_portCheck[2]->GetValue());
  Click(frame->m_portCheck[2]);

  EXPECT_EQ(Sent(SUB_SET_QUEUING_OFF), (Words{{2, 1}}));
  EXPECT_FALSE(frame->m_portCheck[2]->GetValue());
  EXPECT_FALSE(frame->m_portQueued[2]);
  EXPECT_EQ(Str(frame->m_portQueuingText[2]->GetLabel()), "Normal Queuing");
  EXPECT_EQ(*emulator->ChannelConfig(kAdapter, 2) & 0x20u, 0u);
  EXPECT_TRUE(frame->m_portCheck[5]->GetValue());
  EXPECT_NE(frame->m_timerId, 0u);  // The refill restarted sampling.
  EXPECT_EQ(StatusLine(), "Velkor GUI") << "a change the adapter took says nothing";

  emulator->ClearRequestLog();
  Click(frame->m_portCheck[2]);
  EXPECT_EQ(Sent(SUB_SET_QUEUING_OFF), (Words{{2, 0}}));
  EXPECT_TRUE(frame->m_portCheck[2]->GetValue());
  EXPECT_EQ(Str(frame->m_portQueuingText[2]->GetLabel()), "NCQ Queuing");
}

TEST_F(MonitorFrame, HeaderBoxTurnsQueuingOffChannelByChannel) {
  Click(frame->m_portCheckAll);
  EXPECT_EQ(Sent(SUB_SET_QUEUING_OFF), (Words{{2, 1}, {5, 1}}));
  EXPECT_FALSE(frame->m_portCheckAll->GetValue());
  for (int c = 0; c < kChannelCount; ++c) {
    EXPECT_FALSE(frame->m_portCheck[c]->GetValue()) << "channel " << c;
  }

  // Nothing left queued: nothing is sent, but the pages are read again.
  emulator->ClearRequestLog();
  Click(frame->m_portCheckAll);
  EXPECT_EQ(emulator->RequestCount(SUB_SET_QUEUING_OFF), 0u);
  EXPECT_GT(emulator->RequestCount(SUB_READ_REGISTER), 0u);
  EXPECT_FALSE(frame->m_portCheckAll->GetValue());
}

TEST_F(MonitorFrame, DepthChoiceSendsOnlyRealChanges) {
  ASSERT_EQ(frame->m_portChoice[1]->GetSelection(), wxNOT_FOUND);
  // Channel 4 has nothing attached: its chooser is not consulted, whatever
  // it shows (a fill that stopped early can leave an old row in place).
  frame->m_portChoice[4]->Append(frame->m_portChoice[0]->GetStrings());
  frame->m_portChoice[4]->SetSelection(2);
  ASSERT_NE(frame->m_portQueueDepth[4], 3);
  Choose(frame->m_portChoice[0], 7);
  EXPECT_EQ(Sent(SUB_SET_QUEUE_DEPTH), (Words{{0, 8}}));
  EXPECT_EQ(frame->m_portQueueDepth[0], 8);
  EXPECT_EQ(emulator->QueueDepth(kAdapter, 0), 8u);

  // The same depth again, and the channel without a selection: nothing sent.
  emulator->ClearRequestLog();
  Choose(frame->m_portChoice[0], 7);
  EXPECT_EQ(emulator->RequestCount(), 0u);
  EXPECT_EQ(frame->m_portQueueDepth[1], 0);
}

TEST_F(MonitorFrame, RefusedDepthPutsTheChooserBack) {
  sim::Fault fault;
  fault.subCode = SUB_SET_QUEUE_DEPTH;
  emulator->AddFault(fault);
  Choose(frame->m_portChoice[5], 3);

  EXPECT_EQ(emulator->RequestCount(SUB_SET_QUEUE_DEPTH), 1u);
  EXPECT_EQ(frame->m_portChoice[5]->GetSelection(), 30);
  EXPECT_EQ(frame->m_portQueueDepth[5], 31);
  EXPECT_EQ(emulator->QueueDepth(kAdapter, 5), 31u);
  EXPECT_EQ(StatusLine(), "Adapter 0: queue depth 4 on channel 5 refused (error 31)");

  // The remembered depth is the adapter's, so choosing again retries.
  Choose(frame->m_portChoice[5], 3);
  EXPECT_EQ(emulator->QueueDepth(kAdapter, 5), 4u);
  EXPECT_EQ(frame->m_portChoice[5]->GetSelection(), 3);
}

TEST_F(MonitorFrame, RefusedQueuingChangeSaysWhichChannels) {
  sim::Fault fault;
  fault.once = false;
  fault.subCode = SUB_SET_QUEUING_OFF;
  fault.status = 87;
  emulator->AddFault(fault);

  Click(frame->m_portCheckAll);
  EXPECT_EQ(Sent(SUB_SET_QUEUING_OFF), (Words{{2, 1}, {5, 1}}));
  EXPECT_EQ(StatusLine(), "Adapter 0: queuing off for channels 2, 5 refused (error 87)");
  // The refill shows what the adapter still does.
  EXPECT_TRUE(frame->m_portCheck[2]->GetValue());
  EXPECT_TRUE(frame->m_portCheck[5]->GetValue());

  Click(frame->m_portCheck[0]);
  EXPECT_EQ(StatusLine(), "Adapter 0: queuing on for channel 0 refused (error 87)");
  EXPECT_FALSE(frame->m_portCheck[0]->GetValue());
}

// --- Debug page --------------------------------------------------------------

TEST_F(MonitorFrame, DebugPageShowsTheUnionAndEachModule) {
  EXPECT_EQ(ModuleItems(),
            (std::vector<std::string>{"All Modules", "Core", "Port", "Queue", "Power"}));
  EXPECT_EQ(frame->m_debugModuleChoice->GetSelection(), 0);
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(frame->m_debugFlagCheck[i], nullptr);
    EXPECT_EQ(frame->m_debugFlagCheck[i]->GetId(), ID_DebugFlagFirst + i);
    EXPECT_EQ(frame->m_debugFlagCheck[i]->GetPosition(), wxPoint(40, 80 + 20 * i));
    EXPECT_EQ(frame->m_debugFlagText[i]->GetPosition(), wxPoint(60, 80 + 20 * i));
  }
  EXPECT_EQ(frame->m_debugFlagCheck[4], nullptr);
  EXPECT_EQ(Str(frame->m_debugFlagText[2]->GetLabel()), "Error");
  EXPECT_EQ(FlagBoxes(), (std::vector<int>{1, 0, 1, 0}));  // 0x21 | 0x4 | 0 | 0x4

  Choose(frame->m_debugModuleChoice, 2);  // Port
  EXPECT_EQ(FlagBoxes(), (std::vector<int>{0, 0, 1, 0}));
  Choose(frame->m_debugModuleChoice, 3);  // Queue
  EXPECT_EQ(FlagBoxes(), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(emulator->RequestCount(), 0u);
}

TEST_F(MonitorFrame, AllModulesClickWritesOneMaskToEveryModule) {
  wxCheckBox* const clicked = frame->m_debugFlagCheck[1];
  Click(clicked);

  EXPECT_EQ(Sent(SUB_SET_DEBUG_MASK), (Words{{0, 0x7}, {1, 0x7}, {2, 0x7}, {3, 0x7}}));
  // The rebuild waits until the click's dispatch is over.
  EXPECT_EQ(frame->m_debugFlagCheck[1], clicked);
  EXPECT_EQ(emulator->RequestCount(SUB_GET_DEBUG_MASKS), 0u);

  ProcessPending();
  EXPECT_EQ(emulator->RequestCount(SUB_GET_DEBUG_MASKS), 1u);
  for (int module = 0; module < 4; ++module) {
    // Core's bit 5, beyond the four flags, is gone: the mask comes from the boxes.
    EXPECT_EQ(emulator->DebugMask(kAdapter, module), 0x7u) << "module " << module;
  }
  EXPECT_EQ(frame->m_debugModuleChoice->GetSelection(), 0);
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
  ASSERT_EQ(frame->m_debugModuleChoice->GetCount(), 5u);
  ASSERT_EQ(FlagBoxes(), (std::vector<int>{1, 0, 0, 0}));
  emulator->ClearRequestLog();

  Click(frame->m_debugFlagCheck[2]);
  ProcessPending();
  EXPECT_EQ(Sent(SUB_SET_DEBUG_MASK), (Words{{0, 0x5}, {1, 0x5}}));
  EXPECT_EQ(emulator->DebugMask(kAdapter, 0), 0x5u);
  EXPECT_EQ(emulator->RequestCount(SUB_GET_DEBUG_MASKS), 0u);  // Not read back.
  EXPECT_EQ(FlagBoxes(), (std::vector<int>{1, 0, 1, 0}));      // The user's boxes stay.
  EXPECT_EQ(StatusLine(), "Adapter 0: debug mask 0x00000005 for module #1 refused (error 87)");
}

TEST_F(MonitorFrame, ChosenModuleStaysAfterAChangeAndResetsOnRediscovery) {
  Choose(frame->m_debugModuleChoice, 4);  // Power: 0x4
  Click(frame->m_debugFlagCheck[0]);
  EXPECT_EQ(Sent(SUB_SET_DEBUG_MASK), (Words{{3, 0x5}}));
  ProcessPending();
  EXPECT_EQ(frame->m_debugModuleChoice->GetSelection(), 4);
  EXPECT_EQ(FlagBoxes(), (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(emulator->DebugMask(kAdapter, 0), 0x21u);  // Other modules untouched.

  Press(frame->m_refreshButton);
  EXPECT_EQ(frame->m_debugModuleChoice->GetSelection(), 0);
}

TEST_F(MonitorFrame, DebugCountsAreClampedAndAVanishedModuleFallsBack) {
  ASSERT_TRUE(emulator->SetDebugCounts(kAdapter, 12, 11));
  Press(frame->m_refreshButton);
  EXPECT_EQ(frame->m_debugModuleChoice->GetCount(), 11u);  // "All Modules" and ten.
  EXPECT_NE(frame->m_debugFlagCheck[9], nullptr);

  Choose(frame->m_debugModuleChoice, 4);
  ASSERT_TRUE(emulator->SetDebugCounts(kAdapter, 4, 2));
  frame->RebuildDebugPage(true);
  EXPECT_EQ(ModuleItems(), (std::vector<std::string>{"All Modules", "Core", "Port"}));
  EXPECT_EQ(frame->m_debugModuleChoice->GetSelection(), 0);
  EXPECT_EQ(FlagBoxes(), (std::vector<int>{1, 0, 1, 0}));

  // No module at all: the single entry, no rows, and choosing it does nothing.
  ASSERT_TRUE(emulator->SetDebugCounts(kAdapter, 4, 0));
  frame->RebuildDebugPage(true);
  EXPECT_EQ(ModuleItems(), (std::vector<std::string>{"No Debug Messages"}));
  EXPECT_TRUE(FlagBoxes().empty());
  emulator->ClearRequestLog();
  Choose(frame->m_debugModuleChoice, 0);
  EXPECT_EQ(emulator->RequestCount(), 0u);
}

TEST_F(MonitorFrame, FailedDebugReadLeavesThePageEmpty) {
  sim::Fault fault;
  fault.subCode = SUB_GET_DEBUG_MASKS;
  emulator->AddFault(fault);
  frame->RebuildDebugPage(false);
  EXPECT_EQ(frame->m_debugModuleChoice->GetCount(), 0u);
  EXPECT_TRUE(FlagBoxes().empty());
}

}  // namespace
