/*
 * Sends a cache setting's enable or disable code to a device, then has IDENTIFY DEVICE report the
 * outcome.
 */
#include "ata/cache_switch.h"

namespace ata {

bool SwitchCache(driver::ControllerApi& api, const DeviceAddress& device,
                 const CacheSetting& setting, bool on) {
  return SetFeatures(api, device, on ? setting.enable : setting.disable);
}

bool ReadIdentifyInfo(driver::ControllerApi& api, const DeviceAddress& device, IdentifyInfo& info) {
  Sector data{};
  if (!IdentifyDevice(api, device, data)) {
    return false;
  }
  info = DecodeIdentifyBlock(data, sizeof data);
  return true;
}

CacheSwitchResult SwitchCacheAndReadBack(driver::ControllerApi& api, const DeviceAddress& device,
                                         const CacheSetting& setting, bool on) {
  CacheSwitchResult result;
  if (!SwitchCache(api, device, setting, on)) {
    result.step = CacheSwitchResult::Step::Refused;
    // No request goes out between the failed SET FEATURES and this line, so the outcome is still
    // that command's.
    result.status = api.LastOutcome().status;
    return result;
  }
  // A device may take the command and keep its setting: what it reports
  // afterwards decides.
  if (!ReadIdentifyInfo(api, device, result.after)) {
    // The setting may have changed by now, yet result.after still holds its defaults, so callers
    // must check step before using it.
    result.step = CacheSwitchResult::Step::ReadBackFailed;
    result.status = api.LastOutcome().status;
    return result;
  }
  result.step = CacheSwitchResult::Step::Switched;
  return result;
}

}  // namespace ata
