// Serving a benchmark's emulated driver on its own device root.
#pragma once

#include <string>

#include "sim/server.h"

namespace bench {

// Serves the driver's device links only: benchmarks need no control socket.
sim::ServerOptions DriverOptions(const std::string& root);

// Starts the server, or ends the benchmark saying why it cannot serve.
void StartOrExit(sim::Server& server);

}  // namespace bench
