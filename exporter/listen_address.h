// The address the exporter serves on, as its settings spell it.
#pragma once

#include <string>

namespace exporter {

// "ADDR:PORT", "[V6ADDR]:PORT" or ":PORT" (every interface: host ""). False
// when the text is not one of these or the port is not 1 to 65535.
bool ParseListenAddress(const std::string& text, std::string& host, int& port);

}  // namespace exporter
