#include "sim/scenario.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "driver/registers.h"

namespace sim {
namespace {

using nlohmann::json;

constexpr int kMaxDebugEntries = 10;
constexpr size_t kMaxDebugName = 39;  // 40-byte fields keep a terminating NUL.
constexpr size_t kModelCharacters = 40;
constexpr size_t kSerialCharacters = 20;
constexpr uint64_t kMaxSmartRaw = (uint64_t{1} << 48) - 1;
constexpr uint64_t kMaxSectors = (uint64_t{1} << 48) - 1;  // 48-bit addressing.
constexpr uint64_t kMaxSmartTemperature = 127;

[[noreturn]] void Fail(const std::string& source, const std::string& path,
                       const std::string& problem) {
  throw ScenarioError(source + ": " + path + ": " + problem);
}

std::string Join(const std::string& path, const std::string& field) {
  return path.empty() ? field : path + "." + field;
}

bool PrintableAscii(const std::string& text) {
  for (char ch : text) {
    if (ch < 0x20 || ch > 0x7E) return false;
  }
  return true;
}

// Reads a JSON document with the file and field named in every error.
class Reader {
 public:
  explicit Reader(std::string source) : m_source(std::move(source)) {}

  [[noreturn]] void Error(const std::string& path, const std::string& problem) const {
    Fail(m_source, path, problem);
  }

  void ExpectObject(const json& value, const std::string& path) const {
    if (!value.is_object()) Error(path, "must be an object");
  }

  void CheckKeys(const json& object, const std::string& path,
                 std::initializer_list<const char*> allowed) const {
    for (auto it = object.begin(); it != object.end(); ++it) {
      bool known = false;
      for (const char* name : allowed) known = known || it.key() == name;
      if (!known) Error(Join(path, it.key()), "unknown field");
    }
  }

  // An unsigned number, written as a JSON number or as a string in decimal
  // or 0x hexadecimal.
  uint64_t Unsigned(const json& value, const std::string& path, uint64_t min, uint64_t max) const {
    uint64_t result = 0;
    if (value.is_number_unsigned()) {
      result = value.get<uint64_t>();
    } else if (value.is_number_integer()) {
      Error(path, "must not be negative");
    } else if (value.is_number_float()) {
      Error(path, "must be a whole number");
    } else if (value.is_string()) {
      const std::string text = value.get<std::string>();
      const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
      const std::string digits = hex ? text.substr(2) : text;
      if (digits.empty() || digits.size() > 16) Error(path, "\"" + text + "\" is not a number");
      for (char ch : digits) {
        const bool ok =
            hex ? std::isxdigit(static_cast<unsigned char>(ch)) != 0 : (ch >= '0' && ch <= '9');
        if (!ok) Error(path, "\"" + text + "\" is not a number");
      }
      result = std::stoull(digits, nullptr, hex ? 16 : 10);
    } else {
      Error(path, "must be a number");
    }
    if (result < min || result > max) {
      Error(path, std::to_string(result) + " is outside " + std::to_string(min) + ".." +
                      std::to_string(max));
    }
    return result;
  }

  double Number(const json& value, const std::string& path, double min, double max) const {
    if (!value.is_number()) Error(path, "must be a number");
    const double result = value.get<double>();
    if (!std::isfinite(result) || result < min || result > max) {
      std::ostringstream range;
      range << result << " is outside " << min << ".." << max;
      Error(path, range.str());
    }
    return result;
  }

  bool Bool(const json& value, const std::string& path) const {
    if (!value.is_boolean()) Error(path, "must be true or false");
    return value.get<bool>();
  }

  std::string String(const json& value, const std::string& path) const {
    if (!value.is_string()) Error(path, "must be a string");
    return value.get<std::string>();
  }

  int Index(const std::string& key, const std::string& path, int max) const {
    // "1" and "01" would name the same slot, and the later would silently
    // replace the earlier, so only the plain form is accepted.
    if (key.empty() || key.size() > 2 || key.find_first_not_of("0123456789") != std::string::npos ||
        (key.size() > 1 && key[0] == '0')) {
      Error(Join(path, key), "the key must be a number 0.." + std::to_string(max));
    }
    const int value = std::stoi(key);
    if (value > max) Error(Join(path, key), "the key must be a number 0.." + std::to_string(max));
    return value;
  }

