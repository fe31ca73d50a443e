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
      {170, "error 170 (the driver is busy; try again shortly)"},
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

// One row per outcome: how a status is classed, and the words every front
// end says it with.
TEST(FailureWords, EachOutcomeHasItsOwnWords) {
  const struct {
    uint32_t status;
    driver::FailureKind kind;
    const char* adapter;
    const char* information;
    const char* reason;
  } cases[] = {
      {170, driver::FailureKind::TurnedAway, "turned away", "the driver turned the request away",
       ": error 170 (the driver is busy; try again shortly)"},
      {121, driver::FailureKind::NoAnswer, "did not answer", "the driver did not answer",
       ": error 121 (the request timed out)"},
      {31, driver::FailureKind::Failed, "driver failed",
       "the driver failed to report the adapter's information",
       ": error 31 (the device is not functioning)"},
      {4711, driver::FailureKind::Failed, "driver failed",
       "the driver failed to report the adapter's information", ": error 4711"},
      // No status: the driver gave no reason, and none is made up.
      {0, driver::FailureKind::Failed, "driver failed",
       "the driver failed to report the adapter's information", ""},
  };
  for (const auto& c : cases) {
    const driver::FailureKind kind = driver::ClassifyFailure(c.status);
    EXPECT_EQ(kind, c.kind) << c.status;
    EXPECT_EQ(driver::WordsFor(kind).kind, kind) << c.status;
    EXPECT_STREQ(driver::WordsFor(kind).adapter, c.adapter) << c.status;
    EXPECT_STREQ(driver::WordsFor(kind).information, c.information) << c.status;
    EXPECT_EQ(driver::StatusReason(c.status), c.reason) << c.status;
  }
}

}  // namespace
