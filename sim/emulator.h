// The emulated adapter driver: adapters 0..8 of a scenario, answering one
// device request at a time exactly in the driver's wire formats, with live
// traffic counters and controls for tests and demonstrations.
//
// Every public member is thread-safe: the server's connection threads and a
// test's own thread may call into one Emulator at the same time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/device_constants.h"
#include "sim/clock.h"
#include "sim/scenario.h"

namespace sim {

// The driver's answer to one request.
struct Reply {
  uint32_t status = 0;           // 0 = success, else a Windows error code (1, 31, 87).
  std::vector<uint8_t> data;     // The reply bytes; empty unless status is 0.
  bool closeConnection = false;  // Drop the connection without answering.
};

// Makes matching requests fail. Unset criteria match anything.
struct Fault {
  bool once = true;                        // false: every matching request fails.
  int adapter = -1;                        // Adapter number, -1 = any.
  std::optional<uint32_t> subCode;         // SUB_* code.
  std::optional<uint32_t> registerOffset;  // Only SUB_READ_REGISTER requests carry one.
  int channel = -1;  // The channel a request names, or whose register it reads; -1 = any.
  uint32_t status = VELKOR_ERROR_GEN_FAILURE;  // 0 = close the connection instead.
};

// One handled request, as kept in the request log.
struct RequestRecord {
  uint64_t sequence = 0;
  int adapter = -1;
  uint32_t ioctlCode = 0;
  uint32_t controlCode = 0;  // 0 when no whole header arrived.
  uint32_t subCode = 0;      // 0 when no sub-code arrived.
  uint32_t word1 = 0;        // Payload words 1 and 2: register offset, channel or module,
  uint32_t word2 = 0;        // then value or port-multiplier port.
  int channel = -1;          // The channel the request concerns, -1 = none.
  uint8_t ataCommand = 0;    // SUB_ATA_COMMAND only.
  uint8_t ataFeatures = 0;
  uint8_t ataDevice = 0;
  uint32_t status = 0;
  bool closed = false;  // Answered by closing the connection.

  // One line of JSON, without a line end.
  std::string ToJson() const;
};

class Emulator {
 public:
  // A null clock means a SteadyClock started now.
  explicit Emulator(Scenario scenario, std::shared_ptr<Clock> clock = nullptr);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Handles one device request for adapter n: the I/O control code, the
  // request's input bytes and the room the caller has for the reply.
  Reply Handle(int adapter, uint32_t ioctlCode, const uint8_t* input, size_t inputSize,
               uint32_t outputSize);

  // Puts the emulated driver back as construction left it, with its clock
  // reading now: the scenario's adapters and topology, no faults, overrides
  // or logged requests or stalls, traffic running. The listener and the observer stay.
  // Far cheaper than building an emulator anew: the fuzzers reset one for
  // every input.
  void Reset();

  // --- Adapters -----------------------------------------------------------
  bool HasAdapter(int adapter) const;  // In the scenario.
  bool IsServed(int adapter) const;    // In the scenario and not taken away.
  std::vector<int> ServedAdapters() const;
  // The driver stops (or resumes) serving the adapter: its socket disappears.
  bool TakeAdapterAway(int adapter);
  // False when the adapter was not away, or when the listener could not make
  // it reachable again; it then stays away.
  bool BringAdapterBack(int adapter);
  // Called after the set of served adapters changed, outside the lock. The
  // server uses it to remove and recreate sockets before the control returns;
  // it answers false when an adapter could not be served.
  void SetServedChangeListener(std::function<bool()> listener);

  // --- Topology -----------------------------------------------------------
  // port -1 = the channel itself (a device or a whole port multiplier);
  // port 0..14 = a device behind the channel's port multiplier.
  bool RemoveDevice(int adapter, int channel, int port = -1);
  // Puts back what the scenario had there (after a removal).
  bool InsertDevice(int adapter, int channel, int port = -1);
  // Replaces a channel wholesale (it becomes what InsertDevice puts back);
  // its counters start again at 0. Throws ScenarioError for a channel the
  // scenario rules refuse.
  bool SetChannel(int adapter, int channel, const ChannelModel& model);
  bool SetWorkload(int adapter, int channel, int port, const Workload& workload);

