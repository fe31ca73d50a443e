// What velkorctl reads from the driver, gathered into plain records before
// anything is printed, so text and JSON show the same facts.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/controller_api.h"
#include "driver/records.h"

namespace ctl {

// A failure that ends a command; code is the exit status and what() the one
// line shown on standard error.
class CommandError : public std::runtime_error {
 public:
  CommandError(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}
  int Code() const { return m_code; }

 private:
  int m_code;
};

[[noreturn]] void FailRequest(const std::string& message);

// The adapters the driver serves, as the window's chooser lists them.
struct AdapterTable {
  AdapterInfo records[kAdapterTableSize];
  int count = 0;
  // False when a register read stopped discovery: the last record's host bus
  // is then incomplete and higher adapter numbers were not tried.
  bool complete = true;
};

// Discovery without its trace line on standard output.
AdapterTable DiscoverAdapters(ControllerApi& api);
// The table index of the adapter with the given driver number; throws
// "adapter N not found" when discovery did not find it.
int FindAdapter(const AdapterTable& table, int adapterNumber);

const char* FamilyName(ChipFamily family);
const char* BusModeName(BusMode mode);
const char* AttachmentName(int32_t attached);

// One channel as the General page derives it.
struct ChannelReport {
  int channel = 0;
  int32_t attached = AttachNone;
  bool hasEntry = false;  // The direct device's or the port multiplier's own entry.
  PortInfo entry{};
  bool queuingSwitchable = false;  // The page enables the channel's queuing box.
  bool queued = false;
  std::string queuingText;    // Empty for a channel with nothing enumerated.
  std::string switchingText;  // Second family port multipliers only.
  uint32_t config = 0;        // The channel configuration register, when read.
  int32_t queueDepth = 0;
  std::vector<PortInfo> ports;  // Devices behind a port multiplier, by port.
};

struct AdapterReport {
  AdapterInfo adapter{};
  std::array<ChannelReport, kChannelCount> channels;
};

// Reads the topology and every attached channel's configuration register.
AdapterReport ReadAdapterReport(ControllerApi& api, const AdapterTable& table, int index);

// Whether the page lets the user switch queuing on a channel: always behind a
// port multiplier; for a direct device when it offers TCQ, or NCQ on the
// second family.
bool QueuingSwitchable(int32_t attached, const PortInfo& entry, ChipFamily family);

uint32_t ReadChannelConfig(ControllerApi& api, const AdapterInfo& adapter, int channel);

}  // namespace ctl
