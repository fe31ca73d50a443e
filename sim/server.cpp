#include "sim/server.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "driver/device_constants.h"
#include "platform/posix/device_root.h"
#include "sim/adapter_protocol.h"
#include "sim/connection_pool.h"

namespace sim {

namespace {

constexpr int kControlTag = -1;  // The pool's tag of the control socket.

PoolLimits LimitsOf(const ServerOptions& options) {
  PoolLimits limits;
  limits.connectionsPerSocket = options.connectionsPerSocket;
  limits.idleTimeout = options.idleTimeout;
  limits.coreWorkers = options.coreWorkers;
  limits.workerLinger = options.workerLinger;
  return limits;
}

}  // namespace

struct Server::Impl {
  Impl(Emulator& served, ServerOptions opts)
      : emulator(served),
        options(std::move(opts)),
        pool(
            LimitsOf(options), [this](int fd, int tag) { return Serve(fd, tag); },
            [](int fd, int tag) {
              // A control client reads lines, not frames; it only sees the close.
              if (tag != kControlTag) RefuseBusyAdapterConnection(fd);
            },
            // A control command may wait on the sockets (an adapter taken
            // away), and a stalled adapter holds its request, so both are
            // always a worker's: the poller must never wait.
            [this](int fd, int tag) -> std::optional<bool> {
              if (tag == kControlTag || emulator.IsStalled(tag)) return std::nullopt;
              return ServeAdapterRequestAtOnce(emulator, tag, fd);
            }) {}

  Emulator& emulator;
  const ServerOptions options;
  std::string root;
  // Held while the sockets are made to match the served adapters, so that
  // Start, Stop and the emulator's changes take turns.
  mutable std::mutex mutex;
  bool running = false;
  ConnectionPool pool;

  bool Serve(int fd, int tag) {
    if (tag == kControlTag) {
      // One command per connection.
      ServeControlRequest(emulator, fd, options.frameTimeout);
      return false;
    }
    return ServeAdapterRequest(emulator, tag, fd, options.frameTimeout);
  }

  std::string SocketPath(int adapter) const {
    std::string path;
    (void)platform::NtPathToSocketPath(root, driver::AdapterNtPath(adapter), path);
    return path;
  }

  std::string ControlSocketPath() const { return root + "/" + kControlSocketName; }

  bool ListenOn(int tag, const std::string& path, std::string* error) {
    return platform::PrepareSocketDir(root, path, error) && pool.Listen(tag, path, error);
  }

  // Makes the sockets match the adapters the emulator serves; false when an
  // adapter's socket could not be made.
  bool SyncSockets() {
    const std::vector<int> served = emulator.ServedAdapters();
    std::lock_guard<std::mutex> lock(mutex);
    if (!running) return true;
    const std::vector<int> listed = pool.ListedTags();
    for (int tag : listed) {
      if (tag != kControlTag && std::find(served.begin(), served.end(), tag) == served.end()) {
        pool.Unlist(tag);
      }
    }
    bool allServed = true;
    for (int adapter : served) {
      if (std::find(listed.begin(), listed.end(), adapter) != listed.end()) continue;
      std::string error;
      // An adapter brought back whose socket cannot be made again stays
      // unreachable; say so rather than let it vanish silently.
      const std::string path = SocketPath(adapter);
      if (path.empty() || !ListenOn(adapter, path, &error)) {
        std::fprintf(stderr, "velkor-sim: cannot serve adapter %d: %s\n", adapter,
                     error.empty() ? "bad device path" : error.c_str());
        allServed = false;
      }
    }
    return allServed;
  }
};

Server::Server(Emulator& emulator, ServerOptions options)
    : m_impl(std::make_unique<Impl>(emulator, std::move(options))) {}

Server::~Server() { Stop(); }

bool Server::Start(std::string* error) {
  Impl& s = *m_impl;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.running) {
    if (error != nullptr) *error = "the server is already running";
    return false;
  }
  s.root = s.options.root.empty() ? platform::ResolveRoot() : s.options.root;
  while (s.root.size() > 1 && s.root.back() == '/') s.root.pop_back();
  if (!platform::PrepareRoot(s.root, error)) return false;

  bool ok = true;
  for (int adapter : s.emulator.ServedAdapters()) {
    const std::string path = s.SocketPath(adapter);
    if (path.empty() && error != nullptr) {
      *error = "bad device path for adapter " + std::to_string(adapter);
    }
    ok = !path.empty() && s.ListenOn(adapter, path, error);
    if (!ok) break;
  }
  if (ok && s.options.controlSocket) ok = s.ListenOn(kControlTag, s.ControlSocketPath(), error);
  // The pool starts last, so that on failure it has no thread yet to wait
  // for while the lock is held.
  if (!ok || !s.pool.Start(error)) {
    s.pool.Stop();
    return false;
  }
  s.running = true;
  s.emulator.SetServedChangeListener([&s] { return s.SyncSockets(); });
  return true;
}

void Server::Stop() {
  Impl& s = *m_impl;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.running) return;
    s.running = false;
  }
  s.emulator.SetServedChangeListener(nullptr);
  // Without the lock: a worker may be waiting for it in SyncSockets.
  s.pool.Stop();
}

bool Server::Running() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->running;
}

const std::string& Server::Root() const { return m_impl->root; }

std::string Server::SocketPath(int adapter) const { return m_impl->SocketPath(adapter); }

std::string Server::ControlSocketPath() const { return m_impl->ControlSocketPath(); }

size_t Server::ConnectionsAccepted() const { return m_impl->pool.ConnectionsAccepted(); }

size_t Server::WorkerThreads() const { return m_impl->pool.WorkerThreads(); }

}  // namespace sim
