// The main window against emulated adapters: what a user sees after start-up,
// a change of adapter and a refresh, and how the pages behave when the driver
// fails part of the way.
#include <wx/gauge.h>
#include <wx/statbox.h>

#include <set>
#include <tuple>
#include <vector>

#include "driver/records.h"
#include "driver/registers.h"
#include "tests/gui/frame_probe.h"
#include "tests/gui/gui_fixture.h"
#include "velkor_version.h"

using guitest::Adapter;
using guitest::DeviceChannel;
using guitest::Disk;
using guitest::PmChannel;
using guitest::Str;
using sim::QueuingMode;

namespace {

// A model as the window shows it: the first 29 characters of the device's
// blank-padded IDENTIFY model number, trailing blanks kept.
std::string Model(const std::string& name) {
  return name + std::string(driver::kModelLength - 1 - name.size(), ' ');
}

sim::DeviceModel CachedDisk(const std::string& model, bool writeCacheOn, bool lookAheadSupported) {
  sim::DeviceModel disk = Disk(model, 300, true, false);
  disk.writeCacheSupported = true;
  disk.writeCacheEnabled = writeCacheOn;
  disk.lookAheadSupported = lookAheadSupported;
  disk.lookAheadEnabled = lookAheadSupported;
  return disk;
}

// Adapter 0 (second family, PCI-X) shows every kind of channel; channels 2 and
// 5 have nothing usable. Adapter 1 is the PCI-Express part with depths the
// chooser cannot show; adapter 2 is of the first family.
sim::Scenario MixedScenario() {
  sim::AdapterModel second = Adapter(0, 0x1200, "pci-x 133", 0xFEAC0000);
  second.channels[0] = DeviceChannel(Disk("NCQ DISK", 300, true, false), QueuingMode::Ncq, 31);
  second.channels[1] = PmChannel({{0, CachedDisk("PM DISK 0", true, true)},
                                  {2, CachedDisk("PM DISK 2", false, false)},
                                  {5, Disk("PM DISK 5", 150, true, true)}},
                                 0x47261095, QueuingMode::Ncq, true);
  second.channels[3] = DeviceChannel(Disk("TCQ DISK", 150, false, true), QueuingMode::Tcq, 8);
  second.channels[4] = DeviceChannel(Disk("PLAIN DISK"), QueuingMode::Normal, 1);
  second.channels[5].kind = sim::ChannelKind::Raw;
  second.channels[5].rawAttachment = driver::AttachReserved;
  second.channels[6] = PmChannel({{1, Disk("SLOW DISK", 150)}}, 0x00010002);
  second.channels[7] =
      PmChannel({{0, Disk("QUEUED DISK", 300, true, false)}}, 0x47261095, QueuingMode::Ncq);

  sim::AdapterModel express = Adapter(1, 0x1210, "pcie x4", 0);
  express.channels[0] = DeviceChannel(Disk("EXPRESS DISK"), QueuingMode::Normal, 0);
  express.channels[2] = DeviceChannel(Disk("SECOND DISK"), QueuingMode::Normal, 32);

  sim::AdapterModel first = Adapter(2, 0x1101, "pci 66", 0xFE000000);
  first.channels[2] = DeviceChannel(Disk("FIRST NCQ DISK", 150, true, false));
  first.channels[3] = PmChannel({{0, Disk("FIRST PM DISK", 150, true, false)}});

  return sim::Scenario{{second, express, first}};
}

// What the cases read of the frame, over either kind of fixture.
template <class Fixture>
class MainWindowChecks : public Fixture {
 protected:
  // The General page row of one channel as the user reads it.
  struct Row {
    std::string connection, speed, vendor;
    bool boxEnabled, boxChecked;
    std::string queuing, switching;
    bool choiceEnabled;
    int choiceSelection;
  };
  Row ReadRow(int c) const {
    const MainFrameProbe probe = Probe(this->frame);
    return Row{Str(probe.PortConnectionText(c)->GetLabel()),
               Str(probe.PortSpeedText(c)->GetLabel()),
               Str(probe.PortVendorText(c)->GetLabel()),
               probe.PortCheck(c)->IsEnabled(),
               probe.PortCheck(c)->GetValue(),
               Str(probe.PortQueuingText(c)->GetLabel()),
               Str(probe.PortPmSwitchText(c)->GetLabel()),
               probe.PortChoice(c)->IsEnabled(),
               probe.PortChoice(c)->GetSelection()};
  }
  void ExpectRow(int c, const Row& expected) const {
    const Row row = ReadRow(c);
    SCOPED_TRACE("channel " + std::to_string(c));
    EXPECT_EQ(row.connection, expected.connection);
    EXPECT_EQ(row.speed, expected.speed);
    EXPECT_EQ(row.vendor, expected.vendor);
    EXPECT_EQ(row.boxEnabled, expected.boxEnabled);
    EXPECT_EQ(row.boxChecked, expected.boxChecked);
    EXPECT_EQ(row.queuing, expected.queuing);
    EXPECT_EQ(row.switching, expected.switching);
    EXPECT_EQ(row.choiceEnabled, expected.choiceEnabled);
    EXPECT_EQ(row.choiceSelection, expected.choiceSelection);
    EXPECT_EQ(Probe(this->frame).PortQueued(c), expected.boxChecked);
  }

