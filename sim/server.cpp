#include "sim/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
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
// How long a worker waits after a reply for the client to hang up or ask
// again before it hands the connection back to the poller.
constexpr int kFollowUpWaitMs = 2;

std::string AdapterNtPath(int adapter) {
  return "\\Device\\SCSI\\Velkor" + std::to_string(adapter + 1);
}

}  // namespace

struct Server::Impl {
  struct Connection {
    int fd = -1;
    int target = 0;  // Adapter number, or kControlTarget.
    frames::Deadline idleSince{};
  };
  struct Listener {
    int fd = -1;
    std::string path;
  };
  enum class Waiting { kNothing, kData, kGone };

  Impl(Emulator& e, ServerOptions o) : emulator(e), options(std::move(o)) {}

  Emulator& emulator;
  ServerOptions options;
  std::string root;

  mutable std::mutex mutex;
  bool running = false;
  bool stopping = false;
  std::map<int, Listener> listeners;  // By adapter number, and kControlTarget.
  std::vector<int> retiredListeners;  // Closed by the poller thread.
  // Open connections by target, wherever they are: idle, queued, being
  // served or on their way back to the poller.
  std::map<int, size_t> openConnections;
  // Connections waiting for a client to begin a frame. Only the poller thread
  // touches this list, so an idle connection it closes to make room or for
  // idling too long cannot be in a worker's hands at the same time.
  std::vector<Connection> idle;
  // Connections with a frame begun, waiting for a worker.
  std::deque<Connection> pending;
  // Connections whose request was answered, for the poller to watch again.
  std::vector<Connection> returned;
  // Descriptors a worker is serving. A descriptor is closed only after it has
  // left this list, under the mutex, so Stop never shuts down a reused one.
  std::vector<int> busy;
  // Workers are kept for the next request: the tool opens one connection per
  // request, and starting a thread each time would cost more than the request
  // itself. A new worker starts only when none is idle; beyond coreWorkers,
  // a worker that found nothing to do for workerLinger ends.
  std::map<std::thread::id, std::thread> workers;
  std::vector<std::thread> finishedWorkers;  // Ended, waiting to be joined.
  size_t idleWorkers = 0;
  std::condition_variable workAvailable;
  int wakeRead = -1;
  int wakeWrite = -1;
  std::thread poller;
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
    // descriptor is closed by the poller, which may be polling it.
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

  // Reads one whole request frame, which must be complete by deadline.
  static bool ReadFrame(int fd, frames::Deadline deadline, frames::RequestHeader& header,
                        std::vector<uint8_t>& input) {
    uint8_t raw[frames::kRequestHeaderSize];
    if (frames::ReadExact(fd, raw, sizeof raw, deadline) != frames::IoStatus::kOk) return false;
    header = frames::DecodeRequestHeader(raw);
    if (!frames::RequestHeaderValid(header)) return false;
    input.resize(header.inSize);
    return frames::ReadExact(fd, input.data(), input.size(), deadline) == frames::IoStatus::kOk;
  }

  // Serves the request whose first byte has arrived; true when the
  // connection may carry another.
  bool ServeAdapter(const Connection& connection) {
    const int fd = connection.fd;
    frames::RequestHeader header{};
    std::vector<uint8_t> input;
    if (!ReadFrame(fd, frames::Clock::now() + options.frameTimeout, header, input)) return false;
    const Reply reply = emulator.Handle(connection.target, header.ioctlCode, input.data(),
                                        input.size(), header.outSize);
    if (reply.closeConnection) return false;
    const auto size = static_cast<uint32_t>(reply.data.size());
    const frames::Deadline deadline =
        frames::DeadlineAfterSeconds(frames::RequestTimeoutSeconds(input.data(), input.size()));
    return frames::WriteReply(fd, reply.status, reply.data.data(), size, header.outSize,
                              deadline) == frames::IoStatus::kOk;
  }

