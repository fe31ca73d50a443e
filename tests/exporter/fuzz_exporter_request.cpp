// Fuzzes what a client sends the exporter: request heads, one behind the
// other on a kept connection, as the server reads them, and the fields the
// server reads from them (Accept-Encoding, Authorization).
//
// The first byte sets the size of the pieces the rest arrives in. Each head
// must come out the same whether it arrives in pieces or whole, take no byte
// of the next one, and end complete or refused with one of its statuses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "exporter/http_request.h"
#include "exporter/http_text.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

using Reader = exporter::HttpRequestReader;

// Feeds bytes in pieces until the head is no longer being read; returns the
// bytes taken.
size_t FeedInPieces(Reader& reader, std::string_view bytes, size_t piece) {
  size_t taken = 0;
  while (taken < bytes.size() && reader.state() == Reader::State::kReading) {
    const std::string_view next = bytes.substr(taken, piece);
    reader.Feed(next);
    Check(reader.consumed() <= next.size(), "consumed no more than was fed");
    Check(reader.state() != Reader::State::kReading || reader.consumed() == next.size(),
          "a head still being read takes every byte");
    taken += reader.consumed();
  }
  return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const size_t piece = size_t{1} + data[0] % 16;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (int head = 0; head < 16 && !bytes.empty(); ++head) {
    Reader whole;
    whole.Feed(bytes);
    Reader pieces;
    const size_t taken = FeedInPieces(pieces, bytes, piece);
    Check(pieces.state() == whole.state(), "pieces and whole end alike");
    Check(whole.state() == Reader::State::kReading || taken == whole.consumed(),
          "pieces and whole take the same bytes");
    if (whole.state() == Reader::State::kRefused) {
      const int status = whole.refusal();
      Check(status == 400 || status == 414 || status == 431, "a refusal has its status");
      Check(pieces.refusal() == status, "pieces and whole are refused alike");
      return 0;
    }
    if (whole.state() == Reader::State::kReading) {
      return 0;
    }
    const exporter::HttpRequest& request = whole.request();
    Check(!request.method.empty() && !request.path.empty(), "a request has a method and a path");
    Check(request.path == pieces.request().path && request.method == pieces.request().method &&
              request.headers == pieces.request().headers,
          "pieces and whole read the same request");
    Check(request.headers.size() <= exporter::kMaxHeaderCount, "the field count stays bounded");
    (void)request.KeepAlive();
    if (const std::string* encoding = request.Header("Accept-Encoding")) {
      (void)exporter::AcceptsGzip(*encoding);
    }
    if (const std::string* authorization = request.Header("Authorization")) {
      std::string user;
      std::string password;
      if (exporter::ParseBasicCredentials(*authorization, user, password)) {
        Check(user.find(':') == std::string::npos, "a user name holds no colon");
      }
    }
    bytes.remove_prefix(whole.consumed());
  }
  return 0;
}
