// The user-space half of the test kernel driver: Wine runs kernel drivers in
// an ordinary process, so the emulator runs inside the driver unchanged.
#include "tests/windows/kernel-driver/serve.h"

#include <windows.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "sim/emulator.h"
#include "sim/scenario.h"
#include "tests/windows/emulated_reply.h"

namespace {

// Guards the g_emulator pointer only; Handle runs on the emulator after the lock is released.
std::mutex g_mutex;
std::unique_ptr<sim::Emulator> g_emulator;

}  // namespace

extern "C" int VelkorServeStart(const char* scenarioPath, int* adapters, int maxAdapters) {
  std::lock_guard<std::mutex> lock(g_mutex);
  try {
    // The pointer is assigned only once loading and construction succeed, so a throw leaves the
    // previous value in place.
    g_emulator = std::make_unique<sim::Emulator>(sim::LoadScenarioFile(scenarioPath));
  } catch (const std::exception& error) {
    // The caller is C code, so the exception ends here and becomes -1.
    std::fprintf(stderr, "velkor-test-driver: %s\n", error.what());
    return -1;
  }
  int count = 0;
  for (int adapter : g_emulator->ServedAdapters()) {
    // Adapters beyond maxAdapters are dropped, so the count returned is always the number of
    // entries stored.
    if (count < maxAdapters) {
      adapters[count++] = adapter;
    }
  }
  return count;
}

extern "C" uint32_t VelkorServeRequest(int adapter, uint32_t ioctlCode, void* buffer,
                                       uint32_t inSize, uint32_t outSize, uint32_t* returned) {
  *returned = 0;
  sim::Emulator* emulator = nullptr;
  {
    // The lock covers just the pointer copy, so a slow request does not hold up others;
    // VelkorServeStop must therefore wait until no request is in Handle.
    std::lock_guard<std::mutex> lock(g_mutex);
    emulator = g_emulator.get();
  }
  if (emulator == nullptr) {
    return ERROR_DEV_NOT_EXIST;
  }
  // Handle returns before DeliverReply starts, which matters because input and reply share buffer.
  return DeliverReply(
      emulator->Handle(adapter, ioctlCode, static_cast<const uint8_t*>(buffer), inSize, outSize),
      buffer, outSize, returned);
}

extern "C" void VelkorServeStop(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Does nothing when already empty; later requests get ERROR_DEV_NOT_EXIST until another start
  // succeeds.
  g_emulator.reset();
}
