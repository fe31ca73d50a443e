// The rules a scenario keeps, whether read from a file or built in code by a
// test, and the small parts of the model with rules of their own: the host
// bus text, the best queuing mode, the default SMART attributes. Reading
// JSON is in scenario_json.cpp.
#include "sim/scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

#include "driver/registers.h"
#include "sim/scenario_fields.h"

namespace sim {
namespace {

using namespace scenario_fields;

// An empty string passes, so callers that need a name test for that themselves. Bytes above 0x7E
// fail whether char is signed or not: as negative values they miss the lower bound, as positive
// ones the upper.
bool PrintableAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char ch) { return ch >= 0x20 && ch <= 0x7E; });
}

// These two are plain functions so that ChannelSupports can take either as a pointer and walk the
// channel the same way for both modes.
bool SupportsNcq(const DeviceModel& device) { return device.ncq; }
bool SupportsTcq(const DeviceModel& device) { return device.tcq; }

// A channel supports a queuing mode when its device does, or when any device
// behind its port multiplier does.
bool ChannelSupports(const ChannelModel& channel, bool (*supports)(const DeviceModel&)) {
  // A channel marked as a device but holding none falls through to false, so this can be asked of
  // a model that has not been validated. Raw and empty channels support neither mode.
  if (channel.kind == ChannelKind::Device && channel.device) return supports(*channel.device);
  if (channel.kind == ChannelKind::PortMultiplier && channel.portMultiplier) {
    for (const auto& device : channel.portMultiplier->devices) {
      if (device && supports(*device)) return true;
    }
  }
  return false;
}

}  // namespace

// Prefers NCQ, then TCQ. The conditions match those in ValidateChannel, so the mode chosen here
// passes its queuing checks. A device with both modes gives Ncq on an adapter of the second family
// and Tcq on another.
QueuingMode BestQueuingMode(const ChannelModel& channel, bool secondFamily) {
  if (secondFamily && ChannelSupports(channel, SupportsNcq)) return QueuingMode::Ncq;
  if (ChannelSupports(channel, SupportsTcq)) return QueuingMode::Tcq;
  return QueuingMode::Normal;
}

namespace {

// Long by design: one check per device field, each failing with its own message.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void ValidateDevice(const DeviceModel& device, const std::string& source, const std::string& path) {
  // The limits for model and serial, 40 and 20 characters, are the sizes of those fields in ATA
  // identify data. Empty text passes.
  if (device.model.size() > kModelCharacters || !PrintableAscii(device.model)) {
    Fail(source, Join(path, "model"), "must be at most 40 printable ASCII characters");
  }
  if (device.serial.size() > kSerialCharacters || !PrintableAscii(device.serial)) {
    Fail(source, Join(path, "serial"), "must be at most 20 printable ASCII characters");
  }
  // These are the payload rates of the 1.5 and 3 Gbit/s SATA links: ten bits on the wire carry one
  // byte, so 1500 / 10 = 150.
  if (device.linkSpeed != 150 && device.linkSpeed != 300) {
    Fail(source, Join(path, "linkSpeed"),
         std::to_string(device.linkSpeed) + " is not 150 or 300 (MB/s)");
  }
  if (device.writeCacheEnabled && !device.writeCacheSupported) {
    Fail(source, Join(path, "writeCache.enabled"),
         "a write cache that is not supported cannot be on");
  }
  if (device.lookAheadEnabled && !device.lookAheadSupported) {
    Fail(source, Join(path, "lookAhead.enabled"), "look-ahead that is not supported cannot be on");
  }
  // 32 is the number of command tags that NCQ has.
  if (device.maxQueueDepth < 1 || device.maxQueueDepth > 32) {
    Fail(source, Join(path, "maxQueueDepth"), "must be 1..32");
  }
  // The upper end is the largest count that a 48-bit sector address field can hold.
  if (device.sectors < 1 || device.sectors > kMaxSectors) {
    Fail(source, Join(path, "sectors"), "must be 1..2^48-1");
  }
  const SmartModel& smart = device.smart;
  if (smart.enabled && !smart.supported) {
    Fail(source, Join(path, "smart.enabled"), "SMART that is not supported cannot be on");
  }
  // An unset temperature passes. The lower bound is tested first, so the cast to unsigned only
  // ever sees a positive number.
  if (smart.temperature && (*smart.temperature < 1 ||
                            static_cast<uint64_t>(*smart.temperature) > kMaxSmartTemperature)) {
    Fail(source, Join(path, "smart.temperature"), "must be 1..127");
  }
  // 30 is the number of entries in the SMART attribute table.
  if (smart.attributes.size() > static_cast<size_t>(kMaxSmartAttributes)) {
    Fail(source, Join(path, "smart.attributes"), "at most 30 attributes");
  }
  std::set<int> ids;
  for (size_t i = 0; i < smart.attributes.size(); ++i) {
    const SmartAttributeModel& attribute = smart.attributes[i];
    const std::string at = Join(path, "smart.attributes[" + std::to_string(i) + "]");
    if (attribute.id == 0) Fail(source, Join(at, "id"), "must be 1..255");
    // insert reports false when the id is already in the set, so the error names the second of two
    // equal entries. With ids 5, 9, 5 it is attributes[2] that fails.
    if (!ids.insert(attribute.id).second) {
      Fail(source, Join(at, "id"), std::to_string(attribute.id) + " is given twice");
    }
    // A SMART table entry has six bytes for the raw value.
    if (attribute.raw > kMaxSmartRaw) Fail(source, Join(at, "raw"), "must fit in 48 bits");
  }
  const Workload& w = device.workload;
  // The finite test is needed for NaN, which compares false with both bounds and would otherwise
  // pass as a valid rate.
  if (!std::isfinite(w.commandsPerSecond) || w.commandsPerSecond < 0 || w.commandsPerSecond > 1e7) {
    Fail(source, Join(path, "workload.commandsPerSecond"), "must be 0..10000000");
  }
  // 65536 sectors is the most that one 48-bit ATA read or write can ask for.
  if (w.sectorsPerCommand < 1 || w.sectorsPerCommand > 65536) {
    Fail(source, Join(path, "workload.sectorsPerCommand"), "must be 1..65536");
  }
  if (w.outstanding < 1 || w.outstanding > 256) {
    Fail(source, Join(path, "workload.outstanding"), "must be 1..256");
  }
}

