#include "exporter/http_server.h"

#include <algorithm>
#include <utility>

#include "socket_send_flags.h"

namespace exporter {

namespace {

constexpr const char* kIndexPage =
    "<!DOCTYPE html>\n<html><head><title>velkor-exporter</title></head>\n"
    "<body><h1>velkor-exporter</h1>\n"
    "<p>The adapters' live state for Prometheus: <a href=\"/metrics\">/metrics</a></p>\n"
    "</body></html>\n";

// The connection as the HTTP library reads and writes it, cut off once the
// request has used its byte budget or the connection its time.
class BoundedStream : public httplib::Stream {
 public:
  BoundedStream(socket_t sock, std::chrono::steady_clock::time_point deadline)
      : m_sock(sock), m_deadline(deadline) {}

  [[nodiscard]] bool is_readable() const override { return !Expired(); }
  [[nodiscard]] bool is_writable() const override { return !Expired(); }

  ssize_t read(char* ptr, size_t size) override {
    if (Expired() || m_received >= kMaxRequestBytes) {
      return -1;
    }
    size = std::min(size, kMaxRequestBytes - m_received);
    const ssize_t n = httplib::detail::read_socket(m_sock, ptr, size, 0);
    if (n > 0) {
      m_received += static_cast<size_t>(n);
    }
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (Expired()) {
      return -1;
    }
    return httplib::detail::send_socket(m_sock, ptr, size, kSendFlags);
  }

  // Not used: nothing is logged and nothing depends on the peer.
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  [[nodiscard]] socket_t socket() const override { return m_sock; }

 private:
  [[nodiscard]] bool Expired() const { return std::chrono::steady_clock::now() >= m_deadline; }

  socket_t m_sock;
  std::chrono::steady_clock::time_point m_deadline;
  size_t m_received = 0;
};

void PlainError(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

}  // namespace

MetricsServer::MetricsServer(std::function<std::string(const std::string&)> scrape) {
  // Each recv and send waits at most this long; the connection as a whole is
  // bounded by the stream above.
  set_read_timeout(kSocketTimeout);
  set_write_timeout(kSocketTimeout);
  set_payload_max_length(0);

  set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.headers.size() > kMaxHeaderCount) {
      PlainError(res, 431, "Too many header fields\n");
      return HandlerResponse::Handled;
    }
    if (req.path != "/" && req.path != "/metrics") {
      PlainError(res, 404, "Not found: the metrics are at /metrics\n");
      return HandlerResponse::Handled;
    }
    if (req.method != "GET") {
      res.set_header("Allow", "GET");
      PlainError(res, 405, "Only GET is served\n");
      return HandlerResponse::Handled;
    }
    return HandlerResponse::Unhandled;
  });
  Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kIndexPage, "text/html; charset=utf-8");
  });
  Get("/metrics",
      [scrape = std::move(scrape)](const httplib::Request& req, httplib::Response& res) {
        res.set_content(scrape(req.get_header_value("X-Prometheus-Scrape-Timeout-Seconds")),
                        "text/plain; version=0.0.4; charset=utf-8");
      });
}

bool MetricsServer::process_and_close_socket(socket_t sock) {
  BoundedStream stream(sock, std::chrono::steady_clock::now() + kConnectionTimeLimit);
  bool connectionClosed = false;
  const bool ok = process_request(stream, /*close_connection=*/true, connectionClosed,
                                  [](httplib::Request&) {});
  httplib::detail::close_socket(sock);
  return ok;
}

bool ParseListenAddress(const std::string& text, std::string& host, int& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    return false;
  }
  host = text.substr(0, colon);
  const std::string portText = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return false;  // An IPv6 address needs its brackets.
  }
  if (host.empty()) {
    host = "127.0.0.1";
  }
  if (portText.empty() || portText.size() > 5 ||
      portText.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  port = std::stoi(portText);
  return port >= 1 && port <= 65535;
}

}  // namespace exporter
