// The request head is read whole however its bytes are split, and a head
// that passes a limit is refused with the status that names the limit as
// soon as it passes it, without waiting for the rest.
#include "exporter/http_request.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using State = exporter::HttpRequestReader::State;

std::string Repeat(char c, size_t count) { return std::string(count, c); }

// Builds count fields with different names. They stay short, at most 16 bytes each for the 65 used
// here, so a refusal comes from the number of fields and not from their size.
std::string Headers(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += "X-Field-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
  }
  return text;
}

TEST(HttpRequestTest, ReadsHeadInAnyPieces) {
  const std::string head =
      "GET /metrics?x=1 HTTP/1.1\r\nHost: a\r\nX-Prometheus-Scrape-Timeout-Seconds:  10 \r\n\r\n"
      "ignored body";
  // Pieces of one byte split each CR from its LF, 3 and 17 cut at shifting places inside names and
  // values, and the last size hands over the head and the bytes behind it in one call.
  for (const size_t piece : {size_t{1}, size_t{3}, size_t{17}, head.size()}) {
    exporter::HttpRequestReader reader;
    State state = State::kReading;
    // Stepping by piece and not by consumed() relies on an unfinished head taking each byte it is
    // fed. The loop ends with the head, so with small pieces most of the body is never offered.
    for (size_t at = 0; at < head.size() && state == State::kReading; at += piece) {
      state = reader.Feed(std::string_view(head).substr(at, piece));
    }
    ASSERT_EQ(state, State::kComplete) << "pieces of " << piece;
    const exporter::HttpRequest& request = reader.request();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/metrics");
    // The name was sent in mixed case and is looked up in lower case, so the match must ignore
    // case. The value arrives with two blanks before it and one behind, and both sides must be
    // trimmed.
    ASSERT_NE(request.Header("x-prometheus-scrape-timeout-seconds"), nullptr);
    EXPECT_EQ(*request.Header("x-prometheus-scrape-timeout-seconds"), "10");
    EXPECT_EQ(request.Header("Accept"), nullptr);
  }
}

