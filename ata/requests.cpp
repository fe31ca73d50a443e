/*
 * Builds the register sets for the SMART and SET FEATURES commands and sends them through the
 * controller API to one addressed device. Each sender takes a request from its builder and hands
 * it to Send; the two sector reads go through ReadSector, while RETURN STATUS carries no data and
 * its answer is decoded from the returned registers. IDENTIFY goes straight to the API's own call.
 * Nothing is kept between calls.
 */
#include "ata/requests.h"

#include <cstring>

namespace ata {

namespace {

// SMART commands share one opcode: the features register picks the operation, and the signature in
// lbaMid and lbaHigh must be present or a device rejects the command.
CommandRequest SmartRequest(uint8_t subCommand, driver::AtaDirection direction,
                            uint32_t dataLength) {
  CommandRequest request;
  request.registers.command = kCommandSmart;
  request.registers.features = subCommand;
  request.registers.lbaMid = kSmartSignatureMid;
  request.registers.lbaHigh = kSmartSignatureHigh;
  request.registers.device = kDeviceLba;
  if (direction == driver::AtaDataIn) request.registers.sectorCount = kSmartSectorCount;
  request.direction = direction;
  request.dataLength = dataLength;
  return request;
}

bool Send(driver::ControllerApi& api, const DeviceAddress& device, const CommandRequest& request,
          uint8_t* data, driver::AtaRegisters& result) {
  // The API takes the registers by a modifiable argument, so it gets a copy and the const request
  // stays as built.
  result = request.registers;
  return api.SendAtaCommand(device.adapterNumber, device.channel, device.pmPort, request.direction,
                            data, request.dataLength, result);
}

bool ReadSector(driver::ControllerApi& api, const DeviceAddress& device,
                const CommandRequest& request, Sector& data) {
  // Filled into a copy, so that a failure leaves the caller's sector alone.
  Sector reply = {};
  driver::AtaRegisters result{};
  if (!Send(api, device, request, reply, result)) return false;
  std::memcpy(data, reply, sizeof reply);
  return true;
}

}  // namespace

CommandRequest SmartReadDataRequest() {
  return SmartRequest(kSmartReadData, driver::AtaDataIn, kSectorLength);
}

CommandRequest SmartReadThresholdsRequest() {
  return SmartRequest(kSmartReadThresholds, driver::AtaDataIn, kSectorLength);
}

CommandRequest SmartReturnStatusRequest() {
  return SmartRequest(kSmartReturnStatus, driver::AtaNoData, 0);
}

// Direction and data length keep their defaults, no data and 0, which is why the sender can pass a
// null buffer.
CommandRequest SetFeaturesRequest(uint8_t feature) {
  CommandRequest request;
  request.registers.command = kCommandSetFeatures;
  request.registers.features = feature;
  request.registers.device = kDeviceLba;
  return request;
}

// Both bytes must match a pair; 4Fh with 2Ch, for example, mixes the two and gives Unknown.
SmartVerdict DecodeSmartVerdict(const driver::AtaRegisters& result) {
  if (result.lbaMid == kSmartSignatureMid && result.lbaHigh == kSmartSignatureHigh) {
    return SmartVerdict::Healthy;
  }
  if (result.lbaMid == kSmartThresholdExceededMid &&
      result.lbaHigh == kSmartThresholdExceededHigh) {
    return SmartVerdict::ThresholdExceeded;
  }
  return SmartVerdict::Unknown;
}

bool IdentifyDevice(driver::ControllerApi& api, const DeviceAddress& device, Sector& data) {
  // The request layer builds IDENTIFY for the topology; it is the same command.
  return api.ReadIdentifyData(device.adapterNumber, device.channel, device.pmPort, data);
}

bool SmartReadData(driver::ControllerApi& api, const DeviceAddress& device, Sector& data) {
  return ReadSector(api, device, SmartReadDataRequest(), data);
}

bool SmartReadThresholds(driver::ControllerApi& api, const DeviceAddress& device, Sector& data) {
  return ReadSector(api, device, SmartReadThresholdsRequest(), data);
}

bool SmartReturnStatus(driver::ControllerApi& api, const DeviceAddress& device,
                       SmartVerdict& verdict) {
  driver::AtaRegisters result{};
  // The verdict is written only after a successful send. True means the command went through, so
  // the verdict can still be Unknown.
  if (!Send(api, device, SmartReturnStatusRequest(), nullptr, result)) return false;
  verdict = DecodeSmartVerdict(result);
  return true;
}

bool SetFeatures(driver::ControllerApi& api, const DeviceAddress& device, uint8_t feature) {
  driver::AtaRegisters result{};
  return Send(api, device, SetFeaturesRequest(feature), nullptr, result);
}

}  // namespace ata
