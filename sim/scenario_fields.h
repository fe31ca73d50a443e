// What the scenario reader and the scenario rules share: how an error names
// its file and field, and the limits both of them check. Internal to
// scenario.cpp and scenario_json.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/scenario.h"

namespace sim::scenario_fields {

constexpr int kMaxDebugEntries = 10;
constexpr size_t kMaxDebugName = 39;  // 40-byte fields keep a terminating NUL.
constexpr size_t kModelCharacters = 40;
constexpr size_t kSerialCharacters = 20;
constexpr uint64_t kMaxSmartRaw = (uint64_t{1} << 48) - 1;
constexpr uint64_t kMaxSectors = (uint64_t{1} << 48) - 1;  // 48-bit addressing.
constexpr uint64_t kMaxSmartTemperature = 127;

[[noreturn]] inline void Fail(const std::string& source, const std::string& path,
                              const std::string& problem) {
  throw ScenarioError(source + ": " + path + ": " + problem);
}

inline std::string Join(const std::string& path, const std::string& field) {
  return path.empty() ? field : path + "." + field;
}

}  // namespace sim::scenario_fields