// Long by design: one check per channel field and kind, each failing with its own message.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void ValidateChannel(const ChannelModel& channel, bool secondFamily, const std::string& source,
                     const std::string& path) {
  // The switch checks what belongs to the channel's kind; the queuing, FIS-based switching and
  // depth checks after it apply to every kind.
  switch (channel.kind) {
    case ChannelKind::Device:
      // The next line dereferences the device, so this depends on Fail not returning. The same
      // holds for the port multiplier below.
      if (!channel.device) Fail(source, Join(path, "device"), "missing");
      ValidateDevice(*channel.device, source, Join(path, "device"));
      break;
    case ChannelKind::PortMultiplier: {
      if (!channel.portMultiplier) Fail(source, Join(path, "portMultiplier"), "missing");
      const PortMultiplierModel& pm = *channel.portMultiplier;
      const std::string pmPath = Join(path, "portMultiplier");
      if (pm.devicePorts < 0 || pm.devicePorts > kMaxPmDevicePorts) {
        Fail(source, Join(pmPath, "devicePorts"), "must be 0..15");
      }
      if (pm.linkSpeed != 150 && pm.linkSpeed != 300) {
        Fail(source, Join(pmPath, "linkSpeed"),
             std::to_string(pm.linkSpeed) + " is not 150 or 300 (MB/s)");
      }
      // Walks every slot, not just the first devicePorts, so that a device on a port that does not
      // exist is reported instead of ignored. With devicePorts 2, ports 0 and 1 may hold devices,
      // and one at port 2 fails because 2 >= 2.
      for (int p = 0; p < kMaxPmDevicePorts; ++p) {
        const auto& device = pm.devices[static_cast<size_t>(p)];
        if (!device) continue;
        const std::string devicePath = Join(pmPath, "devices." + std::to_string(p));
        if (p >= pm.devicePorts) {
          Fail(source, devicePath,
               "port " + std::to_string(p) + " is beyond devicePorts " +
                   std::to_string(pm.devicePorts));
        }
        ValidateDevice(*device, source, devicePath);
      }
      break;
    }
    case ChannelKind::Raw:
      // Only the two values that stand for something modelled are refused; any other raw value is
      // accepted as it is.
      if (channel.rawAttachment == 1 || channel.rawAttachment == 3) {
        Fail(source, Join(path, "attached"), "the values 1 and 3 need a device or port multiplier");
      }
      break;
    case ChannelKind::Empty:
      break;
  }
  // The family is tested first, so on an adapter of another family the message names that cause
  // even if the device lacks NCQ as well. Raw and empty channels fail the device test, as
  // ChannelSupports is false for them.
  if (channel.queuing == QueuingMode::Ncq) {
    if (!secondFamily) {
      Fail(source, Join(path, "queuing"), "ncq needs an adapter of the second family");
    }
    if (!ChannelSupports(channel, SupportsNcq)) {
      Fail(source, Join(path, "queuing"), "ncq needs a device that supports it (\"ncq\": true)");
    }
  }
  // Unlike NCQ, this does not depend on the adapter's family.
  if (channel.queuing == QueuingMode::Tcq && !ChannelSupports(channel, SupportsTcq)) {
    Fail(source, Join(path, "queuing"), "tcq needs a device that supports it (\"tcq\": true)");
  }
  if (channel.fbs) {
    if (channel.kind != ChannelKind::PortMultiplier) {
      Fail(source, Join(path, "fbs"), "FIS-based switching needs a port multiplier");
    }
    if (!secondFamily) {
      Fail(source, Join(path, "fbs"), "FIS-based switching needs an adapter of the second family");
    }
  }
  if (channel.queueDepth > 255) Fail(source, Join(path, "queueDepth"), "must be 0..255");
}

}  // namespace

