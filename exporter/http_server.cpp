/*
 * Runs an HTTP/1.x server in which one thread polls the listener and every connection it holds,
 * and a few workers do the slow answers. A connection goes from handshake to reading to writing,
 * then back to reading or on to lingering. When a request needs a worker, ownership of its
 * connection moves through m_scrapes to the worker, which writes the answer itself, and back
 * through m_returned. Those two queues, the count of connections with workers and the stop flag
 * are shared under m_mutex; the rest of a connection belongs to whoever holds its pointer. Listen
 * has to succeed before Serve is called.
 */
#include "exporter/http_server.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "exporter/http_text.h"
#include "exporter/password.h"

namespace exporter {

namespace {

// The longest the loop sleeps in one poll, and so about how late a stop request or a passed
// deadline is noticed. Workers use it too, for their waits on the queue and on a socket.
constexpr std::chrono::milliseconds kPollTick{100};
// While workers answer, the loop looks for their connections this often, so
// that a client's next request on a kept connection is not kept waiting.
constexpr std::chrono::milliseconds kReturnTick{2};
// Connections accepted per turn of the loop, so that a flood of them does not
// keep the requests already open from being read.
constexpr int kAcceptsPerTurn = 128;
// Bytes read from one connection per turn, for the same reason.
constexpr size_t kReadPerTurn = size_t{64} * 1024;

constexpr const char* kPlainText = "text/plain; charset=utf-8";
// The version here is that of the Prometheus text format, not the exporter's.
constexpr const char* kMetricsText = "text/plain; version=0.0.4; charset=utf-8";

// Any status without a case gets the words for 500, so a new status needs its case here as well.
const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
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

std::string IndexPage(const std::string& version) {
  return "<!DOCTYPE html>\n<html><head><title>velkor-exporter</title></head>\n"
         "<body><h1>velkor-exporter " +
         version +
         "</h1>\n"
         "<p>The adapters' live state for Prometheus: <a href=\"/metrics\">/metrics</a></p>\n"
         "</body></html>\n";
}

// The transport without TLS. It has no handshake and holds no bytes back, so what poll says of the
// socket is the whole truth and the wanted events pass through unchanged.
class Plain : public Transport {
 public:
  explicit Plain(net::SocketHandle socket) : m_socket(socket) {}
  Handshake Continue() override { return Handshake::kDone; }
  long Receive(char* buffer, size_t size) override {
    return net::ReceiveSome(m_socket, buffer, size);
  }
  long Send(const char* data, size_t size) override { return net::SendSome(m_socket, data, size); }
  [[nodiscard]] short Waits(short wanted) const override { return wanted; }
  [[nodiscard]] bool HasBuffered() const override { return false; }
  void Finish() override {}

 private:
  // Borrowed: the Connection owns the socket, and Close drops the transport before closing it.
  net::SocketHandle m_socket;
};

}  // namespace

std::unique_ptr<Transport> PlainTransport(net::SocketHandle socket) {
  return std::make_unique<Plain>(socket);
}

struct MetricsServer::Connection {
  // kAtWorker is set just before the pointer leaves m_connections. kLingering means the answer is
  // out and the sending side shut, with input still being drained.
  enum class Phase { kHandshake, kReading, kAtWorker, kWriting, kLingering };

