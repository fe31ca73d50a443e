// Small helpers shared by the emulated-driver tests: a compact scenario and
// request buffers built from the wire layouts.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "driver/records.h"
#include "driver/wire.h"
#include "sim/emulator.h"
#include "sim/scenario.h"

namespace simtest {

// Adapter 0: second family, PCI-X 133. Channel 0 an NCQ disk, 1 a port
// multiplier with three device ports (devices on 0 and 2), 2 empty, 3 the raw
// value 7, 4 a TCQ disk, 5 a disk without queuing. Adapter 2: first family on
// conventional PCI 66 with one TCQ disk on channel 5.
inline const char* kScenario = R"({
  "adapters": [
    {"number": 0, "coreId": 5, "deviceId": "0x1201", "revision": "0x03",
     "baseAddress": "0xFE8C1234", "bus": "pci-x 133",
     "channels": {
       "0": {"device": {"model": "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789WXYZ", "ncq": true,
                        "writeCache": {"supported": true, "enabled": true},
                        "lookAhead": {"supported": true, "enabled": false},
                        "workload": {"commandsPerSecond": 1500, "sectorsPerCommand": 8,
                                     "outstanding": 4}},
             "queueDepth": 31},
       "1": {"portMultiplier": {"productId": "0x12345678", "devicePorts": 3, "linkSpeed": 150,
               "devices": {"0": {"model": "PM DISK 0", "ncq": true,
                                 "workload": {"commandsPerSecond": 100, "sectorsPerCommand": 2,
                                              "outstanding": 8}},
                           "2": {"model": "PM DISK 2", "linkSpeed": 150,
                                 "workload": {"commandsPerSecond": 10, "outstanding": 1}}}},
             "fbs": true, "queueDepth": 16},
       "3": {"attached": 7},
       "4": {"device": {"model": "TCQ DISK", "tcq": true, "linkSpeed": 150}, "queueDepth": 8},
       "5": {"device": {"model": "PLAIN DISK", "workload": {"commandsPerSecond": 95.5,
                                                             "outstanding": 6}},
             "queueDepth": 31}
     },
     "debug": {"flags": ["Error", "Warning", "Trace"],
               "modules": [{"name": "Core", "mask": "0x3"}, {"name": "Port", "mask": 0}]}},
    {"number": 2, "deviceId": "0x1101", "bus": "pci 66",
     "channels": {"5": {"device": {"model": "OLD TCQ", "tcq": true, "ncq": true}}}}
  ]
})";

// Writes the SRB_IO_CONTROL header for a payload of length bytes at buffer.
inline void PutHeader(uint8_t* buffer, uint32_t controlCode, uint32_t length) {
  auto* header = reinterpret_cast<driver::wire::SrbIoControl*>(buffer);
  header->headerLength.Set(driver::wire::kHeaderLength);
  std::memcpy(header->signature, driver::wire::kSignature, driver::wire::kSignatureLength);
  header->timeout.Set(driver::wire::kRequestTimeoutSeconds);
  header->controlCode.Set(controlCode);
  header->returnCode.Set(0);
  header->length.Set(length);
}

// A request buffer: the SRB_IO_CONTROL header and a payload of length bytes
// whose first words are given.
inline std::vector<uint8_t> Request(uint32_t controlCode, uint32_t length,
                                    std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> buffer(driver::wire::kHeaderLength + length, 0);
  PutHeader(buffer.data(), controlCode, length);
  size_t offset = driver::wire::kHeaderLength;
  for (uint32_t word : words) {
    if (offset + 4 > buffer.size()) break;
    driver::wire::StoreLe32(buffer.data() + offset, word);
    offset += 4;
  }
  return buffer;
}

inline uint8_t* Payload(std::vector<uint8_t>& buffer) {
  return buffer.data() + driver::wire::kHeaderLength;
}
inline const uint8_t* Payload(const sim::Reply& reply) {
  return reply.data.data() + driver::wire::kHeaderLength;
}

inline sim::Reply Send(sim::Emulator& emulator, int adapter, const std::vector<uint8_t>& buffer) {
  return emulator.Handle(adapter, driver::wire::kIoctlScsiMiniport, buffer.data(), buffer.size(),
                         static_cast<uint32_t>(buffer.size()));
}

// An ATA command request with data room of dataLength bytes.
inline std::vector<uint8_t> AtaRequest(uint32_t channel, uint32_t pmPort, uint32_t direction,
                                       uint32_t dataLength, uint8_t command, uint8_t features,
                                       uint8_t device) {
  std::vector<uint8_t> buffer =
      Request(driver::CTL_COMMAND, driver::wire::AtaCommandLength(dataLength),
              {driver::SUB_ATA_COMMAND, channel, pmPort, direction, 0, dataLength});
  auto* payload = reinterpret_cast<driver::wire::AtaCommandPayload*>(Payload(buffer));
  payload->registers.command.Set(command);
  payload->registers.features.Set(features);
  payload->registers.device.Set(device);
  return buffer;
}

inline sim::Reply ReadRegister(sim::Emulator& emulator, int adapter, uint32_t offset) {
  return Send(emulator, adapter,
              Request(driver::CTL_REGISTER, driver::kReadRegisterLength,
                      {driver::SUB_READ_REGISTER, offset}));
}

inline uint32_t RegisterValue(const sim::Reply& reply) {
  return driver::wire::LoadLe32(Payload(reply) + 8);
}

}  // namespace simtest
