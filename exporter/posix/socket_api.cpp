#include "exporter/socket_api.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/errno_text.h"

namespace exporter::net {

ListenResult ListenExclusive(const std::string& host, int port, int backlog, SocketHandle& listener,
                             std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* addresses = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
  if (resolved != 0) {
    error = gai_strerror(resolved);
    return ListenResult::kFailed;
  }
  ListenResult result = ListenResult::kFailed;
  error = "no address";
  for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
    const int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          address->ai_protocol);
    if (fd < 0) {
      error = platform::ErrnoText(errno);
      continue;
    }
    // SO_REUSEADDR lets a restarted exporter listen while the last one's
    // connections linger in TIME_WAIT; on Linux it never lets two sockets
    // listen on one port, which SO_REUSEPORT would, and is not set.
    const int on = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // IPv6's any address takes IPv4 connections too, whatever the system's
    // default.
    const int off = 0;
    if (address->ai_family == AF_INET6) {
      (void)setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (bind(fd, address->ai_addr, address->ai_addrlen) == 0 && listen(fd, backlog) == 0) {
      listener = fd;
      result = ListenResult::kListening;
      break;
    }
    const int bindError = errno;
    close(fd);
    if (bindError == EADDRINUSE) {
      result = ListenResult::kAddressInUse;
      break;
    }
    error = platform::ErrnoText(bindError);
  }
  freeaddrinfo(addresses);
  return result;
}

SocketHandle AcceptWaiting(SocketHandle listener) {
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // A connection the peer dropped while it waited is skipped.
    if (fd < 0 && (errno == EINTR || errno == ECONNABORTED)) {
      continue;
    }
    if (fd < 0) {
      return kNoSocket;
    }
    // Answers go out whole; small TLS records must not wait for the peer's
    // delayed acknowledgement.
    const int on = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
  }
}

long ReceiveSome(SocketHandle socket, char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = recv(socket, buffer, size, 0);
    if (n >= 0) {
      return static_cast<long>(n);
    }
    if (errno == EINTR) {
      continue;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
  }
}

long SendSome(SocketHandle socket, const char* data, size_t size) {
  for (;;) {
    const ssize_t n = send(socket, data, size, MSG_NOSIGNAL);
    if (n >= 0) {
      return static_cast<long>(n);
    }
    if (errno == EINTR) {
      continue;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
  }
}

int PollSockets(std::vector<PollEntry>& entries, std::chrono::milliseconds timeout) {
  const int result = poll(entries.data(), entries.size(), static_cast<int>(timeout.count()));
  return result < 0 && errno == EINTR ? 0 : result;
}

void ShutdownSending(SocketHandle socket) { (void)shutdown(socket, SHUT_WR); }

void CloseSocket(SocketHandle socket) { (void)close(socket); }

}  // namespace exporter::net