  // One command line, one answer; the client reads the answer to the end.
  void ServeControl(const Connection& connection) {
    const int fd = connection.fd;
    const frames::Deadline lineDeadline = frames::Clock::now() + options.frameTimeout;
    std::string line;
    char ch = 0;
    while (line.size() < kMaxControlLine) {
      if (frames::ReadExact(fd, &ch, 1, lineDeadline) != frames::IoStatus::kOk) return;
      if (ch == '\n') break;
      line.push_back(ch);
    }
    if (ch != '\n') return;
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    const ControlResult result = ExecuteControlCommand(emulator, words);
    (void)frames::WriteAll(fd, result.text.data(), result.text.size(),
                           frames::DeadlineAfterSeconds(kControlSeconds));
  }

  bool Serve(const Connection& connection) {
    if (connection.target == kControlTarget) {
      ServeControl(connection);
      return false;
    }
    return ServeAdapter(connection);
  }

  void WorkerLoop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      ++idleWorkers;
      const bool woken = workAvailable.wait_for(lock, options.workerLinger,
                                                [this] { return stopping || !pending.empty(); });
      --idleWorkers;
      if (stopping) return;
      if (!woken) {
        if (workers.size() <= options.coreWorkers) continue;
        const auto self = workers.find(std::this_thread::get_id());
        finishedWorkers.push_back(std::move(self->second));
        workers.erase(self);
        Wake();  // The poller joins it.
        return;
      }
      Connection connection = pending.front();
      pending.pop_front();
      busy.push_back(connection.fd);
      lock.unlock();
      bool keep = Serve(connection);
      // Most clients hang up as soon as they have the reply, or ask again at
      // once; seeing that here spares the poller a round for each request.
      while (keep) {
        const Waiting next = AwaitFollowUp(connection.fd);
        if (next == Waiting::kNothing) break;
        keep = next == Waiting::kData && Serve(connection);
      }
      lock.lock();
      busy.erase(std::find(busy.begin(), busy.end(), connection.fd));
      if (keep && !stopping) {
        connection.idleSince = frames::Clock::now();
        returned.push_back(connection);
        Wake();
      } else {
        close(connection.fd);
        --openConnections[connection.target];
      }
    }
  }

  void JoinFinishedWorkers() {
    std::vector<std::thread> finished;
    {
      std::lock_guard<std::mutex> lock(mutex);
      finished.swap(finishedWorkers);
    }
    for (std::thread& worker : finished) worker.join();
  }

  // Poller thread only, as are the functions below that touch idle.
  void TakeReturned() {
    std::lock_guard<std::mutex> lock(mutex);
    idle.insert(idle.end(), returned.begin(), returned.end());
    returned.clear();
  }

  void CloseConnection(const Connection& connection) {
    close(connection.fd);
    std::lock_guard<std::mutex> lock(mutex);
    --openConnections[connection.target];
  }

  // Hands a connection whose client has begun a frame to a worker.
  void Dispatch(const Connection& connection) {
    std::lock_guard<std::mutex> lock(mutex);
    pending.push_back(connection);
    if (idleWorkers < pending.size()) {
      std::thread worker([this] { WorkerLoop(); });
      const std::thread::id id = worker.get_id();
      workers.emplace(id, std::move(worker));
    }
    workAvailable.notify_one();
  }

  static Waiting Peek(int fd) {
    char byte = 0;
    ssize_t got = 0;
    do {
      got = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got > 0) return Waiting::kData;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Waiting::kNothing;
    return Waiting::kGone;
  }

  static Waiting AwaitFollowUp(int fd) {
    pollfd entry{fd, POLLIN, 0};
    int ready = 0;
    do {
      ready = poll(&entry, 1, kFollowUpWaitMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 ? Peek(fd) : Waiting::kNothing;
  }

  // Frees a place on the target's socket by closing its longest-idle
  // connection; false when every connection there is busy with a request.
  bool MakeRoom(int target) {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (openConnections[target] < options.connectionsPerSocket) return true;
      }
      auto oldest = idle.end();
      for (auto it = idle.begin(); it != idle.end(); ++it) {
        if (it->target == target && (oldest == idle.end() || it->idleSince < oldest->idleSince)) {
          oldest = it;
        }
      }
      if (oldest == idle.end()) return false;
      const Connection connection = *oldest;
      idle.erase(oldest);
      // A frame may have begun since the last poll: that client is served,
      // not cut off, and another connection gives way.
      if (Peek(connection.fd) == Waiting::kData) {
        Dispatch(connection);
      } else {
        CloseConnection(connection);
      }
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
    TakeReturned();
    if (!MakeRoom(target)) {
      close(fd);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++openConnections[target];
    }
    idle.push_back(Connection{fd, target, frames::Clock::now()});
  }

  // Milliseconds until the next idle connection runs out of time; -1: none.
  int MillisecondsToNextExpiry() const {
    if (idle.empty()) return -1;
    frames::Deadline first = frames::kNoDeadline;
    for (const Connection& connection : idle) first = std::min(first, connection.idleSince);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first + options.idleTimeout -
                                                                   frames::Clock::now());
    // poll takes an int; a day is far beyond any bound in use.
    constexpr int64_t kLongestWaitMs = int64_t{24} * 3600 * 1000;
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, kLongestWaitMs));
  }

  // Serves the listeners and every idle connection: accepts new clients,
  // hands a connection to a worker as soon as its client begins a frame, and
  // closes connections that hang up or stay silent too long.
  void PollLoop() {
    for (;;) {
      std::vector<pollfd> fds;
      std::vector<int> targets;
      {
        std::lock_guard<std::mutex> lock(mutex);
        for (int fd : retiredListeners) close(fd);
        retiredListeners.clear();
        if (stopping) break;
        fds.push_back(pollfd{wakeRead, POLLIN, 0});
        targets.push_back(0);
        for (const auto& [target, listener] : listeners) {
          fds.push_back(pollfd{listener.fd, POLLIN, 0});
          targets.push_back(target);
        }
      }
      JoinFinishedWorkers();
      TakeReturned();
      const size_t firstIdle = fds.size();
      for (const Connection& connection : idle) fds.push_back(pollfd{connection.fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), MillisecondsToNextExpiry()) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if ((fds[0].revents & POLLIN) != 0) {
        char drain[64];
        while (read(wakeRead, drain, sizeof drain) > 0) {
        }
      }
      const frames::Deadline now = frames::Clock::now();
      std::vector<Connection> stillIdle;
      for (size_t i = 0; i < idle.size(); ++i) {
        const Connection& connection = idle[i];
        if (fds[firstIdle + i].revents != 0) {
          const Waiting waiting = Peek(connection.fd);
          if (waiting == Waiting::kData) {
            Dispatch(connection);
            continue;
          }
          if (waiting == Waiting::kGone) {
            CloseConnection(connection);
            continue;
          }
        }
        if (now >= connection.idleSince + options.idleTimeout) {
          CloseConnection(connection);
          continue;
        }
        stillIdle.push_back(connection);
      }
      idle.swap(stillIdle);
      for (size_t i = 1; i < firstIdle; ++i) {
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
    for (const Connection& connection : idle) CloseConnection(connection);
    idle.clear();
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
  s.poller = std::thread([&s] { s.PollLoop(); });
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
  if (s.poller.joinable()) s.poller.join();
  std::vector<std::thread> workers;
  {
    // Wakes every worker, idle or blocked on a client.
    std::lock_guard<std::mutex> lock(s.mutex);
    for (int fd : s.busy) shutdown(fd, SHUT_RDWR);
    s.workAvailable.notify_all();
    for (auto& [id, worker] : s.workers) workers.push_back(std::move(worker));
    s.workers.clear();
    for (std::thread& worker : s.finishedWorkers) workers.push_back(std::move(worker));
    s.finishedWorkers.clear();
  }
  for (std::thread& worker : workers) worker.join();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const Impl::Connection& connection : s.pending) close(connection.fd);
  s.pending.clear();
  for (const Impl::Connection& connection : s.returned) close(connection.fd);
  s.returned.clear();
  s.openConnections.clear();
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

size_t Server::WorkerThreads() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->workers.size();
}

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
