// An HTTP/1.x request head read as its bytes arrive, with limits that make a
// client that sends too much get its status rather than a cut connection. A
// body is never read: a request that announces one is answered and its
// connection closed, so the next request on a kept connection always starts
// where this head ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace exporter {

constexpr size_t kMaxRequestLineBytes = size_t{8} * 1024;
constexpr size_t kMaxHeaderBytes = size_t{32} * 1024;  // Header fields, all together.
constexpr size_t kMaxHeaderCount = 64;

struct HttpRequest {
  std::string method;
  // The target's path without its query; an absolute-form target
  // (http://host/metrics) is reduced to its path, "/" when it has none.
  std::string path;
  bool http10 = false;  // HTTP/1.0, else HTTP/1.1.
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first field so named (any case), or nullptr.
  [[nodiscard]] const std::string* Header(std::string_view name) const;
  // The client wants the connection kept after the answer: HTTP/1.1 unless
  // it says Connection: close, HTTP/1.0 only with Connection: keep-alive;
  // never when a body follows the head, since bodies are not read.
  [[nodiscard]] bool KeepAlive() const;
};

class HttpRequestReader {
 public:
  enum class State { kReading, kComplete, kRefused };

  // Takes the next bytes of the connection, up to the end of the head;
  // consumed() says how many were taken, the rest belongs to the next request.
  State Feed(std::string_view bytes);

  [[nodiscard]] State state() const { return m_state; }
  // Once kRefused: 400, 414 (request line too long) or 431 (header fields
  // too large or too many).
  [[nodiscard]] int refusal() const { return m_refusal; }
  // Once kComplete.
  [[nodiscard]] const HttpRequest& request() const { return m_request; }
  // True once any byte arrived: a request has begun.
  [[nodiscard]] bool begun() const { return m_begun; }
  // Bytes of the last Feed that belong to this request.
  [[nodiscard]] size_t consumed() const { return m_consumed; }

 private:
  State Refuse(int status);
  bool TakeRequestLine(std::string_view line);
  bool TakeHeaderLine(std::string_view line);
  bool HeadIsWhole() const;

  State m_state = State::kReading;
  int m_refusal = 0;
  bool m_begun = false;
  bool m_inHeaders = false;
  size_t m_headerBytes = 0;
  size_t m_consumed = 0;
  std::string m_line;  // The line being read, without its end.
  HttpRequest m_request;
};

}  // namespace exporter
