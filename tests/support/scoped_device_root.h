// A private device root for a test or a benchmark that serves emulated
// adapters in its own process.
#pragma once

#include <string>

namespace testsupport {

// A fresh 0700 temporary folder, exported as VELKOR_DEVICE_ROOT while the
// object lives (the previous value comes back afterwards), removed with
// everything in it at the end. On Windows, which has no device root, it does
// nothing and its path is empty.
class ScopedDeviceRoot {
 public:
  ScopedDeviceRoot();
  ~ScopedDeviceRoot();
  ScopedDeviceRoot(const ScopedDeviceRoot&) = delete;
  ScopedDeviceRoot& operator=(const ScopedDeviceRoot&) = delete;
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
  bool m_hadPrevious = false;
  std::string m_previous;
};

}  // namespace testsupport
