// A failed request's status as the user reads it.
#include "driver/status_text.h"

#include <gtest/gtest.h>

namespace {

TEST(DriverStatusText, NamesTheCodesTheDriverAndTheDeviceCallsProduce) {
  const struct {
    uint32_t status;
    const char* text;
  } cases[] = {
      {1, "error 1 (incorrect function)"},
      {2, "error 2 (the system cannot find the file specified)"},
      {3, "error 3 (the system cannot find the path specified)"},
      {5, "error 5 (access is denied)"},
      {6, "error 6 (the handle is invalid)"},
      {31, "error 31 (the device is not functioning)"},
      {87, "error 87 (the parameter is incorrect)"},
      {121, "error 121 (the request timed out)"},
      {1117, "error 1117 (an I/O device error occurred)"},
      // Unknown codes keep their number and claim no meaning.
      {0, "error 0"},
      {4711, "error 4711"},
      {0xFFFFFFFFu, "error 4294967295"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(driver::DriverStatusText(c.status), c.text);
  }
  EXPECT_EQ(driver::Win32ErrorMeaning(4711), nullptr);
}

}  // namespace
