// ATA command codes, SMART and SET FEATURES sub-commands and the register
// values the commands need, named once for the request builders, the decoders
// and the emulated devices.
#pragma once

#include <cstdint>

#include "driver/records.h"

namespace ata {

// One sector: the data block of IDENTIFY DEVICE and of the SMART reads.
constexpr uint32_t kSectorLength = 512;
static_assert(kSectorLength == driver::kIdentifyLength, "IDENTIFY returns one sector");

// Device register: bit 6 selects LBA addressing; the commands here address
// no sector, but devices expect the bit as IDENTIFY sends it.
constexpr uint8_t kDeviceLba = driver::kAtaIdentifyDeviceRegister;

// IDENTIFY DEVICE (data in, one sector).
constexpr uint8_t kCommandIdentifyDevice = driver::kAtaIdentifyDevice;

// SMART (0xB0): the features register names the sub-command, and LBA mid and
// high must carry the signature 4Fh/C2h or the device aborts the command.
constexpr uint8_t kCommandSmart = 0xB0;
constexpr uint8_t kSmartReadData = 0xD0;        // Data in, one sector.
constexpr uint8_t kSmartReadThresholds = 0xD1;  // Data in, one sector.
constexpr uint8_t kSmartReturnStatus = 0xDA;    // No data; verdict in LBA mid/high.
constexpr uint8_t kSmartSignatureMid = 0x4F;
constexpr uint8_t kSmartSignatureHigh = 0xC2;
// RETURN STATUS leaves the signature in place while every attribute is within
// its threshold, and replaces it with F4h/2Ch once one is exceeded.
constexpr uint8_t kSmartThresholdExceededMid = 0xF4;
constexpr uint8_t kSmartThresholdExceededHigh = 0x2C;
// The data commands move one sector.
constexpr uint8_t kSmartSectorCount = 1;

// SET FEATURES (0xEF, no data): the features register names the feature.
constexpr uint8_t kCommandSetFeatures = 0xEF;
constexpr uint8_t kFeatureEnableWriteCache = 0x02;
constexpr uint8_t kFeatureDisableWriteCache = 0x82;
constexpr uint8_t kFeatureEnableLookAhead = 0xAA;
constexpr uint8_t kFeatureDisableLookAhead = 0x55;

}  // namespace ata
