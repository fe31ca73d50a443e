// The emulator's controls: adapters going away and coming back, topology and
// workload changes, direct overrides for deterministic tests, and reading
// state back. Each reaches its adapter or channel through one lookup.
#include <chrono>
#include <utility>

#include "driver/wire.h"
#include "sim/emulator.h"
#include "sim/emulator_state.h"

namespace sim {

// The lookup and the change share one hold of the lock, so change must not call a member that
// locks m_mutex again. The adapter is marked changed before change runs, even if change then
// answers false. Unlike ChangeChannel, this does not count traffic up to now first.
template <typename Change>
bool Emulator::ChangeAdapter(int adapter, Change change) {
  std::lock_guard<std::mutex> lock(m_mutex);
  AdapterState* state = m_state->FindToChange(adapter);
  return state != nullptr && change(*state);
}

template <typename Change>
bool Emulator::ChangeChannel(int adapter, int channel, Change change) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The traffic so far counts with the channel as it was.
  m_state->Advance(m_clock->NowMs());
  ChannelState* state = m_state->FindChannelToChange(adapter, channel);
  return state != nullptr && change(*state);
}

// Looks the adapter up without marking it changed, so reading back never makes Reset copy the
// whole adapter. Traffic is not advanced either.
template <typename Read>
std::optional<uint32_t> Emulator::ReadAdapter(int adapter, Read read) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const AdapterState* state = m_state->Find(adapter);
  if (state == nullptr) return std::nullopt;
  return read(*state);
}

// --- Stalls -------------------------------------------------------------------

namespace {

constexpr size_t kTimeoutOffset = 12;  // In the request's SRB_IO_CONTROL header.
// Caps the request's own timeout and also serves when the request names none.
constexpr uint32_t kLongestStallSeconds = 60;

// Adapter 3 gives 0x8. The number must be a valid slot, since shifting by a negative count is
// undefined; callers therefore check it with Find first.
uint32_t StallBit(int adapter) { return 1u << static_cast<unsigned>(adapter); }

}  // namespace

bool Emulator::StallAdapter(int adapter) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state->Find(adapter) == nullptr) return false;
    // The stall bits belong to the Emulator, not to the AdapterState, so the adapter is not marked
    // changed; Reset clears the bits itself.
    m_stalledAdapters |= StallBit(adapter);
  }
  m_stallsChanged.notify_all();
  return true;
}

bool Emulator::ReleaseAdapter(int adapter) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state->Find(adapter) == nullptr) return false;
    m_stalledAdapters &= ~StallBit(adapter);
  }
  // Wakes every held request, whichever adapter it waits for; each rechecks its own adapter's bit
  // and goes back to waiting if that is still set.
  m_stallsChanged.notify_all();
  return true;
}

bool Emulator::IsStalled(int adapter) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state->Find(adapter) != nullptr && (m_stalledAdapters & StallBit(adapter)) != 0;
}

// The caller holds lock on entry and again on return, but the wait lets go of it in between so
// that ReleaseAdapter and the other controls can run. State read before the call may therefore be
// out of date after it.
bool Emulator::WaitWhileStalled(std::unique_lock<std::mutex>& lock, int adapter,
                                const uint8_t* input, size_t inputSize) {
  // Every request passes here; almost always nothing is stalled.
  if (m_stalledAdapters == 0) return false;
  if (m_state->Find(adapter) == nullptr || (m_stalledAdapters & StallBit(adapter)) == 0) {
    return false;
  }
  // The request's own timeout bounds the wait, as the driver's would.
  uint32_t seconds = 0;
  // Input too short for a whole header has no timeout to read; seconds then stays 0 and becomes
  // the longest stall below.
  if (input != nullptr && inputSize >= driver::wire::kHeaderLength) {
    seconds = driver::wire::LoadLe32(input + kTimeoutOffset);
  }
  // A timeout of 10 stays 10, while 0 and 300 both become 60.
  if (seconds == 0 || seconds > kLongestStallSeconds) seconds = kLongestStallSeconds;
  // Measured in real time rather than by m_clock, so the wait ends even if the emulator's clock
  // stands still.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // wait_until returns the predicate's last value: true once the bit is clear, false if the
  // deadline passed with it still set. The negation makes true mean timed out.
  return !m_stallsChanged.wait_until(
      lock, deadline, [this, adapter] { return (m_stalledAdapters & StallBit(adapter)) == 0; });
}

// --- Adapters -----------------------------------------------------------------