  void Capability(const json& value, const std::string& path, bool& supported,
                  bool& enabled) const {
    ExpectObject(value, path);
    CheckKeys(value, path, {"supported", "enabled"});
    if (value.contains("supported")) supported = Bool(value["supported"], Join(path, "supported"));
    if (value.contains("enabled")) enabled = Bool(value["enabled"], Join(path, "enabled"));
  }

  Workload ReadWorkload(const json& value, const std::string& path) const {
    ExpectObject(value, path);
    CheckKeys(value, path, {"commandsPerSecond", "sectorsPerCommand", "outstanding"});
    Workload workload;
    if (value.contains("commandsPerSecond")) {
      workload.commandsPerSecond =
          Number(value["commandsPerSecond"], Join(path, "commandsPerSecond"), 0.0, 1e7);
    }
    if (value.contains("sectorsPerCommand")) {
      workload.sectorsPerCommand = static_cast<uint32_t>(
          Unsigned(value["sectorsPerCommand"], Join(path, "sectorsPerCommand"), 1, 65536));
    }
    if (value.contains("outstanding")) {
      workload.outstanding =
          static_cast<uint32_t>(Unsigned(value["outstanding"], Join(path, "outstanding"), 1, 256));
    }
    return workload;
  }

  SmartAttributeModel ReadSmartAttribute(const json& value, const std::string& path) const {
    ExpectObject(value, path);
    CheckKeys(value, path, {"id", "flags", "value", "worst", "threshold", "raw"});
    if (!value.contains("id")) Error(Join(path, "id"), "missing");
    SmartAttributeModel attribute;
    attribute.id = static_cast<uint8_t>(Unsigned(value["id"], Join(path, "id"), 1, 255));
    if (value.contains("flags")) {
      attribute.flags =
          static_cast<uint16_t>(Unsigned(value["flags"], Join(path, "flags"), 0, 0xFFFF));
    }
    if (value.contains("value")) {
      attribute.value = static_cast<uint8_t>(Unsigned(value["value"], Join(path, "value"), 0, 255));
    }
    // The worst value defaults to the current one.
    attribute.worst = attribute.value;
    if (value.contains("worst")) {
      attribute.worst = static_cast<uint8_t>(Unsigned(value["worst"], Join(path, "worst"), 0, 255));
    }
    if (value.contains("threshold")) {
      attribute.threshold =
          static_cast<uint8_t>(Unsigned(value["threshold"], Join(path, "threshold"), 0, 255));
    }
    if (value.contains("raw")) {
      attribute.raw = Unsigned(value["raw"], Join(path, "raw"), 0, kMaxSmartRaw);
    }
    return attribute;
  }

  SmartModel ReadSmart(const json& value, const std::string& path) const {
    ExpectObject(value, path);
    CheckKeys(value, path,
              {"supported", "enabled", "failing", "temperature", "attributes", "badChecksum"});
    SmartModel smart;
    if (value.contains("supported"))
      smart.supported = Bool(value["supported"], Join(path, "supported"));
    // A device without SMART cannot have it on.
    smart.enabled = smart.supported;
    if (value.contains("enabled")) smart.enabled = Bool(value["enabled"], Join(path, "enabled"));
    if (value.contains("failing")) smart.failing = Bool(value["failing"], Join(path, "failing"));
    if (value.contains("temperature")) {
      smart.temperature = static_cast<int>(
          Unsigned(value["temperature"], Join(path, "temperature"), 1, kMaxSmartTemperature));
    }
    if (value.contains("badChecksum")) {
      smart.badChecksum = Bool(value["badChecksum"], Join(path, "badChecksum"));
    }
    if (value.contains("attributes")) {
      const std::string listPath = Join(path, "attributes");
      const json& list = value["attributes"];
      if (!list.is_array()) Error(listPath, "must be an array");
      for (size_t i = 0; i < list.size(); ++i) {
        smart.attributes.push_back(
            ReadSmartAttribute(list[i], listPath + "[" + std::to_string(i) + "]"));
      }
    }
    return smart;
  }

