// Time sources for the emulated adapters. The daemon runs on a steady clock;
// tests use ManualClock so that traffic and time stamps move only when told.
#pragma once

#include <atomic>
#include <cstdint>

namespace sim {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary, fixed origin; never goes backwards.
  virtual uint64_t NowMs() const = 0;
};

// Milliseconds of the monotonic system clock since this object was made.
class SteadyClock : public Clock {
 public:
  SteadyClock();
  uint64_t NowMs() const override;

 private:
  int64_t m_originNs;
};

// A clock that stands still until a test sets or advances it.
class ManualClock : public Clock {
 public:
  explicit ManualClock(uint64_t startMs = 0) : m_nowMs(startMs) {}
  uint64_t NowMs() const override { return m_nowMs.load(); }
  void Set(uint64_t ms) { m_nowMs.store(ms); }
  void Advance(uint64_t ms) { m_nowMs.fetch_add(ms); }

 private:
  std::atomic<uint64_t> m_nowMs;
};

}  // namespace sim
