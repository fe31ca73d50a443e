// The fixed layout must stay legible with the font and controls the window
// is drawn with: the real frame is filled with the widest figures and names
// an adapter shows, then every static text of the General page and of a
// full channel page is measured where it lands.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/fixed_layout.h"
#include "model/rates.h"
#include "tests/gui/frame_probe.h"
#include "tests/gui/gui_fixture.h"
#include "tests/gui/text_layout.h"

namespace {

using guitest::Disk;
using guitest::Str;

constexpr int kAdapter = 0;
constexpr int kFullPmChannel = 7;
constexpr uint32_t kIntervalSeconds = 2;

// The scale of the display the suite runs on, as the run that starts it knows
// it: VELKOR_DISPLAY_SCALE (1.5 at 144 DPI under Wine), else GTK's GDK_SCALE,
// else 1.
double DisplayScale() {
  for (const char* name : {"VELKOR_DISPLAY_SCALE", "GDK_SCALE"}) {
    if (const char* value = std::getenv(name); value != nullptr) {  // NOLINT(concurrency-mt-unsafe)
      return std::strtod(value, nullptr);
    }
  }
  return 1.0;
}

// A rectangle in the display's own pixels: the toolkit's pixels times its
// content scale (2 under GDK_SCALE=2; 1 on Windows, whose pixels are the
// display's).
wxRect DisplayRect(const wxWindow* window, const wxRect& rect) {
  const double factor = window->GetContentScaleFactor();
  return {wxRound(rect.x * factor), wxRound(rect.y * factor), wxRound(rect.width * factor),
          wxRound(rect.height * factor)};
}

// A 23-character model, as long as models commonly get, from wide letters.
std::string Model(int n) { return "SIMDISK WD5000AAKS-0" + std::to_string(10 + n) + "M"; }

// Every kind of row the General page shows, each with its widest texts: a
// PCI line of the longest kind, all three queuing states, all three
// switching modes, and a port multiplier with a device on each of its 15
// ports.
sim::Scenario WorstCaseScenario() {
  sim::AdapterModel adapter = guitest::Adapter(kAdapter, 0x1201, "pci 66", 0xFEA40000);
  adapter.channels[0] =
      guitest::DeviceChannel(Disk("SIMDISK HDS721050CLA362", 300, true), sim::QueuingMode::Ncq);
  adapter.channels[1] =
      guitest::DeviceChannel(Disk(Model(1), 300, false, true), sim::QueuingMode::Tcq);
  adapter.channels[2] = guitest::DeviceChannel(Disk(Model(2), 150));
  adapter.channels[3] = guitest::PmChannel({{0, Disk(Model(3), 300, true)}, {1, Disk(Model(4))}},
                                           0x47261095, sim::QueuingMode::Normal);
  adapter.channels[4] = guitest::PmChannel({{0, Disk(Model(5), 300, true)}, {2, Disk(Model(6))}},
                                           0x57231095, sim::QueuingMode::Ncq);
  adapter.channels[5] =
      guitest::PmChannel({{1, Disk(Model(7), 300, true)}}, 0x37261095, sim::QueuingMode::Ncq, true);
  adapter.channels[6] = guitest::DeviceChannel(Disk(Model(8), 300, true));
  std::vector<std::pair<int, sim::DeviceModel>> full;
  full.reserve(driver::PmControlPort);
  for (int port = 0; port < driver::PmControlPort; ++port) {
    full.emplace_back(port, Disk(Model(10 + port), 300, true));
  }
  // Every health text a row shows, and both marks of the General page.
  full[1].second.smart.enabled = false;
  full[2].second.smart.supported = false;
  full[2].second.smart.enabled = false;
  full[3].second.smart.failing = true;
  full[4].second.smart.attributes = {{5, 0x0033, 61, 61, 36, 1384}};
  adapter.channels[6].device->smart.attributes = {{197, 0x0012, 100, 100, 0, 8}};
  adapter.channels[kFullPmChannel] =
      guitest::PmChannel(full, 0x47261095, sim::QueuingMode::Ncq, true);
  sim::Scenario scenario;
  scenario.adapters.push_back(adapter);
  return scenario;
}

// Per-port traffic of one statistics interval. Channel totals stay at three
// digits of MB/s, as a channel's link allows; single ports reach six digits
// of IO/s.
struct PortTraffic {
  int channel;
  int port;
  uint32_t ioPerSecond;
  uint32_t megabytesPerSecond;
};
std::vector<PortTraffic> WorstCaseTraffic() {
  std::vector<PortTraffic> traffic = {
      {0, 0, 999999, 999}, {1, 0, 123456, 300}, {2, 0, 99999, 150},
      {3, 0, 88888, 280},  {3, 1, 77777, 190},  {4, 0, 99999, 555},
      {4, 2, 66666, 333},  {5, 1, 555555, 888}, {6, 0, 444444, 777},
  };
  // The full multiplier: one port near the link's limit, the rest busy.
  traffic.push_back({kFullPmChannel, 0, 199999, 299});
  for (int port = 1; port < driver::PmControlPort; ++port) {
    traffic.push_back({kFullPmChannel, port, 55555, 44});
  }
  return traffic;
}

// The cases share one frame; each leaves it as it found it, in what the
// others read.
class Legibility : public SharedFrameFixture {
 protected:
  void OpenSharedFrame() override {
    StartDriver(WorstCaseScenario());
    emulator->SetTrafficRunning(false);
    OpenFrame();
    ASSERT_TRUE(frame);
    ASSERT_EQ(Probe(frame).AdapterChoice()->GetSelection(), 0);
    // Every drive's health is read before the cases measure the pages.
    ASSERT_TRUE(WaitForHealthReads());
  }

