#include "sim/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/posix/device_root.h"
#include "platform/posix/socket_frames.h"
#include "sim/control.h"

namespace sim {

namespace {

constexpr size_t kMaxControlLine = 4096;
constexpr uint32_t kControlSeconds = 10;
constexpr int kControlTarget = -1;  // Listener tag of the control socket.

std::string AdapterNtPath(int adapter) {
  return "\\Device\\SCSI\\Velkor" + std::to_string(adapter + 1);
}

}  // namespace

struct Server::Impl {
  struct Connection {
    int fd = -1;
    int target = 0;  // Adapter number, or kControlTarget.
  };
  struct Listener {
    int fd = -1;
    std::string path;
  };

  Impl(Emulator& e, ServerOptions o) : emulator(e), options(std::move(o)) {}

  Emulator& emulator;
  ServerOptions options;
  std::string root;

  mutable std::mutex mutex;
  bool running = false;
  bool stopping = false;
  std::map<int, Listener> listeners;  // By adapter number, and kControlTarget.
  std::vector<int> retiredListeners;  // Closed by the acceptor thread.
  // Connections being served or waiting for a worker. A descriptor is closed
  // only after it has left this list, under the mutex, so Stop never shuts
  // down a reused descriptor.
  std::list<Connection> connections;
  std::deque<Connection> pending;
  // Workers are kept for the next connection: the tool opens one connection
  // per request, and starting a thread each time would cost more than the
  // request itself. A new worker starts only when none is idle.
  std::vector<std::thread> workers;
  size_t idleWorkers = 0;
  std::condition_variable workAvailable;
  int wakeRead = -1;
  int wakeWrite = -1;
  std::thread acceptor;
  std::atomic<size_t> accepted{0};

  void Wake() const {
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing is lost.
    while (write(wakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
  }

  bool OpenListener(int target, const std::string& path, std::string* error) {
    if (!devroot::PrepareSocketDir(root, path, error)) return false;
    const int fd = frames::CreateListeningSocket(path, error);
    if (fd < 0) return false;
    listeners[target] = Listener{fd, path};
    return true;
  }

  void RetireListener(std::map<int, Listener>::iterator it) {
    // The path goes at once, so no new client reaches the adapter; the
    // descriptor is closed by the acceptor, which may be polling it.
    unlink(it->second.path.c_str());
    retiredListeners.push_back(it->second.fd);
    listeners.erase(it);
  }

  // Makes the sockets match the adapters the emulator serves; false when an
  // adapter's socket could not be made.
  bool SyncSockets() {
    const std::vector<int> served = emulator.ServedAdapters();
    std::lock_guard<std::mutex> lock(mutex);
    if (!running || stopping) return true;
    bool allServed = true;
    for (auto it = listeners.begin(); it != listeners.end();) {
      const int target = it->first;
      const bool keep = target == kControlTarget ||
                        std::find(served.begin(), served.end(), target) != served.end();
      if (keep) {
        ++it;
      } else {
        auto next = std::next(it);
        RetireListener(it);
        it = next;
      }
    }
    for (int adapter : served) {
      if (listeners.count(adapter) != 0) continue;
      std::string path;
      std::string error;
      // An adapter brought back whose socket cannot be made again stays
      // unreachable; say so rather than let it vanish silently.
      if (!devroot::NtPathToSocketPath(root, AdapterNtPath(adapter), path) ||
          !OpenListener(adapter, path, &error)) {
        std::fprintf(stderr, "velkor-sim: cannot serve adapter %d: %s\n", adapter,
                     error.empty() ? "bad device path" : error.c_str());
        allServed = false;
      }
    }
    Wake();
    return allServed;
  }

  void ServeAdapter(const Connection& connection) {
    const int fd = connection.fd;
    for (;;) {
      frames::RequestHeader header{};
      std::vector<uint8_t> input;
      // An idle client may wait as long as it likes; a frame once begun must
      // arrive within its own timeout.
      const uint32_t bodySeconds = frames::kDefaultTimeoutSeconds;
      if (frames::ReadRequest(fd, header, input, frames::kNoDeadline, bodySeconds) !=
          frames::IoStatus::kOk) {
        return;
      }
      const Reply reply = emulator.Handle(connection.target, header.ioctlCode, input.data(),
                                          input.size(), header.outSize);
      if (reply.closeConnection) return;
      const auto size = static_cast<uint32_t>(reply.data.size());
      const frames::Deadline deadline =
          frames::DeadlineAfterSeconds(frames::RequestTimeoutSeconds(input.data(), input.size()));
      if (frames::WriteReply(fd, reply.status, reply.data.data(), size, header.outSize, deadline) !=
          frames::IoStatus::kOk) {
        return;
      }
    }
  }

  void ServeControl(const Connection& connection) {
    const int fd = connection.fd;
    const frames::Deadline deadline = frames::DeadlineAfterSeconds(kControlSeconds);
    std::string line;
    char ch = 0;
    while (line.size() < kMaxControlLine) {
      if (frames::ReadExact(fd, &ch, 1, deadline) != frames::IoStatus::kOk) return;
      if (ch == '\n') break;
      line.push_back(ch);
    }
    if (ch != '\n') return;
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    const ControlResult result = ExecuteControlCommand(emulator, words);
    (void)frames::WriteAll(fd, result.text.data(), result.text.size(), deadline);
  }

  void Serve(const Connection& connection) {
    if (connection.target == kControlTarget) {
      ServeControl(connection);
    } else {
      ServeAdapter(connection);
    }
  }

  void WorkerLoop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      ++idleWorkers;
      workAvailable.wait(lock, [this] { return stopping || !pending.empty(); });
      --idleWorkers;
      if (stopping) return;
      const Connection connection = pending.front();
      pending.pop_front();
      connections.push_back(connection);
      lock.unlock();
      Serve(connection);
      lock.lock();
      for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (it->fd == connection.fd) {
          connections.erase(it);
          break;
        }
      }
      close(connection.fd);
    }
  }

