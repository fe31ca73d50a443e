#include "sim/connection_pool.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace sim {

namespace {

// How long a worker waits after a reply for the client to hang up or ask
// again before it hands the connection back to the poller.
constexpr int kFollowUpWaitMs = 2;

}  // namespace

ConnectionPool::ConnectionPool(PoolLimits limits, Handler handler, Refuser refuser, AtOnce atOnce)
    : m_limits(limits),
      m_handler(std::move(handler)),
      m_refuser(std::move(refuser)),
      m_atOnce(std::move(atOnce)) {}

ConnectionPool::~ConnectionPool() { Stop(); }

bool ConnectionPool::Start(std::string* error) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error != nullptr) *error = "cannot create a pipe";
    return false;
  }
  m_wakeRead = pipeFds[0];
  m_wakeWrite = pipeFds[1];
  m_accepted = 0;
  {
    std::lock_guard<std::mutex> lock(m_listenersMutex);
    m_pollerStopping = false;
  }
  {
    std::lock_guard<std::mutex> lock(m_connectionsMutex);
    m_connectionsStopping = false;
  }
  {
    std::lock_guard<std::mutex> lock(m_workersMutex);
    m_workersStopping = false;
  }
  m_poller = std::thread([this] { PollLoop(); });
  return true;
}

void ConnectionPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_listenersMutex);
    m_pollerStopping = true;
  }
  // The poller closes the idle connections on its way out.
  if (m_poller.joinable()) {
    Wake();
    m_poller.join();
  }
  {
    // Wakes every worker blocked on a client.
    std::lock_guard<std::mutex> lock(m_connectionsMutex);
    m_connectionsStopping = true;
    for (int fd : m_busy) shutdown(fd, SHUT_RDWR);
  }
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(m_workersMutex);
    m_workersStopping = true;
    m_workAvailable.notify_all();
    for (auto& [id, worker] : m_workers) workers.push_back(std::move(worker));
    m_workers.clear();
    for (std::thread& worker : m_finishedWorkers) workers.push_back(std::move(worker));
    m_finishedWorkers.clear();
  }
  for (std::thread& worker : workers) worker.join();

  // No thread is left: what remains is closed here.
  {
    std::lock_guard<std::mutex> lock(m_workersMutex);
    for (const Connection& connection : m_pending) close(connection.fd);
    m_pending.clear();
    m_idleWorkers = 0;
  }
  {
    std::lock_guard<std::mutex> lock(m_connectionsMutex);
    for (const Connection& connection : m_returned) close(connection.fd);
    m_returned.clear();
    m_openConnections.clear();
  }
  {
    std::lock_guard<std::mutex> lock(m_listenersMutex);
    for (auto& [tag, listener] : m_listeners) {
      close(listener.fd);
      unlink(listener.path.c_str());
    }
    m_listeners.clear();
    for (int fd : m_retiredListeners) close(fd);
    m_retiredListeners.clear();
  }
  if (m_wakeRead >= 0) close(m_wakeRead);
  if (m_wakeWrite >= 0) close(m_wakeWrite);
  m_wakeRead = m_wakeWrite = -1;
}

bool ConnectionPool::Listen(int tag, const std::string& path, std::string* error) {
  const int fd = platform::CreateListeningSocket(path, error);
  if (fd < 0) return false;
  {
    std::lock_guard<std::mutex> lock(m_listenersMutex);
    m_listeners[tag] = Listener{fd, path};
  }
  Wake();
  return true;
}

void ConnectionPool::Unlist(int tag) {
  {
    std::lock_guard<std::mutex> lock(m_listenersMutex);
    const auto it = m_listeners.find(tag);
    if (it == m_listeners.end()) return;
    unlink(it->second.path.c_str());
    m_retiredListeners.push_back(it->second.fd);
    m_listeners.erase(it);
  }
  Wake();
}

std::vector<int> ConnectionPool::ListedTags() const {
  std::lock_guard<std::mutex> lock(m_listenersMutex);
  std::vector<int> tags;
  for (const auto& [tag, listener] : m_listeners) tags.push_back(tag);
  return tags;
}

size_t ConnectionPool::ConnectionsAccepted() const { return m_accepted.load(); }

size_t ConnectionPool::WorkerThreads() const {
  std::lock_guard<std::mutex> lock(m_workersMutex);
  return m_workers.size();
}

void ConnectionPool::Wake() const {
  if (m_wakeWrite < 0) return;  // Not started: the poller lists every socket when it starts.
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing is lost.
  while (write(m_wakeWrite, &byte, 1) < 0 && errno == EINTR) {
  }
}

ConnectionPool::Waiting ConnectionPool::Peek(int fd) {
  char byte = 0;
  ssize_t got = 0;
  do {
    got = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got > 0) return Waiting::kData;
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Waiting::kNothing;
  return Waiting::kGone;
}

