/*
 * Turns assessed drive health into the text the window shows: a tooltip for one drive, and a short
 * mark with its own tooltip for a whole channel. Tooltip lines are joined by newlines, with none
 * at the end.
 */
#include "monitor/health_text.h"

#include <string>

namespace monitor {

namespace {

std::string Reasons(uint8_t reasons) {
  std::string text;
  const auto add = [&text](const char* reason) {
    text += (text.empty() ? "" : "; ") + std::string(reason);
  };
  if ((reasons & ata::kPrefailAtThresholdNow) != 0) add("pre-fail, at or below its threshold now");
  // The pre-fail phrase already covers the threshold, so with both bits set only that one appears;
  // "defects counted" can still follow it after a semicolon.
  if ((reasons & ata::kReachedThreshold) != 0 && (reasons & ata::kPrefailAtThresholdNow) == 0) {
    add("has been at or below its threshold");
  }
  if ((reasons & ata::kDefectsCounted) != 0) add("defects counted");
  return text;
}

std::string FindingLine(const ata::HealthFinding& finding) {
  const ata::SmartAttribute& a = finding.attribute;
  return std::to_string(a.id) + " " + ata::SmartAttributeName(a.id) + ": value " +
         std::to_string(a.value) + ", worst " + std::to_string(a.worst) + ", threshold " +
         (a.threshold ? std::to_string(*a.threshold) : std::string("none")) + ", raw " +
         std::to_string(a.raw) + " (" + Reasons(finding.reasons) + ")";
}

}  // namespace

// The two states without SMART data return at once; any other state collects its lines in order,
// problems first and temperature last.
std::string HealthToolTip(const ata::DriveHealth& health) {
  std::vector<std::string> lines;
  switch (health.state) {
    case ata::HealthState::SmartOff:
      return "SMART is switched off on this drive, so its health is not known.";
    case ata::HealthState::NoSmart:
      return "This drive has no SMART, so its health is not known.";
    default:
      break;
  }
  if (health.driveSaysFailing) lines.emplace_back("The drive reports that it is failing.");
  if (health.verdictMissing) lines.emplace_back("The drive gave no SMART verdict.");
  if (health.checksumWrong) {
    lines.emplace_back("The SMART data's checksum is wrong: the attributes may be corrupt.");
  }
  for (const ata::HealthFinding& finding : health.findings) lines.push_back(FindingLine(finding));
  if (health.state == ata::HealthState::Ok) {
    lines.emplace_back("No attribute at its threshold, no defects counted.");
  }
  // This has to run before the temperature is added: an empty list here means that nothing above
  // explained the unknown state.
  if (health.state == ata::HealthState::Unknown && lines.empty()) {
    lines.emplace_back("The SMART read failed.");
  }
  // A missing temperature is mentioned only when the state is known; after a failed read the line
  // would add nothing.
  if (health.temperatureCelsius) {
    lines.push_back("Temperature: " + std::to_string(*health.temperatureCelsius) + " C");
  } else if (health.state != ata::HealthState::Unknown) {
    lines.emplace_back("Temperature: not reported");
  }
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

ChannelMark ChannelHealthMark(const std::vector<PortHealth>& drives, bool behindPortMultiplier) {
  ChannelMark mark;
  // Failing comes first because the first state found sets the mark's text, while the tooltip gets
  // a line for each. Behind a port multiplier, port 2 failing and ports 0 and 3 in warning give
  // the failing text, with "port 2" on the first line and "ports 0, 3" on the second. Drives in
  // other states add nothing.
  for (const ata::HealthState shown : {ata::HealthState::Failing, ata::HealthState::Warning}) {
    std::string ports;
    int count = 0;
    for (const PortHealth& drive : drives) {
      if (drive.state != shown) continue;
      ports += (ports.empty() ? "" : ", ") + std::to_string(drive.port);
      ++count;
    }
    if (count == 0) continue;
    if (mark.text.empty()) mark.text = ata::HealthStateText(shown);
    // Port numbers are named only behind a port multiplier; otherwise the channel itself
    // identifies the drive.
    const std::string where = !behindPortMultiplier ? std::string("the drive on this channel")
                              : count == 1          ? "port " + ports
                                                    : "ports " + ports;
    mark.toolTip += (mark.toolTip.empty() ? "" : "\n") + std::string(ata::HealthStateText(shown)) +
                    ": " + where;
  }
  return mark;
}

}  // namespace monitor
