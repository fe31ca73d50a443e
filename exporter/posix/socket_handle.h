// The socket types of a POSIX system, for exporter/socket_api.h.
#pragma once

#include <poll.h>

namespace exporter::net {

using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;
using PollEntry = pollfd;

}  // namespace exporter::net