  DeviceModel ReadDevice(const json& value, const std::string& path) const {
    ExpectObject(value, path);
    CheckKeys(value, path,
              {"model", "serial", "linkSpeed", "ncq", "tcq", "writeCache", "lookAhead",
               "maxQueueDepth", "workload", "smart", "cachesFixed", "sectors"});
    DeviceModel device;
    if (value.contains("model")) device.model = String(value["model"], Join(path, "model"));
    if (value.contains("serial")) device.serial = String(value["serial"], Join(path, "serial"));
    if (value.contains("linkSpeed")) {
      device.linkSpeed =
          static_cast<int>(Unsigned(value["linkSpeed"], Join(path, "linkSpeed"), 0, 100000));
    }
    if (value.contains("ncq")) device.ncq = Bool(value["ncq"], Join(path, "ncq"));
    if (value.contains("tcq")) device.tcq = Bool(value["tcq"], Join(path, "tcq"));
    if (value.contains("writeCache")) {
      Capability(value["writeCache"], Join(path, "writeCache"), device.writeCacheSupported,
                 device.writeCacheEnabled);
    }
    if (value.contains("lookAhead")) {
      Capability(value["lookAhead"], Join(path, "lookAhead"), device.lookAheadSupported,
                 device.lookAheadEnabled);
    }
    if (value.contains("maxQueueDepth")) {
      device.maxQueueDepth =
          static_cast<int>(Unsigned(value["maxQueueDepth"], Join(path, "maxQueueDepth"), 1, 32));
    }
    if (value.contains("workload")) {
      device.workload = ReadWorkload(value["workload"], Join(path, "workload"));
    }
    if (value.contains("smart")) device.smart = ReadSmart(value["smart"], Join(path, "smart"));
    if (value.contains("sectors")) {
      device.sectors = Unsigned(value["sectors"], Join(path, "sectors"), 1, kMaxSectors);
    }
    if (value.contains("cachesFixed")) {
      device.cachesFixed = Bool(value["cachesFixed"], Join(path, "cachesFixed"));
    }
    return device;
  }

  PortMultiplierModel ReadPortMultiplier(const json& value, const std::string& path) const {
    ExpectObject(value, path);
    CheckKeys(value, path, {"productId", "revision", "devicePorts", "linkSpeed", "devices"});
    PortMultiplierModel pm;
    if (value.contains("productId")) {
      pm.productId = static_cast<uint32_t>(
          Unsigned(value["productId"], Join(path, "productId"), 0, 0xFFFFFFFF));
    }
    if (value.contains("revision")) {
      pm.revision =
          static_cast<uint32_t>(Unsigned(value["revision"], Join(path, "revision"), 0, 0xFFFFFFFF));
    }
    if (value.contains("devicePorts")) {
      pm.devicePorts = static_cast<int>(
          Unsigned(value["devicePorts"], Join(path, "devicePorts"), 0, kMaxPmDevicePorts));
    }
    if (value.contains("linkSpeed")) {
      pm.linkSpeed =
          static_cast<int>(Unsigned(value["linkSpeed"], Join(path, "linkSpeed"), 0, 100000));
    }
    if (value.contains("devices")) {
      const std::string devicesPath = Join(path, "devices");
      const json& devices = value["devices"];
      ExpectObject(devices, devicesPath);
      for (auto it = devices.begin(); it != devices.end(); ++it) {
        const int port = Index(it.key(), devicesPath, kMaxPmDevicePorts - 1);
        pm.devices[static_cast<size_t>(port)] = ReadDevice(it.value(), Join(devicesPath, it.key()));
      }
    }
    return pm;
  }

  QueuingMode ReadQueuing(const json& value, const std::string& path) const {
    const std::string text = String(value, path);
    if (text == "normal") return QueuingMode::Normal;
    if (text == "ncq") return QueuingMode::Ncq;
    if (text == "tcq") return QueuingMode::Tcq;
    Error(path, "\"" + text + "\" is not one of normal, ncq, tcq");
  }

  ChannelModel ReadChannel(const json& value, const std::string& path, bool& queuingGiven) const {
    ExpectObject(value, path);
    CheckKeys(value, path,
              {"device", "portMultiplier", "attached", "queuing", "fbs", "queueDepth"});
    const int kinds = (value.contains("device") ? 1 : 0) +
                      (value.contains("portMultiplier") ? 1 : 0) +
                      (value.contains("attached") ? 1 : 0);
    if (kinds > 1) Error(path, "give only one of device, portMultiplier and attached");
    ChannelModel channel;
    if (value.contains("device")) {
      channel.kind = ChannelKind::Device;
      channel.device = ReadDevice(value["device"], Join(path, "device"));
    } else if (value.contains("portMultiplier")) {
      channel.kind = ChannelKind::PortMultiplier;
      channel.portMultiplier =
          ReadPortMultiplier(value["portMultiplier"], Join(path, "portMultiplier"));
    } else if (value.contains("attached")) {
      const std::string attachedPath = Join(path, "attached");
      channel.rawAttachment =
          static_cast<uint32_t>(Unsigned(value["attached"], attachedPath, 0, 0xFFFFFFFF));
      if (channel.rawAttachment == 1 || channel.rawAttachment == 3) {
        Error(attachedPath,
              "describe a device or port multiplier with \"device\" or "
              "\"portMultiplier\" instead of the value " +
                  std::to_string(channel.rawAttachment));
      }
      channel.kind = channel.rawAttachment == 0 ? ChannelKind::Empty : ChannelKind::Raw;
    }
    queuingGiven = value.contains("queuing");
    if (queuingGiven) channel.queuing = ReadQueuing(value["queuing"], Join(path, "queuing"));
    if (value.contains("fbs")) channel.fbs = Bool(value["fbs"], Join(path, "fbs"));
    if (value.contains("queueDepth")) {
      channel.queueDepth =
          static_cast<uint32_t>(Unsigned(value["queueDepth"], Join(path, "queueDepth"), 0, 255));
    }
    return channel;
  }

