// The Windows error codes the emulated driver answers requests with, as the
// real driver's device calls report them. The values are the device layer's
// own, so the emulator, the stand-in and the test kernel driver agree.
#pragma once

#include <cstdint>

#include "driver/device_constants.h"

namespace sim {

constexpr uint32_t kStatusInvalidFunction = VELKOR_ERROR_INVALID_FUNCTION;
constexpr uint32_t kStatusNotFunctioning = VELKOR_ERROR_GEN_FAILURE;
constexpr uint32_t kStatusInvalidParameter = VELKOR_ERROR_INVALID_PARAMETER;
// The device aborted an ATA command (unsupported, SMART off, bad signature).
constexpr uint32_t kStatusDeviceError = VELKOR_ERROR_IO_DEVICE;
// A connection turned away because every one of the adapter's is busy.
constexpr uint32_t kStatusBusy = VELKOR_ERROR_BUSY;

}  // namespace sim
