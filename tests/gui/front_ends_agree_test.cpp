// The window and `velkorctl show --json` read the same emulated adapters and
// must show each channel the same way.
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ctl/velkorctl.h"
#include "tests/gui/frame_probe.h"
#include "tests/gui/gui_fixture.h"

namespace {

using guitest::Adapter;
using guitest::DeviceChannel;
using guitest::Disk;
using guitest::PmChannel;
using guitest::Str;
using sim::QueuingMode;

// Mixes direct drives with different queuing modes, port multipliers, a raw attachment and
// channels left at their defaults, so that each branch of the comparison has something to check.
// The adapters are numbered 0 and 2: with the gap, a position in the chooser cannot pass for an
// adapter number.
sim::Scenario BothFamilies() {
  sim::AdapterModel second = Adapter(0, 0x1200, "pci-x 133", 0xFEAC0000);
  second.channels[0] = DeviceChannel(Disk("NCQ DISK", 300, true, false), QueuingMode::Ncq, 31);
  // Ports 0 and 2 are filled and port 1 is not, so the second drive's place in this list differs
  // from its port number.
  second.channels[1] =
      PmChannel({{0, Disk("PM DISK 0", 300, true, false)}, {2, Disk("PM DISK 2", 150)}}, 0x47261095,
                QueuingMode::Ncq, true);
  second.channels[3] = DeviceChannel(Disk("TCQ DISK", 150, false, true), QueuingMode::Tcq, 8);
  second.channels[4] = DeviceChannel(Disk("PLAIN DISK"), QueuingMode::Normal, 1);
  second.channels[5].kind = sim::ChannelKind::Raw;
  second.channels[5].rawAttachment = driver::AttachReserved;
  second.channels[6] = PmChannel({{1, Disk("SLOW DISK", 150)}}, 0x00010002);

  sim::AdapterModel first = Adapter(2, 0x1101, "pci 66", 0xFE000000);
  first.channels[2] = DeviceChannel(Disk("FIRST NCQ DISK", 150, true, false));
  first.channels[4] = DeviceChannel(Disk("FIRST TCQ DISK", 150, false, true), QueuingMode::Tcq);
  first.channels[3] = PmChannel({{0, Disk("FIRST PM DISK", 150, true, false)}});
  return sim::Scenario{{second, first}};
}

// Runs the command inside the test process, where it finds the adapters StartDriver serves; call
// that first. A nonzero exit code fails the test but does not return, and parse then throws if the
// output is not JSON.
nlohmann::json ShowJson(int adapterNumber) {
  std::vector<std::string> words{"velkorctl", "show", "--json", std::to_string(adapterNumber)};
  // The entries point into the strings of words, which must not change until the command returns.
  // The closing null follows the argv convention and is not counted: argc is 4 here, with 5
  // entries.
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::ostringstream out;
  std::ostringstream err;
  const int code = RunVelkorctl(static_cast<int>(words.size()), argv.data(), out, err);
  EXPECT_EQ(code, 0) << err.str();
  return nlohmann::json::parse(out.str());
}

// Window labels may keep the blanks that pad a model, which the JSON text does not have. Only the
// end is cut, so blanks inside a name still count; a text of blanks alone becomes empty.
std::string TrimBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

using FrontEndsAgreeTest = GuiFixture;

TEST_F(FrontEndsAgreeTest, WindowRowsMatchShowJson) {
  StartDriver(BothFamilies());
  OpenFrame();
  ASSERT_TRUE(frame);
  // Indexed by chooser position: entry 1 of the chooser is adapter number 2.
  const int adapterNumbers[] = {0, 2};
  for (int index = 0; index < 2; ++index) {
    Choose(Probe(frame).AdapterChoice(), index);
    ProcessPending();
    const nlohmann::json shown = ShowJson(adapterNumbers[index]);
    ASSERT_EQ(shown["channels"].size(), static_cast<size_t>(driver::kChannelCount));
    for (const nlohmann::json& channel : shown["channels"]) {
      const int c = channel["channel"].get<int>();
      SCOPED_TRACE(::testing::Message() << "adapter " << adapterNumbers[index] << " channel " << c);
      // A channel without a "connection" key must have an empty label, hence the empty default.
      EXPECT_EQ(Str(Probe(frame).PortConnectionText(c)->GetLabel()),
                channel.value("connection", std::string()));
      if (channel.contains("queuing")) {
        const nlohmann::json& queuing = channel["queuing"];
        EXPECT_EQ(Str(Probe(frame).PortQueuingText(c)->GetLabel()), queuing["text"]);
        EXPECT_EQ(Probe(frame).PortCheck(c)->IsEnabled(), queuing["switchable"].get<bool>());
        EXPECT_EQ(Probe(frame).PortCheck(c)->GetValue(), queuing["on"].get<bool>());
        // Read without a contains check of its own: "switching" has to be present wherever
        // "queuing" is, because operator[] on const JSON may not be given a missing key.
        EXPECT_EQ(Str(Probe(frame).PortPmSwitchText(c)->GetLabel()), channel["switching"]);
      } else {
        EXPECT_EQ(Str(Probe(frame).PortQueuingText(c)->GetLabel()), "");
        EXPECT_FALSE(Probe(frame).PortCheck(c)->IsEnabled());
      }
      if (channel.contains("device")) {
        EXPECT_EQ(TrimBlanks(Str(Probe(frame).PortVendorText(c)->GetLabel())),
                  channel["device"]["model"]);
        // A direct drive's speed is shown in the row of port 0; a speed of 150 must read "150
        // MB/s".
        EXPECT_EQ(Str(Probe(frame).PmSataGenText(c, 0)->GetLabel()),
                  std::to_string(channel["speed"].get<int>()) + " MB/s");
      }
      if (channel.contains("portMultiplier")) {
        EXPECT_EQ(Str(Probe(frame).PortVendorText(c)->GetLabel()),
                  channel["portMultiplier"]["vendorText"]);
        for (const nlohmann::json& port : channel["ports"]) {
          // The row comes from the entry's own port number, not its position, so a list that skips
          // a port is still compared with the right rows.
          const int p = port["port"].get<int>();
          EXPECT_EQ(TrimBlanks(Str(Probe(frame).PmVendorText(c, p)->GetLabel())), port["model"])
              << p;
          EXPECT_EQ(Str(Probe(frame).PmQueuingModesText(c, p)->GetLabel()), port["queuingModes"])
              << p;
        }
      }
    }
  }
}

}  // namespace
