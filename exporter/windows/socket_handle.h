// The socket types of Winsock, for exporter/socket_api.h.
#pragma once

#include <winsock2.h>

namespace exporter::net {

using SocketHandle = SOCKET;
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
using PollEntry = WSAPOLLFD;

}  // namespace exporter::net
