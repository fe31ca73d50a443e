// Switching a device's write cache or look-ahead: the SET FEATURES code for
// each way and the IDENTIFY field that reports the result. velkorctl's cache
// command and the window's cache boxes both switch through here.
#pragma once

#include <cstdint>

#include "ata/identify_data.h"
#include "ata/requests.h"
#include "driver/controller_api.h"

namespace ata {

struct CacheSetting {
  const char* name;      // "write cache"
  const char* jsonName;  // "writeCache"
  FeatureState IdentifyInfo::*state;
  uint8_t enable;
  uint8_t disable;
};

inline constexpr CacheSetting kWriteCacheSetting{
    "write cache", "writeCache", &IdentifyInfo::writeCache, kFeatureEnableWriteCache,
    kFeatureDisableWriteCache};
inline constexpr CacheSetting kLookAheadSetting{"look-ahead", "lookAhead", &IdentifyInfo::lookAhead,
                                                kFeatureEnableLookAhead, kFeatureDisableLookAhead};

// What the device reports for the setting.
inline const FeatureState& Reported(const IdentifyInfo& info, const CacheSetting& setting) {
  return info.*(setting.state);
}

// Sends the SET FEATURES that switches the setting on or off; false when the
// request failed (ControllerApi::LastOutcome() says why).
bool SwitchCache(driver::ControllerApi& api, const DeviceAddress& device,
                 const CacheSetting& setting, bool on);

// IDENTIFY DEVICE, decoded; false (and info untouched) when it failed.
bool ReadIdentifyInfo(driver::ControllerApi& api, const DeviceAddress& device, IdentifyInfo& info);

// One setting switched and the device read back, as one click asks.
struct CacheSwitchResult {
  enum class Step : uint8_t {
    Switched,        // SET FEATURES taken and the device read back.
    Refused,         // SET FEATURES failed; nothing was read back.
    ReadBackFailed,  // SET FEATURES taken, IDENTIFY failed.
  };
  Step step = Step::Refused;
  uint32_t status = 0;  // The failed request's status; 0 when it got no answer.
  IdentifyInfo after;   // What the device reports, for Step::Switched.
};
CacheSwitchResult SwitchCacheAndReadBack(driver::ControllerApi& api, const DeviceAddress& device,
                                         const CacheSetting& setting, bool on);

}  // namespace ata
