// Why no adapter driver can be reached, for a user who finds no adapters.
// Windows has no device root to inspect: whether the driver is loaded shows
// only in the device calls themselves, so there is nothing more to say.
#pragma once

#include <string>

inline std::string DeviceNamespaceProblem() { return {}; }
