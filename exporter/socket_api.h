// The few socket calls the HTTP side makes, one implementation per platform
// (posix/, windows/). Every socket here is non-blocking; a wait is a poll
// with a time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "socket_handle.h"

namespace exporter::net {

enum class ListenResult { kListening, kAddressInUse, kFailed };

// Listens on host:port for this process alone: no other socket may share the
// port (no SO_REUSEPORT; SO_EXCLUSIVEADDRUSE on Windows). On kFailed, error
// says why.
ListenResult ListenExclusive(const std::string& host, int port, int backlog, SocketHandle& listener,
                             std::string& error);

// The next waiting connection, non-blocking, or kNoSocket when none waits.
SocketHandle AcceptWaiting(SocketHandle listener);

// Bytes received (> 0), 0 when the peer has finished sending, kWouldBlock,
// or kFailed.
constexpr long kWouldBlock = -1;
constexpr long kFailed = -2;
long ReceiveSome(SocketHandle socket, char* buffer, size_t size);
// Bytes sent (>= 0), kWouldBlock or kFailed. A peer that hung up is kFailed,
// never a signal.
long SendSome(SocketHandle socket, const char* data, size_t size);

// Number of entries with events, 0 when the time ran out, < 0 on error.
int PollSockets(std::vector<PollEntry>& entries, std::chrono::milliseconds timeout);

// Sends whatever the peer still has to receive, then no more.
void ShutdownSending(SocketHandle socket);
void CloseSocket(SocketHandle socket);

}  // namespace exporter::net
