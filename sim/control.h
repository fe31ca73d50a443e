// The runtime control commands of the emulated driver, shared by the control
// socket and tests. One command is a list of words; the answer is text whose
// first line is "ok" or "error: <what went wrong>".
//
//   remove ADAPTER CHANNEL [PORT]     device, port multiplier, or device behind one
//   insert ADAPTER CHANNEL [PORT]     put back what the scenario had
//   away ADAPTER | back ADAPTER       the adapter's driver goes away / returns
//   stall ADAPTER | release ADAPTER   the adapter's requests hang / are answered
//   fail once|always [--adapter N] [--sub-code X] [--register X] [--channel N]
//        [--status N]                 status 0 closes the connection instead
//   clear-faults
//   counters ADAPTER CHANNEL PORT IO DATA
//   log [--clear]                     the request log, one JSON line each
//   count                             requests since the log was cleared
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/emulator.h"

namespace sim {

struct ControlResult {
  bool ok = false;
  std::string text;  // "ok\n..." or "error: ...\n".
};

// A command whose words are well formed; nothing is done yet.
struct ControlCommand {
  std::string name;
  int adapter = 0;
  int channel = 0;
  int port = -1;  // remove/insert: -1 = the channel's device or port multiplier.
  uint32_t io = 0;
  uint32_t data = 0;
  Fault fault;
  bool clearLog = false;
};

inline constexpr const char* kControlCommandNames =
    "remove, insert, away, back, stall, release, fail, clear-faults, counters, log, count";

// Checks the words' form, so that `velkor-sim ctl` can refuse a malformed
// command before it reaches the daemon. On failure problem says what is
// wrong and names the word at fault.
bool ParseControlCommand(const std::vector<std::string>& words, ControlCommand& command,
                         std::string& problem);

// Parses and runs the command; a malformed one is answered as an error.
ControlResult ExecuteControlCommand(Emulator& emulator, const std::vector<std::string>& words);

// Parses a number in decimal or 0x hexadecimal; false unless the whole text
// is one number that fits 32 bits.
bool ParseUint32(const std::string& text, uint32_t& value);

}  // namespace sim
