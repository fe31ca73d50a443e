#include "exporter/http_server.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

namespace exporter {

namespace {

constexpr std::chrono::milliseconds kPollTick{100};
// Connections accepted per turn of the loop, so that a flood of them does not
// keep the requests already open from being read.
constexpr int kAcceptsPerTurn = 128;
// Bytes read from one connection per turn, for the same reason.
constexpr size_t kReadPerTurn = size_t{64} * 1024;

constexpr const char* kIndexPage =
    "<!DOCTYPE html>\n<html><head><title>velkor-exporter</title></head>\n"
    "<body><h1>velkor-exporter</h1>\n"
    "<p>The adapters' live state for Prometheus: <a href=\"/metrics\">/metrics</a></p>\n"
    "</body></html>\n";
constexpr const char* kPlainText = "text/plain; charset=utf-8";
constexpr const char* kMetricsText = "text/plain; version=0.0.4; charset=utf-8";

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Internal Server Error";
  }
}

std::string Response(int status, const char* contentType, const std::string& body,
                     const char* extraHeader = nullptr) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + ' ' + Reason(status) +
                     "\r\nContent-Type: " + contentType +
                     "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n";
  if (extraHeader != nullptr) {
    text += extraHeader;
    text += "\r\n";
  }
  text += "\r\n";
  text += body;
  return text;
}

// A short answer, sent at once: it fits in any socket's send buffer.
void SendShort(net::SocketHandle socket, const std::string& response) {
  (void)net::SendSome(socket, response.data(), response.size());
}

// Sends all of text, waiting for the socket as long as the deadline allows.
void SendWhole(net::SocketHandle socket, const std::string& text,
               std::chrono::steady_clock::time_point deadline) {
  size_t sent = 0;
  while (sent < text.size()) {
    const long n = net::SendSome(socket, text.data() + sent, text.size() - sent);
    if (n == net::kFailed) {
      return;
    }
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return;
    }
    std::vector<net::PollEntry> entry(1);
    entry[0].fd = socket;
    entry[0].events = POLLOUT;
    if (net::PollSockets(entry, std::min(left, kPollTick)) < 0) {
      return;
    }
  }
}

}  // namespace

struct MetricsServer::Connection {
  enum class Phase { kReading, kLingering };

  net::SocketHandle socket = net::kNoSocket;
  Phase phase = Phase::kReading;
  Clock::time_point deadline;      // Of its request head, or of its lingering.
  Clock::time_point lastActivity;  // For choosing the one idle longest.
  HttpRequestReader reader;
};

MetricsServer::MetricsServer(Scrape scrape, ServerLimits limits)
    : m_scrape(std::move(scrape)), m_limits(limits) {}

MetricsServer::~MetricsServer() {
  for (auto& connection : m_connections) {
    Close(*connection);
  }
  if (m_listener != net::kNoSocket) {
    net::CloseSocket(m_listener);
  }
}

net::ListenResult MetricsServer::Listen(const std::string& host, int port, std::string& error) {
  return net::ListenExclusive(host, port, m_limits.listenBacklog, m_listener, error);
}

