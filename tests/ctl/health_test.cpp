// identify, smart and cache against emulated devices over real sockets, on a
// channel and behind a port multiplier, in text and JSON.
#include <nlohmann/json.hpp>

#include "ctl/velkorctl.h"
#include "ctl_fixture.h"
#include "driver/records.h"
#include "tests/support/scenario_builders.h"

namespace ctltest {
namespace {

using nlohmann::json;
using testscenario::DeviceChannel;
using testscenario::Disk;
using testscenario::PmChannel;

// Adapter 0 of the small scenario, with SMART set up: channel 0 a healthy
// disk at 38 C with the default attributes; channel 2 a port multiplier with
// a disk without SMART on port 0, port 1 empty, and a failing disk on port 2;
// channel 3 a disk with SMART off and no caches.
class HealthTest : public CtlTest {
 protected:
  // The base SetUp has to run first, because the SetChannel calls below need the m_emulator it
  // provides. Channel 1 of adapter 0 stays empty: one test relies on finding nothing there, and
  // others plug in disks of their own.
  void SetUp() override {
    CtlTest::SetUp();
    // The two flags are NCQ and TCQ, in that order: identify shows this disk with the first and
    // without the second. The 300 comes out as 3.0 Gb/s.
    sim::DeviceModel alpha = Disk("ALPHA DISK 1000", 300, true, false);
    alpha.serial = "AL1000";
    alpha.writeCacheSupported = alpha.writeCacheEnabled = true;
    // Look-ahead is supported but left off while the write cache is on. The cache test needs this
    // difference: asking for both on must then send a request for look-ahead alone.
    alpha.lookAheadSupported = true;
    alpha.smart.temperature = 38;
    ASSERT_TRUE(m_emulator->SetChannel(0, 0, DeviceChannel(alpha, sim::QueuingMode::Ncq, 31)));

    sim::DeviceModel bravo = Disk("BRAVO DISK", 150, true, false);
    // SMART is missing here, not merely switched off as on the disk of channel 3. The smart
    // command has a separate message for each case.
    bravo.smart.supported = bravo.smart.enabled = false;
    sim::DeviceModel charlie = Disk("CHARLIE DISK", 300, true, true);
    charlie.serial = "CH0002";
    // The count is too large for 28-bit addressing, so identify has to take the capacity from the
    // 48-bit figure.
    charlie.sectors = 3907029168;  // 2 TB.
    charlie.writeCacheSupported = charlie.writeCacheEnabled = true;
    charlie.lookAheadSupported = charlie.lookAheadEnabled = true;
    // Each row is id, flags, value, worst, threshold and raw count. Attribute 1 is at 80 now, but
    // its worst value equals its threshold of 51, so it failed in the past. Attribute 5 is at 20,
    // under its threshold of 36, so it is failing now. Attribute 194 has a threshold of 0 and
    // can't fail. No verdict is set by hand: the failing attribute 5 is what makes the emulated
    // drive report that it is failing.
    charlie.smart.attributes = {{1, 0x000F, 80, 51, 51, 48213},
                                {5, 0x0033, 20, 20, 36, 3712},
                                {194, 0x0022, 45, 60, 0, 45}};
    // Ports 0 and 2 are filled and port 1 is left out, so that a gap lies between the devices. The
    // refusal messages list "ports 0, 2" from this, and the position in the JSON port list differs
    // from the port number.
    ASSERT_TRUE(m_emulator->SetChannel(
        0, 2, PmChannel({{0, bravo}, {2, charlie}}, 0x47261095, sim::QueuingMode::Ncq, true)));

    sim::DeviceModel delta = Disk("DELTA DISK", 300, false, false);
    // SMART stays supported and is only turned off, which leads to the "disabled on the device"
    // message.
    delta.smart.enabled = false;
    ASSERT_TRUE(m_emulator->SetChannel(0, 3, DeviceChannel(delta)));
  }