  void Accept(int listenerFd, int target) {
    const int fd = accept4(listenerFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ++accepted;
    if (!frames::PeerAllowed(fd)) {
      close(fd);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping || connections.size() + pending.size() >= options.maxConnections) {
      close(fd);
      return;
    }
    pending.push_back(Connection{fd, target});
    if (idleWorkers < pending.size()) workers.emplace_back([this] { WorkerLoop(); });
    workAvailable.notify_one();
  }

  void AcceptLoop() {
    for (;;) {
      std::vector<pollfd> fds;
      std::vector<int> targets;
      {
        std::lock_guard<std::mutex> lock(mutex);
        for (int fd : retiredListeners) close(fd);
        retiredListeners.clear();
        if (stopping) return;
        fds.push_back(pollfd{wakeRead, POLLIN, 0});
        targets.push_back(0);
        for (const auto& [target, listener] : listeners) {
          fds.push_back(pollfd{listener.fd, POLLIN, 0});
          targets.push_back(target);
        }
      }
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[0].revents & POLLIN) != 0) {
        char drain[64];
        while (read(wakeRead, drain, sizeof drain) > 0) {
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        // The listener may have been retired meanwhile; accept only from a
        // descriptor that is still listed.
        bool live = false;
        {
          std::lock_guard<std::mutex> lock(mutex);
          const auto it = listeners.find(targets[i]);
          live = it != listeners.end() && it->second.fd == fds[i].fd;
        }
        if (live) Accept(fds[i].fd, targets[i]);
      }
    }
  }
};

Server::Server(Emulator& emulator, ServerOptions options)
    : m_impl(std::make_unique<Impl>(emulator, std::move(options))) {}

Server::~Server() { Stop(); }

