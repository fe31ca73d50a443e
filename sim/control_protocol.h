// The control socket's protocol, both ends: `velkor-sim ctl` sends one
// command line, the daemon answers it ("ok\n" and the output, or "error: "
// and why) and closes the connection; the client reads to the end.
#pragma once

#include <chrono>
#include <string>

#include "sim/emulator.h"

namespace sim {

// Name of the control socket inside the device root.
inline constexpr const char* kControlSocketName = "velkor-sim.control";

// Daemon side: reads the command line that has begun on fd, which must be
// complete within lineTimeout, carries it out and writes the answer.
void ServeControlRequest(Emulator& emulator, int fd, std::chrono::milliseconds lineTimeout);

enum class ControlExchange {
  kAnswered,  // answer holds what came back, possibly nothing.
  kNoDaemon,  // Nobody listens at the socket.
  kRefused,   // The daemon closed the connection before taking the line.
};

// Client side: sends line (ending in '\n') to the control socket at
// socketPath and reads the answer.
ControlExchange AskControl(const std::string& socketPath, const std::string& line,
                           std::string& answer);

}  // namespace sim
