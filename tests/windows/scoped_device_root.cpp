// ScopedDeviceRoot for the Windows test builds: Windows has no device root,
// the device objects live in the process (emulated_device.cpp).
#include "tests/support/scoped_device_root.h"

namespace testsupport {

ScopedDeviceRoot::ScopedDeviceRoot() = default;
ScopedDeviceRoot::~ScopedDeviceRoot() = default;

}  // namespace testsupport
