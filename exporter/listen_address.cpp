/*
 * Splits a listening address at its last colon, because an IPv6 host has colons of its own, then
 * checks host and port.
 */
#include "exporter/listen_address.h"

namespace exporter {

bool ParseListenAddress(const std::string& text, std::string& host, int& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    return false;
  }
  host = text.substr(0, colon);
  const std::string portText = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (host.empty()) {
      return false;
    }
  } else if (host.find(':') != std::string::npos) {
    return false;  // An IPv6 address needs its brackets.
  }
  // Five digits at most keep stoi from overflowing: "99999" still converts and then fails the
  // range check.
  if (portText.empty() || portText.size() > 5 ||
      portText.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  port = std::stoi(portText);
  return port >= 1 && port <= 65535;
}

}  // namespace exporter
