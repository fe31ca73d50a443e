// What the window keeps of its drives' health between page fills: the drives
// of the shown adapter as IDENTIFY reported them at the last topology read,
// and each drive's latest health, by place and identity.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <string>

#include "ata/health.h"
#include "ata/identify_data.h"
#include "driver/records.h"

namespace monitor {

// A drive's health is read again after this long, and not before, whatever
// the page fills in between.
constexpr std::chrono::minutes kHealthReadInterval{5};
// The pause between two drives' reads: a user's action waits for one drive's
// reads at most, never for a whole adapter's.
constexpr int kHealthStepMs = 100;

struct HealthDrive {
  bool present = false;
  ata::IdentifyInfo identify;
};

struct KeptHealth {
  std::string identity;  // Model, serial and firmware: another drive in the place is read anew.
  ata::DriveHealth health;
  std::chrono::steady_clock::time_point readAt;
};

struct HealthBook {
  // The adapter whose drives `drives` holds; -1 for none.
  int adapterNumber = -1;
  // By channel and port (0 for a drive on the channel itself).
  HealthDrive drives[driver::kChannelCount][driver::PmControlPort] = {};
  // Latest health by adapter, channel and port.
  std::map<std::array<int, 3>, KeptHealth> kept;
  // A read timed out: no more reads until the next page fill, so that a
  // drive or adapter that does not answer costs one timeout.
  bool paused = false;
};

inline std::string DriveIdentity(const ata::IdentifyInfo& identify) {
  return identify.model + '\n' + identify.serial + '\n' + identify.firmware;
}

}  // namespace monitor