  // Counts the SET FEATURES commands (ATA command 0xEF) in the request log. IDENTIFY and the SMART
  // reads travel as the same pass-through request, so the sub code alone would count them too. The
  // log runs on until ClearRequestLog, so a test that wants the count of one command must clear it
  // first.
  size_t SetFeaturesSent() const {
    size_t count = 0;
    for (const sim::RequestRecord& r : m_emulator->RequestLog()) {
      // && binds tighter than the conditional, so a record adds 1 only when both comparisons hold.
      count += r.subCode == driver::SUB_ATA_COMMAND && r.ataCommand == 0xEF ? 1 : 0;
    }
    return count;
  }
};

// The direct disk is checked as complete text, the one behind the multiplier by its JSON fields,
// so each path covers one form of output.
TEST_F(HealthTest, IdentifyDecodesTheWholeBlockDirectAndBehindAMultiplier) {
  CtlResult result = Run({"identify", "0", "0"});
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Spacing and line order are part of the check. The capacity is 312581808 sectors of 512 bytes,
  // 160,041,885,696 bytes, shown as 160.0 GB. The NCQ depth of 32 is what the disk itself reports;
  // the 31 given to the channel in SetUp is the adapter's queue depth and must not show up here.
  EXPECT_EQ(result.out,
            "adapter 0 channel 0:\n"
            "Model:              ALPHA DISK 1000\n"
            "Serial number:      AL1000\n"
            "Firmware revision:  SIM 1.0\n"
            "Capacity:           312581808 sectors (160.0 GB), 48-bit LBA\n"
            "Sector size:        512 bytes logical, 512 bytes physical\n"
            "ATA version:        ATA8-ACS\n"
            "SATA:               3.0 Gb/s (supports 1.5 Gb/s, 3.0 Gb/s)\n"
            "NCQ:                supported, depth 32\n"
            "TCQ:                not supported\n"
            "Write cache:        supported, on\n"
            "Look-ahead:         supported, off\n"
            "SMART:              supported, on\n"
            "Security:           disabled\n"
            "Checksum:           valid\n");

  // The third number is the port on the multiplier; a disk attached directly is named without it.
  result = Run({"--json", "identify", "0", "2", "2"});
  ASSERT_EQ(result.code, 0) << result.err;
  const json doc = json::parse(result.out);
  EXPECT_EQ(doc["port"], 2);
  EXPECT_EQ(doc["behindPortMultiplier"], true);
  EXPECT_EQ(doc["model"], "CHARLIE DISK");
  EXPECT_EQ(doc["serial"], "CH0002");
  EXPECT_EQ(doc["tcq"], true);
  EXPECT_EQ(doc["ncq"], json({{"supported", true}, {"depth", 32}}));
  EXPECT_EQ(doc["lookAhead"], json({{"supported", true}, {"enabled", true}}));
  EXPECT_EQ(doc["capacity"]["sectors"], 3907029168u);
  // 3907029168 sectors of 512 bytes each.
  EXPECT_EQ(doc["capacity"]["bytes"], 2000398934016u);
  // The 28-bit field can't hold the real count, so it stands at its largest value, 268435455,
  // while "sectors" carries the true figure.
  EXPECT_EQ(doc["capacity"]["lba28Sectors"], 0x0FFFFFFFu);
  EXPECT_EQ(doc["sata"]["speeds"], json({"1.5 Gb/s", "3.0 Gb/s"}));
  EXPECT_EQ(doc["integrity"], "valid");
}

// With no finding there is no message on standard error, and the exit status is 0 in both forms of
// output.
TEST_F(HealthTest, SmartOfAHealthyDriveExitsZero) {
  CtlResult result = Run({"smart", "0", "0"});
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // The rows keep the order of the drive's table and are not sorted by id, which is why 194
  // follows 199. TYPE comes from the lowest flag bit: 0x0033 has it set and reads Pre-fail, 0x0032
  // does not and reads Old_age. The 38 set in SetUp appears both on the temperature line and as
  // the raw value of attribute 194.
  EXPECT_EQ(result.out,
            "adapter 0 channel 0: ALPHA DISK 1000 (serial AL1000)\n"
            "SMART health: PASSED\n"
            "Assessment:   OK\n"
            "Temperature:  38 C\n"
            "Checksums:    data valid, thresholds valid\n"
            "\n"
            "ID# ATTRIBUTE_NAME           FLAG    VALUE WORST THRESH TYPE     UPDATED "
            "WHEN_FAILED RAW_VALUE\n"
            "  1 Raw_Read_Error_Rate      0x000f  100   100   006    Pre-fail Always  -     "
            "      0\n"
            "  3 Spin_Up_Time             0x0003  097   096   000    Pre-fail Always  -     "
            "      0\n"
            "  4 Start_Stop_Count         0x0032  100   100   020    Old_age  Always  -     "
            "      311\n"
            "  5 Reallocated_Sector_Count 0x0033  100   100   036    Pre-fail Always  -     "
            "      0\n"
            "  9 Power_On_Hours           0x0032  096   096   000    Old_age  Always  -     "
            "      3650\n"
            " 12 Power_Cycle_Count        0x0032  100   100   020    Old_age  Always  -     "
            "      305\n"
            "197 Current_Pending_Sector   0x0012  100   100   000    Old_age  Always  -     "
            "      0\n"
            "199 UDMA_CRC_Error_Count     0x003e  200   200   000    Old_age  Always  -     "
            "      0\n"
            "194 Temperature_Celsius      0x0022  038   038   000    Old_age  Always  -     "
            "      38\n");

  result = Run({"--json", "smart", "0", "0"});
  ASSERT_EQ(result.code, 0) << result.err;
  const json doc = json::parse(result.out);
  EXPECT_EQ(doc["health"], "passed");
  EXPECT_EQ(doc["temperature"], 38);
  EXPECT_EQ(doc["checksums"], json({{"data", "valid"}, {"thresholds", "valid"}}));
  EXPECT_EQ(doc["attributes"].size(), 9u);
  // Index 3 is the fourth row of the table above, not an id. Of the flags 0x33, bit 0 gives
  // "prefailure" and bit 1 gives "online".
  EXPECT_EQ(doc["attributes"][3], json({{"id", 5},
                                        {"name", "Reallocated_Sector_Count"},
                                        {"flags", 0x33},
                                        {"prefailure", true},
                                        {"online", true},
                                        {"value", 100},
                                        {"worst", 100},
                                        {"threshold", 36},
                                        {"raw", 0},
                                        {"whenFailed", "never"}}));
  // The list is present and empty on a healthy drive, so a script can read it without testing for
  // it first, whereas "error" is left out altogether.
  EXPECT_EQ(doc["failingNow"], json::array());
  EXPECT_FALSE(doc.contains("error"));
}

// The text and the JSON output must carry the same sentence, so it is kept once, without the
// program's prefix. Attribute 5 stands in both lists because its worst value, 20, is under the
// threshold of 36 just as its present value is. Attribute 1 is only in the second, since its
// present value of 80 is above 51.
const char* const kCharlieFindings =
    "adapter 0 channel 2 port 2: the drive reports that it is failing; pre-fail attributes at or "
    "below their threshold now: 5 Reallocated_Sector_Count; attributes whose worst value is at or "
    "below their threshold: 1 Raw_Read_Error_Rate, 5 Reallocated_Sector_Count";

TEST_F(HealthTest, SmartOfAFailingDriveBehindAMultiplierExitsWithEveryHealthBit) {
  CtlResult result = Run({"smart", "0", "2", "2"});
  // 56 is 8 + 16 + 32, one bit for each of the three findings. The 1 of a failed request is
  // absent, because the data was read and its checksums were good.
  EXPECT_EQ(result.code, 56);
  EXPECT_EQ(result.err, std::string("velkorctl: ") + kCharlieFindings + "\n");
  EXPECT_NE(result.out.find("SMART health: FAILING (the drive reports a threshold exceeded)\n"),
            std::string::npos)
      << result.out;
  // The worst value equals the threshold, 51 and 51, and that already counts as failed; the
  // present value of 80 makes it "past" and not "now".
  EXPECT_NE(result.out.find("  1 Raw_Read_Error_Rate      0x000f  080   051   051    Pre-fail "
                            "Always  past        48213\n"),
            std::string::npos)
      << result.out;
  // 20 is under 36 at present, so the row says "now" even though the worst value would also earn
  // it "past".
  EXPECT_NE(result.out.find("  5 Reallocated_Sector_Count 0x0033  020   020   036    Pre-fail "
                            "Always  now         3712\n"),
            std::string::npos)
      << result.out;

  result = Run({"--json", "smart", "0", "2", "2"});
  EXPECT_EQ(result.code, 56);
  const json doc = json::parse(result.out);
  EXPECT_EQ(doc["health"], "failing");
  // This matches the raw value of attribute 194, the only temperature given to this disk in SetUp.
  EXPECT_EQ(doc["temperature"], 45);
  // The two JSON lists don't overlap: an attribute failing now is left out of "failedInPast". The
  // message differs, as it names attribute 5 under both headings.
  EXPECT_EQ(doc["failingNow"], json({5}));
  EXPECT_EQ(doc["failedInPast"], json({1}));
  EXPECT_EQ(doc["exitStatus"], 56);
  EXPECT_EQ(
      doc["healthBits"],
      json({{"driveFailing", true}, {"prefailAtThresholdNow", true}, {"atThresholdInPast", true}}));
  // "status" is null because no request failed; the error consists of findings alone.
  EXPECT_EQ(doc["error"], json({{"message", kCharlieFindings}, {"status", nullptr}}));
}

// Each finding sets its own bit, whatever else is found; 1 joins them when
// the verdict or the table cannot be trusted.
TEST_F(HealthTest, SmartExitStatusIsTheHealthBitsOred) {
  using Attribute = sim::SmartAttributeModel;
  // The two flag words differ only in bit 0, which marks an attribute as pre-fail. That bit
  // decides whether a present value at the threshold counts as a pre-fail finding.
  constexpr uint16_t kPrefail = 0x0033;
  constexpr uint16_t kOldAge = 0x0032;
  struct Case {
    const char* name;
    std::vector<Attribute> attributes;  // Empty: the healthy default set.
    // Sets the drive's own verdict directly. It may be false and the drive still report that it is
    // failing, when a pre-fail attribute is at its threshold, as in the third case.
    bool failing;
    // Spoils the checksum of the SMART data, which adds the failed request bit to whatever the
    // verdict gives.
    bool badChecksum;
    int code;
    const char* findings;    // After "adapter 0 channel 1: "; empty when the code is 0.
    const char* assessment;  // As the window shows it.
  };
  // A finding needs a threshold above 0 and a value at or below it. With value 36, worst 30 and
  // threshold 36, all three health bits are set. With value 80, worst 51 and threshold 51, only
  // the past bit is. An old-age attribute at 10 under a threshold of 20 also sets just the past
  // bit, even though it is below now. The expected codes are built from the named constants, so
  // they follow if a bit moves.
  const Case cases[] = {
      {"healthy", {}, false, false, 0, "", "OK"},
      // Its raw count of reallocated sectors warns all the same, with no exit bit.
      {"a threshold of 0 never fails", {{5, kPrefail, 1, 1, 0, 9}}, false, false, 0, "", "Warning"},
      {"the drive says failing, its attributes well",
       {},
       true,
       false,
       ctl::kExitDriveFailing,
       "the drive reports that it is failing",
       "Failing"},
      {"a pre-fail attribute at its threshold now",
       {{5, kPrefail, 36, 30, 36, 900}},
       false,
       false,
       ctl::kExitDriveFailing | ctl::kExitPrefailAtThreshold | ctl::kExitAtThresholdInPast,
       "the drive reports that it is failing; pre-fail attributes at or below their threshold "
       "now: 5 Reallocated_Sector_Count; attributes whose worst value is at or below their "
       "threshold: 5 Reallocated_Sector_Count",
       "Failing"},
      {"a pre-fail attribute that recovered",
       {{1, kPrefail, 80, 51, 51, 0}, {5, kPrefail, 100, 100, 36, 0}},
       false,
       false,
       ctl::kExitAtThresholdInPast,
       "attributes whose worst value is at or below their threshold: 1 Raw_Read_Error_Rate",
       "Warning"},
      {"an old-age attribute below its threshold now is no pre-fail finding",
       {{4, kOldAge, 10, 10, 20, 99000}},
       false,
       false,
       ctl::kExitAtThresholdInPast,
       "attributes whose worst value is at or below their threshold: 4 Start_Stop_Count",
       "Warning"},
      {"a damaged table of a failing drive",
       {},
       true,
       true,
       ctl::kExitRequestFailed | ctl::kExitDriveFailing,
       "the SMART data's checksum is wrong, so the attribute table may be corrupt; the drive "
       "reports that it is failing",
       "Failing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::DeviceModel disk = Disk("ECHO DISK");
    disk.smart.attributes = c.attributes;
    disk.smart.failing = c.failing;
    disk.smart.badChecksum = c.badChecksum;
    // Replaces whatever the previous case left on channel 1, so every case starts from a fresh
    // disk.
    ASSERT_TRUE(m_emulator->SetChannel(0, 1, DeviceChannel(disk)));

    const CtlResult text = Run({"smart", "0", "1"});
    EXPECT_EQ(text.code, c.code);
    const std::string findings = std::string(c.findings);
    // Code 0 must leave standard error empty, even for the case that is assessed as "Warning": a
    // warning without a health bit is not an error.
    EXPECT_EQ(text.err,
              findings.empty() ? "" : "velkorctl: adapter 0 channel 1: " + findings + "\n");

    const CtlResult asJson = Run({"--json", "smart", "0", "1"});
    EXPECT_EQ(asJson.code, c.code);
    const json doc = json::parse(asJson.out);
    EXPECT_EQ(doc["exitStatus"], c.code);
    EXPECT_EQ(doc["assessment"], c.assessment);
    EXPECT_NE(text.out.find(std::string("Assessment:   ") + c.assessment + "\n"), std::string::npos)
        << text.out;
    // The expected booleans are taken from the expected exit code, so the JSON bits and the exit
    // status can't drift apart unnoticed.
    EXPECT_EQ(doc["healthBits"],
              json({{"driveFailing", (c.code & ctl::kExitDriveFailing) != 0},
                    {"prefailAtThresholdNow", (c.code & ctl::kExitPrefailAtThreshold) != 0},
                    {"atThresholdInPast", (c.code & ctl::kExitAtThresholdInPast) != 0}}));
    EXPECT_EQ(doc.contains("error"), c.code != 0);
  }
}

// These commands are well formed, so they get exit status 1 and not the 2 of a usage error. Port
// 15 shows the difference: it passes the command line check and is refused only once the
// multiplier is known, whereas 16 is a usage error.
TEST_F(HealthTest, DevicesWithoutWhatIsAskedGetOneLineAndExitOne) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {{"smart", "0", "1"}, "adapter 0 channel 1: nothing attached, so there is no device"},
      {{"identify", "0", "2"},
       "adapter 0 channel 2: a port multiplier; name the device's port (devices are on ports 0, "
       "2)"},
      {{"identify", "0", "2", "1"},
       "adapter 0 channel 2 port 1: no device on this port (devices are on ports 0, 2)"},
      {{"smart", "0", "2", "15"},
       "adapter 0 channel 2 port 15: the port multiplier's own control port, not a device "
       "(devices are on ports 0, 2)"},
      {{"cache", "0", "0", "3"},
       "adapter 0 channel 0: the device is attached directly, so there is no port 3 (leave the "
       "port out)"},
      {{"smart", "0", "2", "0"}, "adapter 0 channel 2 port 0: the device does not support SMART"},
      {{"smart", "0", "3"}, "adapter 0 channel 3: SMART is disabled on the device"},
      {{"cache", "0", "3", "--write-cache", "off"},
       "adapter 0 channel 3: the device has no write cache to switch"},
  };
  for (const Case& c : cases) {
    // Every case needs at least three words here, since args[2] is read without a check.
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    m_emulator->ClearRequestLog();
    CtlResult result = Run(c.args);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string("velkorctl: ") + c.line + "\n");
    // This matters most for the case that asks to switch a write cache the disk lacks: it must be
    // refused before a SET FEATURES goes out.
    EXPECT_EQ(SetFeaturesSent(), 0u);

