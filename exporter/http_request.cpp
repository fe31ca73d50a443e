#include "exporter/http_request.h"

#include <algorithm>
#include <cctype>

namespace exporter {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view TrimSpaces(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// RFC 9110's token characters, of which a method and a field name are made.
bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

}  // namespace

const std::string* HttpRequest::Header(std::string_view name) const {
  for (const auto& [fieldName, value] : headers) {
    if (EqualsIgnoringCase(fieldName, name)) {
      return &value;
    }
  }
  return nullptr;
}

bool HttpRequest::KeepAlive() const {
  if (Header("Transfer-Encoding") != nullptr) {
    return false;
  }
  const std::string* length = Header("Content-Length");
  if (length != nullptr && *length != "0") {
    return false;
  }
  const std::string* connection = Header("Connection");
  const auto says = [connection](std::string_view option) {
    if (connection == nullptr) {
      return false;
    }
    // A list of options: "keep-alive, Upgrade".
    std::string_view rest(*connection);
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      if (EqualsIgnoringCase(TrimSpaces(rest.substr(0, comma)), option)) {
        return true;
      }
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
  };
  return http10 ? says("keep-alive") : !says("close");
}

HttpRequestReader::State HttpRequestReader::Refuse(int status) {
  m_refusal = status;
  m_state = State::kRefused;
  m_line.clear();
  return m_state;
}

// Long by design: one byte-at-a-time state machine over the request line and headers, each limit
// ending it with its own status.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
HttpRequestReader::State HttpRequestReader::Feed(std::string_view bytes) {
  m_consumed = 0;
  for (const char c : bytes) {
    if (m_state != State::kReading) {
      break;
    }
    ++m_consumed;
    m_begun = true;
    if (c != '\n') {
      // A line is refused as soon as it passes its limit, however much more
      // of it the client still has to send.
      m_line.push_back(c);
      // The CR that ends a line is not counted.
      const size_t length = m_line.size() - (c == '\r' ? 1 : 0);
      if (!m_inHeaders && length > kMaxRequestLineBytes) {
        return Refuse(414);
      }
      if (m_inHeaders && m_headerBytes + length > kMaxHeaderBytes) {
        return Refuse(431);
      }
      continue;
    }
    std::string_view line(m_line);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (!m_inHeaders) {
      // Empty lines before the request line are allowed (RFC 9112, 2.2).
      if (!line.empty()) {
        if (!TakeRequestLine(line)) {
          return Refuse(400);
        }
        m_inHeaders = true;
      }
    } else if (line.empty()) {
      if (!HeadIsWhole()) {
        return Refuse(400);
      }
      m_state = State::kComplete;
    } else {
      m_headerBytes += line.size();
      if (m_request.headers.size() == kMaxHeaderCount) {
        return Refuse(431);
      }
      if (!TakeHeaderLine(line)) {
        return Refuse(400);
      }
    }
    m_line.clear();
  }
  return m_state;
}

bool HttpRequestReader::TakeRequestLine(std::string_view line) {
  const size_t firstSpace = line.find(' ');
  const size_t lastSpace = line.rfind(' ');
  if (firstSpace == std::string_view::npos || firstSpace == lastSpace) {
    return false;
  }
  const std::string_view method = line.substr(0, firstSpace);
  const std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  const std::string_view version = line.substr(lastSpace + 1);
  if (!IsToken(method) || target.empty() || target.find(' ') != std::string_view::npos ||
      (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return false;
  }
  m_request.method = std::string(method);
  m_request.http10 = version == "HTTP/1.0";
  std::string_view path = target.substr(0, target.find('?'));
  // The absolute form, which a client sends through a proxy; its authority
  // stands for the Host field, which the client still has to send.
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (path.size() > scheme.size() && EqualsIgnoringCase(path.substr(0, scheme.size()), scheme)) {
      path.remove_prefix(scheme.size());
      const size_t slash = path.find('/');
      path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
      break;
    }
  }
  // A path, or * (OPTIONS * asks about the server); nothing else names a
  // resource here.
  if (path.empty() || (path.front() != '/' && path != "*")) {
    return false;
  }
  m_request.path = std::string(path);
  return true;
}

bool HttpRequestReader::HeadIsWhole() const {
  // An HTTP/1.1 request names the one host it is for (RFC 9112, 3.2).
  size_t hosts = 0;
  for (const auto& field : m_request.headers) {
    hosts += EqualsIgnoringCase(field.first, "Host") ? 1 : 0;
  }
  return m_request.http10 ? hosts <= 1 : hosts == 1;
}

bool HttpRequestReader::TakeHeaderLine(std::string_view line) {
  const size_t colon = line.find(':');
  // A name is a token with no space before its colon; a line folded onto
  // the previous one is obsolete and refused (RFC 9112, 5.2).
  if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
    return false;
  }
  m_request.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(TrimSpaces(line.substr(colon + 1))));
  return true;
}

}  // namespace exporter