ConnectionPool::Waiting ConnectionPool::AwaitFollowUp(int fd) {
  pollfd entry{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&entry, 1, kFollowUpWaitMs);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 ? Peek(fd) : Waiting::kNothing;
}

// --- Workers -------------------------------------------------------------

void ConnectionPool::WorkerLoop() {
  std::unique_lock<std::mutex> lock(m_workersMutex);
  for (;;) {
    ++m_idleWorkers;
    const bool woken = m_workAvailable.wait_for(
        lock, m_limits.workerLinger, [this] { return m_workersStopping || !m_pending.empty(); });
    --m_idleWorkers;
    if (m_workersStopping) return;
    if (!woken) {
      if (m_workers.size() <= m_limits.coreWorkers) continue;
      const auto self = m_workers.find(std::this_thread::get_id());
      m_finishedWorkers.push_back(std::move(self->second));
      m_workers.erase(self);
      lock.unlock();
      Wake();  // The poller joins it.
      return;
    }
    Connection connection = m_pending.front();
    m_pending.pop_front();
    lock.unlock();
    ServeUntilQuiet(connection);
    lock.lock();
  }
}

void ConnectionPool::ServeUntilQuiet(Connection& connection) {
  {
    std::lock_guard<std::mutex> lock(m_connectionsMutex);
    // Stop shuts down the busy descriptors once; one that a worker takes up
    // after that would keep Stop waiting for its client.
    if (m_connectionsStopping) {
      close(connection.fd);
      --m_openConnections[connection.tag];
      return;
    }
    m_busy.push_back(connection.fd);
  }
  bool keep = m_handler(connection.fd, connection.tag);
  // Most clients hang up as soon as they have the reply, or ask again at
  // once; seeing that here spares the poller a round for each request.
  while (keep) {
    const Waiting next = AwaitFollowUp(connection.fd);
    if (next == Waiting::kNothing) break;
    keep = next == Waiting::kData && m_handler(connection.fd, connection.tag);
  }
  Finish(connection, keep);
}

void ConnectionPool::Finish(Connection connection, bool keep) {
  {
    std::lock_guard<std::mutex> lock(m_connectionsMutex);
    m_busy.erase(std::find(m_busy.begin(), m_busy.end(), connection.fd));
    if (!keep || m_connectionsStopping) {
      close(connection.fd);
      --m_openConnections[connection.tag];
      return;
    }
    connection.idleSince = platform::Clock::now();
    m_returned.push_back(connection);
  }
  Wake();
}

// --- The poller thread, the only one that touches m_idle -----------------

void ConnectionPool::Dispatch(const Connection& connection) {
  {
    std::lock_guard<std::mutex> lock(m_workersMutex);
    m_pending.push_back(connection);
    if (m_idleWorkers < m_pending.size()) {
      std::thread worker([this] { WorkerLoop(); });
      const std::thread::id id = worker.get_id();
      m_workers.emplace(id, std::move(worker));
    }
  }
  // Outside the lock, so that the woken worker does not block on it at once.
  m_workAvailable.notify_one();
}

bool ConnectionPool::AllSentWasRead(int fd) {
  int unread = 0;
  return ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
}

// Answers the begun request here when it waits for nothing: a worker's hand-off
// would cost more than the request. Then true, and keep says whether the
// connection may carry another.
bool ConnectionPool::ServedHere(const Connection& connection, bool& keep) {
  if (!m_atOnce) return false;
  const std::optional<bool> served = m_atOnce(connection.fd, connection.tag);
  if (!served) return false;
  keep = *served;
  return true;
}

void ConnectionPool::JoinFinishedWorkers() {
  std::vector<std::thread> finished;
  {
    std::lock_guard<std::mutex> lock(m_workersMutex);
    finished.swap(m_finishedWorkers);
  }
  for (std::thread& worker : finished) worker.join();
}

void ConnectionPool::CloseConnection(const Connection& connection) {
  close(connection.fd);
  std::lock_guard<std::mutex> lock(m_connectionsMutex);
  --m_openConnections[connection.tag];
}

void ConnectionPool::TakeReturned() {
  std::lock_guard<std::mutex> lock(m_connectionsMutex);
  m_idle.insert(m_idle.end(), m_returned.begin(), m_returned.end());
  m_returned.clear();
}

// Frees a place on the tag's socket by closing its longest-idle connection;
// false when every connection there is busy with a request.
bool ConnectionPool::MakeRoom(int tag) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_connectionsMutex);
      if (m_openConnections[tag] < m_limits.connectionsPerSocket) return true;
    }
    auto oldest = m_idle.end();
    for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
      if (it->tag == tag && (oldest == m_idle.end() || it->idleSince < oldest->idleSince)) {
        oldest = it;
      }
    }
    if (oldest == m_idle.end()) return false;
    const Connection connection = *oldest;
    m_idle.erase(oldest);
    // A request may have begun since the last poll: that client is served,
    // not cut off, and another connection gives way.
    if (Peek(connection.fd) == Waiting::kData) {
      Dispatch(connection);
    } else {
      CloseConnection(connection);
    }
  }
}

