// One builder per ATA command: the registers, direction and data length it is
// sent with, and a call that sends it through the driver's pass-through to a
// device on a channel or behind a port multiplier. The window and velkorctl
// both call these, so a command is put together in one place.
#pragma once

#include <cstdint>

#include "ata/constants.h"
#include "driver/controller_api.h"
#include "driver/records.h"

namespace ata {

// A device as the pass-through addresses it: pmPort 0 for a device on the
// channel itself, 0..14 behind a port multiplier.
struct DeviceAddress {
  uint32_t adapterNumber = 0;
  int channel = 0;
  int pmPort = 0;
};

struct CommandRequest {
  driver::AtaRegisters registers{};
  driver::AtaDirection direction = driver::AtaNoData;
  uint32_t dataLength = 0;
};

CommandRequest SmartReadDataRequest();
CommandRequest SmartReadThresholdsRequest();
CommandRequest SmartReturnStatusRequest();
// feature is one of the kFeature* values.
CommandRequest SetFeaturesRequest(uint8_t feature);

// What RETURN STATUS reported.
enum class SmartVerdict {
  Healthy,            // Signature 4Fh/C2h returned.
  ThresholdExceeded,  // F4h/2Ch: the drive says it is failing.
  Unknown,            // Anything else: the device did not give a verdict.
};
SmartVerdict DecodeSmartVerdict(const driver::AtaRegisters& result);

// The senders return false when the pass-through request fails; the
// caller's buffer is then untouched (ControllerApi::LastOutcome() says why).
using Sector = uint8_t[kSectorLength];
bool IdentifyDevice(driver::ControllerApi& api, const DeviceAddress& device, Sector& data);
bool SmartReadData(driver::ControllerApi& api, const DeviceAddress& device, Sector& data);
bool SmartReadThresholds(driver::ControllerApi& api, const DeviceAddress& device, Sector& data);
bool SmartReturnStatus(driver::ControllerApi& api, const DeviceAddress& device,
                       SmartVerdict& verdict);
bool SetFeatures(driver::ControllerApi& api, const DeviceAddress& device, uint8_t feature);

}  // namespace ata
