/*
 * Formats the time of an answer, reads two request header values and compresses a body with zlib.
 * The functions keep no state between calls and need no order among themselves. The header parsers
 * cut string views out of the caller's text and copy only the piece they must lowercase, convert
 * or decode. Malformed input is reported through the result: a weight of 0, false or an empty
 * string.
 */
#include "exporter/http_text.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace exporter {

namespace {

// The result points into the caller's text, so it must not outlive it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // cast to unsigned char.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower;
}

// The weight of one list member ("gzip;q=0.5"): 1 without q, 0 when q is
// not a number from 0 to 1.
double Weight(std::string_view parameters) {
  while (!parameters.empty()) {
    const size_t semicolon = parameters.find(';');
    const std::string_view parameter = Trim(parameters.substr(0, semicolon));
    // npos + 1 wraps to 0, so without this test the last parameter would be read again forever.
    parameters =
        semicolon == std::string_view::npos ? std::string_view() : parameters.substr(semicolon + 1);
    if (parameter.size() < 2 || Lower(parameter.substr(0, 2)) != "q=") {
      continue;
    }
    const std::string value(parameter.substr(2));
    // Five characters hold "0.125", the longest form HTTP allows. The character check keeps out
    // signs, exponents and "nan", which strtod would accept.
    if (value.empty() || value.size() > 5 ||
        value.find_first_not_of("0123456789.") != std::string::npos) {
      return 0;
    }
    char* end = nullptr;
    const double q = std::strtod(value.c_str(), &end);
    // strtod stops at a second dot, so "0.5.1" leaves end short of the text and weighs 0.
    return end == value.c_str() + value.size() && q >= 0 && q <= 1 ? q : 0;
  }
  return 1;
}

}  // namespace

std::string HttpDate(std::chrono::system_clock::time_point when) {
  static constexpr std::array<const char*, 7> kDays = {"Thu", "Fri", "Sat", "Sun",
                                                       "Mon", "Tue", "Wed"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division rounds toward zero, so a time before 1970 leaves a negative rest: -1 second becomes
  // day -1 and second 86399, which is 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const int64_t weekday = ((days % 7) + 7) % 7;  // 1970-01-01 was a Thursday.
  // The civil date of a day count (H. Hinnant's days_from_civil, inverted).
  const int64_t z = days + 719468;
  // Eras are 400 years of 146097 days, with years starting on 1 March so that the leap day comes
  // last. For 1970-01-01, z is 719468, which gives era 4, yearOfEra 369 and dayOfYear 306.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  // January and February belong to the March-based year before, so they add one: 369 + 1600 + 1 is
  // 1970.
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  const auto two = [](int64_t n) {
    return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
  };
  std::string text = kDays.at(static_cast<size_t>(weekday));
  text += ", " + two(day) + ' ' + kMonths.at(static_cast<size_t>(month - 1)) + ' ' +
          std::to_string(year) + ' ' + two(rest / 3600) + ':' + two(rest / 60 % 60) + ':' +
          two(rest % 60) + " GMT";
  return text;
}

bool AcceptsGzip(std::string_view acceptEncoding) {
  double gzip = -1;  // Not listed.
  double any = -1;
  while (!acceptEncoding.empty()) {
    const size_t comma = acceptEncoding.find(',');
    const std::string_view member = acceptEncoding.substr(0, comma);
    acceptEncoding =
        comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
    const size_t semicolon = member.find(';');
    const std::string coding = Lower(Trim(member.substr(0, semicolon)));
    const double weight =
        semicolon == std::string_view::npos ? 1.0 : Weight(member.substr(semicolon + 1));
    if (coding == "gzip" || coding == "x-gzip") {
      // When a coding is listed twice, the higher weight wins.
      gzip = std::max(gzip, weight);
    } else if (coding == "*") {
      any = std::max(any, weight);
    }
  }
  // An explicit gzip entry outranks the wildcard: "gzip;q=0, *" refuses, while "*;q=0.5" alone
  // accepts.
  return gzip >= 0 ? gzip > 0 : any > 0;
}

bool ParseBasicCredentials(std::string_view authorization, std::string& user,
                           std::string& password) {
  authorization = Trim(authorization);
  const size_t space = authorization.find(' ');
  if (space == std::string_view::npos || Lower(authorization.substr(0, space)) != "basic") {
    return false;
  }
  const std::string_view encoded = Trim(authorization.substr(space + 1));
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string decoded;
  uint32_t bits = 0;
  int count = 0;
  size_t padding = 0;
  for (const char c : encoded) {
    if (c == '=') {
      ++padding;
      continue;
    }
    const size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos || padding != 0) {
      return false;  // Not base64, or data after the padding.
    }
    // At most 4 bits are left over from earlier characters, so 16 bits are ample and the mask only
    // drops those already used. For "YT", 24 and 19 make 1555, and shifting right by 4 gives 97,
    // an 'a'.
    bits = ((bits << 6) | static_cast<uint32_t>(value)) & 0xFFFFU;
    count += 6;
    if (count >= 8) {
      count -= 8;
      decoded.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  if (padding > 2 || (encoded.size() % 4 != 0) || count >= 6) {
    return false;
  }
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) {
    return false;
  }
  // Only the first colon separates, so a password may contain colons but a user name cannot. Both
  // outputs stay untouched on every false return.
  user = decoded.substr(0, colon);
  password = decoded.substr(colon + 1);
  return true;
}

std::string Gzip(std::string_view text) {
  z_stream stream{};
  // 31: a gzip header and trailer around the deflate data.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  // deflateBound needs the initialized stream; its worst-case size lets a single Z_FINISH call
  // complete.
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  // zlib's interface takes a non-const pointer but does not write through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const uLong written = stream.total_out;
  // Runs before the result is checked, so zlib's state is freed on failure too.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    return {};
  }
  out.resize(written);
  return out;
}

}  // namespace exporter
