// What one Emulator holds behind its lock: the adapters, the armed faults, the
// traffic clock and the request log. Internal to the emulator's parts
// (emulator.cpp, request_intake.cpp, emulator_controls.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sim/adapter_model.h"
#include "sim/emulator.h"

namespace sim {

struct Emulator::State {
  std::array<std::unique_ptr<AdapterState>, kAdapterSlots> adapters;
  // The adapters as the scenario made them, for Reset.
  std::array<std::unique_ptr<const AdapterState>, kAdapterSlots> scenarioAdapters;
  std::vector<Fault> faults;
  bool trafficRunning = true;
  uint64_t lastAdvanceMs = 0;
  std::deque<RequestRecord> log;
  std::map<uint32_t, size_t> countBySubCode;
  size_t requestCount = 0;
  uint64_t sequence = 0;
  std::function<void(const RequestRecord&)> observer;

  AdapterState* Find(int adapter) {
    if (adapter < 0 || adapter >= kAdapterSlots) return nullptr;
    return adapters[static_cast<size_t>(adapter)].get();
  }
  const AdapterState* Find(int adapter) const { return const_cast<State*>(this)->Find(adapter); }
  ChannelState* FindChannel(int adapter, int channel) {
    AdapterState* state = Find(adapter);
    if (state == nullptr || !ValidChannel(channel)) return nullptr;
    return &state->channels[static_cast<size_t>(channel)];
  }

  // Moves every served channel's traffic on to nowMs.
  void Advance(uint64_t nowMs);

  // Request intake (request_intake.cpp).
  void Record(RequestRecord& record);
  // A matching fault, consumed when it fires once.
  std::optional<Fault> TakeFault(const RequestRecord& request, bool hasRegister);
  static uint32_t Dispatch(AdapterState& adapter, uint32_t subCode, uint8_t* payload,
                           uint32_t length, uint64_t nowMs);
};

}  // namespace sim
