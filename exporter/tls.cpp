// TLS from OpenSSL. Its records pass through the socket layer's own calls
// (a BIO of ours), so a peer that hangs up is an error and never a signal.
#include "exporter/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "exporter/file_identity.h"

namespace exporter {

namespace {

using Clock = std::chrono::steady_clock;
// How often new connections look whether the files changed.
constexpr std::chrono::seconds kFileCheck{1};

// what, and why OpenSSL failed: the system's word when a call of the
// system's failed (a file that cannot be opened), else OpenSSL's first
// reason, the one nearest the cause.
std::string OpenSslError(const std::string& what) {
  std::string reason;
  for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
    if (ERR_SYSTEM_ERROR(code)) {
      reason = SystemErrorText(static_cast<int>(ERR_GET_REASON(code)));
      ERR_clear_error();
      break;
    }
    if (reason.empty()) {
      const char* text = ERR_reason_error_string(code);
      reason = text != nullptr ? std::string(text) : std::to_string(code);
    }
  }
  return reason.empty() ? what : what + ": " + reason;
}

// The socket as a BIO, so OpenSSL reads and writes through net::.
// While a transport gathers an answer's records (see TlsTransport::Send),
// its BIO holds them for one send; else a record goes out at once, behind
// any still held.
struct Outgoing {
  net::SocketHandle socket = net::kNoSocket;
  bool gathering = false;
  std::string held;
  size_t heldSent = 0;
};

Outgoing& OutgoingOf(BIO* bio) { return *static_cast<Outgoing*>(BIO_get_data(bio)); }

// Sends what is held; true once nothing is, false when the socket takes no
// more now; failed says whether it failed for good.
bool SendHeld(Outgoing& out, bool& failed) {
  failed = false;
  while (out.heldSent < out.held.size()) {
    const long n =
        net::SendSome(out.socket, out.held.data() + out.heldSent, out.held.size() - out.heldSent);
    if (n == net::kWouldBlock || n == 0) {
      return false;
    }
    if (n < 0) {
      failed = true;
      return false;
    }
    out.heldSent += static_cast<size_t>(n);
  }
  out.held.clear();
  out.heldSent = 0;
  return true;
}

int BioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  Outgoing& out = OutgoingOf(bio);
  if (out.gathering || !out.held.empty()) {
    out.held.append(data, static_cast<size_t>(size));
    return size;
  }
  const long n = net::SendSome(out.socket, data, static_cast<size_t>(size));
  if (n == net::kWouldBlock || n == 0) {
    BIO_set_retry_write(bio);
    return -1;
  }
  return n < 0 ? -1 : static_cast<int>(n);
}

int BioRead(BIO* bio, char* buffer, int size) {
  BIO_clear_retry_flags(bio);
  const long n = net::ReceiveSome(OutgoingOf(bio).socket, buffer, static_cast<size_t>(size));
  if (n == net::kWouldBlock) {
    BIO_set_retry_read(bio);
    return -1;
  }
  return n < 0 ? -1 : static_cast<int>(n);
}

long BioControl(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "velkor socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioControl);
    return m;
  }();
  return method;
}

class TlsTransport : public Transport {
 public:
  TlsTransport(SSL_CTX* context, net::SocketHandle socket) : m_ssl(SSL_new(context)) {
    m_out.socket = socket;
    BIO* bio = BIO_new(SocketBioMethod());
    BIO_set_data(bio, &m_out);
    BIO_set_init(bio, 1);
    SSL_set_bio(m_ssl, bio, bio);
    SSL_set_accept_state(m_ssl);
  }
  ~TlsTransport() override { SSL_free(m_ssl); }
  TlsTransport(const TlsTransport&) = delete;
  TlsTransport& operator=(const TlsTransport&) = delete;

  Handshake Continue() override {
    const int result = SSL_do_handshake(m_ssl);
    if (result == 1) {
      m_wants = 0;
      return Handshake::kDone;
    }
    return Blocked(result) ? Handshake::kWaiting : Handshake::kFailed;
  }