TEST(HttpRequestTest, OutcomeOfEachHead) {
  // "GET /" takes 5 bytes and " HTTP/1.0" 9, which are the 14 taken off. The finished line is then
  // exactly kMaxRequestLineBytes long without its line end, and one more letter passes the limit.
  const std::string longest = "GET /" + Repeat('a', exporter::kMaxRequestLineBytes - 14);
  const struct {
    const char* what;
    std::string head;
    State state;
    // Stays 0 for a head that is complete or still being read, and the loop below checks that too,
    // so a status cannot be left set without a refusal.
    int refusal;
  } kCases[] = {
      {"bare line ends", "GET / HTTP/1.0\nHost: a\n\n", State::kComplete, 0},
      {"empty lines before the request", "\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n",
       State::kComplete, 0},
      {"head not finished", "GET / HTTP/1.1\r\nHost: a\r\n", State::kReading, 0},
      {"request line at its limit", longest + " HTTP/1.0\r\n\r\n", State::kComplete, 0},
      {"request line one byte over", longest + "a HTTP/1.1\r\n\r\n", State::kRefused, 414},
      {"request line over, still arriving", "GET /" + Repeat('a', 40000), State::kRefused, 414},
      {"64 header fields", "GET / HTTP/1.0\r\n" + Headers(64) + "\r\n", State::kComplete, 0},
      {"65 header fields", "GET / HTTP/1.1\r\n" + Headers(65) + "\r\n", State::kRefused, 431},
      {"one field too large, still arriving", "GET / HTTP/1.1\r\nX-Big: " + Repeat('a', 40000),
       State::kRefused, 431},
      {"fields too large together",
       "GET / HTTP/1.1\r\nA: " + Repeat('a', 20000) + "\r\nB: " + Repeat('b', 20000) + "\r\n\r\n",
       State::kRefused, 431},
      {"no version", "GET /\r\n\r\n", State::kRefused, 400},
      {"other protocol", "GET / HTTP/2.0\r\n\r\n", State::kRefused, 400},
      {"space in the target", "GET /a b HTTP/1.1\r\n\r\n", State::kRefused, 400},
      {"method not a token", "G(T / HTTP/1.1\r\n\r\n", State::kRefused, 400},
      {"field without a colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n", State::kRefused, 400},
      {"space before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", State::kRefused, 400},
      {"folded field", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", State::kRefused, 400},
      // HTTP/1.1 names its host once; HTTP/1.0 may leave it out.
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", State::kRefused, 400},
      {"HTTP/1.1 with two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", State::kRefused,
       400},
      {"HTTP/1.1 with an empty Host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", State::kComplete, 0},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", State::kComplete, 0},
      // A target names a path, whole or after a scheme the exporter serves.
      {"target without its slash", "GET metrics HTTP/1.1\r\nHost: a\r\n\r\n", State::kRefused, 400},
      {"target a query alone", "GET ?x HTTP/1.0\r\n\r\n", State::kRefused, 400},
      {"target of another scheme", "GET ftp://a/metrics HTTP/1.1\r\nHost: a\r\n\r\n",
       State::kRefused, 400},
  };
  // Each head goes in with a single Feed. The cases marked as still arriving have no line end
  // after their long part, so they pass only if the limit is applied to the unfinished line.
  for (const auto& c : kCases) {
    exporter::HttpRequestReader reader;
    EXPECT_EQ(reader.Feed(c.head), c.state) << c.what;
    EXPECT_EQ(reader.refusal(), c.refusal) << c.what;
    // A request counts as begun in each of the three states, also when it was refused or its end
    // has not come.
    EXPECT_TRUE(reader.begun()) << c.what;
  }
}

TEST(HttpRequestTest, TargetsAndWhetherTheConnectionIsKept) {
  const struct {
    std::string head;
    std::string path;
    bool keepAlive;
  } kCases[] = {
      {"GET /metrics?a=b HTTP/1.1\r\nHost: a\r\n\r\n", "/metrics", true},
      {"GET http://a:19210/metrics?x HTTP/1.1\r\nHost: a\r\n\r\n", "/metrics", true},
      {"GET HTTPS://a HTTP/1.1\r\nHost: a\r\n\r\n", "/", true},
      {"GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n", "/", true},
      {"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", "*", true},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "/", false},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: Upgrade, CLOSE\r\n\r\n", "/", false},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: closed\r\n\r\n", "/", true},
      {"GET / HTTP/1.0\r\n\r\n", "/", false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "/", true},
      // A body is never read, so what follows could not be found.
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\n", "/", false},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n", "/", true},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", "/", false},
  };
  for (const auto& c : kCases) {
    exporter::HttpRequestReader reader;
    // The request is looked at only after a complete head, so a refused one ends the test here,
    // with its text shown.
    ASSERT_EQ(reader.Feed(c.head), State::kComplete) << c.head;
    EXPECT_EQ(reader.request().path, c.path) << c.head;
    EXPECT_EQ(reader.request().KeepAlive(), c.keepAlive) << c.head;
  }
}

// Requests sent one behind the other: each head takes only its own bytes.
TEST(HttpRequestTest, TakesOnlyItsOwnBytes) {
  std::string_view bytes =
      "GET /a HTTP/1.1\r\nHost: h\r\n\r\nHEAD /metrics HTTP/1.1\r\nHost: h\r\n\r\nGET /c";
  std::vector<std::string> taken;
  // A new reader serves each head, because consumed() counts for one head. Dropping that many
  // bytes puts the next head at the front of the view; one byte too many or too few would spoil
  // the next method.
  for (int i = 0; i < 3; ++i) {
    exporter::HttpRequestReader reader;
    const State state = reader.Feed(bytes);
    bytes.remove_prefix(reader.consumed());
    taken.push_back(state == State::kComplete
                        ? reader.request().method + ' ' + reader.request().path
                        : "unfinished");
  }
  EXPECT_EQ(taken, (std::vector<std::string>{"GET /a", "HEAD /metrics", "unfinished"}));
  // "GET /c" has no line end, so the third reader stays unfinished but still takes its six bytes,
  // which leaves nothing over.
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