  DebugModel ReadDebug(const json& value, const std::string& path) const {
    ExpectObject(value, path);
    CheckKeys(value, path, {"flags", "modules"});
    DebugModel debug;
    if (value.contains("flags")) {
      const std::string flagsPath = Join(path, "flags");
      const json& flags = value["flags"];
      if (!flags.is_array()) Error(flagsPath, "must be an array of names");
      for (size_t i = 0; i < flags.size(); ++i) {
        debug.flags.push_back(String(flags[i], flagsPath + "[" + std::to_string(i) + "]"));
      }
    }
    if (value.contains("modules")) {
      const std::string modulesPath = Join(path, "modules");
      const json& modules = value["modules"];
      if (!modules.is_array()) Error(modulesPath, "must be an array");
      for (size_t i = 0; i < modules.size(); ++i) {
        const std::string modulePath = modulesPath + "[" + std::to_string(i) + "]";
        ExpectObject(modules[i], modulePath);
        CheckKeys(modules[i], modulePath, {"name", "mask"});
        DebugModule module;
        if (!modules[i].contains("name")) Error(Join(modulePath, "name"), "missing");
        module.name = String(modules[i]["name"], Join(modulePath, "name"));
        if (modules[i].contains("mask")) {
          module.mask = static_cast<uint32_t>(
              Unsigned(modules[i]["mask"], Join(modulePath, "mask"), 0, 0xFFFFFFFF));
        }
        debug.modules.push_back(module);
      }
    }
    return debug;
  }

  AdapterModel ReadAdapter(const json& value, const std::string& path,
                           std::vector<std::pair<int, bool>>& queuingGiven) const {
    ExpectObject(value, path);
    CheckKeys(
        value, path,
        {"number", "coreId", "deviceId", "revision", "baseAddress", "bus", "channels", "debug"});
    AdapterModel adapter;
    if (!value.contains("number")) Error(Join(path, "number"), "missing");
    adapter.number = static_cast<int>(Unsigned(value["number"], Join(path, "number"), 0, 8));
    if (value.contains("coreId")) {
      adapter.coreId =
          static_cast<uint32_t>(Unsigned(value["coreId"], Join(path, "coreId"), 0, 0xFFFFFFFF));
    }
    if (!value.contains("deviceId")) Error(Join(path, "deviceId"), "missing");
    adapter.deviceId =
        static_cast<uint16_t>(Unsigned(value["deviceId"], Join(path, "deviceId"), 0, 0xFFFF));
    if (value.contains("revision")) {
      adapter.revision =
          static_cast<uint32_t>(Unsigned(value["revision"], Join(path, "revision"), 0, 0xFFFFFFFF));
    }
    if (value.contains("baseAddress")) {
      adapter.baseAddress = static_cast<uint32_t>(
          Unsigned(value["baseAddress"], Join(path, "baseAddress"), 0, 0xFFFFFFFF));
    }
    if (value.contains("bus")) {
      const std::string busPath = Join(path, "bus");
      const std::string text = String(value["bus"], busPath);
      try {
        adapter.bus = ParseHostBus(text);
      } catch (const ScenarioError& e) {
        Error(busPath, e.what());
      }
    } else if (family::IsPciExpressPart(adapter.deviceId)) {
      adapter.bus = HostBus{BusKind::PciExpress, 1};
    }
    if (value.contains("channels")) {
      const std::string channelsPath = Join(path, "channels");
      const json& channels = value["channels"];
      ExpectObject(channels, channelsPath);
      for (auto it = channels.begin(); it != channels.end(); ++it) {
        const int c = Index(it.key(), channelsPath, kScenarioChannels - 1);
        bool given = false;
        adapter.channels[static_cast<size_t>(c)] =
            ReadChannel(it.value(), Join(channelsPath, it.key()), given);
        queuingGiven.emplace_back(c, given);
      }
    }
    if (value.contains("debug")) adapter.debug = ReadDebug(value["debug"], Join(path, "debug"));
    return adapter;
  }