  long Receive(char* buffer, size_t size) override {
    size_t read = 0;
    const int result = SSL_read_ex(m_ssl, buffer, size, &read);
    if (result == 1) {
      m_wants = 0;
      return static_cast<long>(read);
    }
    if (SSL_get_error(m_ssl, result) == SSL_ERROR_ZERO_RETURN) {
      return 0;  // The peer said it has finished.
    }
    return Blocked(result) ? net::kWouldBlock : net::kFailed;
  }

  // An answer's records are gathered and sent together, not one send of
  // the socket's per 16 KB record. The plaintext they hold is counted as
  // sent only once they have all left, so a caller that sees its answer sent
  // has nothing left here; until then it is asked to wait and call again
  // with the same bytes.
  long Send(const char* data, size_t size) override {
    if (m_heldPlaintext == 0) {
      m_out.gathering = true;
      const size_t gather = std::min(size, kGatherBytes);
      int result = 1;
      while (m_heldPlaintext < gather && result == 1) {
        size_t written = 0;
        result = SSL_write_ex(m_ssl, data + m_heldPlaintext, gather - m_heldPlaintext, &written);
        m_heldPlaintext += result == 1 ? written : 0;
      }
      m_out.gathering = false;
      if (result != 1 && m_heldPlaintext == 0) {
        // Gathering takes every record; TLS may still need to read first.
        return Blocked(result) ? net::kWouldBlock : net::kFailed;
      }
      ERR_clear_error();
    }
    bool failed = false;
    if (!SendHeld(m_out, failed)) {
      m_wants = POLLOUT;
      return failed ? net::kFailed : net::kWouldBlock;
    }
    m_wants = 0;
    return static_cast<long>(std::exchange(m_heldPlaintext, 0));
  }

  [[nodiscard]] short Waits(short wanted) const override { return m_wants == 0 ? wanted : m_wants; }
  [[nodiscard]] bool HasBuffered() const override { return SSL_pending(m_ssl) > 0; }
  void Finish() override {
    if (SSL_is_init_finished(m_ssl) != 0) {
      (void)SSL_shutdown(m_ssl);
    }
    ERR_clear_error();
  }

 private:
  // Whether the call that returned result only waits for the socket; notes
  // for which direction.
  bool Blocked(int result) {
    const int error = SSL_get_error(m_ssl, result);
    ERR_clear_error();
    m_wants = static_cast<short>(error == SSL_ERROR_WANT_READ    ? POLLIN
                                 : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                                 : 0);
    return m_wants != 0;
  }

  // Plaintext bytes gathered at once: a whole scrape in two or three sends.
  static constexpr size_t kGatherBytes = size_t{256} * 1024;

  SSL* m_ssl;
  Outgoing m_out;              // The BIO's, by address: the transport stays put.
  size_t m_heldPlaintext = 0;  // Taken from the caller, in records not yet sent.
  short m_wants = 0;
};

int OpenSslVersion(TlsVersion version) {
  switch (version) {
    case TlsVersion::kTls10:
      return TLS1_VERSION;
    case TlsVersion::kTls11:
      return TLS1_1_VERSION;
    case TlsVersion::kTls12:
      return TLS1_2_VERSION;
    case TlsVersion::kTls13:
      return TLS1_3_VERSION;
  }
  return TLS1_2_VERSION;
}

// A client certificate asked for but not checked is taken as it comes.
int AcceptAnyCertificate(int /*preverified*/, X509_STORE_CTX* /*store*/) { return 1; }

using ContextPointer = std::shared_ptr<SSL_CTX>;

