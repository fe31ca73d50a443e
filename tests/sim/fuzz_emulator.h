// The fixed scenario's emulator for a fuzz target: built once and reset after
// each input that used it, so that every input meets it as a fresh one would
// stand. Resetting at the end frees within the input what it made the
// emulator keep, so the fuzzer's leak check sees no imbalance.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/clock.h"
#include "sim/emulator.h"
#include "sim/scenario.h"
#include "tests/sim/sim_test_support.h"

namespace simtest {

constexpr uint64_t kFuzzStartMs = 1000;

struct FuzzEmulator {
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>(kFuzzStartMs);
  sim::Emulator emulator{sim::ParseScenario(kScenario, "fuzz.json"), clock};
};

struct ResetAfterInput {
  FuzzEmulator& driver;
  ~ResetAfterInput() {
    driver.clock->Set(kFuzzStartMs);
    driver.emulator.Reset();
  }
};

}  // namespace simtest