bool Server::Start(std::string* error) {
  Impl& s = *m_impl;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.running) {
      if (error != nullptr) *error = "the server is already running";
      return false;
    }
  }
  s.root = s.options.root.empty() ? devroot::ResolveRoot() : s.options.root;
  while (s.root.size() > 1 && s.root.back() == '/') s.root.pop_back();
  if (!devroot::PrepareRoot(s.root, error)) return false;

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error != nullptr) *error = "cannot create a pipe";
    return false;
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  s.wakeRead = pipeFds[0];
  s.wakeWrite = pipeFds[1];
  bool ok = true;
  for (int adapter : s.emulator.ServedAdapters()) {
    std::string path;
    if (!devroot::NtPathToSocketPath(s.root, AdapterNtPath(adapter), path)) {
      if (error != nullptr) *error = "bad device path for adapter " + std::to_string(adapter);
      ok = false;
      break;
    }
    if (!s.OpenListener(adapter, path, error)) {
      ok = false;
      break;
    }
  }
  if (ok && s.options.controlSocket)
    ok = s.OpenListener(kControlTarget, ControlSocketPath(), error);
  if (!ok) {
    for (auto& [target, listener] : s.listeners) {
      close(listener.fd);
      unlink(listener.path.c_str());
    }
    s.listeners.clear();
    close(s.wakeRead);
    close(s.wakeWrite);
    s.wakeRead = s.wakeWrite = -1;
    return false;
  }
  s.running = true;
  s.stopping = false;
  s.accepted = 0;
  s.acceptor = std::thread([&s] { s.AcceptLoop(); });
  s.emulator.SetServedChangeListener([&s] { return s.SyncSockets(); });
  return true;
}

void Server::Stop() {
  Impl& s = *m_impl;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.running) return;
    s.stopping = true;
  }
  s.emulator.SetServedChangeListener(nullptr);
  s.Wake();
  if (s.acceptor.joinable()) s.acceptor.join();
  std::vector<std::thread> workers;
  {
    // Wakes every worker, idle or blocked on a client.
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const Impl::Connection& connection : s.connections) shutdown(connection.fd, SHUT_RDWR);
    s.workAvailable.notify_all();
    workers.swap(s.workers);
  }
  for (std::thread& worker : workers) worker.join();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const Impl::Connection& connection : s.pending) close(connection.fd);
  s.pending.clear();
  s.idleWorkers = 0;
  for (auto& [target, listener] : s.listeners) {
    close(listener.fd);
    unlink(listener.path.c_str());
  }
  s.listeners.clear();
  for (int fd : s.retiredListeners) close(fd);
  s.retiredListeners.clear();
  close(s.wakeRead);
  close(s.wakeWrite);
  s.wakeRead = s.wakeWrite = -1;
  s.running = false;
  s.stopping = false;
}

bool Server::Running() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->running;
}

const std::string& Server::Root() const { return m_impl->root; }

std::string Server::SocketPath(int adapter) const {
  std::string path;
  (void)devroot::NtPathToSocketPath(m_impl->root, AdapterNtPath(adapter), path);
  return path;
}

std::string Server::ControlSocketPath() const { return m_impl->root + "/" + kControlSocketName; }

size_t Server::ConnectionsAccepted() const { return m_impl->accepted.load(); }

ScopedDeviceRoot::ScopedDeviceRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/velkor-root-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary device root");
  }
  m_path = buffer.data();
  if (const char* previous = std::getenv("VELKOR_DEVICE_ROOT")) {
    m_hadPrevious = true;
    m_previous = previous;
  }
  setenv("VELKOR_DEVICE_ROOT", m_path.c_str(), 1);
}

ScopedDeviceRoot::~ScopedDeviceRoot() {
  if (m_hadPrevious) {
    setenv("VELKOR_DEVICE_ROOT", m_previous.c_str(), 1);
  } else {
    unsetenv("VELKOR_DEVICE_ROOT");
  }
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

}  // namespace sim