void MetricsServer::Serve(const std::function<bool()>& stopRequested) {
  for (size_t i = 0; i < m_limits.scrapeWorkers; ++i) {
    m_workers.emplace_back([this] { ScrapeWorker(); });
  }
  std::vector<net::PollEntry> entries;
  while (!stopRequested()) {
    entries.clear();
    entries.push_back({});
    entries.back().fd = m_listener;
    entries.back().events = POLLIN;
    for (const auto& connection : m_connections) {
      entries.push_back({});
      entries.back().fd = connection->socket;
      entries.back().events = POLLIN;
    }
    if (net::PollSockets(entries, kPollTick) < 0) {
      break;
    }
    const Clock::time_point now = Clock::now();
    // Connections accepted below are appended, so the entries still match
    // the connections they were made for.
    const size_t polled = m_connections.size();
    for (size_t i = 0; i < polled; ++i) {
      if (entries[i + 1].revents != 0) {
        Connection& connection = *m_connections[i];
        if (connection.phase == Connection::Phase::kReading) {
          ReadFrom(connection, now);
        } else {
          Drain(connection);
        }
      }
    }
    SweepClosed();
    if (entries[0].revents != 0) {
      AcceptWaiting(now);
    }
    TakeReturned(now);
    ExpireDeadlines(now);
    SweepClosed();
  }

  std::deque<ScrapeJob> unserved;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    unserved.swap(m_scrapes);
  }
  m_scrapeWaiting.notify_all();
  for (std::thread& worker : m_workers) {
    worker.join();
  }
  m_workers.clear();
  for (const ScrapeJob& job : unserved) {
    net::CloseSocket(job.socket);
  }
  for (const net::SocketHandle socket : m_returned) {
    net::CloseSocket(socket);
  }
  m_returned.clear();
  for (auto& connection : m_connections) {
    Close(*connection);
  }
  m_connections.clear();
  net::CloseSocket(m_listener);
  m_listener = net::kNoSocket;
}

void MetricsServer::AcceptWaiting(Clock::time_point now) {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    const net::SocketHandle socket = net::AcceptWaiting(m_listener);
    if (socket == net::kNoSocket) {
      return;
    }
    size_t withWorkers = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      withWorkers = m_connectionsWithWorkers + m_returned.size();
    }
    if (m_connections.size() + withWorkers >= m_limits.maxConnections) {
      MakeRoom();
    }
    if (m_connections.size() + withWorkers >= m_limits.maxConnections) {
      // Every connection is being scraped: the newcomer has to wait its turn
      // by connecting again.
      net::CloseSocket(socket);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->socket = socket;
    connection->deadline = now + m_limits.requestTimeLimit;
    connection->lastActivity = now;
    m_connections.push_back(std::move(connection));
  }
}

void MetricsServer::MakeRoom() {
  Connection* longestIdle = nullptr;
  for (const auto& connection : m_connections) {
    if (connection->socket != net::kNoSocket &&
        (longestIdle == nullptr || connection->lastActivity < longestIdle->lastActivity)) {
      longestIdle = connection.get();
    }
  }
  if (longestIdle == nullptr) {
    return;
  }
  if (longestIdle->phase == Connection::Phase::kReading && longestIdle->reader.begun()) {
    SendShort(longestIdle->socket, Response(503, kPlainText, "Too many connections\n"));
  }
  Close(*longestIdle);
  SweepClosed();
}

void MetricsServer::SweepClosed() {
  m_connections.erase(
      std::remove_if(m_connections.begin(), m_connections.end(),
                     [](const auto& connection) { return connection->socket == net::kNoSocket; }),
      m_connections.end());
}

void MetricsServer::ReadFrom(Connection& connection, Clock::time_point now) {
  std::array<char, 4096> buffer{};
  size_t taken = 0;
  while (taken < kReadPerTurn) {
    const long n = net::ReceiveSome(connection.socket, buffer.data(), buffer.size());
    if (n == net::kWouldBlock) {
      return;
    }
    if (n <= 0) {
      // The client hung up, or stopped sending, before its request was whole.
      Close(connection);
      return;
    }
    taken += static_cast<size_t>(n);
    connection.lastActivity = now;
    switch (connection.reader.Feed(std::string_view(buffer.data(), static_cast<size_t>(n)))) {
      case HttpRequestReader::State::kReading:
        break;
      case HttpRequestReader::State::kComplete:
        Answer(connection, now);
        return;
      case HttpRequestReader::State::kRefused:
        switch (connection.reader.refusal()) {
          case 414:
            Refuse(connection, 414, "The request line is too long\n", now);
            break;
          case 431:
            Refuse(connection, 431, "The header fields are too large or too many\n", now);
            break;
          default:
            Refuse(connection, 400, "Not an HTTP/1.x request\n", now);
            break;
        }
        return;
    }
  }
}