ContextPointer LoadContext(const TlsSettings& settings, std::string& error) {
  ERR_clear_error();
  ContextPointer context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!context) {
    error = OpenSslError("cannot set up TLS");
    return nullptr;
  }
  SSL_CTX* ctx = context.get();
  (void)SSL_CTX_set_min_proto_version(ctx, OpenSslVersion(settings.minVersion));
  if (settings.maxVersion) {
    (void)SSL_CTX_set_max_proto_version(ctx, OpenSslVersion(*settings.maxVersion));
  }
  // Old versions need the system's security level lowered to be offered at
  // all; one who names them in min_version asks for that.
  if (settings.minVersion < TlsVersion::kTls12) {
    SSL_CTX_set_security_level(ctx, 0);
  }
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(ctx, settings.certFile.c_str()) != 1) {
    error = settings.certFileWhere + ": " +
            OpenSslError("cannot use the certificate " + settings.certFile);
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, settings.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
      ERR_clear_error();
      error = settings.keyFileWhere + ": the key " + settings.keyFile +
              " does not belong to the certificate " + settings.certFile;
    } else {
      error = settings.keyFileWhere + ": " + OpenSslError("cannot use the key " + settings.keyFile);
    }
    return nullptr;
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    error = settings.keyFileWhere + ": " +
            OpenSslError("the key " + settings.keyFile + " does not belong to the certificate " +
                         settings.certFile);
    return nullptr;
  }
  // Sessions are resumed only into the setup they were made under.
  static const unsigned char kSessionContext[] = "velkor-exporter";
  (void)SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  switch (settings.clientAuth) {
    case ClientAuth::kNone:
      SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
      break;
    case ClientAuth::kRequest:
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, AcceptAnyCertificate);
      break;
    case ClientAuth::kRequireAny:
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                         AcceptAnyCertificate);
      break;
    case ClientAuth::kVerifyIfGiven:
    case ClientAuth::kRequireAndVerify: {
      if (SSL_CTX_load_verify_locations(ctx, settings.clientCaFile.c_str(), nullptr) != 1) {
        error = settings.clientCaFileWhere + ": " +
                OpenSslError("cannot use the client CA file " + settings.clientCaFile);
        return nullptr;
      }
      STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(settings.clientCaFile.c_str());
      if (names != nullptr) {
        SSL_CTX_set_client_CA_list(ctx, names);
      }
      SSL_CTX_set_verify(ctx,
                         settings.clientAuth == ClientAuth::kRequireAndVerify
                             ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT
                             : SSL_VERIFY_PEER,
                         nullptr);
      break;
    }
  }
  ERR_clear_error();
  return context;
}

class OpenSslServer : public TlsServer {
 public:
  OpenSslServer(TlsSettings settings, ContextPointer context)
      : m_settings(std::move(settings)), m_context(std::move(context)), m_stamps(Stamps()) {}

  std::unique_ptr<Transport> Wrap(net::SocketHandle socket) override {
    ReloadIfChanged();
    return std::make_unique<TlsTransport>(m_context.get(), socket);
  }

  std::string TakeProblem() override { return std::exchange(m_problem, std::string()); }

 private:
  std::vector<FileStamp> Stamps() const {
    return {StampOf(m_settings.certFile), StampOf(m_settings.keyFile),
            StampOf(m_settings.clientCaFile)};
  }

  void ReloadIfChanged() {
    const Clock::time_point now = Clock::now();
    if (now < m_nextCheck) {
      return;
    }
    m_nextCheck = now + kFileCheck;
    const std::vector<FileStamp> stamps = Stamps();
    if (stamps.size() == m_stamps.size() &&
        std::equal(stamps.begin(), stamps.end(), m_stamps.begin())) {
      return;
    }
    // A certificate and its key are often replaced one after the other: a
    // pair that does not fit yet is tried again at the next check.
    std::string error;
    ContextPointer context = LoadContext(m_settings, error);
    if (!context) {
      if (error != m_lastError) {
        m_problem = "keeps the TLS setup it had: " + error;
        m_lastError = error;
      }
      return;
    }
    m_context = std::move(context);  // Connections made before keep theirs.
    m_stamps = stamps;
    m_lastError.clear();
  }

  const TlsSettings m_settings;
  ContextPointer m_context;
  std::vector<FileStamp> m_stamps;
  Clock::time_point m_nextCheck = Clock::now() + kFileCheck;
  std::string m_problem;
  std::string m_lastError;
};

}  // namespace

std::unique_ptr<TlsServer> MakeTlsServer(const TlsSettings& settings, std::string& error) {
  ContextPointer context = LoadContext(settings, error);
  if (!context) {
    return nullptr;
  }
  return std::make_unique<OpenSslServer>(settings, std::move(context));
}

}  // namespace exporter