  // kNoSocket marks a closed connection, which stays in its list until the next sweep.
  net::SocketHandle socket = net::kNoSocket;
  std::unique_ptr<Transport> transport;
  Phase phase = Phase::kReading;
  Clock::time_point deadline;      // Of the phase's step.
  Clock::time_point lastActivity;  // For choosing the one idle longest.
  bool kept = false;               // Has answered a request and waits for the next.
  bool readAgain = false;          // Has bytes to take that no poll announces.
  HttpRequestReader reader;
  // May hold several requests when a client sends them without waiting; the reader takes one head
  // at a time.
  std::string pending;  // Received, not yet given to the reader.
  std::string outgoing;
  size_t sent = 0;
  // Copied from the Answer. For an answer written by a worker it carries the decision back to the
  // serving thread.
  bool closeAfter = false;
};

MetricsServer::MetricsServer(Scrape scrape, ServerSite site, ServerLimits limits, Report report)
    : m_scrape(std::move(scrape)),
      m_site(std::move(site)),
      m_limits(limits),
      m_report(std::move(report)) {}

// Serve closes all of this on its way out and resets m_listener, so what is left here is mainly a
// server that listened but never served.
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

// Long by design: the one loop that sees every connection: accepts, reads, answers, finished
// scrapes and every time limit are handled where poll reports them.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void MetricsServer::Serve(const std::function<bool()>& stopRequested) {
  for (size_t i = 0; i < m_limits.scrapeWorkers; ++i) {
    m_workers.emplace_back([this] { ScrapeWorker(); });
  }
  std::vector<net::PollEntry> entries;
  while (!stopRequested()) {
    entries.clear();
    // Entry 0 is the listener, so connection i is found at entry i + 1 after the poll.
    entries.push_back({});
    entries.back().fd = m_listener;
    entries.back().events = POLLIN;
    bool readAgain = false;
    for (const auto& connection : m_connections) {
      entries.push_back({});
      entries.back().fd = connection->socket;
      switch (connection->phase) {
        case Connection::Phase::kHandshake:
        case Connection::Phase::kReading:
          // The transport chooses the events, since a TLS step that wants to read may first have
          // to write, and the other way round.
          entries.back().events = connection->transport->Waits(POLLIN);
          break;
        case Connection::Phase::kWriting:
          entries.back().events = connection->transport->Waits(POLLOUT);
          break;
        // In practice the lingering ones, which wait for input to discard or for the client to
        // hang up. A connection at a worker has already been swept from this list.
        default:
          entries.back().events = POLLIN;
          break;
      }
      readAgain = readAgain || connection->readAgain;
    }
    bool atWorkers = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      atWorkers = m_connectionsWithWorkers != 0;
    }
    // Bytes that no poll would announce forbid sleeping at all. Workers do not wake the poll when
    // they finish, hence the short tick while any are busy.
    const std::chrono::milliseconds tick = readAgain   ? std::chrono::milliseconds(0)
                                           : atWorkers ? kReturnTick
                                                       : kPollTick;
    // A failed poll ends serving the same way a stop request does, through the shutdown below.
    if (net::PollSockets(entries, tick) < 0) {
      break;
    }
    const Clock::time_point now = Clock::now();
    // Connections added below are appended, so the entries still match the
    // connections they were made for.
    const size_t polled = m_connections.size();
    // Nothing may erase from m_connections inside this loop, or the entries would no longer line
    // up. Handlers therefore only mark a connection closed or leave an empty pointer behind.
    for (size_t i = 0; i < polled; ++i) {
      Connection& connection = *m_connections[i];
      const bool ready = entries[i + 1].revents != 0 || connection.readAgain;
      // Cleared before the handler runs, because the handler may set it again for the next turn.
      connection.readAgain = false;
      if (!ready || connection.socket == net::kNoSocket) {
        continue;
      }
      switch (connection.phase) {
        case Connection::Phase::kHandshake:
          Handshake(connection, now);
          break;
        case Connection::Phase::kReading:
          ReadFrom(connection, now);
          break;
        case Connection::Phase::kWriting:
          WriteSome(connection, now);
          break;
        case Connection::Phase::kLingering:
          Drain(connection);
          break;
        case Connection::Phase::kAtWorker:
          break;
      }
    }
    // TakeRequest leaves an empty pointer where it gave a connection to a worker. MakeRoom and
    // ExpireDeadlines dereference every pointer, so the sweep must come before them.
    SweepClosed();
    if (entries[0].revents != 0) {
      AcceptWaiting(now);
    }
    // Returned connections get a new deadline here. Were the expiry to run on them first, it would
    // judge them by the deadline of the request already answered.
    TakeReturned(now);
    ExpireDeadlines(now);
    SweepClosed();
    if (m_site.tls) {
      const std::string problem = m_site.tls->TakeProblem();
      if (!problem.empty() && m_report) {
        m_report(problem);
      }
    }
  }

  // The queue is emptied under the same lock that sets m_stopping, so no worker can start on
  // another connection afterwards. Connections still queued are closed without an answer.
  std::deque<ConnectionPointer> unserved;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    unserved.swap(m_scrapes);
  }
  m_scrapeWaiting.notify_all();
  // A worker in the middle of a scrape finishes it and writes its answer first, so this may wait
  // for the scrape and up to the response time limit besides.
  for (std::thread& worker : m_workers) {
    worker.join();
  }
  m_workers.clear();
  for (const ConnectionPointer& connection : unserved) {
    Close(*connection);
  }
  // Read without the lock, which is right only because every worker has been joined.
  for (const ConnectionPointer& connection : m_returned) {
    Close(*connection);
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
    // Connections that have left m_connections: queued, being answered, or returned and not yet
    // taken back. A worker moves one from the count to the list under a single lock, so none is
    // missed or counted twice.
    size_t withWorkers = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      withWorkers = m_connectionsWithWorkers + m_returned.size();
    }
    // With a limit of 3, two connections here and one at a worker make 3, so one of the two is
    // closed and the newcomer takes its place. With all 3 at workers nothing can be closed, and
    // the check below turns the newcomer away.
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
    // For TLS this one limit covers the handshake and the first request together, since finishing
    // the handshake does not renew it.
    connection->deadline = now + m_limits.requestTimeLimit;
    connection->lastActivity = now;
    if (m_site.tls) {
      connection->transport = m_site.tls->Wrap(socket);
      connection->phase = Connection::Phase::kHandshake;
    } else {
      connection->transport = PlainTransport(socket);
    }
    m_connections.push_back(std::move(connection));
  }
}

