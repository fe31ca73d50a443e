// The HTTP side: GET /metrics answers a scrape, GET / a short page linking to
// it; every other path is 404 and every other method 405. Nothing the client
// sends reaches the driver: a scrape reads the same things whatever the
// request carries, the scrape time limit it asks for aside.
//
// One thread (the caller of Serve) accepts connections and reads every
// request head without blocking, so an idle or slow client holds no thread;
// only a complete GET /metrics goes to a scrape worker. Each connection
// serves one request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exporter/http_request.h"
#include "exporter/listen_address.h"
#include "exporter/socket_api.h"

namespace exporter {

struct ServerLimits {
  // Connections held at once; when full, the one idle longest gives way.
  size_t maxConnections = 256;
  // Connections the system queues before they are accepted.
  int listenBacklog = 1024;
  // From a connection's start until its request head is complete; a client
  // that began a request then gets 408, one that sent nothing is closed.
  std::chrono::milliseconds requestTimeLimit{10000};
  // Writing an answer; a client that reads no faster is cut off.
  std::chrono::milliseconds responseTimeLimit{10000};
  // After an answer, what the client still sends is read and dropped for up
  // to this long, so that closing does not reset the connection before the
  // client has read its answer.
  std::chrono::milliseconds lingerTimeLimit{2000};
  size_t scrapeWorkers = 4;
};

class MetricsServer {
 public:
  // scrape returns the metrics text; it is called once per GET /metrics,
  // from a worker thread, by up to limits.scrapeWorkers threads at once.
  using Scrape = std::function<std::string(const HttpRequest&)>;

  explicit MetricsServer(Scrape scrape, ServerLimits limits = {});
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // Listens on host:port, "ADDR:PORT" as ParseListenAddress gives it.
  net::ListenResult Listen(const std::string& host, int port, std::string& error);
  // Serves until stopRequested says so (asked at least every 100 ms), then
  // ends every connection and waits for the scrapes under way.
  void Serve(const std::function<bool()>& stopRequested);

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection;
  struct ScrapeJob {
    net::SocketHandle socket = net::kNoSocket;
    HttpRequest request;
  };

  void AcceptWaiting(Clock::time_point now);
  void MakeRoom();
  void SweepClosed();
  void ReadFrom(Connection& connection, Clock::time_point now);
  void Answer(Connection& connection, Clock::time_point now);
  void Refuse(Connection& connection, int status, const char* text, Clock::time_point now);
  void StartLingering(Connection& connection, Clock::time_point now);
  static void Drain(Connection& connection);
  void ExpireDeadlines(Clock::time_point now);
  void TakeReturned(Clock::time_point now);
  void ScrapeWorker();
  static void Close(Connection& connection);

  const Scrape m_scrape;
  const ServerLimits m_limits;
  net::SocketHandle m_listener = net::kNoSocket;
  std::vector<std::unique_ptr<Connection>> m_connections;  // Reading or lingering.

  std::mutex m_mutex;
  std::condition_variable m_scrapeWaiting;
  std::deque<ScrapeJob> m_scrapes;
  std::vector<net::SocketHandle> m_returned;  // Answered by a worker, to linger.
  size_t m_connectionsWithWorkers = 0;        // Queued or being scraped.
  bool m_stopping = false;
  std::vector<std::thread> m_workers;
};

}  // namespace exporter
