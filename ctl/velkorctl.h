// velkorctl: the adapters from a shell. The whole command line lives in a
// library so that tests run it in-process against the emulated driver.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>

namespace ctl {

// Exit statuses, documented for scripts.
constexpr int kExitOk = 0;
constexpr int kExitRequestFailed = 1;  // A request failed, or the adapter lacks what was asked.
constexpr int kExitUsage = 2;          // The command line is wrong; nothing was sent.
// smart: the health verdict as bits, OR-ed together and with kExitRequestFailed
// when the verdict or the table cannot be trusted. The values are those
// monitoring scripts already test for.
constexpr int kExitDriveFailing = 8;  // The drive reports that it is failing.
constexpr int kExitPrefailAtThreshold =
    16;  // A pre-fail attribute is at or below its threshold now.
constexpr int kExitAtThresholdInPast =
    32;  // An attribute's worst value is at or below its threshold.

struct RunHooks {
  // Waits one statistics interval. Returns false when the user interrupted,
  // which ends `stats` cleanly. When empty, the command sleeps and watches for
  // Ctrl-C.
  std::function<bool(std::chrono::milliseconds)> waitInterval;
};

}  // namespace ctl

// Parses argv, runs one command, writes its result to out and every error as
// one line to err, and returns the exit status.
int RunVelkorctl(int argc, char** argv, std::ostream& out, std::ostream& err,
                 const ctl::RunHooks& hooks = {});