// Closes the connection whose last activity is oldest, whatever its phase. It does nothing when
// m_connections has no open one, so the caller has to count again.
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
  // Only a client partway through sending a request is told why. One that is idle has asked
  // nothing, and in the writing phase these bytes would land inside another answer.
  if (longestIdle->phase == Connection::Phase::kReading && longestIdle->reader.begun()) {
    // A short answer fits in any socket's send buffer; it is sent once.
    const std::string text = Short(nullptr, 503, "Too many connections\n").text;
    (void)longestIdle->transport->Send(text.data(), text.size());
  }
  Close(*longestIdle);
  // The caller compares m_connections.size() with the limit, so the closed one has to be gone from
  // the list by then.
  SweepClosed();
}

// Drops closed connections and the empty pointers left by a handover to a worker. Positions in
// m_connections change, while the remaining Connection objects stay where they are in memory.
void MetricsServer::SweepClosed() {
  m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                     [](const auto& connection) {
                                       return !connection || connection->socket == net::kNoSocket;
                                     }),
                      m_connections.end());
}

// May take several turns: while the transport is waiting, the phase stays as it is and the next
// poll asks for the events it names.
void MetricsServer::Handshake(Connection& connection, Clock::time_point now) {
  switch (connection.transport->Continue()) {
    case Transport::Handshake::kDone:
      connection.phase = Connection::Phase::kReading;
      connection.lastActivity = now;
      connection.readAgain = true;  // The first request may have come with it.
      break;
    case Transport::Handshake::kWaiting:
      break;
    case Transport::Handshake::kFailed:
      // Not TLS, or not a client this setup lets in: nothing can be said
      // to it.
      Close(connection);
      break;
  }
}

void MetricsServer::ReadFrom(Connection& connection, Clock::time_point now) {
  // First what came behind the last request.
  if (!TakeRequest(connection, now)) {
    return;
  }
  std::array<char, 4096> buffer{};
  // The phase is checked again after each piece. A refusal or an answer still being written stops
  // the reading; an answer already written whole may have put the connection back in kReading, and
  // reading goes on within the same per-turn limit.
  for (size_t taken = 0; connection.phase == Connection::Phase::kReading;) {
    if (taken >= kReadPerTurn) {
      // The transport may hold bytes it has already taken off the socket, which poll cannot see.
      // The limit is reached after 16 full buffers of 4096 bytes.
      connection.readAgain = true;
      return;
    }
    const long n = connection.transport->Receive(buffer.data(), buffer.size());
    if (n == net::kWouldBlock) {
      return;
    }
    if (n <= 0) {
      // The client hung up: between requests, or before one was whole.
      Close(connection);
      return;
    }
    taken += static_cast<size_t>(n);
    connection.lastActivity = now;
    connection.pending.append(buffer.data(), static_cast<size_t>(n));
    // After false the connection must not be touched, not even to look at its phase, because a
    // worker may already be using it.
    if (!TakeRequest(connection, now)) {
      return;  // A worker's now.
    }
  }
}

