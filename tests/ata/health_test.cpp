// The health rule as a table: each state, what puts a drive in it, and the
// findings that name why.
#include "ata/health.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using ata::WhenFailed;

constexpr uint16_t kPrefail = 0x0033;
constexpr uint16_t kOldAge = 0x0032;

ata::SmartAttribute Attr(uint8_t id, uint16_t flags, uint8_t value, uint8_t worst,
                         std::optional<uint8_t> threshold, uint64_t raw, WhenFailed when) {
  ata::SmartAttribute a;
  a.id = id;
  a.flags = flags;
  a.value = value;
  a.worst = worst;
  a.threshold = threshold;
  a.raw = raw;
  a.whenFailed = when;
  return a;
}

const ata::SmartAttribute kQuietPrefail = Attr(1, kPrefail, 100, 99, 6, 0, WhenFailed::Never);
const ata::SmartAttribute kQuietOldAge = Attr(9, kOldAge, 88, 88, 0, 10752, WhenFailed::Never);

struct Case {
  const char* name;
  ata::FeatureState smart;
  bool readSucceeded;
  ata::SmartVerdict verdict;
  std::vector<ata::SmartAttribute> attributes;
  ata::ChecksumState dataChecksum;
  const char* expected;                               // As the window shows it.
  std::vector<std::pair<uint8_t, uint8_t>> findings;  // id, reasons.
};

constexpr ata::FeatureState kOn{true, true};
constexpr ata::ChecksumState kValid = ata::ChecksumState::Valid;
constexpr ata::SmartVerdict kPassed = ata::SmartVerdict::Healthy;

const Case kCases[] = {
    {"healthy drive", kOn, true, kPassed, {kQuietPrefail, kQuietOldAge}, kValid, "OK", {}},
    {"drive says failing, table clean",
     kOn,
     true,
     ata::SmartVerdict::ThresholdExceeded,
     {kQuietPrefail},
     kValid,
     "Failing",
     {}},
    {"pre-fail attribute at its threshold now",
     kOn,
     true,
     kPassed,
     {Attr(3, kPrefail, 21, 21, 21, 0, WhenFailed::Now)},
     kValid,
     "Failing",
     {{3, ata::kPrefailAtThresholdNow | ata::kReachedThreshold}}},
    {"old-age attribute at its threshold now is a warning",
     kOn,
     true,
     kPassed,
     {Attr(190, kOldAge, 40, 40, 45, 0, WhenFailed::Now)},
     kValid,
     "Warning",
     {{190, ata::kReachedThreshold}}},
    {"attribute reached its threshold in the past",
     kOn,
     true,
     kPassed,
     {Attr(1, 0x000F, 72, 51, 51, 48213, WhenFailed::Past)},
     kValid,
     "Warning",
     {{1, ata::kReachedThreshold}}},
    {"reallocated sectors counted",
     kOn,
     true,
     kPassed,
     {kQuietPrefail, Attr(5, kPrefail, 61, 61, 36, 1384, WhenFailed::Never)},
     kValid,
     "Warning",
     {{5, ata::kDefectsCounted}}},
    {"each counted-defect attribute warns",
     kOn,
     true,
     kPassed,
     {Attr(187, kOldAge, 100, 100, 0, 1, WhenFailed::Never),
      Attr(188, kOldAge, 100, 100, 0, 2, WhenFailed::Never),
      Attr(197, kOldAge, 100, 100, 0, 3, WhenFailed::Never),
      Attr(198, kOldAge, 100, 100, 0, 4, WhenFailed::Never)},
     kValid,
     "Warning",
     {{187, ata::kDefectsCounted},
      {188, ata::kDefectsCounted},
      {197, ata::kDefectsCounted},
      {198, ata::kDefectsCounted}}},
    {"a raw count on another attribute is no finding",
     kOn,
     true,
     kPassed,
     {Attr(196, kOldAge, 12, 12, 0, 1641, WhenFailed::Never),
      Attr(5, kPrefail, 100, 100, 36, 0, WhenFailed::Never)},
     kValid,
     "OK",
     {}},
    {"failing outranks warning, every finding kept",
     kOn,
     true,
     ata::SmartVerdict::ThresholdExceeded,
     {Attr(1, 0x000F, 72, 51, 51, 48213, WhenFailed::Past),
      Attr(5, kPrefail, 12, 12, 36, 3712, WhenFailed::Now),
      Attr(197, 0x0012, 100, 100, std::nullopt, 214, WhenFailed::Never)},
     kValid,
     "Failing",
     {{1, ata::kReachedThreshold},
      {5, ata::kPrefailAtThresholdNow | ata::kReachedThreshold | ata::kDefectsCounted},
      {197, ata::kDefectsCounted}}},
    {"SMART off", {true, false}, false, kPassed, {}, kValid, "SMART off", {}},
    {"no SMART", {false, false}, false, kPassed, {}, kValid, "No SMART", {}},
    {"read failed", kOn, false, kPassed, {}, kValid, "Unknown", {}},
    {"no verdict and nothing found",
     kOn,
     true,
     ata::SmartVerdict::Unknown,
     {kQuietPrefail},
     kValid,
     "Unknown",
     {}},
    {"wrong checksum and nothing found",
     kOn,
     true,
     kPassed,
     {kQuietPrefail},
     ata::ChecksumState::Invalid,
     "Unknown",
     {}},
    {"no verdict, but a finding still warns",
     kOn,
     true,
     ata::SmartVerdict::Unknown,
     {Attr(5, kPrefail, 61, 61, 36, 8, WhenFailed::Never)},
     kValid,
     "Warning",
     {{5, ata::kDefectsCounted}}},
};

TEST(DriveHealth, StateAndFindingsFollowTheRule) {
  for (const Case& c : kCases) {
    ata::SmartReport report;
    report.verdict = c.verdict;
    report.table.attributes = c.attributes;
    report.table.dataChecksum = c.dataChecksum;
    report.table.thresholdsChecksum = ata::ChecksumState::Valid;
    report.table.temperatureCelsius = 41;
    const ata::DriveHealth health = ata::AssessHealth(c.smart, c.readSucceeded ? &report : nullptr);
    EXPECT_STREQ(ata::HealthStateText(health.state), c.expected) << c.name;
    std::vector<std::pair<uint8_t, uint8_t>> found;
    for (const ata::HealthFinding& f : health.findings)
      found.emplace_back(f.attribute.id, f.reasons);
    EXPECT_EQ(found, c.findings) << c.name;
    EXPECT_EQ(health.temperatureCelsius.has_value(), c.readSucceeded && c.smart.enabled) << c.name;
  }
}

}  // namespace
