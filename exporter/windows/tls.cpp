#include "exporter/tls.h"

namespace exporter {

// The Windows build has no TLS library yet: a web configuration with
// tls_server_config stops the start with this message.
std::unique_ptr<TlsServer> MakeTlsServer(const TlsSettings& settings, std::string& error) {
  error = settings.certFileWhere +
          ": HTTPS is not available in the Windows build of velkor-exporter yet";
  return nullptr;
}

}  // namespace exporter