// Gives the pending bytes to the reader and acts on a finished head. Returns false only when the
// connection went to a worker; true also covers one that was refused, answered or even closed, so
// the caller checks the phase before going on.
bool MetricsServer::TakeRequest(Connection& connection, Clock::time_point now) {
  if (connection.pending.empty()) {
    return true;
  }
  // The first bytes of a further request end the keep-alive wait and start the request time limit.
  // This has to precede Feed, after which begun() is true and the moment can no longer be told.
  if (connection.kept && !connection.reader.begun()) {
    connection.deadline = now + m_limits.requestTimeLimit;
  }
  const HttpRequestReader::State state = connection.reader.Feed(connection.pending);
  // Whatever follows this head stays in pending for the next request.
  connection.pending.erase(0, connection.reader.consumed());
  switch (state) {
    case HttpRequestReader::State::kReading:
      return true;
    case HttpRequestReader::State::kRefused:
      switch (connection.reader.refusal()) {
        case 414:
          Refuse(connection, 414, "The request line is too long\n", now);
          break;
        case 431:
          Refuse(connection, 431, "The header fields are too large or too many\n", now);
          break;
        default:
          Refuse(connection, 400, "Not an HTTP/1.x request, or an HTTP/1.1 one without Host\n",
                 now);
          break;
      }
      return true;
    case HttpRequestReader::State::kComplete:
      break;
  }
  const HttpRequest& request = connection.reader.request();
  if (!NeedsWorker(request)) {
    StartWriting(connection, Respond(request), now);
    return true;
  }
  // The handover needs the owning pointer, not just the reference, so the list is searched for it.
  ConnectionPointer* held = nullptr;
  for (auto& pointer : m_connections) {
    if (pointer.get() == &connection) {
      held = &pointer;
    }
  }
  // Set before the push, since from then on the connection is the worker's.
  connection.phase = Connection::Phase::kAtWorker;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scrapes.push_back(std::move(*held));  // The worker's now; swept as empty.
    ++m_connectionsWithWorkers;
  }
  m_scrapeWaiting.notify_one();
  return false;
}

// Passing no request makes Short close the connection, as the reader cannot tell where a next
// request would begin.
void MetricsServer::Refuse(Connection& connection, int status, const char* text,
                           Clock::time_point now) {
  StartWriting(connection, Short(nullptr, status, text), now);
}

// Tries to send at once rather than wait for a poll, so on return the answer may be out already,
// and the connection back to reading, lingering or closed.
void MetricsServer::StartWriting(Connection& connection, Answer answer, Clock::time_point now) {
  connection.phase = Connection::Phase::kWriting;
  connection.outgoing = std::move(answer.text);
  connection.sent = 0;
  connection.closeAfter = answer.close;
  // One limit for the whole answer: progress in WriteSome does not extend it.
  connection.deadline = now + m_limits.responseTimeLimit;
  WriteSome(connection, now);
}

void MetricsServer::WriteSome(Connection& connection, Clock::time_point now) {
  while (connection.sent < connection.outgoing.size()) {
    const long n = connection.transport->Send(connection.outgoing.data() + connection.sent,
                                              connection.outgoing.size() - connection.sent);
    // The rest waits for the next poll. outgoing is left untouched and sent remembers the place,
    // so the next call goes on from there.
    if (n == net::kWouldBlock || n == 0) {
      return;
    }
    if (n < 0) {
      Close(connection);
      return;
    }
    connection.sent += static_cast<size_t>(n);
    connection.lastActivity = now;
  }
  connection.outgoing.clear();
  AfterAnswer(connection, connection.closeAfter, now);
}

// The common end of every answer, whether WriteSome finished it or a worker brought the connection
// back.
void MetricsServer::AfterAnswer(Connection& connection, bool close, Clock::time_point now) {
  if (close) {
    StartLingering(connection, now);
    return;
  }
  connection.phase = Connection::Phase::kReading;
  connection.kept = true;
  // A reader serves one head only. pending is kept, as it may already hold the start of the next
  // request.
  connection.reader = HttpRequestReader();
  connection.deadline = now + m_limits.keepAliveTimeLimit;
  connection.lastActivity = now;
  // A request sent behind this one is taken on the next turn, not here, so
  // that a client sending many at once cannot hold the loop.
  connection.readAgain = true;
  if (!connection.pending.empty()) {
    connection.deadline = now + m_limits.requestTimeLimit;
  }
}

// Closing a socket while received bytes are unread can make TCP reset the connection, and the
// client may then lose the answer. So only the sending side is shut, and input is drained until
// the client hangs up or the linger limit passes.
void MetricsServer::StartLingering(Connection& connection, Clock::time_point now) {
  // Must come before the shutdown, after which nothing the transport still has to say could be
  // sent.
  connection.transport->Finish();
  net::ShutdownSending(connection.socket);
  connection.phase = Connection::Phase::kLingering;
  connection.deadline = now + m_limits.lingerTimeLimit;
  connection.lastActivity = now;
}

