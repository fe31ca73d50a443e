/*
 * Turns a failed request's status into words for the user along two separate paths, each backed by
 * a constant table. One looks up the code's meaning and builds a text around its number; the other
 * sorts the code into a kind of failure, whose phrases the second table holds. The phrases are
 * string literals and the tables static, so the pointers and references handed out stay valid for
 * the whole run.
 */
#include "driver/status_text.h"

#include <iterator>

#include "driver/device_constants.h"

namespace driver {

namespace {

struct KnownError {
  uint32_t code;
  const char* meaning;
};

// The codes the driver answers with and the device calls leave behind, worded
// after the system's own messages.
constexpr KnownError kKnownErrors[] = {
    {VELKOR_ERROR_INVALID_FUNCTION, "incorrect function"},
    {VELKOR_ERROR_FILE_NOT_FOUND, "the system cannot find the file specified"},
    {VELKOR_ERROR_PATH_NOT_FOUND, "the system cannot find the path specified"},
    {VELKOR_ERROR_ACCESS_DENIED, "access is denied"},
    {VELKOR_ERROR_INVALID_HANDLE, "the handle is invalid"},
    {VELKOR_ERROR_NOT_ENOUGH_MEMORY, "not enough memory"},
    {VELKOR_ERROR_NOT_READY, "the device is not ready"},
    {VELKOR_ERROR_GEN_FAILURE, "the device is not functioning"},
    {VELKOR_ERROR_NOT_SUPPORTED, "the request is not supported"},
    {VELKOR_ERROR_INVALID_PARAMETER, "the parameter is incorrect"},
    {VELKOR_ERROR_SEM_TIMEOUT, "the request timed out"},
    {VELKOR_ERROR_INSUFFICIENT_BUFFER, "the data area passed is too small"},
    {VELKOR_ERROR_INVALID_NAME, "the name is incorrect"},
    {VELKOR_ERROR_BUSY, "the driver is busy; try again shortly"},
    {VELKOR_ERROR_MORE_DATA, "more data is available"},
    {VELKOR_ERROR_OPERATION_ABORTED, "the operation was aborted"},
    {VELKOR_ERROR_IO_DEVICE, "an I/O device error occurred"},
    {VELKOR_ERROR_DEVICE_NOT_CONNECTED, "the device is not connected"},
};

}  // namespace

// Searches in table order and stops at the first match, so a code listed twice would show its
// earlier wording.
const char* Win32ErrorMeaning(uint32_t code) {
  for (const KnownError& known : kKnownErrors) {
    if (known.code == code) return known.meaning;
  }
  return nullptr;
}

std::string DriverStatusText(uint32_t status) {
  std::string text = "error " + std::to_string(status);
  // A null meaning must not reach the appends, which need a terminated string; such a code keeps
  // just its number.
  if (const char* meaning = Win32ErrorMeaning(status)) {
    text += " (";
    text += meaning;
    text += ")";
  }
  return text;
}

namespace {

constexpr FailureWords kFailureWords[] = {
    {FailureKind::TurnedAway, "turned away", "the driver turned the request away"},
    {FailureKind::NoAnswer, "did not answer", "the driver did not answer"},
    {FailureKind::Failed, "driver failed", "the driver failed to report the adapter's information"},
};

}  // namespace

const FailureWords& WordsFor(FailureKind kind) {
  for (const FailureWords& words : kFailureWords) {
    if (words.kind == kind) return words;
  }
  // Reached only for a kind no row holds; the Failed row then serves, so it has to stay last.
  return kFailureWords[std::size(kFailureWords) - 1];
}

std::string StatusReason(uint32_t status) {
  // Zero is caught here because DriverStatusText would word it as "error 0".
  return status == 0 ? std::string() : ": " + DriverStatusText(status);
}

FailureKind ClassifyFailure(uint32_t status) {
  switch (status) {
    case VELKOR_ERROR_BUSY:
      return FailureKind::TurnedAway;
    case VELKOR_ERROR_SEM_TIMEOUT:
      return FailureKind::NoAnswer;
    // Status 0 lands here too, so a failure without a reason counts as Failed.
    default:
      return FailureKind::Failed;
  }
}

}  // namespace driver
