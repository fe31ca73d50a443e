/*
 * Turns the words of one control command into a call on the emulator and a text reply that starts
 * with "ok" or "error: ". Parsing comes first and touches no emulator state: it checks the word
 * count, then each argument's range, and fills a ControlCommand or sets a problem text. Only a
 * command that parsed in full is run, so a mistyped one changes nothing. Running it maps the
 * emulator's true or false answers to replies, and puts any output after the "ok" line.
 */
#include "sim/control.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "driver/records.h"

namespace sim {

namespace {

// The detail follows the status line unchanged and must bring its own final newline: a count of 3
// is answered as "ok\n3\n".
ControlResult Ok(const std::string& detail = "") { return {true, "ok\n" + detail}; }

ControlResult Error(const std::string& problem) { return {false, "error: " + problem + "\n"}; }

struct SubCodeName {
  const char* name;
  uint32_t code;
};
constexpr SubCodeName kSubCodeNames[] = {
    {"read-register", driver::SUB_READ_REGISTER},
    {"ata-command", driver::SUB_ATA_COMMAND},
    {"adapter-info", driver::SUB_ADAPTER_INFO},
    {"statistics", driver::SUB_STATISTICS},
    {"get-debug-masks", driver::SUB_GET_DEBUG_MASKS},
    {"set-debug-mask", driver::SUB_SET_DEBUG_MASK},
    {"set-queuing-off", driver::SUB_SET_QUEUING_OFF},
    {"set-queue-depth", driver::SUB_SET_QUEUE_DEPTH},
};

// Names are tried first, then the text is read as a plain number, so a sub-code missing from the
// table can still be given. On failure the code is left unset.
bool ParseSubCode(const std::string& text, uint32_t& code) {
  for (const SubCodeName& entry : kSubCodeNames) {
    if (text == entry.name) {
      code = entry.code;
      return true;
    }
  }
  return ParseUint32(text, code);
}

// Both bounds are compared as unsigned, so min must not be negative. A rejected text leaves value
// as it was, which lets callers pass a field that already holds its default.
bool ParseInt(const std::string& text, int min, int max, int& value) {
  uint32_t parsed = 0;
  if (!ParseUint32(text, parsed) || parsed < static_cast<uint32_t>(min) ||
      parsed > static_cast<uint32_t>(max)) {
    return false;
  }
  value = static_cast<int>(parsed);
  return true;
}

// Reads words[index] as a number within [min, max]; else sets problem to
// what is wrong with it, named by role.
bool Argument(const std::vector<std::string>& words, size_t index, const char* role, int min,
              int max, int& value, std::string& problem) {
  // The index is not checked against the number of words, so Count has to succeed before this
  // runs; the && chains in ParseControlCommand keep that order.
  if (ParseInt(words[index], min, max, value)) return true;
  problem = words[0] + ": " + role + " must be " + std::to_string(min) + ".." +
            std::to_string(max) + ", not \"" + words[index] + "\"";
  return false;
}

bool Number(const std::vector<std::string>& words, size_t index, const char* role, uint32_t& value,
            std::string& problem) {
  if (ParseUint32(words[index], value)) return true;
  problem = words[0] + ": " + role + " must be a number (decimal or 0x hexadecimal) up to " +
            "0xFFFFFFFF, not \"" + words[index] + "\"";
  return false;
}

// Words beyond the last one a command takes, or too few of them.
bool Count(const std::vector<std::string>& words, size_t least, size_t most, const char* usage,
           std::string& problem) {
  if (words.size() < least) {
    problem = words[0] + " needs " + usage;
  } else if (words.size() > most) {
    // The sizes include the command name, so words[most] is the first surplus word. For "count x"
    // most is 1, and the message quotes "x". An empty usage also drops the space before it.
    problem = words[0] + ": unexpected \"" + words[most] + "\" (usage: " + words[0] +
              (usage[0] != '\0' ? " " : "") + usage + ")";
  } else {
    return true;
  }
  return false;
}

// Long by design: one branch per word of `fail`'s grammar, each with its own message.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
bool ParseFail(const std::vector<std::string>& words, Fault& fault, std::string& problem) {
  if (words.size() < 2 || (words[1] != "once" && words[1] != "always")) {
    problem = words.size() < 2 ? std::string("fail needs once or always")
                               : "fail needs once or always, not \"" + words[1] + "\"";
    return false;
  }
  fault.once = words[1] == "once";
  // Options come in pairs of name and value, hence the step of two: in "fail once --adapter 2
  // --status 5" they start at words 2 and 4. An option left out keeps the Fault's default, and one
  // given twice takes its last value.
  for (size_t i = 2; i < words.size(); i += 2) {
    const std::string& option = words[i];
    const bool known = option == "--adapter" || option == "--sub-code" || option == "--register" ||
                       option == "--channel" || option == "--status";
    if (!known) {
      problem = "fail: unknown option \"" + option + "\"";
      return false;
    }
    // This has to precede the read of words[i + 1], which would run past the end when the last
    // option has no value.
    if (i + 1 >= words.size()) {
      problem = "fail: " + option + " needs a value";
      return false;
    }
    const std::string& value = words[i + 1];
    uint32_t number = 0;
    if (option == "--adapter") {
      if (!ParseInt(value, 0, kAdapterSlots - 1, fault.adapter)) {
        problem = "fail: --adapter must be 0..8, not \"" + value + "\"";
        return false;
      }
    } else if (option == "--sub-code") {
      if (!ParseSubCode(value, number)) {
        problem = "fail: unknown --sub-code \"" + value + "\"";
        return false;
      }
      fault.subCode = number;
    } else if (option == "--register") {
      if (!ParseUint32(value, number)) {
        problem = "fail: --register needs an offset, not \"" + value + "\"";
        return false;
      }
      fault.registerOffset = number;
    } else if (option == "--channel") {
      if (!ParseInt(value, 0, driver::kChannelCount - 1, fault.channel)) {
        problem = "fail: --channel must be 0..7, not \"" + value + "\"";
        return false;
      }
    } else {
      if (!ParseUint32(value, number)) {
        problem = "fail: --status needs a number, not \"" + value + "\"";
        return false;
      }
      fault.status = number;
    }
  }
  return true;
}

std::string Where(int adapter, int channel, int port) {
  std::string text = "adapter " + std::to_string(adapter) + " channel " + std::to_string(channel);
  // A negative port means that none was named, so the text stops at the channel.
  if (port >= 0) text += " port " + std::to_string(port);
  return text;
}

// Long by design: one branch per control command, as the command list reads.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
ControlResult Run(Emulator& emulator, const ControlCommand& command) {
  const std::string& name = command.name;
  const int adapter = command.adapter;
  if (name == "remove" || name == "insert") {
    const bool done = name == "remove"
                          ? emulator.RemoveDevice(adapter, command.channel, command.port)
                          : emulator.InsertDevice(adapter, command.channel, command.port);
    if (!done) {
      const std::string where = Where(adapter, command.channel, command.port);
      return Error(name == "remove" ? "nothing to remove at " + where
                                    : "nothing to put back at " + where);
    }
    return Ok();
  }
  if (name == "away" || name == "back") {
    const std::string what = "adapter " + std::to_string(adapter);
    // Tested before the adapter is moved, so that an unknown adapter is reported as not found and
    // a false from TakeAdapterAway can be reported as already away.
    if (!emulator.HasAdapter(adapter)) return Error(what + " not found");
    if (name == "away") {
      return emulator.TakeAdapterAway(adapter) ? Ok() : Error(what + " is already away");
    }
    if (emulator.IsServed(adapter)) return Error(what + " is not away");
    return emulator.BringAdapterBack(adapter)
               ? Ok()
               : Error(what + " could not be served again (see velkor-sim's standard error)");
  }
  if (name == "stall" || name == "release") {
    const bool done =
        name == "stall" ? emulator.StallAdapter(adapter) : emulator.ReleaseAdapter(adapter);
    return done ? Ok() : Error("adapter " + std::to_string(adapter) + " not found");
  }
  if (name == "fail") {
    emulator.AddFault(command.fault);
    return Ok();
  }
  if (name == "clear-faults") {
    emulator.ClearFaults();
    return Ok();
  }
  if (name == "counters") {
    if (!emulator.SetPortCounters(adapter, command.channel, command.port, command.io,
                                  command.data)) {
      return Error("adapter " + std::to_string(adapter) + " not found");
    }
    return Ok();
  }
  if (name == "log") {
    std::ostringstream out;
    // The records go into the reply before --clear empties the log; in the reverse order they
    // would be lost.
    for (const RequestRecord& record : emulator.RequestLog()) out << record.ToJson() << '\n';
    if (command.clearLog) emulator.ClearRequestLog();
    return Ok(out.str());
  }
  // Reached by every name without a branch above. ParseControlCommand lets only "count" get this
  // far, so a command added there needs its own branch here, or it would be answered with the
  // request count.
  return Ok(std::to_string(emulator.RequestCount()) + "\n");  // count
}

}  // namespace

bool ParseUint32(const std::string& text, uint32_t& value) {
  // strtoull takes a leading sign and negates modulo 2^64, so "-18446744073709551615" would
  // otherwise come back as 1.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  // The base is chosen here instead of by strtoull, which would read a leading zero as octal:
  // "010" is ten.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  // strtoull reports overflow through errno but does not clear it on success, so an old error
  // would reject a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  // The whole text must be used up, so "12a" fails, and so does "0x", which is too short to count
  // as hexadecimal and stops at the x. The 64-bit result lets 4294967296 be refused instead of
  // wrapping to 0.
  if (errno != 0 || end == nullptr || *end != '\0' || end == text.c_str() + (hex ? 2 : 0) ||
      parsed > 0xFFFFFFFFull) {
    return false;
  }
  value = static_cast<uint32_t>(parsed);
  return true;
}

bool ParseControlCommand(const std::vector<std::string>& words, ControlCommand& command,
                         std::string& problem) {
  if (words.empty()) {
    problem = std::string("no command (try: ") + kControlCommandNames + ")";
    return false;
  }
  // Clears what an earlier parse left behind, so words omitted now, such as PORT, read as
  // defaults. When parsing fails, command may be partly filled and must not be run.
  command = ControlCommand{};
  command.name = words[0];
  const std::string& name = command.name;
  if (name == "remove" || name == "insert") {
    // Three words are the name, adapter and channel; the fourth, PORT, is parsed only when
    // present.
    return Count(words, 3, 4, "ADAPTER CHANNEL [PORT]", problem) &&
           Argument(words, 1, "ADAPTER", 0, kAdapterSlots - 1, command.adapter, problem) &&
           Argument(words, 2, "CHANNEL", 0, driver::kChannelCount - 1, command.channel, problem) &&
           (words.size() == 3 ||
            Argument(words, 3, "PORT", 0, kMaxPmDevicePorts - 1, command.port, problem));
  }
  if (name == "away" || name == "back" || name == "stall" || name == "release") {
    return Count(words, 2, 2, "ADAPTER", problem) &&
           Argument(words, 1, "ADAPTER", 0, kAdapterSlots - 1, command.adapter, problem);
  }
  if (name == "fail") return ParseFail(words, command.fault, problem);
  if (name == "clear-faults" || name == "count") return Count(words, 1, 1, "", problem);
  if (name == "counters") {
    return Count(words, 6, 6, "ADAPTER CHANNEL PORT IO DATA", problem) &&
           Argument(words, 1, "ADAPTER", 0, kAdapterSlots - 1, command.adapter, problem) &&
           Argument(words, 2, "CHANNEL", 0, driver::kChannelCount - 1, command.channel, problem) &&
           Argument(words, 3, "PORT", 0, driver::wire::kCountedPorts - 1, command.port, problem) &&
           Number(words, 4, "IO", command.io, problem) &&
           Number(words, 5, "DATA", command.data, problem);
  }
  if (name == "log") {
    if (!Count(words, 1, 2, "[--clear]", problem)) return false;
    if (words.size() == 2 && words[1] != "--clear") {
      problem = "log: unknown option \"" + words[1] + "\" (usage: log [--clear])";
      return false;
    }
    command.clearLog = words.size() == 2;
    return true;
  }
  problem = "unknown command \"" + name + "\" (try: " + kControlCommandNames + ")";
  return false;
}

// A parse failure returns before the emulator is called, with the problem text as the error reply.
ControlResult ExecuteControlCommand(Emulator& emulator, const std::vector<std::string>& words) {
  ControlCommand command;
  std::string problem;
  if (!ParseControlCommand(words, command, problem)) return Error(problem);
  return Run(emulator, command);
}

}  // namespace sim
