// The emulated ATA devices: the IDENTIFY and SMART sectors a device model
// answers with, and the ATA commands the driver passes through to a channel
// (IDENTIFY, SMART, SET FEATURES for the caches, port-multiplier register
// reads). Internal to the emulator; callers hold its lock.
#pragma once

#include <cstdint>

namespace sim {

struct AdapterState;

// Runs the SUB_ATA_COMMAND request in payload against the device it names,
// answering in place; returns the status (0 = success).
uint32_t RunAtaCommand(AdapterState& adapter, uint8_t* payload, uint32_t length);

}  // namespace sim
