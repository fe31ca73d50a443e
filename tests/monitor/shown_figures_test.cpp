// The figures in the real main window as the user sees them: the shown page
// shows the latest figures at every tick, and a page shown later shows the
// latest figures the ticks gave as soon as it is shown, whichever page was
// shown while they came.
#include <wx/gauge.h>

#include <string>
#include <utility>

#include "tests/gui/frame_probe.h"
#include "tests/gui/gui_fixture.h"

namespace {

using guitest::Str;

constexpr int kAdapter = 0;
constexpr int kDirectChannel = 0;
constexpr int kPmChannel = 3;
constexpr int kBusyPmPort = 4;
constexpr int kIdlePmPort = 0;

// A device on channel 0 and a port multiplier on channel 3 with devices on
// ports 0 and 4; the test sets the counters, traffic stands still.
class ShownFigures : public GuiFixture {
 protected:
  void SetUp() override {
    GuiFixture::SetUp();
    sim::AdapterModel adapter = guitest::Adapter(kAdapter, 0x1210, "pcie x4");
    adapter.channels[kDirectChannel] =
        guitest::DeviceChannel(guitest::Disk("DISK ZERO", 300, true), sim::QueuingMode::Ncq);
    adapter.channels[kPmChannel] = guitest::PmChannel(
        {{kIdlePmPort, guitest::Disk("PM DISK 0")}, {kBusyPmPort, guitest::Disk("PM DISK 4")}});
    StartDriver(sim::Scenario{{adapter}});
    emulator->SetTrafficRunning(false);
    OpenFrame();
    ASSERT_TRUE(frame);
    ASSERT_EQ(Probe(frame).Notebook()->GetCurrentPage(), Probe(frame).GeneralPage());
    ASSERT_NE(Probe(frame).TimerId(), 0u) << "the start samples the first adapter";
  }

  // One two-second interval in which the device on channel 0 and the one on
  // port 4 of channel 3 each completed `ioPerSecond` commands a second of
  // 2.024 data units (a megabyte a second per thousand), at a queue depth
  // of 2; then the tick.
  void Tick(uint32_t ioPerSecond) {
    m_ios += 2 * ioPerSecond;
    m_data += 2 * ioPerSecond * 2024 / 1000;
    m_depthSum += 2 * (2 * ioPerSecond) - 1;
    const std::pair<int, int> busyDevices[] = {{kDirectChannel, 0}, {kPmChannel, kBusyPmPort}};
    for (const auto& [channel, port] : busyDevices) {
      ASSERT_TRUE(emulator->SetPortCounters(kAdapter, channel, port, m_ios, m_data));
      ASSERT_TRUE(emulator->SetQueueDepthSum(kAdapter, channel, m_depthSum));
    }
    clock->Advance(2000);
    frame->OnStatisticsTimer();
    ASSERT_NE(Probe(frame).TimerId(), 0u) << "the tick completed";
  }

  // As a click on the page's tab does.
  void ShowPage(wxWindow* page) {
    wxNotebook* notebook = Probe(frame).Notebook();
    const int index = notebook->FindPage(page);
    ASSERT_GE(index, 0);
    notebook->SetSelection(static_cast<size_t>(index));
    ASSERT_EQ(notebook->GetCurrentPage(), page);
  }

  // The General page's figures of a channel: MB/s, IO/s, queue depth, gauge.
  std::string ChannelRow(int channel) const {
    return Str(Probe(frame).PortMBsText(channel)->GetLabel()) + " " +
           Str(Probe(frame).PortIOsText(channel)->GetLabel()) + " " +
           Str(Probe(frame).PortQueueDepthText(channel)->GetLabel()) + " " +
           std::to_string(Probe(frame).PortQueueGauge(channel)->GetValue());
  }

  // A channel page's figures of a port: MB/s and IO/s.
  std::string PortRow(int channel, int port) const {
    return Str(Probe(frame).PmMBsText(channel, port)->GetLabel()) + " " +
           Str(Probe(frame).PmIOsText(channel, port)->GetLabel());
  }

