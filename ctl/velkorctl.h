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
constexpr int kExitDriveFailing = 3;   // smart: the drive reports that it is failing.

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
