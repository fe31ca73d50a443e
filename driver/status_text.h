// How a failed request's status reads to a user. The driver answers with
// Win32 error codes, and the device calls fail with them too.
#pragma once

#include <cstdint>
#include <string>

namespace driver {

// The meaning of the Win32 error codes the driver and the device calls
// produce, in a few words ("the device is not functioning"); null for a code
// the tool does not know.
const char* Win32ErrorMeaning(uint32_t code);

// "error 31 (the device is not functioning)", or "error 4711" for a code
// without a known meaning.
std::string DriverStatusText(uint32_t status);

// What a failed request's status means for the user's next step: a busy driver
// turned the request away and takes it later, a silent one let it time out,
// anything else failed.
enum class FailureKind : uint8_t { TurnedAway, NoAnswer, Failed };
FailureKind ClassifyFailure(uint32_t status);

// Each kind of failure in the words every front end uses for it.
struct FailureWords {
  FailureKind kind;
  // What became of an adapter, after its name or number: "Adapter 1 did not
  // answer" in the window, "1 : turned away" in a listing.
  const char* adapter;
  // What the driver did with the request for an adapter's information:
  // "adapter 3: the driver turned the request away".
  const char* information;
};
const FailureWords& WordsFor(FailureKind kind);

// ": error 31 (the device is not functioning)", to follow what failed; empty
// for status 0 (the driver gave no reason).
std::string StatusReason(uint32_t status);

}  // namespace driver
