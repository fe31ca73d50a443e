#include "driver/status_text.h"

namespace {

struct KnownError {
  uint32_t code;
  const char* meaning;
};

// The codes the driver answers with and the device calls leave behind, worded
// after the system's own messages.
constexpr KnownError kKnownErrors[] = {
    {1, "incorrect function"},
    {2, "the system cannot find the file specified"},
    {3, "the system cannot find the path specified"},
    {5, "access is denied"},
    {6, "the handle is invalid"},
    {8, "not enough memory"},
    {21, "the device is not ready"},
    {31, "the device is not functioning"},
    {50, "the request is not supported"},
    {87, "the parameter is incorrect"},
    {121, "the request timed out"},
    {122, "the data area passed is too small"},
    {123, "the name is incorrect"},
    {234, "more data is available"},
    {995, "the operation was aborted"},
    {1117, "an I/O device error occurred"},
    {1167, "the device is not connected"},
};

}  // namespace

const char* Win32ErrorMeaning(uint32_t code) {
  for (const KnownError& known : kKnownErrors) {
    if (known.code == code) return known.meaning;
  }
  return nullptr;
}

std::string DriverStatusText(uint32_t status) {
  std::string text = "error " + std::to_string(status);
  if (const char* meaning = Win32ErrorMeaning(status)) {
    text += " (";
    text += meaning;
    text += ")";
  }
  return text;
}
