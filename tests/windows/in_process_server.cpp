// sim::Server for the Windows test builds: instead of sockets on a device
// root, the emulator's adapters are served through the executable's own
// device calls (emulated_device.cpp). Tests written against the server run
// unchanged.
#include <string>
#include <utility>

#include "driver/device_constants.h"
#include "sim/server.h"
#include "tests/windows/emulated_device.h"

namespace sim {

struct Server::Impl {
  Impl(Emulator& served, ServerOptions opts) : emulator(served), options(std::move(opts)) {}
  Emulator& emulator;
  ServerOptions options;
  bool running = false;
};

Server::Server(Emulator& emulator, ServerOptions options)
    : m_impl(std::make_unique<Impl>(emulator, std::move(options))) {}

Server::~Server() { Stop(); }

bool Server::Start(std::string* error) {
  if (m_impl->running) {
    if (error != nullptr) {
      *error = "already serving";
    }
    return false;
  }
  wintest::ServeEmulator(&m_impl->emulator);
  m_impl->running = true;
  return true;
}

void Server::Stop() {
  if (m_impl->running) {
    wintest::ServeEmulator(nullptr);
    m_impl->running = false;
  }
}

bool Server::Running() const { return m_impl->running; }

const std::string& Server::Root() const { return m_impl->options.root; }

std::string Server::SocketPath(int adapter) const { return driver::AdapterNtPath(adapter); }

std::string Server::ControlSocketPath() const { return {}; }

size_t Server::ConnectionsAccepted() const { return wintest::DeviceOpens(); }

}  // namespace sim