    // --json belongs to the program and not to one command, so it may stand in front.
    std::vector<std::string> jsonArgs = c.args;
    jsonArgs.insert(jsonArgs.begin(), "--json");
    result = Run(jsonArgs);
    EXPECT_EQ(result.code, 1);
    // The JSON message is the same line without the "velkorctl: " prefix.
    EXPECT_EQ(json::parse(result.out)["error"]["message"], c.line);
  }
}

// Disk CHARLIE starts with both caches on, so switching both off takes one SET FEATURES for each.
TEST_F(HealthTest, CacheChangeIsReadBackWithIdentify) {
  CtlResult result = Run({"cache", "0", "2", "2", "--write-cache", "off", "--look-ahead", "off"});
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "adapter 0 channel 2 port 2: write cache off, look-ahead off\n");
  EXPECT_EQ(SetFeaturesSent(), 2u);
  // The window's view of the device follows.
  result = Run({"--json", "show", "0"});
  // Index 1 is port 2: the list holds only occupied ports, and port 1 is empty.
  const json port = json::parse(result.out)["channels"][2]["ports"][1];
  EXPECT_EQ(port["writeCache"], json({{"supported", true}, {"enabled", false}}));
  EXPECT_EQ(port["readAhead"], json({{"supported", true}, {"enabled", false}}));

  // The two requests counted above would otherwise be added to the count below.
  m_emulator->ClearRequestLog();
  result = Run({"--json", "cache", "0", "0", "--write-cache", "on", "--look-ahead", "on"});
  ASSERT_EQ(result.code, 0) << result.err;
  const json doc = json::parse(result.out);
  // The write cache of this disk was on already, so only look-ahead is sent, though both were
  // asked for.
  EXPECT_EQ(doc["sent"], json({"lookAhead"}));
  EXPECT_EQ(doc["writeCache"], json({{"supported", true}, {"enabled", true}}));
  EXPECT_EQ(doc["lookAhead"], json({{"supported", true}, {"enabled", true}}));
  EXPECT_EQ(SetFeaturesSent(), 1u);

  // The previous command has just turned look-ahead on, so the same request now finds nothing to
  // change.
  result = Run({"cache", "0", "0", "--look-ahead", "on"});
  EXPECT_EQ(result.out,
            "adapter 0 channel 0: write cache on, look-ahead on (unchanged, nothing sent)\n");
  // Without options the command only reports, and a disk with no caches is no error then. Asking
  // to switch one is.
  result = Run({"cache", "0", "3"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out,
            "adapter 0 channel 3: write cache not supported, look-ahead not supported\n");
}