void ConnectionPool::Accept(int listenerFd, int tag) {
  const int fd = accept4(listenerFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  ++m_accepted;
  if (!platform::PeerAllowed(fd)) {
    close(fd);
    return;
  }
  TakeReturned();
  if (!MakeRoom(tag)) {
    if (m_refuser) m_refuser(fd, tag);
    close(fd);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_connectionsMutex);
    ++m_openConnections[tag];
  }
  Connection connection{fd, tag, platform::Clock::now()};
  // A client that opens a connection per request has usually sent it by now,
  // and nothing has been sent to it yet.
  bool keep = true;
  if (ServedHere(connection, keep)) {
    if (!keep) {
      CloseConnection(connection);
      return;
    }
    connection.idleSince = platform::Clock::now();
  }
  m_idle.push_back(connection);
}

// The listener may have been unlisted since the poll began; only one still
// listed is accepted from.
bool ConnectionPool::ListenerLive(int fd, int tag) const {
  std::lock_guard<std::mutex> lock(m_listenersMutex);
  const auto it = m_listeners.find(tag);
  return it != m_listeners.end() && it->second.fd == fd;
}

// Milliseconds until the next idle connection runs out of time; -1: none.
int ConnectionPool::MillisecondsToNextExpiry() const {
  if (m_idle.empty()) return -1;
  platform::Deadline first = platform::kNoDeadline;
  for (const Connection& connection : m_idle) first = std::min(first, connection.idleSince);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(first + m_limits.idleTimeout -
                                                                 platform::Clock::now());
  // poll takes an int; a day is far beyond any bound in use.
  constexpr int64_t kLongestWaitMs = int64_t{24} * 3600 * 1000;
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, kLongestWaitMs));
}

// Hands each idle connection whose client has begun a request to a worker,
// and closes those whose client hung up or stayed silent too long. fds holds
// m_idle's entries from firstIdle on, in order.
void ConnectionPool::SweepIdle(const std::vector<pollfd>& fds, size_t firstIdle) {
  const platform::Deadline now = platform::Clock::now();
  std::vector<Connection> stillIdle;
  for (size_t i = 0; i < m_idle.size(); ++i) {
    const Connection& connection = m_idle[i];
    if (fds[firstIdle + i].revents != 0) {
      const Waiting waiting = Peek(connection.fd);
      bool keep = true;
      if (waiting == Waiting::kData && AllSentWasRead(connection.fd) &&
          ServedHere(connection, keep)) {
        if (keep) {
          stillIdle.push_back(Connection{connection.fd, connection.tag, platform::Clock::now()});
        } else {
          CloseConnection(connection);
        }
        continue;
      }
      if (waiting == Waiting::kData) {
        Dispatch(connection);
        continue;
      }
      if (waiting == Waiting::kGone) {
        CloseConnection(connection);
        continue;
      }
    }
    if (now >= connection.idleSince + m_limits.idleTimeout) {
      CloseConnection(connection);
      continue;
    }
    stillIdle.push_back(connection);
  }
  m_idle.swap(stillIdle);
}

// Long by design: the one loop that sees every connection; arrival, hang-up and timeout are handled
// where poll reports them.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void ConnectionPool::PollLoop() {
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<int> tags;
    {
      std::lock_guard<std::mutex> lock(m_listenersMutex);
      for (int fd : m_retiredListeners) close(fd);
      m_retiredListeners.clear();
      if (m_pollerStopping) break;
      fds.push_back(pollfd{m_wakeRead, POLLIN, 0});
      tags.push_back(0);
      for (const auto& [tag, listener] : m_listeners) {
        fds.push_back(pollfd{listener.fd, POLLIN, 0});
        tags.push_back(tag);
      }
    }
    JoinFinishedWorkers();
    TakeReturned();
    const size_t firstIdle = fds.size();
    for (const Connection& connection : m_idle) fds.push_back(pollfd{connection.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), MillisecondsToNextExpiry()) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      char drain[64];
      while (read(m_wakeRead, drain, sizeof drain) > 0) {
      }
    }
    SweepIdle(fds, firstIdle);
    for (size_t i = 1; i < firstIdle; ++i) {
      if ((fds[i].revents & POLLIN) != 0 && ListenerLive(fds[i].fd, tags[i])) {
        Accept(fds[i].fd, tags[i]);
      }
    }
  }
  for (const Connection& connection : m_idle) CloseConnection(connection);
  m_idle.clear();
}

}  // namespace sim
