// The device commands that speak ATA through the driver's pass-through:
// identify, smart and cache. Each names one device by adapter, channel and,
// behind a port multiplier, port.
#pragma once

#include <optional>

#include "ctl/commands.h"

namespace ctl {

struct DeviceRequest {
  int adapterNumber = 0;
  int channel = 0;
  std::optional<int> port;  // Required behind a port multiplier.
};

void IdentifyCommand(driver::ControllerApi& api, const DeviceRequest& request,
                     const OutputStreams& io);
// Exits with kExitDriveFailing when the drive reports a threshold exceeded.
void SmartCommand(driver::ControllerApi& api, const DeviceRequest& request,
                  const OutputStreams& io);

struct CacheRequest {
  DeviceRequest device;
  std::optional<bool> writeCacheOn;
  std::optional<bool> lookAheadOn;
};
void CacheCommand(driver::ControllerApi& api, const CacheRequest& request, const OutputStreams& io);

}  // namespace ctl