bool Emulator::HasAdapter(int adapter) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state->Find(adapter) != nullptr;
}

bool Emulator::IsServed(int adapter) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const AdapterState* state = m_state->Find(adapter);
  return state != nullptr && !state->away;
}

std::vector<int> Emulator::ServedAdapters() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<int> served;
  for (int n = 0; n < kAdapterSlots; ++n) {
    const AdapterState* state = m_state->Find(n);
    if (state != nullptr && !state->away) served.push_back(n);
  }
  return served;
}

bool Emulator::TakeAdapterAway(int adapter) {
  // exchange yields the old value, so taking away an adapter that is already away answers false
  // and the listener is not called again.
  const auto takeAway = [](AdapterState& state) { return !std::exchange(state.away, true); };
  if (!ChangeAdapter(adapter, takeAway)) return false;
  NotifyServedChange();
  return true;
}

bool Emulator::BringAdapterBack(int adapter) {
  const auto bringBack = [](AdapterState& state) { return std::exchange(state.away, false); };
  if (!ChangeAdapter(adapter, bringBack)) return false;
  // ChangeAdapter has released the lock by now, which NotifyServedChange needs. While the listener
  // runs, the adapter already counts as served.
  if (NotifyServedChange()) return true;
  // No socket leads to the adapter, so it is as good as away; saying so keeps
  // the state truthful for the next attempt.
  ChangeAdapter(adapter, [](AdapterState& state) {
    state.away = true;
    return true;
  });
  return false;
}

void Emulator::SetServedChangeListener(std::function<bool()> listener) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_servedListener = std::move(listener);
}

// The listener is copied under the lock and called outside it, so it may itself call members such
// as ServedAdapters without deadlock. Having no listener counts as success.
bool Emulator::NotifyServedChange() {
  std::function<bool()> listener;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    listener = m_servedListener;
  }
  return !listener || listener();
}

// --- Topology -------------------------------------------------------------------

bool Emulator::RemoveDevice(int adapter, int channel, int port) {
  return ChangeChannel(adapter, channel,
                       [port](ChannelState& state) { return state.Remove(port); });
}

bool Emulator::InsertDevice(int adapter, int channel, int port) {
  return ChangeChannel(adapter, channel,
                       [port](ChannelState& state) { return state.Insert(port); });
}

bool Emulator::SetChannel(int adapter, int channel, const ChannelModel& model) {
  // Check the new channel by the scenario rules before it replaces the old
  // one, outside the lock: the check throws for a channel the rules refuse.
  AdapterModel probe;
  // Only copies the adapter's identity into the probe, yet it goes through ChangeAdapter and so
  // marks the adapter changed.
  const bool found = ChangeAdapter(adapter, [&probe](AdapterState& state) {
    probe.number = state.model.number;
    probe.deviceId = state.model.deviceId;
    probe.bus = state.model.bus;
    return true;
  });
  // The channel must be known to be valid before it indexes probe.channels.
  if (!found || !ValidChannel(channel)) return false;
  probe.channels[static_cast<size_t>(channel)] = model;
  Scenario check;
  check.adapters.push_back(probe);
  ValidateScenario(check, "channel");

  // The lock was free during the check, so the adapter and channel are looked up afresh here.
  return ChangeChannel(adapter, channel, [&model](ChannelState& state) {
    // Starting from a new ChannelState drops the old counters and overrides along with the old
    // model.
    ChannelState fresh;
    fresh.live = model;
    fresh.original = model;
    state = fresh;
    return true;
  });
}

bool Emulator::SetWorkload(int adapter, int channel, int port, const Workload& workload) {
  return ChangeChannel(adapter, channel, [port, &workload](ChannelState& state) {
    DeviceModel* device = nullptr;
    // A direct device answers to port 0 only; port 3 on such a channel leaves device null and the
    // call returns false, as does an empty port-multiplier slot.
    if (state.live.kind == ChannelKind::Device && port == 0) device = &*state.live.device;
    if (state.live.kind == ChannelKind::PortMultiplier && port >= 0 && port < kMaxPmDevicePorts) {
      auto& slot = state.live.portMultiplier->devices[static_cast<size_t>(port)];
      if (slot) device = &*slot;
    }
    if (device == nullptr) return false;
    // Only the live model is written; original keeps its earlier workload.
    device->workload = workload;
    return true;
  });
}

// --- Direct overrides -------------------------------------------------------------

