// Small helpers shared by the commands' text and JSON output.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "model/formats.h"

namespace ctl {

using Json = nlohmann::ordered_json;

// Names and models come from the driver, which is outside the tool: control
// characters are shown as '?' so that a reply cannot drive the terminal.
std::string Printable(std::string_view text);

// text followed by blanks up to width characters (never cut).
std::string Pad(const std::string& text, size_t width);

using model::TrimEnd;

// "0x0000ABCD".
std::string Hex32(uint32_t value);

// The "error" member of a failure's document: {"message", "status"}, status
// the driver's Win32 status or null when the failure has none.
Json ErrorJson(const std::string& message, std::optional<uint32_t> status);

// One JSON document; bytes that are not UTF-8 are replaced rather than
// failing the whole output. indent < 0 writes a single line.
void WriteJson(std::ostream& out, const Json& document, int indent);

}  // namespace ctl