 private:
  uint32_t m_ios = 0;
  uint32_t m_data = 0;
  uint32_t m_depthSum = 0;
};

TEST_F(ShownFigures, ShownPageMovesAtEveryTickAndAHiddenOneShowsTheLatestOnceShown) {
  Tick(1000);
  EXPECT_EQ(ChannelRow(kDirectChannel), "1.000 1000 2.00 2");
  EXPECT_EQ(ChannelRow(kPmChannel), "1.000 1000 2.00 2");
  Tick(3000);
  EXPECT_EQ(ChannelRow(kPmChannel), "3.000 3000 2.00 2");

  // Two ticks came while the channel page was hidden: it shows the second.
  ShowPage(Probe(frame).ChannelPage(kPmChannel));
  EXPECT_EQ(PortRow(kPmChannel, kBusyPmPort), "3.000 3000");
  EXPECT_EQ(PortRow(kPmChannel, kIdlePmPort), "0.000 0");
  Tick(5000);
  EXPECT_EQ(PortRow(kPmChannel, kBusyPmPort), "5.000 5000");

  // The General page was hidden at that tick, and so was channel 0's page.
  ShowPage(Probe(frame).GeneralPage());
  EXPECT_EQ(ChannelRow(kDirectChannel), "5.000 5000 2.00 2");
  EXPECT_EQ(ChannelRow(kPmChannel), "5.000 5000 2.00 2");
  ShowPage(Probe(frame).ChannelPage(kDirectChannel));
  EXPECT_EQ(PortRow(kDirectChannel, 0), "5.000 5000");
}

// A page fill decides what the rows show, after the last tick: a row it
// keeps shows that tick's figures, one it empties shows none, even where the
// tick came while the row's page was hidden.
TEST_F(ShownFigures, FillAfterATickKeepsOrEmptiesTheHiddenRows) {
  Tick(1000);
  Press(Probe(frame).RefreshButton());
  ShowPage(Probe(frame).ChannelPage(kPmChannel));
  EXPECT_EQ(PortRow(kPmChannel, kBusyPmPort), "1.000 1000");

  ShowPage(Probe(frame).GeneralPage());
  Tick(2000);
  ASSERT_TRUE(emulator->RemoveDevice(kAdapter, kPmChannel, kBusyPmPort));
  // The device count changed: the tick re-discovers and fills the pages.
  clock->Advance(2000);
  frame->OnStatisticsTimer();
  ASSERT_GT(emulator->RequestCount(driver::SUB_ADAPTER_INFO), 0u);
  ShowPage(Probe(frame).ChannelPage(kPmChannel));
  EXPECT_EQ(PortRow(kPmChannel, kBusyPmPort), " ");
  EXPECT_EQ(Str(Probe(frame).PmVendorText(kPmChannel, kBusyPmPort)->GetLabel()), "");
}

// A device that moves to another port leaves the device count as it was; the
// pages still show the old port, so the tick must re-discover all the same.
TEST_F(ShownFigures, ADeviceMovedToAnotherPortRefillsThePages) {
  constexpr int kNewPort = 2;
  Tick(1000);
  ASSERT_TRUE(emulator->SetChannel(kAdapter, kPmChannel,
                                   guitest::PmChannel({{kIdlePmPort, guitest::Disk("PM DISK 0")},
                                                       {kNewPort, guitest::Disk("PM DISK 2")}})));
  const size_t discoveries = emulator->RequestCount(driver::SUB_ADAPTER_INFO);
  clock->Advance(2000);
  frame->OnStatisticsTimer();
  EXPECT_GT(emulator->RequestCount(driver::SUB_ADAPTER_INFO), discoveries);
  EXPECT_EQ(Str(frame->GetStatusBar()->GetStatusText(0)),
            "Adapter 0: devices changed; pages refreshed");
  EXPECT_EQ(Str(Probe(frame).PmVendorText(kPmChannel, kBusyPmPort)->GetLabel()), "");
  EXPECT_NE(Str(Probe(frame).PmVendorText(kPmChannel, kNewPort)->GetLabel()), "");
  EXPECT_NE(Probe(frame).TimerId(), 0u) << "sampling starts again after the refill";
}

}  // namespace
