// Names the window cuts with "...": the rule that gives a cut text its whole
// text as a tooltip, and the real frame's name boxes following it as their
// texts change.
#include "app/ellipsized_text.h"
#include "tests/gui/frame_probe.h"
#include "tests/gui/gui_fixture.h"

using guitest::Adapter;
using guitest::DeviceChannel;
using guitest::Disk;
using guitest::PmChannel;
using guitest::Str;

namespace {

TEST(CutTextToolTip, OnlyACutTextGetsItsWholeText) {
  // Ten pixels a character, blanks included.
  const auto tenEach = [](const wxString& text) { return static_cast<int>(text.length()) * 10; };
  struct Case {
    const char* text;
    int boxWidth;
    const char* tip;
  };
  const Case cases[] = {
      {"", 100, ""},
      {"ABCDEFGHIJ", 100, ""},              // Exactly as wide as the box: whole.
      {"ABCDEFGHIJK", 100, "ABCDEFGHIJK"},  // One character over: cut.
      // A model's padding blanks are not part of the name.
      {"ABCDEFGHIJ     ", 100, ""},
      {"ABCDEFGHIJK     ", 100, "ABCDEFGHIJK"},
      {"     ", 10, ""},
      // The text as the user reads it, an ampersand included.
      {"A&B", 20, "A&B"},
      // A box not laid out yet cuts everything.
      {"A", 0, "A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Str(CutTextToolTip(c.text, c.boxWidth, tenEach)), c.tip)
        << '"' << c.text << "\" in " << c.boxWidth;
  }
}

// The driver keeps the first 29 characters of a model; the tooltip of the
// cut name is the model as the drive reports it.
constexpr const char* kLongModel = "SIMDISK ARCHIVE 2TB NCQ TCQ DUAL QUEUE";
constexpr const char* kLongModelShown = "SIMDISK ARCHIVE 2TB NCQ TCQ D";
// Narrow characters: what the driver keeps of it fits the box.
constexpr const char* kModelTheDriverCuts = "SIM D 1 2 3 4 5 6 7 8 9 A B C D E F";

class CutTextTest : public GuiFixture {
 protected:
  std::string Tip(wxWindow* window) const { return Str(window->GetToolTipText()); }
};

TEST_F(CutTextTest, NameBoxesShowACutNameWholeAsTheirTooltip) {
  sim::AdapterModel adapter = Adapter(0, 0x1200, "pci-x 133", 0xFEAC0000);
  adapter.channels[0] = DeviceChannel(Disk(kLongModel));
  adapter.channels[1] = PmChannel({{0, Disk(kLongModel)}, {1, Disk("PM DISK 1")}});
  StartDriver(sim::Scenario{{adapter}});
  OpenFrame();

  EXPECT_EQ(Str(Probe(frame).PortVendorText(0)->GetLabel()), kLongModelShown);
  EXPECT_EQ(Tip(Probe(frame).PortVendorText(0)), kLongModel);
  EXPECT_EQ(Tip(Probe(frame).PmVendorText(0, 0)), kLongModel);
  EXPECT_EQ(Tip(Probe(frame).PmVendorText(1, 0)), kLongModel);
  EXPECT_EQ(Tip(Probe(frame).PmVendorText(1, 1)), "") << "a name that fits";
  // The driver cuts a model the box would fit; the tooltip still says it all.
  ASSERT_TRUE(emulator->SetChannel(0, 2, DeviceChannel(Disk(kModelTheDriverCuts))));
  Press(Probe(frame).RefreshButton());
  EXPECT_EQ(Str(Probe(frame).PortVendorText(2)->GetLabel()), "SIM D 1 2 3 4 5 6 7 8 9 A B C");
  EXPECT_EQ(Tip(Probe(frame).PortVendorText(2)), kModelTheDriverCuts);

  // A name that goes, or that now fits, takes its tooltip with it.
  ASSERT_TRUE(emulator->RemoveDevice(0, 1, 0));
  ASSERT_TRUE(emulator->SetChannel(0, 0, DeviceChannel(Disk("SHORT DISK"))));
  Press(Probe(frame).RefreshButton());
  EXPECT_EQ(Str(Probe(frame).PmVendorText(1, 0)->GetLabel()), "");
  EXPECT_EQ(Tip(Probe(frame).PmVendorText(1, 0)), "");
  EXPECT_EQ(Tip(Probe(frame).PortVendorText(0)), "");
  EXPECT_EQ(Tip(Probe(frame).PmVendorText(0, 0)), "");

  // And a name that comes back cut gets it again.
  ASSERT_TRUE(emulator->InsertDevice(0, 1, 0));
  Press(Probe(frame).RefreshButton());
  EXPECT_EQ(Tip(Probe(frame).PmVendorText(1, 0)), kLongModel);
}

}  // namespace
