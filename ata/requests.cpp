#include "ata/requests.h"

#include <cstring>

namespace ata {

namespace {

CommandRequest SmartRequest(uint8_t subCommand, AtaDirection direction, uint32_t dataLength) {
  CommandRequest request;
  request.registers.command = kCommandSmart;
  request.registers.features = subCommand;
  request.registers.lbaMid = kSmartSignatureMid;
  request.registers.lbaHigh = kSmartSignatureHigh;
  request.registers.device = kDeviceLba;
  if (direction == AtaDataIn) request.registers.sectorCount = kSmartSectorCount;
  request.direction = direction;
  request.dataLength = dataLength;
  return request;
}

bool Send(ControllerApi& api, const DeviceAddress& device, const CommandRequest& request,
          uint8_t* data, AtaRegisters& result) {
  result = request.registers;
  return api.SendAtaCommand(device.adapterNumber, device.channel, device.pmPort, request.direction,
                            data, request.dataLength, result);
}

bool ReadSector(ControllerApi& api, const DeviceAddress& device, const CommandRequest& request,
                Sector& data) {
  // Filled into a copy, so that a failure leaves the caller's sector alone.
  Sector reply = {};
  AtaRegisters result{};
  if (!Send(api, device, request, reply, result)) return false;
  std::memcpy(data, reply, sizeof reply);
  return true;
}

}  // namespace

CommandRequest SmartReadDataRequest() {
  return SmartRequest(kSmartReadData, AtaDataIn, kSectorLength);
}

CommandRequest SmartReadThresholdsRequest() {
  return SmartRequest(kSmartReadThresholds, AtaDataIn, kSectorLength);
}

CommandRequest SmartReturnStatusRequest() { return SmartRequest(kSmartReturnStatus, AtaNoData, 0); }

CommandRequest SetFeaturesRequest(uint8_t feature) {
  CommandRequest request;
  request.registers.command = kCommandSetFeatures;
  request.registers.features = feature;
  request.registers.device = kDeviceLba;
  return request;
}

SmartVerdict DecodeSmartVerdict(const AtaRegisters& result) {
  if (result.lbaMid == kSmartSignatureMid && result.lbaHigh == kSmartSignatureHigh) {
    return SmartVerdict::Healthy;
  }
  if (result.lbaMid == kSmartThresholdExceededMid &&
      result.lbaHigh == kSmartThresholdExceededHigh) {
    return SmartVerdict::ThresholdExceeded;
  }
  return SmartVerdict::Unknown;
}

bool IdentifyDevice(ControllerApi& api, const DeviceAddress& device, Sector& data) {
  // The request layer builds IDENTIFY for the topology; it is the same command.
  return api.ReadIdentifyData(device.adapterNumber, device.channel, device.pmPort, data);
}

bool SmartReadData(ControllerApi& api, const DeviceAddress& device, Sector& data) {
  return ReadSector(api, device, SmartReadDataRequest(), data);
}

bool SmartReadThresholds(ControllerApi& api, const DeviceAddress& device, Sector& data) {
  return ReadSector(api, device, SmartReadThresholdsRequest(), data);
}

bool SmartReturnStatus(ControllerApi& api, const DeviceAddress& device, SmartVerdict& verdict) {
  AtaRegisters result{};
  if (!Send(api, device, SmartReturnStatusRequest(), nullptr, result)) return false;
  verdict = DecodeSmartVerdict(result);
  return true;
}

bool SetFeatures(ControllerApi& api, const DeviceAddress& device, uint8_t feature) {
  AtaRegisters result{};
  return Send(api, device, SetFeaturesRequest(feature), nullptr, result);
}

SmartStep ReadSmart(ControllerApi& api, const DeviceAddress& device, SmartReport& report) {
  if (!SmartReturnStatus(api, device, report.verdict)) {
    return SmartStep::ReturnStatus;
  }
  Sector data;
  Sector thresholds;
  if (!SmartReadData(api, device, data)) {
    return SmartStep::ReadData;
  }
  if (!SmartReadThresholds(api, device, thresholds)) {
    return SmartStep::ReadThresholds;
  }
  report.table = DecodeSmartTable(data, sizeof data, thresholds, sizeof thresholds);
  return SmartStep::None;
}

}  // namespace ata
