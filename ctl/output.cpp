/*
 * Builds the strings and JSON the commands print; only WriteJson touches a stream.
 */
#include "ctl/output.h"

#include <cstdio>
#include <ostream>

namespace ctl {

std::string Printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
    // character.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

std::string Pad(const std::string& text, size_t width) {
  if (text.size() >= width) return text;
  return text + std::string(width - text.size(), ' ');
}

std::string Hex32(uint32_t value) {
  // "0x", eight digits and the terminator take 11 bytes, so the text is never cut.
  char text[16];
  (void)std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned int>(value));
  return text;
}

Json ErrorJson(const std::string& message, std::optional<uint32_t> status) {
  return Json{{"message", message}, {"status", status ? Json(*status) : Json(nullptr)}};
}

void WriteJson(std::ostream& out, const Json& document, int indent) {
  out << document.dump(indent, ' ', false, Json::error_handler_t::replace) << '\n';
  out.flush();
}

}  // namespace ctl
