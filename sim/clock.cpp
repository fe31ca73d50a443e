// The daemon's steady clock (sim/clock.h).
#include "sim/clock.h"

#include <chrono>

namespace sim {

SteadyClock::SteadyClock()
    : m_originNs(std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count()) {}

uint64_t SteadyClock::NowMs() const {
  const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  // Subtracting in nanoseconds and dividing last drops only the part of a millisecond not yet
  // complete: 2,999,999 ns after construction gives 2. The steady clock never runs backwards, so
  // the unsigned cast never meets a negative.
  return static_cast<uint64_t>((nowNs - m_originNs) / 1000000);
}

}  // namespace sim
