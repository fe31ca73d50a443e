/*
 * Turns what IDENTIFY and the SMART reads gave into one state with the findings behind it. Absent
 * or switched-off SMART and a failed read settle the state at once; otherwise the attributes are
 * gathered as findings first, and the state follows from them and the drive's own verdict. One
 * table of names serves the text, the label and the list of states.
 */
#include "ata/health.h"

#include <algorithm>
#include <iterator>

namespace ata {

bool DriveHealth::AnyFinding(FindingReason reason) const {
  return std::any_of(findings.begin(), findings.end(),
                     [reason](const HealthFinding& f) { return (f.reasons & reason) != 0; });
}

bool CountsDefects(uint8_t id) {
  switch (id) {
    case 5:
    case 187:
    case 188:
    case 197:
    case 198:
      return true;
    default:
      return false;
  }
}

DriveHealth AssessHealth(const FeatureState& smart, const SmartReport* report) {
  DriveHealth health;
  // Support is tested first: a drive without SMART has it not enabled either, and would otherwise
  // be shown as SMART off.
  if (!smart.supported) {
    health.state = HealthState::NoSmart;
    return health;
  }
  if (!smart.enabled) {
    health.state = HealthState::SmartOff;
    return health;
  }
  if (report == nullptr) {
    health.state = HealthState::Unknown;
    return health;
  }
  const SmartTable& table = report->table;
  health.temperatureCelsius = table.temperatureCelsius;
  health.driveSaysFailing = report->verdict == SmartVerdict::ThresholdExceeded;
  health.verdictMissing = report->verdict == SmartVerdict::Unknown;
  health.checksumWrong = table.dataChecksum != ChecksumState::Valid ||
                         table.thresholdsChecksum != ChecksumState::Valid;

  // The table is judged even when a checksum is wrong, as it is shown.
  for (const SmartAttribute& a : table.attributes) {
    // Reasons add up as bits in one finding: pre-fail attribute 5, at its threshold now with worst
    // 36, threshold 36 and raw 12, gets 1 + 2 + 4 = 7.
    uint8_t reasons = 0;
    if (a.whenFailed == WhenFailed::Now && a.Prefailure()) reasons |= kPrefailAtThresholdNow;
    // The worst value is the lowest the attribute has been, this moment included.
    if (a.whenFailed != WhenFailed::Never && a.threshold && a.worst <= *a.threshold) {
      reasons |= kReachedThreshold;
    }
    if (CountsDefects(a.id) && a.raw > 0) reasons |= kDefectsCounted;
    if (reasons != 0) health.findings.push_back({a, reasons});
  }

  if (health.driveSaysFailing || health.AnyFinding(kPrefailAtThresholdNow)) {
    health.state = HealthState::Failing;
  } else if (!health.findings.empty()) {
    // Findings outrank a missing verdict or wrong checksum: raw 3 on attribute 197 gives Warning
    // even when the drive gave no verdict.
    health.state = HealthState::Warning;
  } else if (health.verdictMissing || health.checksumWrong) {
    // Nothing found, but nothing vouches for it either.
    health.state = HealthState::Unknown;
  } else {
    health.state = HealthState::Ok;
  }
  return health;
}

namespace {

// Each state's words, in one place: as a person reads it, and as a label
// value of the exporter's series.
struct HealthStateNames {
  HealthState state;
  const char* text;
  const char* label;
};

// The order matters twice: AllHealthStates() returns it as it stands, worst first, and NamesOf()
// falls back to the last row, so Unknown must stay there.
constexpr HealthStateNames kHealthStateNames[] = {
    {HealthState::Failing, "Failing", "failing"},
    {HealthState::Warning, "Warning", "warning"},
    {HealthState::Ok, "OK", "ok"},
    {HealthState::SmartOff, "SMART off", "smart_off"},
    {HealthState::NoSmart, "No SMART", "no_smart"},
    {HealthState::Unknown, "Unknown", "unknown"},
};

const HealthStateNames& NamesOf(HealthState state) {
  for (const HealthStateNames& names : kHealthStateNames) {
    if (names.state == state) return names;
  }
  return kHealthStateNames[std::size(kHealthStateNames) - 1];
}

}  // namespace

const char* HealthStateText(HealthState state) { return NamesOf(state).text; }

const char* HealthStateLabel(HealthState state) { return NamesOf(state).label; }

std::vector<HealthState> AllHealthStates() {
  std::vector<HealthState> states;
  for (const HealthStateNames& names : kHealthStateNames) states.push_back(names.state);
  return states;
}

}  // namespace ata
