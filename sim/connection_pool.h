// The connections of velkor-sim's sockets, whatever they carry: one poller
// thread accepts clients and watches idle connections, and worker threads
// serve a connection once its client has begun a request. A request that can
// be answered without waiting is answered by the poller itself, sparing the
// hand-off to a worker. What a request is, and how it is answered, is the
// handler's business (adapter_protocol.h, control_protocol.h).
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/socket_frames.h"

namespace sim {

struct PoolLimits {
  // Connections each socket holds at once; when full, its longest-idle
  // connection gives way, and when every one is busy the newcomer is refused
  // and closed.
  size_t connectionsPerSocket = 32;
  // A connection that begins no request for this long is closed.
  std::chrono::milliseconds idleTimeout{60000};
  // Worker threads kept while there is nothing to serve; the others end once
  // idle for workerLinger.
  size_t coreWorkers = 2;
  std::chrono::milliseconds workerLinger{10000};
};

class ConnectionPool {
 public:
  // Serves the request whose first byte has arrived on fd, a connection to
  // the socket listed under tag; true when the connection may carry another.
  using Handler = std::function<bool(int fd, int tag)>;
  // Tells a newcomer to the socket listed under tag that it is turned away,
  // just before its connection is closed; runs on the poller, so it must not
  // wait.
  using Refuser = std::function<void(int fd, int tag)>;
  // Answers the request begun on fd, a connection to the socket listed under
  // tag, when it has arrived whole and asks for a reply small enough to fit a
  // connection whose client has read everything sent to it; then whether the
  // connection may carry another. Any other request is left untouched, for a
  // worker: nullopt. Runs on the poller, so it must not wait either. Without
  // it every request goes to a worker.
  using AtOnce = std::function<std::optional<bool>(int fd, int tag)>;

  ConnectionPool(PoolLimits limits, Handler handler, Refuser refuser = {}, AtOnce atOnce = {});
  ~ConnectionPool();  // Stops.
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Starts the poller, which serves the sockets listed so far and later.
  bool Start(std::string* error);
  // Ends every connection and thread, closes every listening socket and
  // removes its path. Also undoes a Start that failed half-way, and listings
  // made without a Start. Safe to call twice.
  void Stop();

  // Creates a listening socket at path and lists it under tag. Sockets are
  // listed before Start, or while serving; not while stopping.
  bool Listen(int tag, const std::string& path, std::string* error);
  // Removes the socket's path at once, so that no new client reaches it;
  // connections already made stay.
  void Unlist(int tag);
  std::vector<int> ListedTags() const;

  // Connections accepted since Start (refused peers included).
  size_t ConnectionsAccepted() const;
  // Worker threads alive now, idle ones included.
  size_t WorkerThreads() const;

 private:
  struct Connection {
    int fd = -1;
    int tag = 0;
    platform::Deadline idleSince{};
  };
  struct Listener {
    int fd = -1;
    std::string path;
  };
  enum class Waiting { kNothing, kData, kGone };

  static Waiting Peek(int fd);
  static Waiting AwaitFollowUp(int fd);
  static bool AllSentWasRead(int fd);

  void Wake() const;
  void WorkerLoop();
  void ServeUntilQuiet(Connection& connection);
  void Finish(Connection connection, bool keep);
  void Dispatch(const Connection& connection);
  bool ServedHere(const Connection& connection, bool& keep);
  void JoinFinishedWorkers();
  void CloseConnection(const Connection& connection);
  void TakeReturned();
  bool MakeRoom(int tag);
  void Accept(int listenerFd, int tag);
  bool ListenerLive(int fd, int tag) const;
  int MillisecondsToNextExpiry() const;
  void SweepIdle(const std::vector<pollfd>& fds, size_t firstIdle);
  void PollLoop();

  const PoolLimits m_limits;
  const Handler m_handler;
  const Refuser m_refuser;
  const AtOnce m_atOnce;
  int m_wakeRead = -1;
  int m_wakeWrite = -1;
  std::thread m_poller;
  std::atomic<size_t> m_accepted{0};

  // The listening sockets, and those unlisted whose descriptor the poller,
  // which may be polling it, closes.
  mutable std::mutex m_listenersMutex;
  std::map<int, Listener> m_listeners;
  std::vector<int> m_retiredListeners;
  bool m_pollerStopping = false;

  // Where each open connection is, other than idle.
  mutable std::mutex m_connectionsMutex;
  // Open connections by tag, wherever they are.
  std::map<int, size_t> m_openConnections;
  // Answered and kept open, for the poller to watch again.
  std::vector<Connection> m_returned;
  // Descriptors a worker is serving. One is closed only after it has left
  // this list, under the mutex, so Stop never shuts down a reused one.
  std::vector<int> m_busy;
  bool m_connectionsStopping = false;

  // Connections waiting for their client to begin a request. Only the poller
  // thread touches this list, so an idle connection it closes to make room or
  // for idling too long cannot be in a worker's hands at the same time.
  std::vector<Connection> m_idle;

  // Workers are kept for the next request: the tool opens one connection per
  // request, and starting a thread each time would cost more than the request
  // itself. A new worker starts only when none is idle.
  mutable std::mutex m_workersMutex;
  std::condition_variable m_workAvailable;
  // Connections with a request begun, waiting for a worker.
  std::deque<Connection> m_pending;
  std::map<std::thread::id, std::thread> m_workers;
  std::vector<std::thread> m_finishedWorkers;  // Ended, waiting to be joined.
  size_t m_idleWorkers = 0;
  bool m_workersStopping = false;
};

}  // namespace sim