// Reads the socket directly, past the transport, because the bytes are thrown away and need no
// decoding. What exceeds the per-turn limit stays in the socket, where the next poll reports it.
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
    // The refusal moves the connection to writing with a new deadline, so a client that does not
    // read the 408 either is closed when that one passes.
    if (connection->phase == Connection::Phase::kReading && connection->reader.begun()) {
      Refuse(*connection, 408, "The request took too long to arrive\n", now);
    } else {
      // Idle, still in its handshake, too slow to read its answer, or done
      // lingering.
      Close(*connection);
    }
  }
}

// The swap keeps the lock short: workers can return more connections while these are handled.
void MetricsServer::TakeReturned(Clock::time_point now) {
  std::vector<ConnectionPointer> returned;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    returned.swap(m_returned);
  }
  for (ConnectionPointer& connection : returned) {
    if (connection->socket == net::kNoSocket) {
      continue;  // Cut off while its answer was written.
    }
    AfterAnswer(*connection, connection->closeAfter, now);
    m_connections.push_back(std::move(connection));
  }
}

// Takes queued connections one at a time until m_stopping is set, which wins over anything still
// queued. The lock is released before the request is answered, so several workers can be scraping
// at once.
void MetricsServer::ScrapeWorker() {
  for (;;) {
    ConnectionPointer connection;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      while (!m_stopping && m_scrapes.empty()) {
        m_scrapeWaiting.wait_for(lock, kPollTick);
      }
      if (m_stopping) {
        return;
      }
      connection = std::move(m_scrapes.front());
      m_scrapes.pop_front();
    }
    Answer answer = Respond(connection->reader.request());
    // Written here, waiting for the socket as long as the time limit allows;
    // the serving thread does not touch the connection meanwhile.
    const Clock::time_point deadline = Clock::now() + m_limits.responseTimeLimit;
    size_t sent = 0;
    while (sent < answer.text.size()) {
      const long n =
          connection->transport->Send(answer.text.data() + sent, answer.text.size() - sent);
      if (n < 0 && n != net::kWouldBlock) {
        break;
      }
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      // Rounded down to whole milliseconds, so with 0.4 ms left the time counts as used up.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        break;
      }
      std::vector<net::PollEntry> entry(1);
      entry[0].fd = connection->socket;
      entry[0].events = connection->transport->Waits(POLLOUT);
      // The result matters only when it is a failure. After a wait of at most kPollTick the loop
      // simply tries to send again and checks the time.
      if (net::PollSockets(entry, std::min(left, kPollTick)) < 0) {
        break;
      }
    }
    // The head promised the full Content-Length, so a connection whose answer was cut short cannot
    // carry another. It is still returned below, and TakeReturned drops it.
    if (sent < answer.text.size()) {
      Close(*connection);
    }
    connection->closeAfter = answer.close;
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_connectionsWithWorkers;
    m_returned.push_back(std::move(connection));
  }
}

// Can be called again on a closed connection without effect. It leaves the phase and the list
// entry alone; SweepClosed removes the entry.
void MetricsServer::Close(Connection& connection) {
  if (connection.socket != net::kNoSocket) {
    // The transport goes first, while the socket it works on is still open.
    connection.transport.reset();
    net::CloseSocket(connection.socket);
    connection.socket = net::kNoSocket;
  }
}

// Once users are configured every request goes to a worker, even one that ends in 404, because
// checking a password hash is too slow for the loop. Without users only a scrape does; HEAD counts
// as one, since its Content-Length needs the body.
bool MetricsServer::NeedsWorker(const HttpRequest& request) const {
  return !m_site.users.empty() ||
         (request.path == "/metrics" && (request.method == "GET" || request.method == "HEAD"));
}

// Needs at least one configured user, which Respond checks, because an unknown name is measured
// against the first user's hash. A missing or malformed header is turned down before any hashing.
bool MetricsServer::LoggedIn(const HttpRequest& request) const {
  const std::string* authorization = request.Header("Authorization");
  std::string user;
  std::string password;
  if (authorization == nullptr || !ParseBasicCredentials(*authorization, user, password)) {
    return false;
  }
  for (const auto& [name, hash] : m_site.users) {
    if (name == user) {
      return PasswordMatches(password, hash);
    }
  }
  // An unknown user costs what a known one does, so the time does not tell
  // which users exist.
  (void)PasswordMatches(password, m_site.users.front().second);
  return false;
}