TEST_F(HealthTest, CacheSettingTheDeviceDidNotTakeExitsOne) {
  sim::DeviceModel fixed = Disk("FIXED DISK", 300, false, false);
  fixed.writeCacheSupported = fixed.writeCacheEnabled = true;
  // The disk keeps its settings whatever it is sent. The command itself doesn't fail, so only
  // reading the state back reveals that nothing changed.
  fixed.cachesFixed = true;
  ASSERT_TRUE(m_emulator->SetChannel(0, 1, DeviceChannel(fixed)));
  const CtlResult result = Run({"cache", "0", "1", "--write-cache", "off"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.err,
            "velkorctl: adapter 0 channel 1: write cache off was asked, but the device reports "
            "write cache on, look-ahead not supported\n");
  // The request did go out, which sets this apart from a refusal made beforehand.
  EXPECT_EQ(SetFeaturesSent(), 1u);
}

TEST_F(HealthTest, PassThroughFailuresAndBadChecksumsAreReported) {
  sim::Fault fault;
  fault.subCode = driver::SUB_ATA_COMMAND;
  // The fault is tied to channel 0, so the disk put on channel 1 below is still read normally.
  fault.channel = 0;
  fault.status = 1117;
  m_emulator->AddFault(fault);
  CtlResult result = Run({"smart", "0", "0"});
  EXPECT_EQ(result.code, 1);
  // The message names IDENTIFY DEVICE because smart sends that first, and the fault stops it
  // before any SMART command.
  EXPECT_EQ(result.err,
            "velkorctl: IDENTIFY DEVICE on adapter 0 channel 0 failed: error 1117 (an I/O device "
            "error occurred)\n");

  sim::DeviceModel spoiled = Disk("SPOILED DISK");
  spoiled.smart.badChecksum = true;
  ASSERT_TRUE(m_emulator->SetChannel(0, 1, DeviceChannel(spoiled)));
  result = Run({"smart", "0", "1"});
  // A wrong checksum alone gives 1 and no health bit. The table is still printed, with the damage
  // noted on the checksum line.
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.out.find("Checksums:    data invalid, thresholds valid\n"), std::string::npos);
  EXPECT_EQ(result.err,
            "velkorctl: adapter 0 channel 1: the SMART data's checksum is wrong, so the attribute "
            "table may be corrupt\n");
  result = Run({"--json", "smart", "0", "1"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(json::parse(result.out)["checksums"]["data"], "invalid");
}

}  // namespace
}  // namespace ctltest
