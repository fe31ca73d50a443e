/*
 * Sends one mask to consecutive modules, one request each; modules before a refused one keep the
 * new mask.
 */
#include "reader/debug_masks.h"

namespace reader {

int WriteDebugMask(driver::ControllerApi& api, uint32_t adapterNumber, int first, int end,
                   uint32_t mask) {
  for (int module = first; module < end; ++module) {
    if (!api.SetDebugMask(adapterNumber, static_cast<uint32_t>(module), mask)) {
      return module;
    }
  }
  return -1;
}

}  // namespace reader
