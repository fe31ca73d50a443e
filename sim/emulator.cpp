// The emulator's construction and its traffic clock. The parts live apart:
//   ata_device.*          IDENTIFY and SMART sectors, the ATA commands
//   adapter_model.*       registers, topology, traffic counters, sub-code answers
//   request_intake.cpp    Handle: request checks, faults, the request log
//   emulator_controls.cpp the controls and read-backs for tests and the daemon
//   emulator_state.h      what the lock guards
#include "sim/emulator.h"

#include <memory>
#include <mutex>
#include <utility>

#include "sim/emulator_state.h"

namespace sim {

Emulator::Emulator(Scenario scenario, std::shared_ptr<Clock> clock)
    : m_clock(clock ? std::move(clock) : std::make_shared<SteadyClock>()),
      m_state(std::make_unique<State>()) {
  ValidateScenario(scenario, "scenario");
  for (AdapterModel& model : scenario.adapters) {
    const auto slot = static_cast<size_t>(model.number);
    m_state->adapters[slot] = std::make_unique<AdapterState>(std::move(model));
    m_state->scenarioAdapters[slot] =
        std::make_unique<const AdapterState>(*m_state->adapters[slot]);
  }
  for (size_t slot = 0; slot < m_state->adapters.size(); ++slot) {
    if (!m_state->adapters[slot]) continue;
    m_state->scenarioSlots.push_back(
        {m_state->adapters[slot].get(), m_state->scenarioAdapters[slot].get()});
  }
  m_state->lastAdvanceMs = m_clock->NowMs();
}

void Emulator::Reset() {
  bool servedChanged = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    State& state = *m_state;
    const State::ScenarioSlot* slot = state.scenarioSlots.data();
    const State::ScenarioSlot* const end = slot + state.scenarioSlots.size();
    for (; slot != end; ++slot) {
      AdapterState* const adapter = slot->adapter;
      const AdapterState* const fresh = slot->fresh;
      servedChanged = servedChanged || adapter->away != fresh->away;
      if (adapter->changed) {
        // Assigned in place: the adapter's storage is reused, not made again.
        *adapter = *fresh;
        continue;
      }
      // Copying the topology again would cost most of what a fuzz input
      // costs: only what the clock and the requests change is put back.
      adapter->TakeCountersFrom(*fresh);
      if (adapter->settingsChanged) {
        adapter->TakeSettingsFrom(*fresh);
        adapter->settingsChanged = false;
      }
    }
    state.faults.clear();
    state.trafficRunning = true;
    state.lastAdvanceMs = m_clock->NowMs();
    state.log.clear();
    state.countBySubCode.clear();
    state.requestCount = 0;
    state.sequence = 0;
    m_stalledAdapters = 0;
  }
  m_stallsChanged.notify_all();
  if (servedChanged) NotifyServedChange();
}

Emulator::~Emulator() = default;

void Emulator::State::Advance(uint64_t nowMs) {
  if (nowMs <= lastAdvanceMs) return;
  const uint64_t dt = nowMs - lastAdvanceMs;
  lastAdvanceMs = nowMs;
  if (!trafficRunning) return;
  const ScenarioSlot* slot = scenarioSlots.data();
  const ScenarioSlot* const end = slot + scenarioSlots.size();
  for (; slot != end; ++slot) {
    ChannelState* channel = slot->adapter->channels.data();
    for (int c = 0; c < driver::kChannelCount; ++c) channel[c].Advance(dt);
  }
}

}  // namespace sim
