// The velkorctl commands. Arguments arrive checked for form and range; each
// command reads what it needs, checks the request against the adapter before
// sending any setting, and throws CommandError on failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "driver/controller_api.h"

namespace ctl {

struct OutputStreams {
  std::ostream& out;
  std::ostream& err;
  bool json;
};

void ListCommand(driver::ControllerApi& api, const OutputStreams& io);
void ShowCommand(driver::ControllerApi& api, int adapterNumber, const OutputStreams& io);

struct StatsRequest {
  int adapterNumber = 0;
  std::chrono::milliseconds interval{2000};
  uint64_t count = 0;  // 0: until interrupted.
};
using IntervalWait = std::function<bool(std::chrono::milliseconds)>;
void StatsCommand(driver::ControllerApi& api, const StatsRequest& request, const IntervalWait& wait,
                  const OutputStreams& io);
// Sleeps for the interval; false as soon as SIGINT or SIGTERM arrived.
bool SleepUnlessInterrupted(std::chrono::milliseconds interval);

struct SetRequest {
  int adapterNumber = 0;
  int channel = 0;
  std::optional<bool> queuingOn;
  std::optional<int> queueDepth;
};
void SetCommand(driver::ControllerApi& api, const SetRequest& request, const OutputStreams& io);

struct DebugRequest {
  int adapterNumber = 0;
  std::optional<std::string> module;  // A module name, or "all".
  std::vector<std::string> setFlags;
  std::vector<std::string> clearFlags;
};
void DebugCommand(driver::ControllerApi& api, const DebugRequest& request, const OutputStreams& io);

}  // namespace ctl
