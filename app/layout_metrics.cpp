#include "app/layout_metrics.h"

#include <cstdlib>
#include <cstring>

bool NativeThemeRequested() {
  // Read at start-up on the GUI thread; nothing changes the environment.
  const char* value = std::getenv("VELKOR_NATIVE_THEME");  // NOLINT(concurrency-mt-unsafe)
  return value != nullptr && std::strcmp(value, "1") == 0;
}
