// Running under the system's service manager: one seam per platform
// (exporter/windows/service.cpp: the service velkor-exporter; elsewhere the
// exporter runs from a console or a service manager's plain process only).
#pragma once

#include <functional>
#include <string>

#include "exporter/run.h"

namespace exporter::service {

// What a start by the service manager runs: the exporter, with
// defaultConfigFile as its configuration file unless the command line names
// one, reporting to host; returns the exit status.
using ServiceBody = std::function<int(const std::string& defaultConfigFile, RunHost& host)>;

// When the service manager started this process: runs body as the service
// until it stops, sets status and returns true. Otherwise (a start from a
// console) returns false at once, without calling body.
bool RunUnderServiceManager(const ServiceBody& body, int& status);

}  // namespace exporter::service
