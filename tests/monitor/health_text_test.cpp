// What the window says of a drive's health: the row's tooltip and the
// channel's mark on the General page, as tables.
#include "monitor/health_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ata::HealthState;

// Sets what a tooltip line is built from. A threshold of nullopt is printed as "threshold none",
// and reasons is a set of OR-ed bits that become the words in parentheses.
ata::HealthFinding Finding(uint8_t id, uint8_t value, uint8_t worst,
                           std::optional<uint8_t> threshold, uint64_t raw, uint8_t reasons) {
  ata::HealthFinding finding;
  finding.attribute.id = id;
  finding.attribute.value = value;
  finding.attribute.worst = worst;
  finding.attribute.threshold = threshold;
  finding.attribute.raw = raw;
  finding.reasons = reasons;
  return finding;
}

TEST(HealthText, TheToolTipListsTheFindingsAndTheTemperature) {
  struct Case {
    const char* name;
    ata::DriveHealth health;
    const char* tip;
  };
  ata::DriveHealth failing;
  failing.state = HealthState::Failing;
  failing.driveSaysFailing = true;
  failing.temperatureCelsius = 47;
  // The reason bits pick the wording. Attribute 1 is at 72, above its threshold of 51, but its
  // worst value equals 51, hence "has been at or below". Attribute 5 carries both threshold bits,
  // yet its line has just the "now" phrase, followed by the defects.
  failing.findings = {
      Finding(1, 72, 51, 51, 48213, ata::kReachedThreshold),
      Finding(5, 12, 12, 36, 3712,
              ata::kPrefailAtThresholdNow | ata::kReachedThreshold | ata::kDefectsCounted),
      Finding(197, 100, 100, std::nullopt, 214, ata::kDefectsCounted)};
  ata::DriveHealth ok;
  ok.state = HealthState::Ok;
  ok.temperatureCelsius = 36;
  // Differs from the case before in the temperature alone, so the tip must keep its last line and
  // say "not reported" instead of dropping it.
  ata::DriveHealth noTemperature = ok;
  noTemperature.temperatureCelsius.reset();
  ata::DriveHealth off;
  off.state = HealthState::SmartOff;
  ata::DriveHealth none;
  none.state = HealthState::NoSmart;
  // Left as constructed: a health record that nothing has filled in must read as a failed SMART
  // read.
  ata::DriveHealth failed;
  ata::DriveHealth corrupt;
  // The state stays at its default here too, so these flags are what must keep the tip from saying
  // that the read failed. Each flag adds its own line, and the temperature still follows.
  corrupt.verdictMissing = true;
  corrupt.checksumWrong = true;
  corrupt.temperatureCelsius = 30;

  const Case cases[] = {
      {"failing", failing,
       "The drive reports that it is failing.\n"
       "1 Raw_Read_Error_Rate: value 72, worst 51, threshold 51, raw 48213 (has been at or below "
       "its threshold)\n"
       "5 Reallocated_Sector_Count: value 12, worst 12, threshold 36, raw 3712 (pre-fail, at or "
       "below its threshold now; defects counted)\n"
       "197 Current_Pending_Sector: value 100, worst 100, threshold none, raw 214 (defects "
       "counted)\n"
       "Temperature: 47 C"},
      {"ok", ok, "No attribute at its threshold, no defects counted.\nTemperature: 36 C"},
      {"ok without a temperature", noTemperature,
       "No attribute at its threshold, no defects counted.\nTemperature: not reported"},
      {"SMART off", off, "SMART is switched off on this drive, so its health is not known."},
      {"no SMART", none, "This drive has no SMART, so its health is not known."},
      {"read failed", failed, "The SMART read failed."},
      {"no verdict, bad checksum", corrupt,
       "The drive gave no SMART verdict.\nThe SMART data's checksum is wrong: the attributes may "
       "be corrupt.\nTemperature: 30 C"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(monitor::HealthToolTip(c.health), c.tip) << c.name;
  }
}

TEST(HealthText, AChannelIsMarkedByItsWorstDriveAndNamesThePorts) {
  struct Case {
    const char* name;
    std::vector<monitor::PortHealth> drives;
    // Picks how the tip names a drive: by port number when true, as "the drive on this channel"
    // when false.
    bool behindPortMultiplier;
    const char* text;
    const char* tip;
  };
  // The text is the worst alarm alone, while the tip has one line per alarm state, worst first,
  // with its ports. Warnings on ports 0 and 4 and a failure on port 2 give "Failing" and two
  // lines. Ok, SmartOff, NoSmart and Unknown add nothing, so a channel without alarms gets two
  // empty strings.
  const Case cases[] = {
      {"healthy direct drive", {{0, HealthState::Ok}}, false, "", ""},
      {"direct drive warning",
       {{0, HealthState::Warning}},
       false,
       "Warning",
       "Warning: the drive on this channel"},
      {"states that are no alarm",
       {{0, HealthState::SmartOff}, {1, HealthState::NoSmart}, {2, HealthState::Unknown}},
       true,
       "",
       ""},
      {"one failing drive behind a multiplier",
       {{0, HealthState::Ok},
        {1, HealthState::Ok},
        {2, HealthState::Failing},
        {4, HealthState::Ok}},
       true,
       "Failing",
       "Failing: port 2"},
      {"failing outranks warning, both named",
       {{0, HealthState::Warning}, {2, HealthState::Failing}, {4, HealthState::Warning}},
       true,
       "Failing",
       "Failing: port 2\nWarning: ports 0, 4"},
      {"no drive read yet", {}, true, "", ""},
  };
  for (const Case& c : cases) {
    const monitor::ChannelMark mark = monitor::ChannelHealthMark(c.drives, c.behindPortMultiplier);
    EXPECT_EQ(mark.text, c.text) << c.name;
    EXPECT_EQ(mark.toolTip, c.tip) << c.name;
  }
}

}  // namespace
