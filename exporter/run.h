// A run of the exporter once its settings are read, and what it needs from
// where it was started: the console, or the system's service manager.
#pragma once

#include <functional>
#include <string>

#include "exporter/settings.h"

namespace exporter {

class RunHost {
 public:
  virtual ~RunHost() = default;
  // Asked at least every 100 ms while the exporter runs.
  virtual bool StopRequested() = 0;
  // The exporter has started serving url (http://ADDR:PORT/metrics).
  virtual void Serving(const std::string& url) = 0;
  // The exporter has started writing file every interval seconds.
  virtual void Writing(const std::string& file, double intervalSeconds) = 0;
  // Something that ends the run, or that the run goes on past (a textfile
  // write that failed); one line, without the program's name.
  virtual void Problem(const std::string& message) = 0;
  // The log-file setting, once the settings are read: from then on, what
  // the host reports also goes to that file ("" keeps none).
  virtual void UseLogFile(const std::string& path) = 0;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Reads the web configuration the settings name, as a start would, without
// serving; false after telling the host why it would stop the start.
bool CheckWebConfig(const Settings& settings, RunHost& host);

// Serves or writes until the host asks to stop (or once, with --once);
// returns the exit status.
int RunExporter(const Settings& settings, RunHost& host);

}  // namespace exporter
