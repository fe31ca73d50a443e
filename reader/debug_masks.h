// Writing one debug mask to a run of debug modules, as the window's "All
// Modules" choice and velkorctl's "all" both do.
#pragma once

#include <cstdint>

#include "driver/controller_api.h"

namespace reader {

// Sends mask to modules first .. end - 1 in order and stops at the first
// module the driver refuses; returns that module (the api's LastOutcome says
// why), or -1 when every module took the mask.
int WriteDebugMask(driver::ControllerApi& api, uint32_t adapterNumber, int first, int end,
                   uint32_t mask);

}  // namespace reader
