// A drive's health in one word, with the attributes that led to it: the one
// judgement that velkorctl, the exporter and the window all give, from the
// same SMART reads.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ata/identify_data.h"
#include "ata/requests.h"
#include "ata/smart_data.h"

namespace ata {

// Worst first: a drive shows the first that applies.
enum class HealthState : uint8_t {
  Failing,   // The drive says it is failing, or a pre-fail attribute is at its threshold now.
  Warning,   // A counted-defect attribute above 0, or an attribute that reached its threshold.
  Ok,        // SMART on, and nothing of the above.
  SmartOff,  // The drive has SMART but it is switched off.
  NoSmart,   // The drive has no SMART.
  Unknown,   // The read failed, or the drive gave no verdict and nothing else counts.
};

// Why an attribute is among the findings; one attribute may have several.
enum FindingReason : uint8_t {
  kPrefailAtThresholdNow = 1u << 0,  // A pre-fail attribute at or below its threshold now.
  kReachedThreshold = 1u << 1,       // Its worst value is at or below its threshold.
  kDefectsCounted = 1u << 2,         // A counted-defect attribute with a raw value above 0.
};

struct HealthFinding {
  SmartAttribute attribute;
  uint8_t reasons = 0;  // FindingReason bits.
};

struct DriveHealth {
  HealthState state = HealthState::Unknown;
  bool driveSaysFailing = false;
  bool verdictMissing = false;          // SMART read, but RETURN STATUS gave no signature.
  bool checksumWrong = false;           // A sector's checksum is wrong or it came short.
  std::vector<HealthFinding> findings;  // In the drive's attribute order.
  std::optional<int> temperatureCelsius;

  bool AnyFinding(FindingReason reason) const;
};

// The attributes whose raw value counts defects: reallocated sectors (5),
// reported uncorrectable errors (187), command timeouts (188), pending
// sectors (197) and offline uncorrectable sectors (198).
bool CountsDefects(uint8_t id);

// smart: what IDENTIFY reports of SMART. report: the SMART reads, or null
// when they failed (or were not made because SMART is off or absent).
DriveHealth AssessHealth(const FeatureState& smart, const SmartReport* report);

// "Failing", "Warning", "OK", "SMART off", "No SMART", "Unknown".
const char* HealthStateText(HealthState state);
// The same as a label value: "failing", "warning", "ok", "smart_off",
// "no_smart", "unknown".
const char* HealthStateLabel(HealthState state);
// Every state, worst first.
std::vector<HealthState> AllHealthStates();

}  // namespace ata