// Expects exactly two words, split at any run of blanks, with the kind in lower case: "pci 33" and
// "pcie x4" pass, "PCI 33" does not. Errors quote the text but give no place in the scenario;
// ValidateScenario adds the path when it calls this.
HostBus ParseHostBus(const std::string& text) {
  std::istringstream in(text);
  std::string kind;
  std::string speed;
  std::string extra;
  in >> kind >> speed;
  // Reading a third word succeeds only if there is one, so "pci 33 MHz" is refused here.
  if (kind.empty() || speed.empty() || (in >> extra)) {
    throw ScenarioError("\"" + text +
                        R"(" is not a bus such as "pci 33", "pci-x 133" or "pcie x4")");
  }
  // The limit of three digits keeps std::stoi within range, and the digit test rejects signs and
  // units. Leading zeros are allowed, so "pci 033" gives 33. The message quotes the whole word,
  // including the x of a lane count.
  auto number = [&](const std::string& digits) {
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      throw ScenarioError("\"" + text + "\": \"" + speed + "\" is not a clock or lane count");
    }
    return std::stoi(digits);
  };
  HostBus bus;
  if (kind == "pci") {
    bus.kind = BusKind::ConventionalPci;
    bus.speed = number(speed);
    if (bus.speed != 33 && bus.speed != 66) {
      throw ScenarioError("\"" + text + "\": conventional PCI runs at 33 or 66 MHz");
    }
  } else if (kind == "pci-x") {
    bus.kind = BusKind::PciX;
    bus.speed = number(speed);
    if (bus.speed != 66 && bus.speed != 100 && bus.speed != 133) {
      throw ScenarioError("\"" + text + "\": PCI-X runs at 66, 100 or 133 MHz");
    }
  } else if (kind == "pcie") {
    bus.kind = BusKind::PciExpress;
    // speed has at least one character by the test above, so reading its first is valid. For a
    // bare "x" the rest is empty, and number refuses it.
    if (speed[0] != 'x') {
      throw ScenarioError("\"" + text + "\": give the lane count as x1, x2, x4, x8 or x16");
    }
    bus.speed = number(speed.substr(1));
    if (bus.speed != 1 && bus.speed != 2 && bus.speed != 4 && bus.speed != 8 && bus.speed != 16) {
      throw ScenarioError("\"" + text + "\": give the lane count as x1, x2, x4, x8 or x16");
    }
  } else {
    throw ScenarioError("\"" + text + "\": the bus is one of pci, pci-x, pcie");
  }
  return bus;
}

// Writes the form that ParseHostBus reads. It does not check the speed, and ValidateScenario
// relies on that to have a bad one found by the parser.
std::string FormatHostBus(const HostBus& bus) {
  switch (bus.kind) {
    case BusKind::ConventionalPci:
      return "pci " + std::to_string(bus.speed);
    case BusKind::PciX:
      return "pci-x " + std::to_string(bus.speed);
    case BusKind::PciExpress:
      return "pcie x" + std::to_string(bus.speed);
  }
  // Reached only if kind holds a value outside the enumerators.
  return "";
}