void MetricsServer::Answer(Connection& connection, Clock::time_point now) {
  const HttpRequest& request = connection.reader.request();
  if (request.path != "/" && request.path != "/metrics") {
    Refuse(connection, 404, "Not found: the metrics are at /metrics\n", now);
    return;
  }
  if (request.method != "GET") {
    SendShort(connection.socket, Response(405, kPlainText, "Only GET is served\n", "Allow: GET"));
    StartLingering(connection, now);
    return;
  }
  if (request.path == "/") {
    SendShort(connection.socket, Response(200, "text/html; charset=utf-8", kIndexPage));
    StartLingering(connection, now);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scrapes.push_back({connection.socket, request});
    ++m_connectionsWithWorkers;
  }
  m_scrapeWaiting.notify_one();
  connection.socket = net::kNoSocket;  // The worker's now.
}

void MetricsServer::Refuse(Connection& connection, int status, const char* text,
                           Clock::time_point now) {
  SendShort(connection.socket, Response(status, kPlainText, text));
  StartLingering(connection, now);
}

void MetricsServer::StartLingering(Connection& connection, Clock::time_point now) {
  net::ShutdownSending(connection.socket);
  connection.phase = Connection::Phase::kLingering;
  connection.deadline = now + m_limits.lingerTimeLimit;
  connection.lastActivity = now;
}

void MetricsServer::Drain(Connection& connection) {
  std::array<char, 4096> buffer{};
  for (size_t taken = 0; taken < kReadPerTurn;) {
    const long n = net::ReceiveSome(connection.socket, buffer.data(), buffer.size());
    if (n == net::kWouldBlock) {
      return;
    }
    if (n <= 0) {
      Close(connection);  // The client has read its answer and hung up.
      return;
    }
    taken += static_cast<size_t>(n);
  }
}

void MetricsServer::ExpireDeadlines(Clock::time_point now) {
  for (auto& connection : m_connections) {
    if (connection->socket == net::kNoSocket || now < connection->deadline) {
      continue;
    }
    if (connection->phase == Connection::Phase::kReading && connection->reader.begun()) {
      Refuse(*connection, 408, "The request took too long to arrive\n", now);
    } else {
      Close(*connection);
    }
  }
}

void MetricsServer::TakeReturned(Clock::time_point now) {
  std::vector<net::SocketHandle> returned;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    returned.swap(m_returned);
  }
  for (const net::SocketHandle socket : returned) {
    auto connection = std::make_unique<Connection>();
    connection->socket = socket;
    connection->phase = Connection::Phase::kLingering;
    connection->deadline = now + m_limits.lingerTimeLimit;
    connection->lastActivity = now;
    m_connections.push_back(std::move(connection));
  }
}

void MetricsServer::ScrapeWorker() {
  for (;;) {
    ScrapeJob job;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      while (!m_stopping && m_scrapes.empty()) {
        m_scrapeWaiting.wait_for(lock, kPollTick);
      }
      if (m_stopping) {
        return;
      }
      job = std::move(m_scrapes.front());
      m_scrapes.pop_front();
    }
    std::string response;
    try {
      response = Response(200, kMetricsText, m_scrape(job.request));
    } catch (const std::exception& e) {
      response = Response(500, kPlainText, std::string("The scrape failed: ") + e.what() + '\n');
    }
    SendWhole(job.socket, response, Clock::now() + m_limits.responseTimeLimit);
    net::ShutdownSending(job.socket);
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_connectionsWithWorkers;
    m_returned.push_back(job.socket);
  }
}

void MetricsServer::Close(Connection& connection) {
  if (connection.socket != net::kNoSocket) {
    net::CloseSocket(connection.socket);
    connection.socket = net::kNoSocket;
  }
}

}  // namespace exporter
