// The HTTP side: GET or HEAD /metrics answers a scrape, / a short page
// linking to it; every other path is 404 and every other method 405. Nothing
// the client sends reaches the driver: a scrape reads the same things
// whatever the request carries, the scrape time limit it asks for aside.
//
// One thread (the caller of Serve) accepts connections, makes their TLS
// handshakes and reads every request head without blocking, so an idle or
// slow client holds no thread; only a complete request for /metrics (or any
// request, when users must log in, as checking a password is slow) goes to a
// worker, which answers it and hands the connection back. A connection
// serves request after request until the client closes it, asks to, or
// stays idle past its limit.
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
#include <utility>
#include <vector>

#include "exporter/http_request.h"
#include "exporter/listen_address.h"
#include "exporter/socket_api.h"
#include "exporter/tls.h"

namespace exporter {

struct ServerLimits {
  // Connections held at once; when full, the one idle longest gives way.
  size_t maxConnections = 256;
  // Connections the system queues before they are accepted.
  int listenBacklog = 1024;
  // From a connection's start (its TLS handshake included) until its first
  // request head is complete, and on a kept connection from the first byte
  // of a request; a client that began a request then gets 408, one that
  // sent nothing is closed.
  std::chrono::milliseconds requestTimeLimit{10000};
  // A kept connection waiting for its next request: longer than a scrape
  // interval, so that a scraper keeps its connection (and TLS session).
  std::chrono::milliseconds keepAliveTimeLimit{120000};
  // Writing an answer; a client that reads no faster is cut off.
  std::chrono::milliseconds responseTimeLimit{10000};
  // After the last answer, what the client still sends is read and dropped
  // for up to this long, so that closing does not reset the connection
  // before the client has read its answer.
  std::chrono::milliseconds lingerTimeLimit{2000};
  size_t scrapeWorkers = 4;
};

// What the server says and asks beyond the metrics.
struct ServerSite {
  std::string version;  // Named on the page at /.
  // Sent with every answer.
  std::vector<std::pair<std::string, std::string>> headers;
  // When not empty, every request must log in as one of these (user,
  // bcrypt hash).
  std::vector<std::pair<std::string, std::string>> users;
  // HTTPS when set.
  std::shared_ptr<TlsServer> tls;
};

class MetricsServer {
 public:
  // scrape returns the metrics text; it is called once per GET or HEAD
  // /metrics, from a worker thread, by up to limits.scrapeWorkers threads at
  // once.
  using Scrape = std::function<std::string(const HttpRequest&)>;
  // A problem the server goes on past (a certificate reload that failed).
  using Report = std::function<void(const std::string&)>;

  MetricsServer(Scrape scrape, ServerSite site, ServerLimits limits = {}, Report report = {});
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // Listens on host:port, as ParseListenAddress gives them ("" for every
  // interface).
  net::ListenResult Listen(const std::string& host, int port, std::string& error);
  // Serves until stopRequested says so (asked at least every 100 ms), then
  // ends every connection and waits for the scrapes under way.
  void Serve(const std::function<bool()>& stopRequested);

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection;
  using ConnectionPointer = std::unique_ptr<Connection>;
  struct Answer {
    std::string text;
    bool close = false;
  };

  void AcceptWaiting(Clock::time_point now);
  void MakeRoom();
  void SweepClosed();
  static void Handshake(Connection& connection, Clock::time_point now);
  void ReadFrom(Connection& connection, Clock::time_point now);
  // Reads what the connection has pending; false once it went to a worker.
  bool TakeRequest(Connection& connection, Clock::time_point now);
  void Refuse(Connection& connection, int status, const char* text, Clock::time_point now);
  void StartWriting(Connection& connection, Answer answer, Clock::time_point now);
  void WriteSome(Connection& connection, Clock::time_point now);
  void AfterAnswer(Connection& connection, bool close, Clock::time_point now);
  void StartLingering(Connection& connection, Clock::time_point now);
  static void Drain(Connection& connection);
  void ExpireDeadlines(Clock::time_point now);
  void TakeReturned(Clock::time_point now);
  void ScrapeWorker();
  static void Close(Connection& connection);

  // The answer to request; runs the scrape and checks passwords, so only a
  // worker calls it when NeedsWorker says so.
  Answer Respond(const HttpRequest& request) const;
  bool NeedsWorker(const HttpRequest& request) const;
  bool LoggedIn(const HttpRequest& request) const;
  std::string Head(int status, const char* contentType, size_t length, bool close,
                   const std::vector<std::string>& extra) const;
  Answer Short(const HttpRequest* request, int status, const char* text,
               const std::vector<std::string>& extra = {}) const;

  const Scrape m_scrape;
  const ServerSite m_site;
  const ServerLimits m_limits;
  const Report m_report;
  net::SocketHandle m_listener = net::kNoSocket;
  // Every connection the serving thread holds; one at a worker is not here.
  std::vector<ConnectionPointer> m_connections;

  std::mutex m_mutex;
  std::condition_variable m_scrapeWaiting;
  std::deque<ConnectionPointer> m_scrapes;
  std::vector<ConnectionPointer> m_returned;  // Answered by a worker.
  size_t m_connectionsWithWorkers = 0;        // Queued or being answered.
  bool m_stopping = false;
  std::vector<std::thread> m_workers;
};

}  // namespace exporter
