// The HTTP side: GET /metrics answers a scrape, GET / a short page linking to
// it; every other path is 404 and every other method 405. A request may be
// at most kMaxRequestBytes with at most kMaxHeaderCount headers, and a
// connection lives at most kConnectionTimeLimit, one request each. Nothing
// the client sends reaches the driver: a scrape reads the same things
// whatever the request carries.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace exporter {

constexpr size_t kMaxRequestBytes = size_t{32} * 1024;
constexpr size_t kMaxHeaderCount = 64;
constexpr std::chrono::seconds kConnectionTimeLimit{10};
constexpr std::chrono::seconds kSocketTimeout{5};

class MetricsServer : public httplib::Server {
 public:
  // scrape returns the metrics text; it is called once per GET /metrics with
  // the request's X-Prometheus-Scrape-Timeout-Seconds value ("" without one).
  explicit MetricsServer(std::function<std::string(const std::string&)> scrape);

 protected:
  bool process_and_close_socket(socket_t sock) override;
};

// "ADDR:PORT", "[V6ADDR]:PORT" or ":PORT" (127.0.0.1). False when the text is
// not one of these or the port is not 1 to 65535.
bool ParseListenAddress(const std::string& text, std::string& host, int& port);

}  // namespace exporter
