/*
 * Makes a temporary folder, points VELKOR_DEVICE_ROOT at it, and undoes both on destruction.
 */
#include "tests/support/scoped_device_root.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace testsupport {

ScopedDeviceRoot::ScopedDeviceRoot() {
  const char* tmp = std::getenv("TMPDIR");
  // A relative or empty TMPDIR is passed over for /tmp.
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/velkor-root-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable, NUL-ended
  // buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary device root");
  }
  m_path = buffer.data();
  if (const char* previous = std::getenv("VELKOR_DEVICE_ROOT")) {
    m_hadPrevious = true;
    m_previous = previous;
  }
  setenv("VELKOR_DEVICE_ROOT", m_path.c_str(), 1);
}

ScopedDeviceRoot::~ScopedDeviceRoot() {
  if (m_hadPrevious) {
    setenv("VELKOR_DEVICE_ROOT", m_previous.c_str(), 1);
  } else {
    unsetenv("VELKOR_DEVICE_ROOT");
  }
  // With an error code, remove_all reports failures there instead of throwing from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

}  // namespace testsupport
