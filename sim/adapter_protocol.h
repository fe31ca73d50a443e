// The emulated driver's side of an adapter's device socket: one request
// frame in, the emulator's reply frame out, in the frames the tool's device
// calls send (platform/posix/socket_frames.h).
#pragma once

#include <chrono>
#include <optional>

#include "sim/emulator.h"

namespace sim {

// Answers the request whose first byte has arrived on fd; the rest of its
// frame must follow within frameTimeout. True when the connection may carry
// another request.
bool ServeAdapterRequest(Emulator& emulator, int adapter, int fd,
                         std::chrono::milliseconds frameTimeout);

// Answers the request begun on fd when it has arrived whole and asks for a
// reply small enough to fit a connection whose client has read everything
// sent to it, without waiting (the emulator's own lock aside); then true when
// the connection may carry another. Any other request is left untouched:
// nullopt.
std::optional<bool> ServeAdapterRequestAtOnce(Emulator& emulator, int adapter, int fd);

// Answers a connection turned away because every connection to its adapter is
// busy: a busy reply, written without waiting, is there for the client to read
// whether it sends its request before or after the connection is closed.
void RefuseBusyAdapterConnection(int fd);

}  // namespace sim
