// HTTPS: a server side TLS setup built from the web configuration, from
// OpenSSL on every platform (exporter/tls.cpp). A certificate, key or client
// CA file that is replaced on disk is read again for the connections that
// follow.
#pragma once

#include <memory>
#include <string>

#include "exporter/transport.h"
#include "exporter/web_config.h"

namespace exporter {

class TlsServer {
 public:
  virtual ~TlsServer() = default;
  // TLS over a newly accepted socket; the handshake starts with Continue.
  virtual std::unique_ptr<Transport> Wrap(net::SocketHandle socket) = 0;
  // A reload that failed since the last call (the setup before it stays in
  // use), or "".
  virtual std::string TakeProblem() = 0;
};

// nullptr with error set when a file cannot be read or does not fit; error
// starts with the "FILE:LINE" where the web configuration names that file.
std::unique_ptr<TlsServer> MakeTlsServer(const TlsSettings& settings, std::string& error);

}  // namespace exporter