// length is that of the body as GET would send it, after any compression, and is stated for HEAD
// too. The site's configured headers go into every answer, errors included.
std::string MetricsServer::Head(int status, const char* contentType, size_t length, bool close,
                                const std::vector<std::string>& extra) const {
  std::string text = "HTTP/1.1 " + std::to_string(status) + ' ' + Reason(status) +
                     "\r\nDate: " + HttpDate(std::chrono::system_clock::now()) +
                     "\r\nContent-Type: " + contentType +
                     "\r\nContent-Length: " + std::to_string(length) + "\r\n";
  text += close ? "Connection: close\r\n" : "";
  for (const std::string& field : extra) {
    text += field;
    text += "\r\n";
  }
  for (const auto& [name, value] : m_site.headers) {
    text += name;
    text += ": ";
    text += value;
    text += "\r\n";
  }
  text += "\r\n";
  return text;
}

MetricsServer::Answer MetricsServer::Short(const HttpRequest* request, int status, const char* text,
                                           const std::vector<std::string>& extra) const {
  // Without a request the head was refused, and what follows it is no
  // request of its own.
  const bool close = request == nullptr || !request->KeepAlive();
  std::vector<std::string> fields = extra;
  // When close is false there is a request, so the pointer can be followed. An HTTP/1.0 client
  // expects a closed connection unless the answer says otherwise.
  if (!close && request->http10) {
    fields.emplace_back("Connection: keep-alive");
  }
  const std::string body(text);
  Answer answer{Head(status, kPlainText, body.size(), close, fields), close};
  if (request == nullptr || request->method != "HEAD") {
    answer.text += body;
  }
  return answer;
}

// Runs on the serving thread and on workers at the same time, so it must go on changing no member.
// The order of the checks decides the status: without a login every path gives 401, then POST to
// an unknown path gives 404 and POST to /metrics 405.
MetricsServer::Answer MetricsServer::Respond(const HttpRequest& request) const {
  if (!m_site.users.empty() && !LoggedIn(request)) {
    // The client may log in on this connection, unless it said otherwise.
    return Short(&request, 401, "Unauthorized\n",
                 {"WWW-Authenticate: Basic realm=\"velkor-exporter\""});
  }
  if (request.path != "/" && request.path != "/metrics") {
    return Short(&request, 404, "Not found: the metrics are at /metrics\n");
  }
  if (request.method != "GET" && request.method != "HEAD") {
    return Short(&request, 405, "Only GET and HEAD are served\n", {"Allow: GET, HEAD"});
  }
  const bool close = !request.KeepAlive();
  std::vector<std::string> fields;
  if (!close && request.http10) {
    fields.emplace_back("Connection: keep-alive");
  }
  if (request.path == "/") {
    const std::string page = IndexPage(m_site.version);
    Answer answer{Head(200, "text/html; charset=utf-8", page.size(), close, fields), close};
    if (request.method != "HEAD") {
      answer.text += page;
    }
    return answer;
  }
  std::string body;
  int status = 200;
  const char* type = kMetricsText;
  // The head is built only after the scrape, so a failure can still become a 500 with its reason
  // in the body.
  try {
    body = m_scrape(request);
  } catch (const std::exception& e) {
    status = 500;
    type = kPlainText;
    body = std::string("The scrape failed: ") + e.what() + '\n';
  }
  // Sent even when the body goes out unpacked, so that a cache does not hand one client's form to
  // another that asked differently.
  fields.emplace_back("Vary: Accept-Encoding");
  const std::string* acceptEncoding = request.Header("Accept-Encoding");
  if (acceptEncoding != nullptr && AcceptsGzip(*acceptEncoding)) {
    std::string packed = Gzip(body);
    // An empty result leaves the body plain and the Content-Encoding field out, so the two always
    // agree.
    if (!packed.empty()) {
      body = std::move(packed);
      fields.emplace_back("Content-Encoding: gzip");
    }
  }
  Answer answer{Head(status, type, body.size(), close, fields), close};
  if (request.method != "HEAD") {
    answer.text += body;
  }
  return answer;
}

}  // namespace exporter