void Emulator::SetTrafficRunning(bool running) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Settles the time so far under the old setting. If traffic stopped at 1000 ms and resumes at
  // 5000, this moves lastAdvanceMs to 5000 without counting, so the pause is not made up later.
  m_state->Advance(m_clock->NowMs());
  m_state->trafficRunning = running;
}

bool Emulator::SetPortCounters(int adapter, int channel, int port, uint32_t ioCount,
                               uint32_t dataCount) {
  if (port < 0 || port >= driver::wire::kCountedPorts) return false;
  return ChangeChannel(adapter, channel, [=](ChannelState& state) {
    // ChangeChannel has already counted traffic up to now, so running traffic goes on from exactly
    // the values set here.
    PortCounters& counters = state.ports[static_cast<size_t>(port)];
    counters.ioCount = ioCount;
    counters.dataCount = dataCount;
    return true;
  });
}

bool Emulator::SetQueueDepthSum(int adapter, int channel, uint32_t queueDepthSum) {
  return ChangeChannel(adapter, channel, [queueDepthSum](ChannelState& state) {
    state.queueDepthSum = queueDepthSum;
    return true;
  });
}

bool Emulator::SetTimeStamp(int adapter, uint32_t ms) {
  const auto nowMs = static_cast<uint32_t>(m_clock->NowMs());
  return ChangeAdapter(adapter, [ms, nowMs](AdapterState& state) {
    // Unsigned arithmetic wraps on purpose: with the clock at 5000 and ms 1000 the offset is
    // 4294963296, and adding it to 5000 gives 1000 again.
    state.timeOffset = ms - nowMs;
    return true;
  });
}

bool Emulator::SetPresence(int adapter, int channel, uint32_t presence) {
  return ChangeChannel(adapter, channel, [presence](ChannelState& state) {
    state.presenceOverride = presence;
    return true;
  });
}

bool Emulator::SetPortMask(int adapter, int channel, uint32_t portMask) {
  return ChangeChannel(adapter, channel, [portMask](ChannelState& state) {
    state.portMaskOverride = portMask;
    return true;
  });
}

bool Emulator::ClearStatisticsOverrides(int adapter, int channel) {
  return ChangeChannel(adapter, channel, [](ChannelState& state) {
    state.presenceOverride.reset();
    state.portMaskOverride.reset();
    return true;
  });
}

bool Emulator::SetRegister(int adapter, uint32_t offset, uint32_t value) {
  // Checked before ChangeAdapter, so a refused offset does not mark the adapter changed.
  if (!AdapterState::InRegisterWindow(offset)) return false;
  return ChangeAdapter(adapter, [offset, value](AdapterState& state) {
    state.registerOverrides[offset] = value;
    return true;
  });
}

bool Emulator::ClearRegister(int adapter, uint32_t offset) {
  return ChangeAdapter(adapter, [offset](AdapterState& state) {
    // erase returns how many entries it removed, so clearing a register that has no override
    // answers false.
    return state.registerOverrides.erase(offset) == 1;
  });
}

bool Emulator::SetDebugCounts(int adapter, uint32_t flagCount, uint32_t moduleCount) {
  return ChangeAdapter(adapter, [flagCount, moduleCount](AdapterState& state) {
    state.debugCounts = std::make_pair(flagCount, moduleCount);
    return true;
  });
}

// --- Reading state back -------------------------------------------------------------

std::optional<uint32_t> Emulator::ChannelConfig(int adapter, int channel) const {
  if (!ValidChannel(channel)) return std::nullopt;
  return ReadAdapter(
      adapter, [channel](const AdapterState& state) { return state.ConfigRegister(channel); });
}

std::optional<uint32_t> Emulator::QueueDepth(int adapter, int channel) const {
  if (!ValidChannel(channel)) return std::nullopt;
  return ReadAdapter(adapter, [channel](const AdapterState& state) {
    return state.channels[static_cast<size_t>(channel)].live.queueDepth;
  });
}

std::optional<uint32_t> Emulator::DebugMask(int adapter, int module) const {
  // The return type is spelled out because the lambda returns both nullopt and a plain mask, from
  // which no single type could be deduced.
  return ReadAdapter(adapter, [module](const AdapterState& state) -> std::optional<uint32_t> {
    const std::vector<DebugModule>& modules = state.model.debug.modules;
    if (module < 0 || static_cast<size_t>(module) >= modules.size()) return std::nullopt;
    return modules[static_cast<size_t>(module)].mask;
  });
}

}  // namespace sim
