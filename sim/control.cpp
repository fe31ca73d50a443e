#include "sim/control.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "driver/records.h"

namespace sim {

namespace {

ControlResult Ok(const std::string& detail = "") { return {true, "ok\n" + detail}; }

ControlResult Error(const std::string& problem) { return {false, "error: " + problem + "\n"}; }

struct SubCodeName {
  const char* name;
  uint32_t code;
};
constexpr SubCodeName kSubCodeNames[] = {
    {"read-register", SUB_READ_REGISTER},     {"ata-command", SUB_ATA_COMMAND},
    {"adapter-info", SUB_ADAPTER_INFO},       {"statistics", SUB_STATISTICS},
    {"get-debug-masks", SUB_GET_DEBUG_MASKS}, {"set-debug-mask", SUB_SET_DEBUG_MASK},
    {"set-queuing-off", SUB_SET_QUEUING_OFF}, {"set-queue-depth", SUB_SET_QUEUE_DEPTH},
};

bool ParseSubCode(const std::string& text, uint32_t& code) {
  for (const SubCodeName& entry : kSubCodeNames) {
    if (text == entry.name) {
      code = entry.code;
      return true;
    }
  }
  return ParseUint32(text, code);
}

bool ParseInt(const std::string& text, int min, int max, int& value) {
  uint32_t parsed = 0;
  if (!ParseUint32(text, parsed) || parsed < static_cast<uint32_t>(min) ||
      parsed > static_cast<uint32_t>(max)) {
    return false;
  }
  value = static_cast<int>(parsed);
  return true;
}

// "ADAPTER CHANNEL [PORT]" for remove and insert.
bool ParseLocation(const std::vector<std::string>& words, int& adapter, int& channel, int& port) {
  if (words.size() != 3 && words.size() != 4) return false;
  port = -1;
  return ParseInt(words[1], 0, kAdapterSlots - 1, adapter) &&
         ParseInt(words[2], 0, kChannelCount - 1, channel) &&
         (words.size() == 3 || ParseInt(words[3], 0, kMaxPmDevicePorts - 1, port));
}

std::string Where(int adapter, int channel, int port) {
  std::string text = "adapter " + std::to_string(adapter) + " channel " + std::to_string(channel);
  if (port >= 0) text += " port " + std::to_string(port);
  return text;
}

ControlResult Fail(Emulator& emulator, const std::vector<std::string>& words) {
  if (words.size() < 2 || (words[1] != "once" && words[1] != "always")) {
    return Error(
        "usage: fail once|always [--adapter N] [--sub-code X] [--register X] "
        "[--channel N] [--status N]");
  }
  Fault fault;
  fault.once = words[1] == "once";
  for (size_t i = 2; i < words.size(); i += 2) {
    const std::string& option = words[i];
    if (i + 1 >= words.size()) return Error(option + " needs a value");
    const std::string& value = words[i + 1];
    uint32_t number = 0;
    if (option == "--adapter") {
      if (!ParseInt(value, 0, kAdapterSlots - 1, fault.adapter)) {
        return Error("--adapter must be 0..8, not \"" + value + "\"");
      }
    } else if (option == "--sub-code") {
      if (!ParseSubCode(value, number)) return Error("unknown sub-code \"" + value + "\"");
      fault.subCode = number;
    } else if (option == "--register") {
      if (!ParseUint32(value, number))
        return Error("--register needs an offset, not \"" + value + "\"");
      fault.registerOffset = number;
    } else if (option == "--channel") {
      if (!ParseInt(value, 0, kChannelCount - 1, fault.channel)) {
        return Error("--channel must be 0..7, not \"" + value + "\"");
      }
    } else if (option == "--status") {
      if (!ParseUint32(value, number))
        return Error("--status needs a number, not \"" + value + "\"");
      fault.status = number;
    } else {
      return Error("unknown option \"" + option + "\"");
    }
  }
  emulator.AddFault(fault);
  return Ok();
}

}  // namespace

bool ParseUint32(const std::string& text, uint32_t& value) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || end == nullptr || *end != '\0' || end == text.c_str() + (hex ? 2 : 0) ||
      parsed > 0xFFFFFFFFull) {
    return false;
  }
  value = static_cast<uint32_t>(parsed);
  return true;
}

ControlResult ExecuteControlCommand(Emulator& emulator, const std::vector<std::string>& words) {
  if (words.empty()) return Error("no command");
  const std::string& command = words[0];
  if (command == "remove" || command == "insert") {
    int adapter = 0;
    int channel = 0;
    int port = -1;
    if (!ParseLocation(words, adapter, channel, port)) {
      return Error("usage: " + command + " ADAPTER(0..8) CHANNEL(0..7) [PORT(0..14)]");
    }
    const bool done = command == "remove" ? emulator.RemoveDevice(adapter, channel, port)
                                          : emulator.InsertDevice(adapter, channel, port);
    if (!done) {
      return Error(command == "remove" ? "nothing to remove at " + Where(adapter, channel, port)
                                       : "nothing to put back at " + Where(adapter, channel, port));
    }
    return Ok();
  }
  if (command == "away" || command == "back") {
    int adapter = 0;
    if (words.size() != 2 || !ParseInt(words[1], 0, kAdapterSlots - 1, adapter)) {
      return Error("usage: " + command + " ADAPTER(0..8)");
    }
    if (!emulator.HasAdapter(adapter))
      return Error("adapter " + std::to_string(adapter) + " not found");
    const std::string name = "adapter " + std::to_string(adapter);
    if (command == "away") {
      return emulator.TakeAdapterAway(adapter) ? Ok() : Error(name + " is already away");
    }
    if (emulator.IsServed(adapter)) return Error(name + " is not away");
    return emulator.BringAdapterBack(adapter)
               ? Ok()
               : Error(name + " could not be served again (see velkor-sim's standard error)");
  }
  if (command == "fail") return Fail(emulator, words);
  if (command == "clear-faults") {
    if (words.size() != 1) return Error("usage: clear-faults");
    emulator.ClearFaults();
    return Ok();
  }
  if (command == "counters") {
    int adapter = 0;
    int channel = 0;
    int port = 0;
    uint32_t io = 0;
    uint32_t data = 0;
    if (words.size() != 6 || !ParseInt(words[1], 0, kAdapterSlots - 1, adapter) ||
        !ParseInt(words[2], 0, kChannelCount - 1, channel) ||
        !ParseInt(words[3], 0, wire::kCountedPorts - 1, port) || !ParseUint32(words[4], io) ||
        !ParseUint32(words[5], data)) {
      return Error("usage: counters ADAPTER CHANNEL PORT(0..14) IO DATA");
    }
    if (!emulator.SetPortCounters(adapter, channel, port, io, data)) {
      return Error("adapter " + std::to_string(adapter) + " not found");
    }
    return Ok();
  }
  if (command == "log") {
    if (words.size() > 2 || (words.size() == 2 && words[1] != "--clear")) {
      return Error("usage: log [--clear]");
    }
    std::ostringstream out;
    for (const RequestRecord& record : emulator.RequestLog()) out << record.ToJson() << '\n';
    if (words.size() == 2) emulator.ClearRequestLog();
    return Ok(out.str());
  }
  if (command == "count") {
    if (words.size() != 1) return Error("usage: count");
    return Ok(std::to_string(emulator.RequestCount()) + "\n");
  }
  return Error("unknown command \"" + command + "\"");
}

}  // namespace sim
