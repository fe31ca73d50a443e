// The text of an errno value, safe to call from any thread: the device layer
// reports socket and folder failures from the emulated driver's workers too.
#pragma once

#include <cstring>
#include <string>

namespace platform {

inline std::string ErrnoText(int error) {
  char buffer[256];
  // The GNU form returns the text, in buffer or a static string.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace platform
