// An HTTP/1.x request head read as its bytes arrive, with limits that make a
// client that sends too much get its status rather than a cut connection. A
// body, if any, is never read: every answer closes the connection.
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
  std::string path;  // The target without its query.
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first field so named (any case), or nullptr.
  [[nodiscard]] const std::string* Header(std::string_view name) const;
};

class HttpRequestReader {
 public:
  enum class State { kReading, kComplete, kRefused };

  // Takes the next bytes of the connection; what follows the head is ignored.
  State Feed(std::string_view bytes);

  [[nodiscard]] State state() const { return m_state; }
  // Once kRefused: 400, 414 (request line too long) or 431 (header fields
  // too large or too many).
  [[nodiscard]] int refusal() const { return m_refusal; }
  // Once kComplete.
  [[nodiscard]] const HttpRequest& request() const { return m_request; }
  // True once any byte arrived: a request has begun.
  [[nodiscard]] bool begun() const { return m_begun; }

 private:
  State Refuse(int status);
  bool TakeRequestLine(std::string_view line);
  bool TakeHeaderLine(std::string_view line);

  State m_state = State::kReading;
  int m_refusal = 0;
  bool m_begun = false;
  bool m_inHeaders = false;
  size_t m_headerBytes = 0;
  std::string m_line;  // The line being read, without its end.
  HttpRequest m_request;
};

}  // namespace exporter
