#include "exporter/socket_api.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "exporter/file_identity.h"

namespace exporter::net {

namespace {

// Winsock is started once, on first use, and left to the process's end.
bool StartWinsock() {
  static std::once_flag started;
  static bool ok = false;
  std::call_once(started, [] {
    WSADATA data{};
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ok;
}

bool SetNonBlocking(SOCKET socket) {
  u_long on = 1;
  return ioctlsocket(socket, FIONBIO, &on) == 0;
}

}  // namespace

ListenResult ListenExclusive(const std::string& host, int port, int backlog, SocketHandle& listener,
                             std::string& error) {
  if (!StartWinsock()) {
    error = "cannot start Winsock";
    return ListenResult::kFailed;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* addresses = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
  if (resolved != 0) {
    error = SystemErrorText(resolved);
    return ListenResult::kFailed;
  }
  ListenResult result = ListenResult::kFailed;
  error = "no address";
  for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
    const SOCKET socket = ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (socket == INVALID_SOCKET) {
      error = SystemErrorText(WSAGetLastError());
      continue;
    }
    // Without SO_EXCLUSIVEADDRUSE another program could bind the same
    // address with SO_REUSEADDR and take a share of the connections.
    const BOOL on = TRUE;
    (void)setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                     sizeof on);
    // IPv6's any address takes IPv4 connections too, as on Linux.
    const DWORD off = 0;
    if (address->ai_family == AF_INET6) {
      (void)setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off),
                       sizeof off);
    }
    if (bind(socket, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0 &&
        listen(socket, backlog) == 0 && SetNonBlocking(socket)) {
      listener = socket;
      result = ListenResult::kListening;
      break;
    }
    const int bindError = WSAGetLastError();
    closesocket(socket);
    if (bindError == WSAEADDRINUSE || bindError == WSAEACCES) {
      // WSAEACCES: the address is held exclusively by another socket.
      result = ListenResult::kAddressInUse;
      break;
    }
    error = SystemErrorText(bindError);
  }
  freeaddrinfo(addresses);
  return result;
}

SocketHandle AcceptWaiting(SocketHandle listener) {
  for (;;) {
    const SOCKET socket = accept(listener, nullptr, nullptr);
    if (socket == INVALID_SOCKET) {
      if (WSAGetLastError() == WSAECONNRESET) {
        continue;  // The peer dropped the connection while it waited.
      }
      return kNoSocket;
    }
    if (!SetNonBlocking(socket)) {
      closesocket(socket);
      continue;
    }
    // Answers go out whole; small TLS records must not wait for the peer's
    // delayed acknowledgement.
    const BOOL on = TRUE;
    (void)setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                     sizeof on);
    return socket;
  }
}

long ReceiveSome(SocketHandle socket, char* buffer, size_t size) {
  const int n = recv(socket, buffer, static_cast<int>(size), 0);
  if (n >= 0) {
    return n;
  }
  return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kFailed;
}

long SendSome(SocketHandle socket, const char* data, size_t size) {
  const int n = send(socket, data, static_cast<int>(size), 0);
  if (n >= 0) {
    return n;
  }
  return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kFailed;
}

int PollSockets(std::vector<PollEntry>& entries, std::chrono::milliseconds timeout) {
  if (entries.empty()) {
    Sleep(static_cast<DWORD>(timeout.count()));
    return 0;
  }
  return WSAPoll(entries.data(), static_cast<ULONG>(entries.size()),
                 static_cast<INT>(timeout.count()));
}

void ShutdownSending(SocketHandle socket) { (void)shutdown(socket, SD_SEND); }

void CloseSocket(SocketHandle socket) { (void)closesocket(socket); }

}  // namespace exporter::net
