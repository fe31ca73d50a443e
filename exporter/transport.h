// What a connection's bytes go through: the socket itself, or TLS over it.
// Receive and Send keep the socket layer's codes (exporter/socket_api.h).
#pragma once

#include <cstddef>
#include <memory>

#include "exporter/socket_api.h"

namespace exporter {

class Transport {
 public:
  enum class Handshake { kDone, kWaiting, kFailed };

  virtual ~Transport() = default;
  // Goes on with the handshake as far as the socket allows.
  virtual Handshake Continue() = 0;
  virtual long Receive(char* buffer, size_t size) = 0;
  virtual long Send(const char* data, size_t size) = 0;
  // The poll events to wait for before the last call that would block can
  // go on; it wanted to read or to write, but TLS may need the other.
  [[nodiscard]] virtual short Waits(short wanted) const = 0;
  // Bytes already received and decrypted, which no poll will announce.
  [[nodiscard]] virtual bool HasBuffered() const = 0;
  // Says the end to the peer, as far as the socket takes it at once.
  virtual void Finish() = 0;
};

// The socket as it is.
std::unique_ptr<Transport> PlainTransport(net::SocketHandle socket);

}  // namespace exporter