  // One statistics interval of the worst-case traffic, every channel at the
  // deepest queue (31.00).
  void RunWorstCaseInterval() {
    for (int c = 0; c < driver::kChannelCount; ++c) {
      for (int p = 0; p < model::kCountedPortCount; ++p) {
        static_cast<void>(emulator->SetPortCounters(kAdapter, c, p, 0, 0));
      }
      static_cast<void>(emulator->SetQueueDepthSum(kAdapter, c, 0));
    }
    frame->StartStatisticsSampling();

    uint32_t channelIos[driver::kChannelCount] = {};
    for (const PortTraffic& port : WorstCaseTraffic()) {
      const uint32_t ios = port.ioPerSecond * kIntervalSeconds;
      // Just under the next whole megabyte, so every decimal shows.
      const auto data = static_cast<uint32_t>((port.megabytesPerSecond + 0.999) *
                                              model::kDataUnitsPerMegabyte * kIntervalSeconds);
      ASSERT_TRUE(emulator->SetPortCounters(kAdapter, port.channel, port.port, ios, data));
      channelIos[port.channel] += ios;
    }
    for (int c = 0; c < driver::kChannelCount; ++c) {
      // The driver adds the depth at each completion; the figure adds one.
      ASSERT_TRUE(emulator->SetQueueDepthSum(kAdapter, c, 31 * channelIos[c] - 1));
    }
    clock->Advance(static_cast<uint64_t>(kIntervalSeconds) * 1000);
    frame->OnStatisticsTimer();
    // The figures stay as they are while the pages are shown and measured.
    frame->StopStatisticsSampling();
  }

