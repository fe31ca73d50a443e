// The texts the window shows for an adapter, its channels and its devices,
// built from records and register values alone. The window and velkorctl use
// the same functions, so both show an adapter the same way.
#pragma once

#include <cstdint>
#include <string>

#include "driver/records.h"
#include "model/vocabulary.h"

namespace model {

// Adapter chooser entry: "0 : Device KQ421200 RevID 3".
std::string AdapterEntryText(const driver::AdapterInfo& adapter);

// The host-bus line: interface name, clock or lanes, base address, each piece
// only where it applies. Empty when no piece applies.
std::string PciLineText(const driver::AdapterInfo& adapter);

// The host bus's clock in MHz (conventional PCI, PCI-X) or its lane count
// (PCI-Express); the one that does not apply, or is not known, is 0.
struct BusClockOrLanes {
  int32_t mhz = 0;
  int32_t lanes = 0;
};
BusClockOrLanes BusClockAndLanes(const driver::AdapterInfo& adapter);

// A base address as a query label: "0xFE800000".
std::string BaseAddressLabel(uint32_t baseAddress);

// A link speed in MB/s: "300 MB/s".
std::string SpeedText(int32_t speedMbs);

// A link speed in the driver's MB/s (10^6 bytes) as bytes per second; 0 for
// a speed not known (0 or negative).
uint64_t LinkSpeedBytesPerSecond(int32_t speedMbs);

// A port multiplier's identity from its product id (vendor in the low half).
std::string PmVendorText(uint32_t pmProductId);

// text without its trailing blanks (IDENTIFY pads models with them; they
// carry no meaning in a shell or a label).
std::string TrimEnd(std::string text);

// The queuing modes a device supports: "NCQ, TCQ, Normal" .. "Normal".
std::string SupportedModesText(uint8_t ncq, uint8_t tcq);

// What a channel that cannot switch its queuing shows (model::QueuingModeText
// names every mode).
constexpr const char* kNormalQueuingText = "Normal Queuing";

// A port-multiplier channel's switching mode on the second family.
SwitchingMode SwitchingFromConfig(uint32_t channelConfig);

// Whether a directly attached device's queuing can be switched: queued DMA, or
// native command queuing on the second family. Behind a port multiplier the
// channel's queuing can always be switched.
bool DirectDeviceQueuingSwitchable(const driver::PortInfo& device, driver::ChipFamily family);

// Whether a channel has a switching mode to show: port multipliers on the
// second family only.
bool ShowsSwitchingMode(driver::ChipFamily family, int32_t attached);

// What a channel's attachment word says, for messages and listings: "Direct",
// "Port Multiplier", "nothing attached", and for a word nothing enumerates
// its name with the raw value, as in "reserved (2)".
std::string AttachmentText(int32_t attached);

// Item i of a queue-depth chooser, for depth i + 1.
std::string QueueDepthItemText(int depth);
// The chooser index showing depth, or -1 when depth is outside 1..31.
int QueueDepthIndex(int32_t depth);

}  // namespace model