 private:
  std::string m_source;
};

bool SupportsNcq(const DeviceModel& device) { return device.ncq; }
bool SupportsTcq(const DeviceModel& device) { return device.tcq; }

// A channel supports a queuing mode when its device does, or when any device
// behind its port multiplier does.
bool ChannelSupports(const ChannelModel& channel, bool (*supports)(const DeviceModel&)) {
  if (channel.kind == ChannelKind::Device && channel.device) return supports(*channel.device);
  if (channel.kind == ChannelKind::PortMultiplier && channel.portMultiplier) {
    for (const auto& device : channel.portMultiplier->devices) {
      if (device && supports(*device)) return true;
    }
  }
  return false;
}

}  // namespace

QueuingMode BestQueuingMode(const ChannelModel& channel, bool secondFamily) {
  if (secondFamily && ChannelSupports(channel, SupportsNcq)) return QueuingMode::Ncq;
  if (ChannelSupports(channel, SupportsTcq)) return QueuingMode::Tcq;
  return QueuingMode::Normal;
}

namespace {

void ValidateDevice(const DeviceModel& device, const std::string& source, const std::string& path) {
  if (device.model.size() > kModelCharacters || !PrintableAscii(device.model)) {
    Fail(source, Join(path, "model"), "must be at most 40 printable ASCII characters");
  }
  if (device.serial.size() > kSerialCharacters || !PrintableAscii(device.serial)) {
    Fail(source, Join(path, "serial"), "must be at most 20 printable ASCII characters");
  }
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
  if (device.maxQueueDepth < 1 || device.maxQueueDepth > 32) {
    Fail(source, Join(path, "maxQueueDepth"), "must be 1..32");
  }
  if (device.sectors < 1 || device.sectors > kMaxSectors) {
    Fail(source, Join(path, "sectors"), "must be 1..2^48-1");
  }
  const SmartModel& smart = device.smart;
  if (smart.enabled && !smart.supported) {
    Fail(source, Join(path, "smart.enabled"), "SMART that is not supported cannot be on");
  }
  if (smart.temperature && (*smart.temperature < 1 ||
                            static_cast<uint64_t>(*smart.temperature) > kMaxSmartTemperature)) {
    Fail(source, Join(path, "smart.temperature"), "must be 1..127");
  }
  if (smart.attributes.size() > static_cast<size_t>(kMaxSmartAttributes)) {
    Fail(source, Join(path, "smart.attributes"), "at most 30 attributes");
  }
  std::set<int> ids;
  for (size_t i = 0; i < smart.attributes.size(); ++i) {
    const SmartAttributeModel& attribute = smart.attributes[i];
    const std::string at = Join(path, "smart.attributes[" + std::to_string(i) + "]");
    if (attribute.id == 0) Fail(source, Join(at, "id"), "must be 1..255");
    if (!ids.insert(attribute.id).second) {
      Fail(source, Join(at, "id"), std::to_string(attribute.id) + " is given twice");
    }
    if (attribute.raw > kMaxSmartRaw) Fail(source, Join(at, "raw"), "must fit in 48 bits");
  }
  const Workload& w = device.workload;
  if (!std::isfinite(w.commandsPerSecond) || w.commandsPerSecond < 0 || w.commandsPerSecond > 1e7) {
    Fail(source, Join(path, "workload.commandsPerSecond"), "must be 0..10000000");
  }
  if (w.sectorsPerCommand < 1 || w.sectorsPerCommand > 65536) {
    Fail(source, Join(path, "workload.sectorsPerCommand"), "must be 1..65536");
  }
  if (w.outstanding < 1 || w.outstanding > 256) {
    Fail(source, Join(path, "workload.outstanding"), "must be 1..256");
  }
}

void ValidateChannel(const ChannelModel& channel, bool secondFamily, const std::string& source,
                     const std::string& path) {
  switch (channel.kind) {
    case ChannelKind::Device:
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
      if (channel.rawAttachment == 1 || channel.rawAttachment == 3) {
        Fail(source, Join(path, "attached"), "the values 1 and 3 need a device or port multiplier");
      }
      break;
    case ChannelKind::Empty:
      break;
  }
  if (channel.queuing == QueuingMode::Ncq) {
    if (!secondFamily) {
      Fail(source, Join(path, "queuing"), "ncq needs an adapter of the second family");
    }
    if (!ChannelSupports(channel, SupportsNcq)) {
      Fail(source, Join(path, "queuing"), "ncq needs a device that supports it (\"ncq\": true)");
    }
  }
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

HostBus ParseHostBus(const std::string& text) {
  std::istringstream in(text);
  std::string kind;
  std::string speed;
  std::string extra;
  in >> kind >> speed;
  if (kind.empty() || speed.empty() || (in >> extra)) {
    throw ScenarioError("\"" + text +
                        "\" is not a bus such as \"pci 33\", \"pci-x 133\" or \"pcie x4\"");
  }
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

std::string FormatHostBus(const HostBus& bus) {
  switch (bus.kind) {
    case BusKind::ConventionalPci:
      return "pci " + std::to_string(bus.speed);
    case BusKind::PciX:
      return "pci-x " + std::to_string(bus.speed);
    case BusKind::PciExpress:
      return "pcie x" + std::to_string(bus.speed);
  }
  return "";
}

void ValidateScenario(const Scenario& scenario, const std::string& sourceName) {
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
    if (pcieBus != family::IsPciExpressPart(adapter.deviceId)) {
      char id[16];
      std::snprintf(id, sizeof id, "0x%04X", adapter.deviceId);
      Fail(sourceName, Join(path, "bus"),
           pcieBus ? std::string("only the PCI-Express part (0x1210) sits on pcie, not ") + id
                   : "the PCI-Express part (0x1210) needs a pcie bus");
    }
    try {
      (void)ParseHostBus(FormatHostBus(adapter.bus));
    } catch (const ScenarioError& e) {
      Fail(sourceName, Join(path, "bus"), e.what());
    }
    const bool secondFamily = family::Classify(adapter.deviceId) == SecondGeneration;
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
      if (name.empty() || name.size() > kMaxDebugName || !PrintableAscii(name)) {
        Fail(sourceName, debugPath + ".flags[" + std::to_string(f) + "]",
             "a name is 1..39 printable ASCII characters");
      }
    }
    for (size_t m = 0; m < adapter.debug.modules.size(); ++m) {
      const std::string& name = adapter.debug.modules[m].name;
      if (name.empty() || name.size() > kMaxDebugName || !PrintableAscii(name)) {
        Fail(sourceName, debugPath + ".modules[" + std::to_string(m) + "].name",
             "a name is 1..39 printable ASCII characters");
      }
    }
  }
}

Scenario ParseScenario(const std::string& text, const std::string& sourceName) {
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& e) {
    throw ScenarioError(sourceName + ": not valid JSON: " + e.what());
  }
  Reader reader(sourceName);
  reader.ExpectObject(document, "(document)");
  reader.CheckKeys(document, "", {"description", "adapters"});
  if (document.contains("description")) (void)reader.String(document["description"], "description");
  if (!document.contains("adapters")) reader.Error("adapters", "missing");
  const json& adapters = document["adapters"];
  if (!adapters.is_array()) reader.Error("adapters", "must be an array");