  // Shows the page and lets the toolkit give it its final size.
  void ShowPage(wxWindow* page) {
    const int index = Probe(frame).Notebook()->FindPage(page);
    ASSERT_GE(index, 0);
    Probe(frame).Notebook()->SetSelection(static_cast<size_t>(index));
    for (int i = 0; i < 20; ++i) {
      wxTheApp->Yield(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  static std::string Listed(const std::vector<std::string>& faults) {
    std::string listed;
    for (const std::string& fault : faults) {
      listed += "\n  " + fault;
    }
    return listed;
  }
};

TEST_F(Legibility, EveryTextOfTheGeneralAndAFullChannelPageStandsClear) {
  RunWorstCaseInterval();
  // The worst cases did arrive.
  EXPECT_EQ(Str(Probe(frame).PortMBsText(0)->GetLabel()), "999.999");
  EXPECT_EQ(Str(Probe(frame).PortIOsText(0)->GetLabel()), "999999");
  EXPECT_EQ(Str(Probe(frame).PortConnectionText(3)->GetLabel()), "Port Multiplier");
  // A channel page shows the tick's figures once it is shown.
  ShowPage(Probe(frame).ChannelPage(kFullPmChannel));
  EXPECT_EQ(Str(Probe(frame).PmMBsText(kFullPmChannel, 0)->GetLabel()), "299.999");
  for (int c = 0; c < driver::kChannelCount; ++c) {
    EXPECT_EQ(Str(Probe(frame).PortQueueDepthText(c)->GetLabel()), "31.00") << "channel " << c;
  }
  EXPECT_EQ(Str(Probe(frame).PortHealthMark(kFullPmChannel)->GetLabel()), "Failing");
  EXPECT_EQ(Str(Probe(frame).PortHealthMark(6)->GetLabel()), "Warning");
  for (const auto& [port, health] :
       {std::pair{1, "SMART off"}, {2, "No SMART"}, {3, "Failing"}, {4, "Warning"}, {5, "OK"}}) {
    EXPECT_EQ(Str(Probe(frame).PmHealthText(kFullPmChannel, port)->GetLabel()), health);
  }

  struct Page {
    const char* name;
    wxPanel* panel;
    size_t texts;  // Static texts with a label, so none goes unmeasured.
  };
  const Page pages[] = {
      // PCI line, 10 headers, 8 rows of 8 texts, a switching mode on the 4
      // multiplier rows, the health marks of channels 6 and 7.
      {"General", Probe(frame).GeneralPage(), 1 + 10 + 8 * 8 + 4 + 2},
      // 9 headers, 16 row labels, 15 rows of a model, 4 figures and the
      // health (the multiplier's own row 15 shows no model).
      {"Channel #7", Probe(frame).ChannelPage(kFullPmChannel), 9 + 16 + 15 * 6},
  };
  for (const Page& page : pages) {
    ShowPage(page.panel);
    const std::vector<guitest::PlacedText> texts = guitest::PlacedTexts(page.panel);
    EXPECT_EQ(texts.size(), page.texts) << page.name;
    std::vector<std::string> faults = guitest::LegibilityFaults(texts, page.panel->GetClientSize());
    for (std::string& fault : guitest::BoxEdgeFaults(texts, page.panel)) {
      faults.push_back(std::move(fault));
    }
    EXPECT_TRUE(faults.empty()) << page.name << " (" << page.panel->GetClientSize().x << " x "
                                << page.panel->GetClientSize().y << "):" << Listed(faults);
  }
  // Back to the page and the sampling the frame opened with; the figures
  // stay, as the other cases read places, not texts.
  ShowPage(Probe(frame).GeneralPage());
  frame->StartStatisticsSampling();
}

// Every control of the fixed layout in the frame: all but the notebook's
// pages (the notebook places them) and the status bar.
std::vector<wxWindow*> LayoutControls(MainFrame* frame) {
  std::vector<wxWindow*> controls;
  std::vector<wxWindow*> pending(frame->GetChildren().begin(), frame->GetChildren().end());
  while (!pending.empty()) {
    wxWindow* control = pending.back();
    pending.pop_back();
    pending.insert(pending.end(), control->GetChildren().begin(), control->GetChildren().end());
    if (control->GetParent() != Probe(frame).Notebook() && control != frame->GetStatusBar()) {
      controls.push_back(control);
    }
  }
  return controls;
}

// Each control that is not at its 96-DPI place times the display's scale, to
// the pixel, or has no place in the layout.
std::vector<std::string> MisplacedControls(MainFrame* frame) {
  const double scale = DisplayScale();
  std::vector<std::string> faults;
  for (const wxWindow* control : LayoutControls(frame)) {
    const std::string name =
        Str(control->GetClassInfo()->GetClassName()) + " \"" + Str(control->GetLabel()) + "\"";
    const wxRect layout = LayoutRectOf(control);
    if (layout.IsEmpty()) {
      faults.push_back(name + " has no place in the layout");
      continue;
    }
    const wxRect expected(wxRound(layout.x * scale), wxRound(layout.y * scale),
                          wxRound(layout.width * scale), wxRound(layout.height * scale));
    const wxRect shown = DisplayRect(control, control->GetRect());
    if (shown != expected) {
      faults.push_back(
          name + " at " +
          Str(wxString::Format("%d,%d %dx%d", shown.x, shown.y, shown.width, shown.height)) +
          ", not " +
          Str(wxString::Format("%d,%d %dx%d", expected.x, expected.y, expected.width,
                               expected.height)));
    }
  }
  return faults;
}

// The window is its 96-DPI layout at the display's scale, to the pixel: the
// frame's size and every control's place. A control made without its layout
// slot would keep its 96-DPI pixels and overlap its scaled neighbours.
TEST_F(Legibility, TheWindowIsItsLayoutAtTheDisplaysScale) {
  const double scale = DisplayScale();
  const wxRect scaledFrame = DisplayRect(frame, wxRect(frame->GetSize()));
  EXPECT_EQ(scaledFrame.width, wxRound(1000 * scale));
  EXPECT_EQ(scaledFrame.height, wxRound(600 * scale));
  // The frame's own controls, the General page and eight channel pages at
  // least.
  EXPECT_GT(LayoutControls(frame).size(), 500U);
  const std::vector<std::string> faults = MisplacedControls(frame);
  EXPECT_TRUE(faults.empty()) << Listed(faults);
}

// After a DPI change every control is placed again from its 96-DPI place,
// however it was moved meanwhile; the pages stay the notebook's.
TEST_F(Legibility, ADpiChangePlacesEveryControlAgain) {
  const wxRect pageRect = Probe(frame).GeneralPage()->GetRect();
  std::vector<std::pair<wxWindow*, wxRect>> placed;
  for (wxWindow* control : LayoutControls(frame)) {
    placed.emplace_back(control, control->GetRect());
    control->SetSize(1, 1, 5, 5);
  }
  FollowDpiChange(frame);
  const std::vector<std::string> faults = MisplacedControls(frame);
  EXPECT_TRUE(faults.empty()) << Listed(faults);
  EXPECT_EQ(Probe(frame).GeneralPage()->GetRect(), pageRect);
  // Every control back where it was, whatever the change did: the other
  // cases must not see this one's moves.
  for (const auto& [control, rect] : placed) {
    control->SetSize(rect);
  }
}

}  // namespace