  std::string Vendor(int c) const { return Str(Probe(this->frame).PortVendorText(c)->GetLabel()); }
  std::string PciLine() const { return Str(Probe(this->frame).PciInfoText()->GetLabel()); }
};

// Cases that act on the window: a frame of their own each.
class MainWindowTest : public MainWindowChecks<GuiFixture> {
 protected:
  void OpenMixed() {
    StartDriver(MixedScenario());
    OpenFrame();
    // The drives' health is read before the cases, which send nothing.
    ASSERT_TRUE(WaitForHealthReads());
  }
};

// Cases that only read the window just after start-up on the mixed adapters
// share one frame.
class MixedWindowAtStart : public MainWindowChecks<SharedFrameFixture> {
 protected:
  void OpenSharedFrame() override {
    StartDriver(MixedScenario());
    OpenFrame();
    // The drives' health is read before the cases, which send nothing.
    ASSERT_TRUE(WaitForHealthReads());
  }
};

const std::vector<std::string> kAllPages = {"General",    "Channel #0", "Channel #1", "Channel #2",
                                            "Channel #3", "Channel #4", "Channel #5", "Channel #6",
                                            "Channel #7", "Debug Msgs", "Debug"};

TEST_F(MixedWindowAtStart, StartupListsAdaptersAndShowsTheFirst) {
  ASSERT_EQ(Probe(frame).AdapterChoice()->GetCount(), 3u);
  EXPECT_EQ(Str(Probe(frame).AdapterChoice()->GetString(0)), "0 : Device KQ421200 RevID 1");
  EXPECT_EQ(Str(Probe(frame).AdapterChoice()->GetString(1)), "1 : Device KQ421210 RevID 1");
  EXPECT_EQ(Str(Probe(frame).AdapterChoice()->GetString(2)), "2 : Device KQ421101 RevID 1");
  EXPECT_EQ(Probe(frame).AdapterChoice()->GetSelection(), 0);
  EXPECT_EQ(s_shownAdapter, 0);

  // Name, one blank, clock, five blanks, address.
  EXPECT_EQ(PciLine(), "PCI-X @ 133MHz     Base Address FEAC0000");
  EXPECT_EQ(PageTitles(), (std::vector<std::string>{"General", "Channel #0", "Channel #1",
                                                    "Channel #3", "Channel #4", "Channel #6",
                                                    "Channel #7", "Debug Msgs", "Debug"}));
  EXPECT_EQ(Probe(frame).Notebook()->GetSelection(), 0);
  EXPECT_TRUE(Probe(frame).GeneralPage()->IsShown()) << "the selected page is drawn once added";
  EXPECT_NE(Probe(frame).TimerId(), 0u) << "sampling runs for the shown adapter";
  EXPECT_EQ(Str(frame->GetStatusBar()->GetStatusText(0)), "Velkor GUI");
}

TEST_F(MixedWindowAtStart, GeneralPageRowsOfEveryChannelKind) {
  ExpectRow(0, {"Direct", "300 MB/s", Model("NCQ DISK"), true, true, "NCQ Queuing", "", true, 30});
  ExpectRow(1, {"Port Multiplier", "300 MB/s", "PM:Ven 1095, Dev 4726", true, true, "NCQ Queuing",
                "FBS", true, 30});
  ExpectRow(2, {"", "", "", false, false, "", "", false, -1});
  ExpectRow(3, {"Direct", "150 MB/s", Model("TCQ DISK"), true, true, "TCQ Queuing", "", true, 7});
  // Neither queuing kind: the box is offered to nobody.
  ExpectRow(
      4, {"Direct", "300 MB/s", Model("PLAIN DISK"), false, false, "Normal Queuing", "", true, 0});
  ExpectRow(5, {"", "", "", false, false, "", "", false, -1});
  // Behind a port multiplier the box is enabled even when no device queues.
  ExpectRow(6, {"Port Multiplier", "300 MB/s", "PM:Ven 0002, Dev 0001", true, false,
                "Normal Queuing", "Command BS", true, 30});
  ExpectRow(7, {"Port Multiplier", "300 MB/s", "PM:Ven 1095, Dev 4726", true, true, "NCQ Queuing",
                "Queued CBS", true, 30});

  EXPECT_EQ(Probe(frame).PortChoice(0)->GetCount(), 31u);
  EXPECT_EQ(Str(Probe(frame).PortChoice(0)->GetString(0)), "1");
  EXPECT_EQ(Str(Probe(frame).PortChoice(0)->GetString(30)), "31");
  EXPECT_EQ(Probe(frame).PortChoice(2)->GetCount(), 0u) << "an empty channel's chooser is emptied";
  EXPECT_EQ(Probe(frame).PortQueueDepth(3), 8);
  for (int c : {2, 5}) {
    EXPECT_FALSE(Probe(frame).PortQueueGauge(c)->IsEnabled());
    EXPECT_EQ(Probe(frame).PortQueueGauge(c)->GetValue(), 0);
    EXPECT_EQ(Str(Probe(frame).PortMBsText(c)->GetLabel()), "");
    EXPECT_EQ(Str(Probe(frame).PortIOsText(c)->GetLabel()), "");
    EXPECT_EQ(Str(Probe(frame).PortQueueDepthText(c)->GetLabel()), "");
  }
}

TEST_F(MixedWindowAtStart, PortRowsFilledAndBlanked) {
  // Port multiplier on channel 1 with devices on ports 0, 2 and 5.
  struct Filled {
    int port;
    const char* model;
    const char* speed;
    bool cacheEnabled, cacheChecked, aheadEnabled, aheadChecked;
    const char* modes;
  };
  const Filled filled[] = {
      {0, "PM DISK 0", "300 MB/s", true, true, true, true, "NCQ, Normal"},
      {2, "PM DISK 2", "300 MB/s", true, false, false, false, "NCQ, Normal"},
      {5, "PM DISK 5", "150 MB/s", false, false, false, false, "NCQ, TCQ, Normal"},
  };
  std::set<int> filledPorts;
  for (const Filled& f : filled) {
    SCOPED_TRACE("port " + std::to_string(f.port));
    filledPorts.insert(f.port);
    EXPECT_TRUE(Probe(frame).PmPortLabel(1, f.port)->IsEnabled());
    EXPECT_EQ(Str(Probe(frame).PmPortLabel(1, f.port)->GetLabel()),
              "PMPort #" + std::to_string(f.port));
    EXPECT_EQ(Str(Probe(frame).PmVendorText(1, f.port)->GetLabel()), Model(f.model));
    EXPECT_EQ(Str(Probe(frame).PmSataGenText(1, f.port)->GetLabel()), f.speed);
    EXPECT_EQ(Probe(frame).PmWriteCacheCheck(1, f.port)->IsEnabled(), f.cacheEnabled);
    EXPECT_EQ(Probe(frame).PmWriteCacheCheck(1, f.port)->GetValue(), f.cacheChecked);
    EXPECT_EQ(Probe(frame).PmReadAheadCheck(1, f.port)->IsEnabled(), f.aheadEnabled);
    EXPECT_EQ(Probe(frame).PmReadAheadCheck(1, f.port)->GetValue(), f.aheadChecked);
    EXPECT_EQ(Str(Probe(frame).PmQueuingModesText(1, f.port)->GetLabel()), f.modes);
  }
  // Every other row of channel 1, and rows 1..15 of the direct device on
  // channel 0, are blanked with their label disabled.
  for (int c : {0, 1}) {
    for (int p = 0; p < driver::kPmPortsPerChannel; ++p) {
      if ((c == 1 && filledPorts.count(p) != 0) || (c == 0 && p == 0)) {
        continue;
      }
      SCOPED_TRACE("channel " + std::to_string(c) + " port " + std::to_string(p));
      EXPECT_FALSE(Probe(frame).PmPortLabel(c, p)->IsEnabled());
      EXPECT_EQ(Str(Probe(frame).PmVendorText(c, p)->GetLabel()), "");
      if (p == driver::PmControlPort) {
        continue;
      }
      EXPECT_FALSE(Probe(frame).PmWriteCacheCheck(c, p)->IsEnabled());
      EXPECT_FALSE(Probe(frame).PmWriteCacheCheck(c, p)->GetValue());
      EXPECT_FALSE(Probe(frame).PmReadAheadCheck(c, p)->IsEnabled());
      EXPECT_EQ(Str(Probe(frame).PmSataGenText(c, p)->GetLabel()), "");
      EXPECT_EQ(Str(Probe(frame).PmQueuingModesText(c, p)->GetLabel()), "");
    }
  }
  EXPECT_EQ(Str(Probe(frame).PmVendorText(0, 0)->GetLabel()), Model("NCQ DISK"));
  EXPECT_EQ(Str(Probe(frame).PmQueuingModesText(0, 0)->GetLabel()), "NCQ, Normal");
  EXPECT_EQ(Str(Probe(frame).PmVendorText(6, 1)->GetLabel()), Model("SLOW DISK"));
  EXPECT_EQ(Str(Probe(frame).PmQueuingModesText(6, 1)->GetLabel()), "Normal");
}

TEST_F(MainWindowTest, ChoosingOtherAdaptersShowsTheirPages) {
  OpenMixed();

  Choose(Probe(frame).AdapterChoice(), 1);
  EXPECT_EQ(s_shownAdapter, 1);
  EXPECT_EQ(PciLine(), "PCI-Express x4 ");
  EXPECT_EQ(PageTitles(), (std::vector<std::string>{"General", "Channel #0", "Channel #2",
                                                    "Debug Msgs", "Debug"}));
  // Depths the chooser cannot show leave it without a selection.
  for (int c : {0, 2}) {
    EXPECT_EQ(Probe(frame).PortChoice(c)->GetCount(), 31u);
    EXPECT_EQ(Probe(frame).PortChoice(c)->GetSelection(), wxNOT_FOUND);
  }
  EXPECT_EQ(Probe(frame).PortQueueDepth(0), 0);
  EXPECT_EQ(Probe(frame).PortQueueDepth(2), 32);
  // Channel 2 was empty on adapter 0; showing a device brings its gauge back.
  EXPECT_TRUE(Probe(frame).PortQueueGauge(2)->IsEnabled());
  EXPECT_FALSE(Probe(frame).PortQueueGauge(1)->IsEnabled());

  // The first family never sets these bits itself; forcing them shows that
  // the window does not trust them there.
  ASSERT_TRUE(emulator->SetRegister(2, driver::regs::ChannelConfigRegister(2), 0x20));
  ASSERT_TRUE(emulator->SetRegister(2, driver::regs::ChannelConfigRegister(3), 0x10020));
  Choose(Probe(frame).AdapterChoice(), 2);
  EXPECT_EQ(PciLine(), "Conventional PCI @ 66MHz     Base Address FE000000");
  // First family: an NCQ-only device cannot queue, whatever the register says,
  // and a port multiplier has no switching mode.
  ExpectRow(2, {"Direct", "150 MB/s", Model("FIRST NCQ DISK"), false, false, "Normal Queuing", "",
                true, 30});
  ExpectRow(3, {"Port Multiplier", "300 MB/s", "PM:Ven 1095, Dev 4726", true, true, "NCQ Queuing",
                "", true, 30});
}

TEST_F(MainWindowTest, DebugPageFollowsTheChosenAdapter) {
  // Adapter 0 has more flags and modules than adapter 1, so a page left over
  // from adapter 0 would write to modules adapter 1 lacks.
  sim::Scenario scenario = MixedScenario();
  scenario.adapters[0].debug.flags = {"Init", "Io", "Error", "Trace"};
  scenario.adapters[0].debug.modules = {{"Core", 0x1}, {"Port", 0x2}, {"Queue", 0x4}};
  scenario.adapters[1].debug.flags = {"Alpha", "Beta"};
  scenario.adapters[1].debug.modules = {{"Main", 0x2}};
  StartDriver(scenario);
  OpenFrame();
  Choose(Probe(frame).DebugModuleChoice(), 3);  // Queue, adapter 0's third module.

  Choose(Probe(frame).AdapterChoice(), 1);
  ASSERT_EQ(Probe(frame).DebugModuleChoice()->GetCount(), 2u);
  EXPECT_EQ(Str(Probe(frame).DebugModuleChoice()->GetString(1)), "Main");
  EXPECT_EQ(Probe(frame).DebugModuleChoice()->GetSelection(), 0);
  ASSERT_NE(Probe(frame).DebugFlagCheck(1), nullptr);
  EXPECT_EQ(Probe(frame).DebugFlagCheck(2), nullptr);
  EXPECT_EQ(Str(Probe(frame).DebugFlagText(0)->GetLabel()), "Alpha");
  EXPECT_EQ(Str(Probe(frame).DebugFlagText(1)->GetLabel()), "Beta");
  EXPECT_FALSE(Probe(frame).DebugFlagCheck(0)->GetValue());
  EXPECT_TRUE(Probe(frame).DebugFlagCheck(1)->GetValue());

  emulator->ClearRequestLog();
  Click(Probe(frame).DebugFlagCheck(0));
  ProcessPending();
  std::vector<std::tuple<int, uint32_t, uint32_t>> written;
  for (const sim::RequestRecord& record : emulator->RequestLog()) {
    if (record.subCode == driver::SUB_SET_DEBUG_MASK) {
      written.emplace_back(record.adapter, record.word1, record.word2);
    }
  }
  EXPECT_EQ(written, (std::vector<std::tuple<int, uint32_t, uint32_t>>{{1, 0, 0x3}}));
  EXPECT_EQ(emulator->DebugMask(1, 0), 0x3u);
  EXPECT_EQ(emulator->DebugMask(0, 2), 0x4u);
  EXPECT_TRUE(Probe(frame).DebugFlagCheck(0)->GetValue());
}

TEST_F(MainWindowTest, RechoosingTheShownAdapterSendsNoRequest) {
  OpenMixed();
  Choose(Probe(frame).AdapterChoice(), 2);
  emulator->ClearRequestLog();

  Choose(Probe(frame).AdapterChoice(), 2);
  EXPECT_EQ(Requests(), 0u);
  EXPECT_EQ(PciLine(), "Conventional PCI @ 66MHz     Base Address FE000000");
}

// The pass-through requests since the log was last cleared, as (command,
// features, channel, port).
std::vector<std::tuple<int, int, int, uint32_t>> AtaRequests(const sim::Emulator& emulator) {
  std::vector<std::tuple<int, int, int, uint32_t>> sent;
  for (const sim::RequestRecord& record : emulator.RequestLog()) {
    if (record.subCode == driver::SUB_ATA_COMMAND) {
      sent.emplace_back(record.ataCommand, record.ataFeatures, record.channel, record.word2);
    }
  }
  return sent;
}

TEST_F(MainWindowTest, CacheBoxClickSwitchesTheDeviceAndShowsWhatItReports) {
  // Channel 4's device takes the command and keeps its caches as they are.
  sim::Scenario scenario = MixedScenario();
  sim::DeviceModel fixed = CachedDisk("PLAIN DISK", true, true);
  fixed.cachesFixed = true;
  scenario.adapters[0].channels[4] = DeviceChannel(fixed, QueuingMode::Normal, 1);
  StartDriver(scenario);
  OpenFrame();

  constexpr int kSetFeatures = 0xEF;
  constexpr int kIdentify = 0xEC;
  struct Case {
    const char* name;
    int channel, port;
    bool writeCache;  // Else read ahead.
    bool refused;     // The driver fails the SET FEATURES request.
    int feature;
    bool shownAfter;
    const char* status;  // The status line afterwards.
  };
  const Case cases[] = {
      {"write cache off behind a multiplier", 1, 0, true, false, 0x82, false, "Velkor GUI"},
      {"write cache on on another port", 1, 2, true, false, 0x02, true, "Velkor GUI"},
      {"read ahead off", 1, 0, false, false, 0x55, false, "Velkor GUI"},
      {"refused", 1, 0, true, true, 0x02, false,
       "Adapter 0: write cache on for channel 1 port 0 (PM DISK 0) refused (error 31)"},
      {"kept by a direct device", 4, 0, true, false, 0x82, true,
       "Adapter 0: write cache off for channel 4 (PLAIN DISK) not taken; the device still "
       "reports it on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wxCheckBox* box = c.writeCache ? Probe(frame).PmWriteCacheCheck(c.channel, c.port)
                                   : Probe(frame).PmReadAheadCheck(c.channel, c.port);
    ASSERT_TRUE(box->IsEnabled());
    if (c.refused) {
      sim::Fault refusal;
      refusal.adapter = 0;
      refusal.subCode = driver::SUB_ATA_COMMAND;
      refusal.channel = c.channel;
      refusal.status = 31;
      emulator->AddFault(refusal);
    }
    emulator->ClearRequestLog();

    Click(box);
    EXPECT_EQ(box->GetValue(), c.shownAfter);
    EXPECT_TRUE(box->IsEnabled());
    EXPECT_EQ(Str(frame->GetStatusBar()->GetStatusText(0)), c.status);
    // The clicked device only, and after a refusal nothing more.
    const auto port = static_cast<uint32_t>(c.port);
    std::vector<std::tuple<int, int, int, uint32_t>> expected{
        {kSetFeatures, c.feature, c.channel, port}};
    if (!c.refused) {
      expected.emplace_back(kIdentify, 0, c.channel, port);
    }
    EXPECT_EQ(AtaRequests(*emulator), expected);
  }

  // What the boxes show is what the devices hold: a new discovery agrees.
  Press(Probe(frame).RefreshButton());
  EXPECT_FALSE(Probe(frame).PmWriteCacheCheck(1, 0)->GetValue());
  EXPECT_FALSE(Probe(frame).PmReadAheadCheck(1, 0)->GetValue());
  EXPECT_TRUE(Probe(frame).PmWriteCacheCheck(1, 2)->GetValue());
  // Port 2 has no read ahead, port 5 no cache at all, port 1 no device.
  EXPECT_FALSE(Probe(frame).PmReadAheadCheck(1, 2)->IsEnabled());
  EXPECT_FALSE(Probe(frame).PmWriteCacheCheck(1, 5)->IsEnabled());
  EXPECT_FALSE(Probe(frame).PmWriteCacheCheck(1, 1)->IsEnabled());
  EXPECT_TRUE(Probe(frame).PmWriteCacheCheck(4, 0)->GetValue());
}

TEST_F(MainWindowTest, RefreshShowsTheFirstAdapterAgain) {
  OpenMixed();
  Choose(Probe(frame).AdapterChoice(), 2);

  Press(Probe(frame).RefreshButton());
  EXPECT_EQ(Probe(frame).AdapterChoice()->GetSelection(), 0);
  EXPECT_EQ(s_shownAdapter, 0);
  EXPECT_EQ(PciLine(), "PCI-X @ 133MHz     Base Address FEAC0000");
  EXPECT_EQ(Probe(frame).AdapterChoice()->GetCount(), 3u);

  // The refresh reset the shown adapter, so choosing entry 2 shows it again.
  Choose(Probe(frame).AdapterChoice(), 2);
  EXPECT_EQ(PciLine(), "Conventional PCI @ 66MHz     Base Address FE000000");
}

TEST_F(MainWindowTest, NoDriverOpensAnEmptyWindow) {
  OpenFrame();

  EXPECT_EQ(Probe(frame).AdapterChoice()->GetCount(), 0u);
  EXPECT_EQ(Probe(frame).AdapterChoice()->GetSelection(), wxNOT_FOUND);
  EXPECT_EQ(Probe(frame).Notebook()->GetPageCount(), 0u);
  EXPECT_EQ(Probe(frame).TimerId(), 0u);
  EXPECT_EQ(Probe(frame).DebugModuleChoice()->GetCount(), 0u);
  EXPECT_EQ(PciLine(), "");
  // Pages outside the notebook are not drawn (on Windows they would show as
  // fragments at the notebook's corner).
  EXPECT_FALSE(Probe(frame).GeneralPage()->IsShown());
  EXPECT_FALSE(Probe(frame).DebugMsgsPage()->IsShown());
  EXPECT_FALSE(Probe(frame).DebugPage()->IsShown());
  for (int c = 0; c < driver::kChannelCount; ++c) {
    EXPECT_FALSE(Probe(frame).ChannelPage(c)->IsShown());
  }
  // The fixture fails the test if any dialog was shown.
}

// With no adapter found nothing that is not live looks live: no page, no
// row, no chooser that could show a depth never sent, no sampling.
TEST_F(MainWindowTest, RefreshWithTheDriverGoneEmptiesThePages) {
  OpenMixed();
  for (int adapter : {0, 1, 2}) {
    ASSERT_TRUE(emulator->TakeAdapterAway(adapter));
  }

  Press(Probe(frame).RefreshButton());
  EXPECT_EQ(Probe(frame).AdapterChoice()->GetCount(), 0u);
  EXPECT_EQ(Probe(frame).Notebook()->GetPageCount(), 0u);
  EXPECT_FALSE(Probe(frame).GeneralPage()->IsShown());
  EXPECT_EQ(PciLine(), "");
  for (int c = 0; c < driver::kChannelCount; ++c) {
    ExpectRow(c, {"", "", "", false, false, "", "", false, -1});
    EXPECT_EQ(Probe(frame).PortChoice(c)->GetCount(), 0u);
  }
  EXPECT_FALSE(Probe(frame).PortCheckAll()->IsEnabled());
  EXPECT_EQ(Str(Probe(frame).PmVendorText(1, 5)->GetLabel()), "");
  EXPECT_FALSE(Probe(frame).PmWriteCacheCheck(1, 0)->IsEnabled());
  EXPECT_EQ(Probe(frame).DebugModuleChoice()->GetCount(), 0u);
  EXPECT_EQ(Probe(frame).TimerId(), 0u) << "no sampling without an adapter";
  EXPECT_EQ(Str(frame->GetStatusBar()->GetStatusText(0)), "No adapters found");

  // Refresh retries: the driver is back, and so is every page.
  for (int adapter : {0, 1, 2}) {
    ASSERT_TRUE(emulator->BringAdapterBack(adapter));
  }
  Press(Probe(frame).RefreshButton());
  EXPECT_EQ(Probe(frame).AdapterChoice()->GetCount(), 3u);
  EXPECT_EQ(PageTitles().front(), "General");
  EXPECT_TRUE(Probe(frame).PortCheckAll()->IsEnabled());
  ExpectRow(0, {"Direct", "300 MB/s", Model("NCQ DISK"), true, true, "NCQ Queuing", "", true, 30});
  EXPECT_NE(Probe(frame).TimerId(), 0u);
  EXPECT_EQ(Str(frame->GetStatusBar()->GetStatusText(0)), "Adapter 0 answering");
}

// The notebook keeps pages that stay and puts back the ones that return, each
// at its place and with its own panel.
TEST_F(MainWindowTest, ChoosingBackPutsEveryPageBackInOrder) {
  OpenMixed();
  const std::vector<std::string> adapter0Pages = PageTitles();
  Probe(frame).Notebook()->SetSelection(3);

  Choose(Probe(frame).AdapterChoice(), 1);
  Choose(Probe(frame).AdapterChoice(), 0);
  EXPECT_EQ(PageTitles(), adapter0Pages);
  wxNotebook* notebook = Probe(frame).Notebook();
  EXPECT_EQ(notebook->GetSelection(), 0);
  EXPECT_EQ(notebook->GetPage(0), Probe(frame).GeneralPage());
  for (size_t i = 1; i + 2 < notebook->GetPageCount(); ++i) {
    const int channel = std::stoi(adapter0Pages[i].substr(std::string("Channel #").size()));
    EXPECT_EQ(notebook->GetPage(i), Probe(frame).ChannelPage(channel)) << adapter0Pages[i];
  }
  EXPECT_EQ(notebook->GetPage(notebook->GetPageCount() - 2), Probe(frame).DebugMsgsPage());
  EXPECT_EQ(notebook->GetPage(notebook->GetPageCount() - 1), Probe(frame).DebugPage());
  EXPECT_TRUE(Probe(frame).GeneralPage()->IsShown());
  EXPECT_EQ(Probe(frame).PortChoice(2)->GetCount(), 0u) << "channel 2 is empty on adapter 0";
  EXPECT_EQ(Probe(frame).PortChoice(1)->GetCount(), 31u);
}

TEST_F(MainWindowTest, TopologyFailureKeepsEveryRow) {
  OpenMixed();
  sim::Fault identifyFails;
  identifyFails.once = false;
  identifyFails.adapter = 1;
  identifyFails.subCode = driver::SUB_ATA_COMMAND;
  emulator->AddFault(identifyFails);
  emulator->ClearRequestLog();

  Choose(Probe(frame).AdapterChoice(), 1);
  // The line and the page set are already the new adapter's ...
  EXPECT_EQ(PciLine(), "PCI-Express x4 ");
  EXPECT_EQ(PageTitles(), kAllPages);
  // ... every row and chooser still shows adapter 0.
  ExpectRow(0, {"Direct", "300 MB/s", Model("NCQ DISK"), true, true, "NCQ Queuing", "", true, 30});
  ExpectRow(2, {"", "", "", false, false, "", "", false, -1});
  EXPECT_EQ(Str(Probe(frame).PmVendorText(1, 5)->GetLabel()), Model("PM DISK 5"));
  EXPECT_EQ(Probe(frame).PortQueueDepth(3), 8);
  EXPECT_EQ(emulator->RequestCount(driver::SUB_STATISTICS), 0u) << "no sampling is started";
  // ... and the status line says why, naming the adapter.
  EXPECT_EQ(Str(frame->GetStatusBar()->GetStatusText(0)),
            "Adapter 1: reading the port topology failed (error 31)");
}

// Adapters 0 and 1 with something on every channel, so a fill that stops
// part of the way leaves old and new rows side by side.
sim::Scenario FullScenario() {
  sim::AdapterModel old = Adapter(0, 0x1200, "pci-x 133", 0xFEAC0000);
  sim::AdapterModel fresh = Adapter(1, 0x1201, "pci-x 100", 0xFEB00000);
  for (int c = 0; c < driver::kChannelCount; ++c) {
    old.channels[c] = DeviceChannel(Disk("OLD " + std::to_string(c)));
    fresh.channels[c] =
        DeviceChannel(Disk("NEW " + std::to_string(c), 150, true, false), QueuingMode::Ncq, 4);
  }
  fresh.channels[2] = sim::ChannelModel{};  // Nothing attached any more.
  fresh.channels[2].queueDepth = 4;
  return sim::Scenario{{old, fresh}};
}

TEST_F(MainWindowTest, RegisterFailureOnChannel4StopsTheFillThere) {
  StartDriver(FullScenario());
  OpenFrame();
  ASSERT_EQ(Vendor(4), Model("OLD 4"));
  ASSERT_FALSE(Probe(frame).PortCheck(4)->IsEnabled());

  sim::Fault configFails;
  configFails.once = false;
  configFails.adapter = 1;
  configFails.registerOffset = driver::regs::ChannelConfigRegister(4);
  emulator->AddFault(configFails);
  emulator->ClearRequestLog();

  Choose(Probe(frame).AdapterChoice(), 1);
  EXPECT_EQ(PciLine(), "PCI-X @ 100MHz     Base Address FEB00000");
  for (int c : {7, 6, 5}) {
    ExpectRow(c, {"Direct", "150 MB/s", Model("NEW " + std::to_string(c)), true, true,
                  "NCQ Queuing", "", true, 3});
  }
  // Channel 4 up to the failed read: its box was enabled, nothing more.
  EXPECT_TRUE(Probe(frame).PortCheck(4)->IsEnabled());
  EXPECT_EQ(Vendor(4), Model("OLD 4"));
  EXPECT_EQ(Str(Probe(frame).PmVendorText(4, 0)->GetLabel()), Model("OLD 4"));
  // Channels 3 to 0 keep their rows; only the queue-depth choosers, refilled
  // for every channel before the rows, already hold the new depth (4).
  for (int c : {3, 2, 1, 0}) {
    ExpectRow(c, {"Direct", "300 MB/s", Model("OLD " + std::to_string(c)), false, false,
                  "Normal Queuing", "", true, 3});
    EXPECT_EQ(Str(Probe(frame).PmVendorText(c, 0)->GetLabel()), Model("OLD " + std::to_string(c)));
  }
  // Channel 2 has nothing attached now, but its page was never removed.
  EXPECT_EQ(PageTitles(), kAllPages);
  EXPECT_EQ(emulator->RequestCount(driver::SUB_STATISTICS), 0u) << "no sampling is started";
}

TEST_F(MainWindowTest, AboutAndExitShowTheirBoxes) {
  OpenMixed();
  emulator->ClearRequestLog();

  for (int time = 0; time < 2; ++time) {
    SeenMessageBox about;
    wxTEST_DIALOG(Menu(ID_About), ExpectMessageBox(&about));
    EXPECT_EQ(about.count, 1);
    EXPECT_EQ(Str(about.message), "This is a wxWindows Hello world sample");
    EXPECT_EQ(Str(about.caption), "About Hello World (Velkor GUI " VELKOR_VERSION_STRING ")");
    EXPECT_EQ(about.style & (wxOK | wxICON_INFORMATION), wxOK | wxICON_INFORMATION);
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->IsBeingDeleted());
  }
  EXPECT_EQ(Requests(), 0u) << "About changes nothing";

  SeenMessageBox exiting;
  wxTEST_DIALOG(Menu(ID_Quit), ExpectMessageBox(&exiting));
  EXPECT_EQ(Str(exiting.message), "OK - You are exiting Hello World");
  EXPECT_EQ(Str(exiting.caption), "About Hello World");
  EXPECT_EQ(exiting.style & (wxOK | wxICON_INFORMATION), wxOK | wxICON_INFORMATION);
  ProcessPending();
  EXPECT_FALSE(frame) << "the window is gone after Exit";
}

TEST_F(MainWindowTest, CloseBoxClosesWithoutADialog) {
  OpenMixed();
  ASSERT_NE(Probe(frame).TimerId(), 0u);
  frame->Close();
  ProcessPending();
  EXPECT_FALSE(frame);
  EXPECT_EQ(theMainFrame, nullptr) << "the timer callback cannot reach a destroyed frame";
}

TEST_F(MixedWindowAtStart, LayoutIsFixedAndIdentifiersAreDistinct) {
  // Row 15 of a channel page is the multiplier's own port: label and vendor only.
  for (int c = 0; c < driver::kChannelCount; ++c) {
    EXPECT_NE(Probe(frame).PmVendorText(c, 15), nullptr);
    EXPECT_EQ(Probe(frame).PmWriteCacheCheck(c, 15), nullptr);
    EXPECT_EQ(Probe(frame).PmReadAheadCheck(c, 15), nullptr);
    EXPECT_EQ(Probe(frame).PmSataGenText(c, 15), nullptr);
    EXPECT_EQ(Probe(frame).PmQueuingModesText(c, 15), nullptr);
    EXPECT_EQ(Probe(frame).PmMBsText(c, 15), nullptr);
    EXPECT_EQ(Probe(frame).PmIOsText(c, 15), nullptr);
  }

  // Every control with an identifier of its own has a distinct one.
  std::set<int> ids;
  size_t owned = 0;
  auto note = [&](wxWindow* window) {
    ++owned;
    ids.insert(window->GetId());
  };
  note(Probe(frame).AdapterChoice());
  note(Probe(frame).RefreshButton());
  note(Probe(frame).Notebook());
  note(Probe(frame).PciInfoText());
  note(Probe(frame).PortCheckAll());
  note(Probe(frame).DebugModuleChoice());
  for (int c = 0; c < driver::kChannelCount; ++c) {
    note(Probe(frame).PortCheck(c));
    note(Probe(frame).PortChoice(c));
    for (int p = 0; p < driver::PmControlPort; ++p) {
      note(Probe(frame).PmWriteCacheCheck(c, p));
      note(Probe(frame).PmReadAheadCheck(c, p));
    }
  }
  EXPECT_EQ(ids.size(), owned);
  EXPECT_EQ(Probe(frame).PmWriteCacheCheck(7, 14)->GetId(), 132);
  EXPECT_EQ(Probe(frame).PmReadAheadCheck(7, 14)->GetId(), 261);

  // Resizing the frame moves nothing.
  const wxPoint before = Probe(frame).PortQueueDepthText(7)->GetPosition();
  const wxPoint rowBefore = Probe(frame).PmVendorText(1, 15)->GetPosition();
  const wxSize sizeBefore = frame->GetSize();
  frame->SetSize(wxSize(1400, 900));
  frame->SendSizeEvent();
  ProcessPending();
  EXPECT_EQ(Probe(frame).PortQueueDepthText(7)->GetPosition(), before);
  // The other cases read this frame at its own size.
  frame->SetSize(sizeBefore);
  frame->SendSizeEvent();
  ProcessPending();
  EXPECT_EQ(before, wxPoint(850, 310));
  EXPECT_EQ(rowBefore, wxPoint(80, 360));
  EXPECT_EQ(Probe(frame).Notebook()->GetPosition(), wxPoint(0, 100));
}

}  // namespace

