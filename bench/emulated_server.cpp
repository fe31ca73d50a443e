#include "bench/emulated_server.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

sim::ServerOptions DriverOptions(const std::string& root) {
  sim::ServerOptions options;
  options.root = root;
  options.controlSocket = false;
  return options;
}

void StartOrExit(sim::Server& server) {
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "bench: cannot serve: %s\n", error.c_str());
    std::exit(1);
  }
}

}  // namespace bench