// Long by design: one check per adapter field, each failing with its own message.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void ValidateScenario(const Scenario& scenario, const std::string& sourceName) {
  // Collects the adapter numbers across the whole scenario, as uniqueness cannot be judged from
  // one adapter. A scenario without adapters passes.
  std::set<int> numbers;
  for (size_t i = 0; i < scenario.adapters.size(); ++i) {
    const AdapterModel& adapter = scenario.adapters[i];
    const std::string path = "adapters[" + std::to_string(i) + "]";
    if (adapter.number < 0 || adapter.number >= kAdapterSlots) {
      Fail(sourceName, Join(path, "number"), "must be 0..8");
    }
    if (!numbers.insert(adapter.number).second) {
      Fail(sourceName, Join(path, "number"),
           "adapter " + std::to_string(adapter.number) + " is described twice");
    }
    const bool pcieBus = adapter.bus.kind == BusKind::PciExpress;
    // Fails on a mismatch in either direction, and pcieBus then tells which message fits. Device
    // 0x1210 on "pci 33" compares false with true and is told it needs a pcie bus; another part on
    // "pcie x4" is told that only 0x1210 sits there.
    if (pcieBus != driver::family::IsPciExpressPart(adapter.deviceId)) {
      char id[16];
      std::snprintf(id, sizeof id, "0x%04X", adapter.deviceId);
      Fail(sourceName, Join(path, "bus"),
           pcieBus ? std::string("only the PCI-Express part (0x1210) sits on pcie, not ") + id
                   : "the PCI-Express part (0x1210) needs a pcie bus");
    }
    // A bus built in code has not been through the parser, so it is written out and parsed to
    // apply the same speed rules. Conventional PCI at 50 becomes "pci 50", which throws, and the
    // catch reports it again with the adapter's path.
    try {
      (void)ParseHostBus(FormatHostBus(adapter.bus));
    } catch (const ScenarioError& e) {
      Fail(sourceName, Join(path, "bus"), e.what());
    }
    // Worked out once per adapter, since ValidateChannel sees only the channel and cannot tell the
    // family by itself.
    const bool secondFamily =
        driver::family::Classify(adapter.deviceId) == driver::SecondGeneration;
    for (int c = 0; c < kScenarioChannels; ++c) {
      ValidateChannel(adapter.channels[static_cast<size_t>(c)], secondFamily, sourceName,
                      Join(path, "channels." + std::to_string(c)));
    }
    const std::string debugPath = Join(path, "debug");
    if (adapter.debug.flags.size() > kMaxDebugEntries) {
      Fail(sourceName, Join(debugPath, "flags"), "at most 10 flags");
    }
    if (adapter.debug.modules.size() > kMaxDebugEntries) {
      Fail(sourceName, Join(debugPath, "modules"), "at most 10 modules");
    }
    for (size_t f = 0; f < adapter.debug.flags.size(); ++f) {
      const std::string& name = adapter.debug.flags[f];
      // Emptiness is tested separately because PrintableAscii accepts an empty string.
      if (name.empty() || name.size() > kMaxDebugName || !PrintableAscii(name)) {
        Fail(sourceName, debugPath + ".flags[" + std::to_string(f) + "]",
             "a name is 1..39 printable ASCII characters");
      }
    }
    // The same name rule as for flags, but a module is a structure, so the path ends in the field,
    // for example adapters[0].debug.modules[2].name.
    for (size_t m = 0; m < adapter.debug.modules.size(); ++m) {
      const std::string& name = adapter.debug.modules[m].name;
      if (name.empty() || name.size() > kMaxDebugName || !PrintableAscii(name)) {
        Fail(sourceName, debugPath + ".modules[" + std::to_string(m) + "].name",
             "a name is 1..39 printable ASCII characters");
      }
    }
  }
}

// The eight ids are distinct and the raw values small, so the list passes ValidateDevice. Keep it
// so when adding entries, and leave 194 out, or a scenario that sets a temperature would have that
// attribute twice.
std::vector<SmartAttributeModel> DefaultSmartAttributes() {
  // A healthy drive a few thousand hours old, without a temperature of its own
  // (the scenario's temperature adds attribute 194).
  return {
      {1, 0x000F, 100, 100, 6, 0},   {3, 0x0003, 97, 96, 0, 0},     {4, 0x0032, 100, 100, 20, 311},
      {5, 0x0033, 100, 100, 36, 0},  {9, 0x0032, 96, 96, 0, 3650},  {12, 0x0032, 100, 100, 20, 305},
      {197, 0x0012, 100, 100, 0, 0}, {199, 0x003E, 200, 200, 0, 0},
  };
}

}  // namespace sim