namespace {

// The figures are redrawn every tick. On Windows a control that redraws
// paints its whole box, over any sibling it overlaps, and that sibling stays
// wiped until its own text changes: an IO/s figure vanished under the MB/s
// box beside it. No live figure's box may overlap another control (group
// boxes, which frame others by design, aside).
TEST_F(MixedWindowAtStart, LiveFiguresOverlapNoOtherControl) {
  auto checkPage = [](wxWindow* page, const std::vector<wxWindow*>& figures) {
    for (wxWindow* figure : figures) {
      for (wxWindow* other : page->GetChildren()) {
        if (other == figure || other->IsKindOf(wxCLASSINFO(wxStaticBox))) {
          continue;
        }
        EXPECT_FALSE(figure->GetRect().Intersects(other->GetRect()))
            << "the figure box at " << figure->GetPosition().x << "," << figure->GetPosition().y
            << " overlaps the control at " << other->GetPosition().x << ","
            << other->GetPosition().y;
      }
    }
  };
  std::vector<wxWindow*> general;
  for (int c = 0; c < driver::kChannelCount; ++c) {
    general.push_back(Probe(frame).PortMBsText(c));
    general.push_back(Probe(frame).PortIOsText(c));
    general.push_back(Probe(frame).PortQueueGauge(c));
    general.push_back(Probe(frame).PortQueueDepthText(c));
  }
  checkPage(Probe(frame).GeneralPage(), general);
  // Every channel page is laid out alike; the first stands for them all.
  std::vector<wxWindow*> channel;
  for (int p = 0; p < driver::PmControlPort; ++p) {
    channel.push_back(Probe(frame).PmMBsText(0, p));
    channel.push_back(Probe(frame).PmIOsText(0, p));
  }
  checkPage(Probe(frame).ChannelPage(0), channel);
}

// A model of the full 40 characters keeps to its column on the General page
// and on the channel page.
TEST_F(MainWindowTest, FullLengthModelStaysInItsColumn) {
  const std::string model = "SIMDISK ARCHIVE 2TB NCQ TCQ DUAL QUEUE X";
  ASSERT_EQ(model.size(), 40u);
  sim::AdapterModel adapter = Adapter(0, 0x1201, "pci 66", 0xFE800000);
  adapter.channels[0] = DeviceChannel(Disk(model), QueuingMode::Normal, 0);
  adapter.channels[1] = PmChannel({{0, Disk(model)}});
  StartDriver(sim::Scenario{{adapter}});
  OpenFrame();

  const std::vector<wxStaticText*> names = {Probe(frame).PortVendorText(0),
                                            Probe(frame).PmVendorText(1, 0)};
  for (wxStaticText* name : names) {
    ASSERT_FALSE(name->GetLabel().empty());
    for (wxWindow* other : name->GetParent()->GetChildren()) {
      if (other != name && !other->IsKindOf(wxCLASSINFO(wxStaticBox))) {
        EXPECT_FALSE(name->GetRect().Intersects(other->GetRect()))
            << "the model at " << name->GetPosition().x << "," << name->GetPosition().y
            << " runs into the control at " << other->GetPosition().x << ","
            << other->GetPosition().y;
      }
    }
  }
}

TEST_F(MainWindowTest, AdapterWithoutBusDecodingKeepsThePciLine) {
  // Adapter 1's host-bus registers fail: its record is listed without bus
  // mode, speed or base address, and adapter 2 is still asked and listed.
  sim::Scenario scenario = MixedScenario();
  scenario.adapters[1] = Adapter(1, 0x1101, "pci 33", 0);
  StartDriver(scenario);
  sim::Fault busFails;
  busFails.adapter = 1;
  busFails.registerOffset = driver::regs::kPciClockStatus;
  emulator->AddFault(busFails);
  OpenFrame();
  ASSERT_EQ(Probe(frame).AdapterChoice()->GetCount(), 3u);
  EXPECT_EQ(Probe(frame).Adapters(2).adapterNumber, 2);

  Choose(Probe(frame).AdapterChoice(), 1);
  EXPECT_EQ(PciLine(), "PCI-X @ 133MHz     Base Address FEAC0000");
  EXPECT_EQ(s_shownAdapter, 1);
}

}  // namespace

namespace {

TEST_F(MainWindowTest, EmptiedChannelLosesItsFiguresAndGetsThemBack) {
  OpenMixed();
  clock->Advance(2000);
  frame->OnStatisticsTimer();
  ASSERT_EQ(Str(Probe(frame).PortQueueDepthText(1)->GetLabel()), "0.00");

  // Channel 1 holds a port multiplier on adapter 0 and nothing on adapter 1.
  Choose(Probe(frame).AdapterChoice(), 1);
  EXPECT_EQ(Str(Probe(frame).PortQueueDepthText(1)->GetLabel()), "");
  EXPECT_FALSE(Probe(frame).PortQueueGauge(1)->IsEnabled());

  Choose(Probe(frame).AdapterChoice(), 0);
  EXPECT_TRUE(Probe(frame).PortQueueGauge(1)->IsEnabled());
}

}  // namespace