  Scenario scenario;
  for (size_t i = 0; i < adapters.size(); ++i) {
    std::vector<std::pair<int, bool>> queuingGiven;
    AdapterModel adapter =
        reader.ReadAdapter(adapters[i], "adapters[" + std::to_string(i) + "]", queuingGiven);
    // Channels without an explicit queuing mode start with the best one their
    // devices allow, as the driver does after a reset.
    const bool secondFamily = family::Classify(adapter.deviceId) == SecondGeneration;
    for (const auto& [c, given] : queuingGiven) {
      ChannelModel& channel = adapter.channels[static_cast<size_t>(c)];
      if (!given) channel.queuing = BestQueuingMode(channel, secondFamily);
    }
    scenario.adapters.push_back(std::move(adapter));
  }
  ValidateScenario(scenario, sourceName);
  return scenario;
}

Scenario LoadScenarioFile(const std::string& path) {
  // A directory opens like a file and reads as empty, which would be
  // reported as a JSON error.
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    throw ScenarioError(path + ": is a directory, not a scenario file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScenarioError(path + ": cannot be read");
  std::ostringstream contents;
  contents << in.rdbuf();
  if (in.bad()) throw ScenarioError(path + ": cannot be read");
  return ParseScenario(contents.str(), path);
}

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
