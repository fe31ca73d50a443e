// What one Emulator holds behind its lock: the adapters, the armed faults, the
// traffic clock and the request log. Internal to the emulator's parts
// (emulator.cpp, request_intake.cpp, emulator_controls.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "driver/records.h"
#include "sim/adapter_model.h"
#include "sim/emulator.h"

namespace sim {

// Requests counted by sub-code, read back by RequestCount; looked up like a
// map. Counting runs for every request, so 0 (no sub-code arrived) and the
// sub-codes the driver knows have fixed places at the front, and any other
// value a place in the sorted rest; the storage stays when cleared.
class SubCodeCounts {
 public:
  using value_type = std::pair<uint32_t, size_t>;
  using const_iterator = std::vector<value_type>::const_iterator;

  size_t& operator[](uint32_t subCode) {
    const int slot = FixedSlot(subCode);
    if (slot >= 0) return m_entries[static_cast<size_t>(slot)].second;
    auto it = LowerBound(m_entries, subCode);
    if (it == m_entries.end() || it->first != subCode) it = m_entries.insert(it, {subCode, 0});
    return it->second;
  }
  const_iterator find(uint32_t subCode) const {
    const int slot = FixedSlot(subCode);
    if (slot >= 0) return m_entries.begin() + slot;
    const auto it = LowerBound(m_entries, subCode);
    return it == m_entries.end() || it->first != subCode ? end() : it;
  }
  const_iterator end() const { return m_entries.end(); }
  void clear() {
    m_entries.resize(kFixedSlots);
    for (value_type& entry : m_entries) entry.second = 0;
  }

 private:
  static constexpr int kFixedSlots = 9;
  static_assert(driver::SUB_SET_QUEUE_DEPTH - driver::SUB_ADAPTER_INFO == 5,
                "the adapter group's sub-codes follow one another");

  // 0, then SUB_READ_REGISTER, SUB_ATA_COMMAND and the adapter group
  // SUB_ADAPTER_INFO..SUB_SET_QUEUE_DEPTH; -1 for any other value.
  static int FixedSlot(uint32_t subCode) {
    if (subCode == 0) return 0;
    if (subCode == driver::SUB_READ_REGISTER) return 1;
    if (subCode == driver::SUB_ATA_COMMAND) return 2;
    const uint32_t inGroup = subCode - driver::SUB_ADAPTER_INFO;
    if (inGroup <= driver::SUB_SET_QUEUE_DEPTH - driver::SUB_ADAPTER_INFO) {
      return 3 + static_cast<int>(inGroup);
    }
    return -1;
  }
  // Where subCode is or belongs among the sorted entries after the fixed ones.
  template <typename Entries>
  static auto LowerBound(Entries& entries, uint32_t subCode) -> decltype(entries.begin()) {
    return std::lower_bound(
        entries.begin() + kFixedSlots, entries.end(), subCode,
        [](const value_type& entry, uint32_t value) { return entry.first < value; });
  }

  std::vector<value_type> m_entries = {{0, 0},
                                       {driver::SUB_READ_REGISTER, 0},
                                       {driver::SUB_ATA_COMMAND, 0},
                                       {driver::SUB_ADAPTER_INFO, 0},
                                       {driver::SUB_STATISTICS, 0},
                                       {driver::SUB_GET_DEBUG_MASKS, 0},
                                       {driver::SUB_SET_DEBUG_MASK, 0},
                                       {driver::SUB_SET_QUEUING_OFF, 0},
                                       {driver::SUB_SET_QUEUE_DEPTH, 0}};
};

// The request log, oldest first, used like a deque. A vector with a moving
// start: it keeps its storage when cleared, so the fuzzers' inputs log their
// requests without allocating, where a deque allocates every few records.
class RequestLogBuffer {
 public:
  void push_back(const RequestRecord& record) { m_records.push_back(record); }
  void pop_front() {
    ++m_first;
    // The dropped records go in one step once they fill half the storage.
    if (m_first * 2 >= m_records.size()) {
      m_records.erase(m_records.begin(), m_records.begin() + static_cast<std::ptrdiff_t>(m_first));
      m_first = 0;
    }
  }
  size_t size() const { return m_records.size() - m_first; }
  void clear() {
    m_records.clear();
    m_first = 0;
  }
  std::vector<RequestRecord>::const_iterator begin() const {
    return m_records.begin() + static_cast<std::ptrdiff_t>(m_first);
  }
  std::vector<RequestRecord>::const_iterator end() const { return m_records.end(); }

 private:
  std::vector<RequestRecord> m_records;
  size_t m_first = 0;  // Records before it are dropped.
};

struct Emulator::State {
  std::array<std::unique_ptr<AdapterState>, kAdapterSlots> adapters;
  // The adapters as the scenario made them, for Reset.
  std::array<std::unique_ptr<const AdapterState>, kAdapterSlots> scenarioAdapters;
  // Both of each scenario adapter in slot order, for the loops that run at
  // every request and every Reset: plain pointers cost the fuzzers' checked
  // builds far less than reaching through the slots.
  struct ScenarioSlot {
    AdapterState* adapter;
    const AdapterState* fresh;
  };
  std::vector<ScenarioSlot> scenarioSlots;
  std::vector<Fault> faults;
  bool trafficRunning = true;
  uint64_t lastAdvanceMs = 0;
  RequestLogBuffer log;
  SubCodeCounts countBySubCode;
  size_t requestCount = 0;
  uint64_t sequence = 0;
  std::function<void(const RequestRecord&)> observer;

  AdapterState* Find(int adapter) {
    if (adapter < 0 || adapter >= kAdapterSlots) return nullptr;
    return adapters[static_cast<size_t>(adapter)].get();
  }
  const AdapterState* Find(int adapter) const { return const_cast<State*>(this)->Find(adapter); }
  // The controls' lookups: the adapter found is marked changed for Reset.
  AdapterState* FindToChange(int adapter) {
    AdapterState* state = Find(adapter);
    if (state != nullptr) state->changed = true;
    return state;
  }
  ChannelState* FindChannelToChange(int adapter, int channel) {
    if (!ValidChannel(channel)) return nullptr;
    AdapterState* state = FindToChange(adapter);
    return state == nullptr ? nullptr : &state->channels[static_cast<size_t>(channel)];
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
