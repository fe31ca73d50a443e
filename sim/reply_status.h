// The Windows error codes the emulated driver answers requests with, as the
// real driver's device calls report them.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint32_t kStatusInvalidFunction = 1;
constexpr uint32_t kStatusNotFunctioning = 31;
constexpr uint32_t kStatusInvalidParameter = 87;
// The device aborted an ATA command (unsupported, SMART off, bad signature).
constexpr uint32_t kStatusDeviceError = 1117;

}  // namespace sim
