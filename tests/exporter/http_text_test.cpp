// The rules of an answer's text: the Date field, gzip on request, and the
// Basic login a client sends.
#include "exporter/http_text.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

// Unpacks with zlib itself, so the exporter's output is judged by an independent reader. The 31 is
// the largest window, 15, plus 16 for a gzip wrapper only; a bare zlib or deflate stream fails.
std::string Gunzip(const std::string& packed) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 31), Z_OK);
  // Inflate runs once with Z_FINISH, so the whole result must fit here. Text that packs better
  // than about 20 to 1 would miss Z_STREAM_END and fail; larger or more repetitive input needs a
  // larger factor.
  std::string out(packed.size() * 20 + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  // Cuts the buffer to the bytes really written, so that the comparison with the input does not
  // see the zero padding.
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

TEST(HttpTextTest, DateInTheOneFormAllowed) {
  // The two cases of 2100 lie one second apart, 4107542399 and 4107542400, and must go from 28
  // February straight to 1 March. The weekday is worked out from the seconds too, so each row
  // checks it as well.
  const struct {
    long long seconds;
    const char* text;
  } kCases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},          {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},   // A leap day of a leap century.
      {4107542399, "Sun, 28 Feb 2100 23:59:59 GMT"},  // 2100 is no leap year.
      {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"}, {1798761599, "Thu, 31 Dec 2026 23:59:59 GMT"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(
        exporter::HttpDate(std::chrono::system_clock::time_point(std::chrono::seconds(c.seconds))),
        c.text);
  }
}

TEST(HttpTextTest, GzipOnlyWhenTheClientTakesIt) {
  const struct {
    const char* acceptEncoding;
    bool gzip;
  } kCases[] = {
      {"gzip", true},       {"identity, gzip, deflate", true},  // Prometheus's own list.
      {"GZIP;q=0.5", true}, {"x-gzip", true},
      {"*", true},          {"", false},
      {"identity", false},  {"deflate, br", false},
      {"gzip;q=0", false},  {"gzip;q=0.000, *", false},  // Refused by name, whatever * says.
      {"*;q=0", false},     {"gzip;q=2", false},         // Not a weight.
      {"gzipx", false},     {" gzip ; q=1.0 ", true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(exporter::AcceptsGzip(c.acceptEncoding), c.gzip) << '"' << c.acceptEncoding << '"';
  }
}

TEST(HttpTextTest, GzipComesBackWhole) {
  std::string text;
  // Two thousand similar lines give the packer repeats to work on, while the changing numbers keep
  // the ratio within the buffer Gunzip allows. The largest product, 1999 * 7919 = 15830081, fits
  // an int.
  for (int i = 0; i < 2000; ++i) {
    text += R"(velkor_port_commands_total{adapter="0",port=")" + std::to_string(i) + R"("} )" +
            std::to_string(i * 7919) + '\n';
  }
  // Empty input must still give a complete gzip stream, not an empty string.
  for (const std::string& input : {std::string(), std::string("x"), text}) {
    const std::string packed = exporter::Gzip(input);
    // Ends the test before the two index reads below if the result is too short for them. The 18
    // bytes are a header of 10 and a trailer of 8.
    ASSERT_GE(packed.size(), 18U);  // A gzip header and trailer at least.
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
    EXPECT_EQ(Gunzip(packed), input);
  }
}

TEST(HttpTextTest, BasicLogin) {
  const struct {
    const char* field;
    bool ok;
    const char* user;
    const char* password;
  } kCases[] = {
      {"Basic YWxpY2U6czNjcmV0", true, "alice", "s3cret"},
      {"basic   YWxpY2U6czNjcmV0 ", true, "alice", "s3cret"},
      {"Basic YTpiOmM=", true, "a", "b:c"},  // Only the first colon splits.
      {"Basic Og==", true, "", ""},
      {"Basic YWxpY2U=", false, "", ""},  // No colon.
      {"Bearer YWxpY2U6czNjcmV0", false, "", ""},
      {"Basic YWxpY2U6czNjcmV0=", false, "", ""},  // Padding where none belongs.
      {"Basic YW=xp", false, "", ""},
      {"Basic YWx*Y2U6", false, "", ""},
      {"Basic", false, "", ""},
  };
  for (const auto& c : kCases) {
    std::string user;
    std::string password;
    ASSERT_EQ(exporter::ParseBasicCredentials(c.field, user, password), c.ok) << c.field;
    // After a refusal nothing is asked of user and password, so a caller may use them only when
    // the result was true.
    if (c.ok) {
      EXPECT_EQ(user, c.user) << c.field;
      EXPECT_EQ(password, c.password) << c.field;
    }
  }
}

}  // namespace
