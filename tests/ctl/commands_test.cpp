// What list, show and debug print, in text and JSON, for the small scenario.
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "ctl/output.h"
#include "ctl_fixture.h"
#include "driver/registers.h"
#include "tests/support/scenario_builders.h"

namespace ctltest {
namespace {

using nlohmann::json;

// Run hands back what the command wrote to its own out and err streams, so text on the process's
// standard output must come from somewhere else. The test collects the two separately and wants
// the second one empty.
TEST_F(CtlTest, ListShowsEachAdapterWithoutDiscoveryTrace) {
  // Discovery prints its trace line on the process's standard output; none of
  // it may reach what velkorctl prints there.
  testing::internal::CaptureStdout();
  const CtlResult result = Run({"list"});
  // Fetching the text also ends the capture. That has to happen before the checks, because gtest
  // prints their failure messages on standard output.
  const std::string processStdout = testing::internal::GetCapturedStdout();

  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(processStdout, "");
  // The number that opens a row is the adapter's own, not its place in the list: the scenario has
  // adapters 0 and 2, so the second row starts with 2.
  EXPECT_EQ(result.out,
            "Adapter                       Family            Host Bus\n"
            "0 : Device KQ421200 RevID 3   SecondGeneration  PCI-X @ 133MHz     Base Address "
            "FEA00000\n"
            "2 : Device KQ421101 RevID 1   FirstGeneration   Conventional PCI @ 33MHz     Base "
            "Address FD000000\n");
}

TEST_F(CtlTest, ListJsonDescribesEachAdapter) {
  const CtlResult result = Run({"--json", "list"});
  ASSERT_EQ(result.code, 0) << result.err;
  const json doc = json::parse(result.out);
  // The size is asserted, not just expected, because indexing a const JSON array past its end is
  // undefined.
  ASSERT_EQ(doc["adapters"].size(), 2u);
  const json& first = doc["adapters"][0];
  EXPECT_EQ(first["adapter"], 0);
  EXPECT_EQ(first["entry"], "0 : Device KQ421200 RevID 3");
  // The id is a plain number in JSON, 0x1200, while the entry text carries the same digits inside
  // the device name KQ421200.
  EXPECT_EQ(first["deviceId"], 0x1200);
  EXPECT_EQ(first["family"], "SecondGeneration");
  // Comparing the whole object also catches a key too many, which separate checks of mode and
  // speed would miss.
  EXPECT_EQ(first["bus"], json({{"mode", "PciX"}, {"speed", 133}}));
  EXPECT_EQ(first["baseAddress"], 0xFEA00000u);
  const json& second = doc["adapters"][1];
  EXPECT_EQ(second["adapter"], 2);
  EXPECT_EQ(second["family"], "FirstGeneration");
  EXPECT_EQ(second["bus"], json({{"mode", "ConventionalPci"}, {"speed", 33}}));
}

TEST_F(CtlTest, ListWithNoDriverSaysSo) {
  // These are the scenario's two adapters. With both gone the device root still exists but holds
  // no device sockets, which gives a different reason from a root that is missing.
  m_emulator->TakeAdapterAway(0);
  m_emulator->TakeAdapterAway(2);
  // Beside the usual line, why nothing answered; still not a failure.
  const std::string why = "velkorctl: no adapter driver at " + m_root.Path() +
                          ": no driver serves it (no device sockets)\n";
  CtlResult result = Run({"list"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, "No adapters found.\n");
  EXPECT_EQ(result.err, why);
  result = Run({"list", "--json"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.err, why);
  // The reason stays on standard error, so the document is an empty list and nothing else; an
  // "error" key here would fail the comparison.
  EXPECT_EQ(json::parse(result.out), json::parse(R"({"adapters": []})"));
}

TEST_F(CtlTest, AMistypedDeviceRootIsNamedAndNothingIsMadeAboveIt) {
  const std::string missing = m_root.Path() + "/no/such/root";
  // The last argument lets setenv replace the value that the fixture's device root has already
  // exported.
  ASSERT_EQ(setenv("VELKOR_DEVICE_ROOT", missing.c_str(), 1), 0);
  CtlResult result = Run({"list"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, "No adapters found.\n");
  EXPECT_EQ(result.err, "velkorctl: no adapter driver at " + missing + ": no such folder\n");
  // Checking the topmost missing folder is enough: creating any deeper part of the path would have
  // created this one too.
  EXPECT_FALSE(std::filesystem::exists(m_root.Path() + "/no"));

  // An empty list is a valid answer and exits with 0, but a command that names an adapter cannot
  // do its work without it. The same reason therefore appears in brackets after "not found", and
  // the exit status is 1.
  result = Run({"--json", "show", "0"});
  EXPECT_EQ(result.code, 1);
  const std::string line =
      "adapter 0 not found (no adapter driver at " + missing + ": no such folder)";
  EXPECT_EQ(result.err, "velkorctl: " + line + "\n");
  EXPECT_EQ(json::parse(result.out)["error"]["message"], line);
  // The checks since the first setenv are EXPECTs, so a failed one still lets the test get here
  // and put the fixture's own root back.
  ASSERT_EQ(setenv("VELKOR_DEVICE_ROOT", m_root.Path().c_str(), 1), 0);
}

// A host-bus register read that fails costs only its adapter: the adapters
// after it are listed whole, and the one that failed is named.
TEST_F(CtlTest, ListNamesAnAdapterWhoseBusRegisterFailsAndListsTheOthers) {
  sim::Fault fault;
  fault.adapter = 0;
  fault.subCode = driver::SUB_READ_REGISTER;
  // The offset narrows the fault to one register, so adapter 0 is still discovered and fails only
  // when its host bus is read.
  fault.registerOffset = driver::regs::kPciXMode;
  m_emulator->AddFault(fault);
  const CtlResult result = Run({"list"});
  // One failed adapter makes the whole command exit with 1, even though adapter 2 is listed in
  // full.
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out,
            "Adapter                       Family            Host Bus\n"
            "0 : driver failed: error 31 (the device is not functioning)\n"
            "2 : Device KQ421101 RevID 1   FirstGeneration   Conventional PCI @ 33MHz     Base "
            "Address FD000000\n");
  // The table row gives just the driver's error; standard error also says which operation failed
  // and on which adapter.
  EXPECT_EQ(result.err,
            "velkorctl: reading the host-bus registers of adapter 0 failed: error 31 (the device "
            "is not functioning)\n");
}

TEST_F(CtlTest, ShowPrintsTheGeneralPageAndEveryChannelPage) {
  const CtlResult result = Run({"show", "0"});
  EXPECT_EQ(result.code, 0) << result.err;
  // Channels 0, 2 and 3 hold devices, so they alone get a page below the table. A cache setting
  // has three outcomes: ALPHA DISK supports and enables its write cache (on), supports read ahead
  // without enabling it (off), and the other disks support neither (n/a). The multiplier's id word
  // 0x47261095 prints as vendor 1095 from its low half and device 4726 from its high half. Its
  // port 1 is empty and gets no row.
  EXPECT_EQ(result.out,
            "0 : Device KQ421200 RevID 3  (SecondGeneration)\n"
            "PCI-X @ 133MHz     Base Address FEA00000\n"
            "\n"
            "Ch  Connection       Speed     Device Vendor                  ATA DMA Mode    "
            "PM Switching Mode  Queuing  Depth\n"
            "0   Direct           300 MB/s  ALPHA DISK 1000                NCQ Queuing     "
            "                   on       31\n"
            "1   nothing attached\n"
            "2   Port Multiplier  300 MB/s  PM:Ven 1095, Dev 4726          NCQ Queuing     "
            "FBS                on       16\n"
            "3   Direct           300 MB/s  DELTA DISK                     Normal Queuing  "
            "                   fixed    1\n"
            "4   nothing attached\n"
            "5   nothing attached\n"
            "6   nothing attached\n"
            "7   nothing attached\n"
            "\n"
            "Channel #0:\n"
            "  PM Port  Vendor                         SATA Gen  Write Cache  Read Ahead  "
            "Suppported Queuing Modes\n"
            "  0        ALPHA DISK 1000                300 MB/s  on           off         "
            "NCQ, Normal\n"
            "\n"
            "Channel #2:\n"
            "  PM Port  Vendor                         SATA Gen  Write Cache  Read Ahead  "
            "Suppported Queuing Modes\n"
            "  0        BRAVO DISK                     150 MB/s  n/a          n/a         "
            "NCQ, Normal\n"
            "  2        CHARLIE DISK                   300 MB/s  n/a          n/a         "
            "NCQ, TCQ, Normal\n"
            "\n"
            "Channel #3:\n"
            "  PM Port  Vendor                         SATA Gen  Write Cache  Read Ahead  "
            "Suppported Queuing Modes\n"
            "  0        DELTA DISK                     300 MB/s  n/a          n/a         "
            "Normal\n");
}

// Eight port multipliers with five devices each take 48 of the port table's
// 128 entries: the topology is read whole, every device in its place.
TEST_F(CtlTest, ShowReadsEightPortMultipliersWithFiveDevicesEach) {
  std::vector<std::pair<int, sim::DeviceModel>> five;
  for (int port = 0; port < 5; ++port) {
    five.emplace_back(port, testscenario::Disk("PM DISK " + std::to_string(port)));
  }
  for (int channel = 0; channel < 8; ++channel) {
    // SetChannel replaces what the small scenario had on channels 0, 2 and 3, so all eight
    // channels end up alike: one entry for the multiplier and five for its disks, 6 x 8 = 48.
    ASSERT_TRUE(m_emulator->SetChannel(0, channel, testscenario::PmChannel(five)));
  }
  const CtlResult result = Run({"--json", "show", "0"});
  ASSERT_EQ(result.code, 0) << result.err;
  const json shown = json::parse(result.out);
  ASSERT_EQ(shown["channels"].size(), 8u);
  for (const json& channel : shown["channels"]) {
    ASSERT_EQ(channel["ports"].size(), 5u) << channel;
    for (int port = 0; port < 5; ++port) {
      // Port number and list position agree here because ports 0 to 4 are all filled. Empty ports
      // are left out of the list, so with a gap the two differ.
      EXPECT_EQ(channel["ports"][port]["port"], port);
    }
  }
}

TEST_F(CtlTest, ShowJsonDerivesQueuingAndSwitchingAsThePageDoes) {
  // A disk without queuing shows "Normal Queuing" whatever its register holds.
  m_emulator->SetRegister(0, driver::regs::ChannelConfigRegister(3), driver::regs::kConfigNcq);
  const CtlResult result = Run({"show", "0", "--json"});
  ASSERT_EQ(result.code, 0) << result.err;
  const json doc = json::parse(result.out);
  EXPECT_EQ(doc["pciLine"], "PCI-X @ 133MHz     Base Address FEA00000");
  ASSERT_EQ(doc["channels"].size(), 8u);

  // One row for each kind of channel in the small scenario: direct disk with queuing, empty, port
  // multiplier, and direct disk without queuing.
  struct Expected {
    int channel;
    const char* attachment;
    const char* queuing;  // nullptr: the channel has no queuing entry.
    bool on;
    // False means that queuing cannot be turned on for this channel; the text page prints "fixed"
    // for it instead of on or off.
    bool switchable;
    const char* switching;
    int depth;
  };
  const Expected cases[] = {
      {0, "direct", "NCQ Queuing", true, true, "", 31},
      {1, "none", nullptr, false, false, "", 31},
      {2, "port-multiplier", "NCQ Queuing", true, true, "FBS", 16},
      {3, "direct", "Normal Queuing", false, false, "", 1},
  };
  for (const Expected& e : cases) {
    SCOPED_TRACE(e.channel);
    const json& channel = doc["channels"][static_cast<size_t>(e.channel)];
    EXPECT_EQ(channel["channel"], e.channel);
    EXPECT_EQ(channel["attachment"], e.attachment);
    // The depth is checked before the empty channel is skipped, because even a channel with
    // nothing attached reports one: 31 for channel 1.
    EXPECT_EQ(channel["queueDepth"], e.depth);
    // An empty channel must lack the key altogether. Skipping the rest also keeps the lookups
    // below from asking a const object for a key it does not have, which is undefined.
    if (e.queuing == nullptr) {
      EXPECT_FALSE(channel.contains("queuing"));
      continue;
    }
    EXPECT_EQ(channel["queuing"]["text"], e.queuing);
    EXPECT_EQ(channel["queuing"]["on"], e.on);
    EXPECT_EQ(channel["queuing"]["switchable"], e.switchable);
    EXPECT_EQ(channel["switching"], e.switching);
  }

  const json& device = doc["channels"][0]["device"];
  EXPECT_EQ(device["model"], "ALPHA DISK 1000");
  EXPECT_EQ(device["writeCache"], json({{"supported", true}, {"enabled", true}}));
  // Support and state are separate values, so a reader of the JSON can tell "off" (supported, not
  // enabled) from "n/a" (not supported).
  EXPECT_EQ(device["readAhead"], json({{"supported", true}, {"enabled", false}}));
  EXPECT_EQ(device["queuingModes"], "NCQ, Normal");

  const json& pm = doc["channels"][2];
  EXPECT_EQ(pm["portMultiplier"]["vendorText"], "PM:Ven 1095, Dev 4726");
  ASSERT_EQ(pm["ports"].size(), 2u);
  EXPECT_EQ(pm["ports"][0]["port"], 0);
  EXPECT_EQ(pm["ports"][0]["speed"], 150);
  // The second entry is port 2, since the empty port 1 has no entry. Readers must go by the "port"
  // value and not by the position.
  EXPECT_EQ(pm["ports"][1]["port"], 2);
  EXPECT_EQ(pm["ports"][1]["queuingModes"], "NCQ, TCQ, Normal");
}

TEST_F(CtlTest, ShowFirstFamilyHasNoSwitchingColumn) {
  // A port multiplier on the first family: queuing follows the register, the
  // switching mode is not shown even with the FBS bit set.
  sim::ChannelModel pm;
  pm.kind = sim::ChannelKind::PortMultiplier;
  // The multiplier and each of its device slots are optional, so they must be created before their
  // fields are set.
  pm.portMultiplier.emplace();
  pm.portMultiplier->devicePorts = 1;
  pm.portMultiplier->devices[0].emplace();
  ASSERT_TRUE(m_emulator->SetChannel(2, 4, pm));
  // Both bits are set in one register: the TCQ bit must show up as "TCQ Queuing" below, while the
  // FBS bit must leave the switching text empty.
  m_emulator->SetRegister(2, driver::regs::ChannelConfigRegister(4),
                          driver::regs::kConfigFbs | driver::regs::kConfigTcq);

  const json doc = json::parse(Run({"show", "2", "--json"}).out);
  // Channel 1 is the scenario's own TCQ disk, which the changes to channel 4 must not affect.
  EXPECT_EQ(doc["channels"][1]["queuing"]["text"], "TCQ Queuing");
  EXPECT_EQ(doc["channels"][4]["queuing"]["text"], "TCQ Queuing");
  EXPECT_EQ(doc["channels"][4]["switching"], "");
}

TEST_F(CtlTest, DebugShowsFlagsModulesAndMasks) {
  const CtlResult result = Run({"debug", "0"});
  EXPECT_EQ(result.code, 0) << result.err;
  // Flags take mask bits in the order the driver lists them: Error 1, Warning 2, Trace 4. So
  // core's 0x3 is Error and Warning, io's 0x4 is Trace, and the All Modules row combines them: 0x3
  // | 0x4 = 0x7.
  EXPECT_EQ(result.out,
            "adapter 0: 3 debug flags, 2 modules\n"
            "Module       Mask        Error  Warning  Trace\n"
            "All Modules  0x00000007  x      x        x\n"
            "core         0x00000003  x      x        -\n"
            "io           0x00000004  -      -        x\n");

  const json doc = json::parse(Run({"debug", "0", "--json"}).out);
  EXPECT_EQ(doc["debugMessages"], true);
  EXPECT_EQ(doc["flags"], json({"Error", "Warning", "Trace"}));
  // The index is the module's place in the adapter's module list, counted from 0; the All Modules
  // row is kept out of that list and has its own key.
  EXPECT_EQ(doc["modules"][1],
            json({{"index", 1}, {"name", "io"}, {"mask", 4}, {"flags", {"Trace"}}}));
  EXPECT_EQ(doc["allModules"], json({{"mask", 7}, {"flags", {"Error", "Warning", "Trace"}}}));
}

TEST_F(CtlTest, DebugWithoutFlagsOrModulesShowsNoDebugMessages) {
  // The small scenario gives adapter 2 no flags and no modules. That is a normal answer, so one
  // line replaces the table.
  EXPECT_EQ(Run({"debug", "2"}).out, "adapter 2: No Debug Messages\n");
  const json doc = json::parse(Run({"debug", "2", "--json"}).out);
  EXPECT_EQ(doc["debugMessages"], false);
  EXPECT_TRUE(doc["modules"].empty());
}

TEST(CtlOutput, DriverTextCannotCarryControlCharacters) {
  // Each control character becomes one question mark, so the length stays the same and columns
  // keep their alignment. The escape character is replaced but the "[2J" after it stays as plain
  // text, and carriage return, line feed and DEL give the three marks at the end.
  EXPECT_EQ(ctl::Printable("\x1b[2Jdisk\r\n\x7f"), "?[2Jdisk???");
  EXPECT_EQ(ctl::Printable("ALPHA DISK 1000"), "ALPHA DISK 1000");
}

}  // namespace
}  // namespace ctltest
