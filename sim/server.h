// Serves an Emulator on a device root: one Unix socket per served adapter at
// <root>/Device/SCSI/Velkor<n+1>, and a control socket for `velkor-sim ctl`.
// Runs on background threads, so a test can serve emulated adapters in its own
// process while the tool's real device calls talk to them. The sockets'
// connections are kept by a ConnectionPool; what they carry is in
// adapter_protocol.h and control_protocol.h.
//
//   ScopedDeviceRoot root;  // tests/support: temp dir, VELKOR_DEVICE_ROOT set
//   sim::Emulator emulator(scenario, clock);
//   sim::Server server(emulator, {root.Path()});
//   std::string error;
//   ASSERT_TRUE(server.Start(&error)) << error;
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "sim/control_protocol.h"
#include "sim/emulator.h"

namespace sim {

struct ServerOptions {
  std::string root;           // Empty: the device root the tool would resolve.
  bool controlSocket = true;  // Also serve <root>/velkor-sim.control.
  // Connections each socket (every adapter's, and the control socket) holds
  // at once, so that one socket's clients cannot crowd out another's. When a
  // socket is full, its longest-idle connection is closed to make room; when
  // every one of them is in the middle of a request, the newcomer is closed,
  // on an adapter's socket after a reply saying that the driver is busy.
  size_t connectionsPerSocket = 32;
  // A frame once begun must be complete within this, or the connection ends.
  std::chrono::milliseconds frameTimeout{10000};
  // A connection that begins no frame for this long is closed.
  std::chrono::milliseconds idleTimeout{60000};
  // Worker threads kept while there is nothing to serve; the others end once
  // idle for workerLinger.
  size_t coreWorkers = 2;
  std::chrono::milliseconds workerLinger{10000};
};

class Server {
 public:
  explicit Server(Emulator& emulator, ServerOptions options = {});
  ~Server();  // Stops.
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Prepares the root, creates the sockets and starts serving. On failure
  // nothing is left running and error (when non-null) says why.
  bool Start(std::string* error);
  // Stops serving, ends every connection and removes the sockets it made.
  // Safe to call twice.
  void Stop();

  bool Running() const;
  const std::string& Root() const;
  // <root>/Device/SCSI/Velkor<n+1>
  std::string SocketPath(int adapter) const;
  std::string ControlSocketPath() const;
  // Connections accepted since Start (refused peers included).
  size_t ConnectionsAccepted() const;
  // Worker threads alive now, idle ones included.
  size_t WorkerThreads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace sim
