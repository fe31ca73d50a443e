// Reading a scenario document: JSON to the scenario model, with the file and
// field named in every error. The rules a scenario must keep are checked in
// scenario.cpp.
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "driver/registers.h"
#include "sim/scenario.h"
#include "sim/scenario_fields.h"

namespace sim {
namespace {

using nlohmann::json;
using namespace scenario_fields;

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
    } else if (driver::family::IsPciExpressPart(adapter.deviceId)) {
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

}  // namespace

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
    const bool secondFamily =
        driver::family::Classify(adapter.deviceId) == driver::SecondGeneration;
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

}  // namespace sim
