// The names of the driver's enums, one table each, so that every front end
// says a value the same way: the text the window and velkorctl's listings
// show, the name velkorctl's JSON gives, and the exporter's label value.
#pragma once

#include <cstdint>

#include "driver/records.h"

namespace model {

struct Names {
  const char* display;
  const char* json;
  const char* label;
};

template <typename Value>
struct NamedValue {
  Value value;
  Names names;
};

inline constexpr NamedValue<driver::ChipFamily> kFamilyNames[] = {
    {driver::FirstGeneration, {"FirstGeneration", "FirstGeneration", "FirstGeneration"}},
    {driver::SecondGeneration, {"SecondGeneration", "SecondGeneration", "SecondGeneration"}},
};

// A bus the driver did not decode shows nothing and has an empty label.
inline constexpr NamedValue<driver::BusMode> kBusModeNames[] = {
    {driver::BusNotDecoded, {"", "NotDecoded", ""}},
    {driver::ConventionalPci, {"Conventional PCI", "ConventionalPci", "pci"}},
    {driver::PciX, {"PCI-X", "PciX", "pcix"}},
    {driver::PciExpress, {"PCI-Express", "PciExpress", "pcie"}},
};

inline constexpr NamedValue<int32_t> kAttachmentNames[] = {
    {driver::AttachNone, {"nothing attached", "none", "none"}},
    {driver::AttachDevice, {"Direct", "direct", "direct"}},
    {driver::AttachReserved, {"reserved", "reserved", "reserved"}},
    {driver::AttachPortMultiplier, {"Port Multiplier", "port-multiplier", "port_multiplier"}},
};
// An attachment word no row names. Its label is the reserved one: a query
// cannot tell the two apart any better than the driver can.
inline constexpr Names kUnknownAttachmentNames{"unknown", "unknown", "reserved"};

// How a port multiplier on the second family switches between its devices,
// as its channel's configuration register says.
enum class SwitchingMode : uint8_t { CommandBased, QueuedCommandBased, FisBased };

inline constexpr NamedValue<SwitchingMode> kSwitchingNames[] = {
    {SwitchingMode::CommandBased, {"Command BS", "Command BS", "Command BS"}},
    {SwitchingMode::QueuedCommandBased, {"Queued CBS", "Queued CBS", "Queued CBS"}},
    {SwitchingMode::FisBased, {"FBS", "FBS", "FBS"}},
};

// Anything but the second family is the first, as the registers decode it.
const Names& FamilyNames(driver::ChipFamily family);
// A mode no row names is not decoded.
const Names& BusModeNames(driver::BusMode mode);
const Names& AttachmentNames(int32_t attached);
const Names& SwitchingNames(SwitchingMode mode);

}  // namespace model