  // --- Stalls -------------------------------------------------------------
  // Requests to the adapter get no answer until it is released, as when the
  // driver hangs on that adapter alone; one held past its own timeout is then
  // answered as timed out. False for an adapter not in the scenario.
  bool StallAdapter(int adapter);
  bool ReleaseAdapter(int adapter);
  bool IsStalled(int adapter) const;

  // --- Faults -------------------------------------------------------------
  void AddFault(const Fault& fault);
  void ClearFaults();
  size_t FaultCount() const;

  // --- Direct overrides for deterministic tests ---------------------------
  // Traffic stops or resumes advancing on every adapter (time stamps move on).
  void SetTrafficRunning(bool running);
  // port 0..14; a direct device counts on port 0.
  bool SetPortCounters(int adapter, int channel, int port, uint32_t ioCount, uint32_t dataCount);
  bool SetQueueDepthSum(int adapter, int channel, uint32_t queueDepthSum);
  // The statistics time stamp reads ms now and moves on with the clock.
  bool SetTimeStamp(int adapter, uint32_t ms);
  // Reported instead of the values the topology gives, until cleared.
  bool SetPresence(int adapter, int channel, uint32_t presence);
  bool SetPortMask(int adapter, int channel, uint32_t portMask);
  bool ClearStatisticsOverrides(int adapter, int channel);
  // A register reads value until cleared, whatever the emulation computes.
  bool SetRegister(int adapter, uint32_t offset, uint32_t value);
  bool ClearRegister(int adapter, uint32_t offset);
  // The debug reply carries these counts as they stand (even above 10).
  bool SetDebugCounts(int adapter, uint32_t flagCount, uint32_t moduleCount);

  // --- Reading state back (tests) -----------------------------------------
  std::optional<uint32_t> ChannelConfig(int adapter, int channel) const;
  std::optional<uint32_t> QueueDepth(int adapter, int channel) const;
  std::optional<uint32_t> DebugMask(int adapter, int module) const;

  // --- Request log ----------------------------------------------------------
  // The newest requests (at most kLogCapacity are kept).
  std::vector<RequestRecord> RequestLog() const;
  size_t RequestCount() const;  // All requests since the last clear.
  size_t RequestCount(uint32_t subCode) const;
  void ClearRequestLog();
  // Called for every request, under the emulator's lock: keep it short.
  void SetRequestObserver(std::function<void(const RequestRecord&)> observer);

  static constexpr size_t kLogCapacity = 100000;

 private:
  struct State;  // sim/emulator_state.h
  bool NotifyServedChange();
  // The controls' one way to an adapter or a channel (emulator_controls.cpp):
  // change runs under the lock and says whether it changed anything; false
  // also when there is no such adapter or channel. The adapter is marked
  // changed, so that Reset copies it whole. A channel's traffic is counted up
  // to now before it changes.
  template <typename Change>
  bool ChangeAdapter(int adapter, Change change);
  template <typename Change>
  bool ChangeChannel(int adapter, int channel, Change change);
  template <typename Read>
  std::optional<uint32_t> ReadAdapter(int adapter, Read read) const;

  // Holds a request to a stalled adapter until it is released or the
  // request's timeout has passed (emulator_controls.cpp); true for the latter.
  bool WaitWhileStalled(std::unique_lock<std::mutex>& lock, int adapter, const uint8_t* input,
                        size_t inputSize);

  mutable std::mutex m_mutex;
  std::condition_variable m_stallsChanged;
  uint32_t m_stalledAdapters = 0;  // Bit n: adapter n is stalled.
  std::shared_ptr<Clock> m_clock;
  std::unique_ptr<State> m_state;
  std::function<bool()> m_servedListener;
};

}  // namespace sim
