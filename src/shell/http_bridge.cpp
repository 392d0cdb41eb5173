#include "shell/http_bridge.h"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "core/escape.h"
#include "core/json_util.h"
#include "platform/crypto.h"
#include "platform/open_url.h"
#include "platform/socket.h"
#include "shell/assets.h"

namespace zandrel::shell {

namespace {

using Clock = std::chrono::steady_clock;
using json_util::Dump;

// Requests only (a waiting call holds one); event streams have threads of their own, and
// connections waiting for their request are all on one thread.
constexpr size_t kWorkerThreads = 32;
// Connections waiting for a request at once; the oldest goes when one more comes.
constexpr size_t kMaxWaitingConnections = 256;
// A request head larger than this is refused (431).
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 8 * 1024 * 1024;
constexpr size_t kMaxLogMessage = 64 * 1024;
// A page's session has two halves: a cookie, which the browser also sends to every other
// port of 127.0.0.1 (so other local servers see it), and a proof that only the page holds
// and sends in this header. Neither opens anything alone.
constexpr std::string_view kCookiePrefix = "zandrel_session_";
constexpr std::string_view kProofHeader = "X-Zandrel-Session";
// The address a new session's page is sent on to carries the proof in this parameter.
constexpr std::string_view kProofParam = "session";
// Earlier versions kept the token itself in a cookie of this name; see ExpireTokenCookie.
constexpr std::string_view kOldCookiePrefix = "zandrel_token_";
// One-time codes waiting for their page load; the oldest goes when more are asked for.
constexpr size_t kMaxOpenCodes = 32;
// How soon a connection waiting for bytes notices that the server stops.
constexpr auto kStopCheck = std::chrono::milliseconds(100);
// How long a write may wait for a client that does not read.
constexpr auto kWriteTimeout = std::chrono::seconds(5);
// How often an idle event stream looks whether its page has gone.
constexpr auto kPeerCheck = std::chrono::seconds(1);

void SendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(Dump(body), "application/json");
}

void SendError(httplib::Response& res, int status, std::string_view message) {
  SendJson(res, status, Json{{"error", message}});
}

bool SameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() &&
         platform::ConstantTimeEqual(a.data(), b.data(), a.size());
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The page's half of a session: a keyed hash of the cookie's half under the token. Nobody
// without the token can make it from a cookie, and a backend restarted with the same token
// still knows the page. nullopt when the hash failed.
std::optional<std::string> SessionProof(std::string_view token, std::string_view cookie) {
  platform::Blake2b512 hash;
  constexpr std::string_view kLabel = "zandrel page session\n";
  hash.Update(kLabel.data(), kLabel.size());
  hash.Update(token.data(), token.size());  // a token has no line breaks
  hash.Update("\n", 1);
  hash.Update(cookie.data(), cookie.size());
  auto digest = hash.Final();
  if (!digest) return std::nullopt;
  return platform::HexOf(std::span<const uint8_t>(digest->data(), 32));
}

// One line of the log: line breaks from the page become blanks.
std::string OneLine(std::string_view text) {
  std::string out(text.substr(0, kMaxLogMessage));
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// Waits until `fd` is ready to read (or write), has failed or closed, giving up at `until`
// or, checked every kStopCheck, once `stop` says so. False when it gave up.
bool WaitForSocket(platform::SocketFd fd, bool for_write, Clock::time_point until,
                   const std::function<bool()>& stop = nullptr) {
  for (;;) {
    if (stop && stop()) return false;
    auto now = Clock::now();
    if (now >= until) return false;
    auto slice = until - now;
    if (stop) slice = std::min<Clock::duration>(slice, kStopCheck);
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(slice).count();
    int ready = platform::PollSocket(fd, for_write, static_cast<int>(ms));
    if (ready > 0) return true;
    if (ready < 0) return false;
  }
}

constexpr bool kRead = false;
constexpr bool kWrite = true;

// Sends all of `data`; false when the client is gone or read nothing for kWriteTimeout.
bool SendAll(platform::SocketFd fd, std::string_view data) {
  while (!data.empty()) {
    if (!WaitForSocket(fd, kWrite, Clock::now() + kWriteTimeout)) return false;
    bool again = false;
    long sent = platform::SendSome(fd, data.data(), data.size(), again);
    if (sent < 0) {
      if (again) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

using platform::CloseSocket;
using platform::PeerOpen;
using platform::SocketAddress;

// A client's connection between two of its requests: the socket, and what has arrived of the
// next request, which the HTTP library reads before anything more from the socket.
struct Connection {
  explicit Connection(platform::SocketFd fd) : fd(fd) {}
  ~Connection() {
    if (fd != INVALID_SOCKET) CloseSocket(fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Hands the socket to a new owner; this object no longer closes it.
  platform::SocketFd Release() { return std::exchange(fd, INVALID_SOCKET); }
  bool HeadComplete() const { return pending.find("\r\n\r\n") != std::string::npos; }

  platform::SocketFd fd;
  std::string pending;
  // When the request now arriving must be whole; set by its first byte.
  Clock::time_point deadline = Clock::now();
  size_t served = 0;
};

// A connection's socket as the HTTP library reads and writes it. Each request must arrive
// whole before its deadline: the library's own timeout restarts with every byte, so a client
// sending one byte every few seconds would keep a worker for good.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(Connection& connection, std::function<bool()> stopping)
      : connection_(connection), stopping_(std::move(stopping)) {}
  // What has arrived beyond this request stays for the next one.
  ~ConnectionStream() { connection_.pending.erase(0, begin_); }

  // The request was cut off at its deadline (or by a stop): the connection must close.
  bool CutOff() const { return cut_off_; }

  bool is_readable() const override {
    return begin_ < connection_.pending.size() ||
           WaitForSocket(connection_.fd, kRead, connection_.deadline, stopping_);
  }
  bool is_writable() const override {
    return WaitForSocket(connection_.fd, kWrite, Clock::now() + kWriteTimeout);
  }

  ssize_t read(char* ptr, size_t size) override {
    std::string& pending = connection_.pending;
    if (begin_ == pending.size()) {
      pending.clear();
      begin_ = 0;
      if (!WaitForSocket(connection_.fd, kRead, connection_.deadline, stopping_)) {
        cut_off_ = true;
        return -1;
      }
      char buffer[4096];
      long got = platform::ReceiveSome(connection_.fd, buffer, sizeof buffer);
      if (got <= 0) return got;
      pending.assign(buffer, static_cast<size_t>(got));
    }
    size_t n = std::min(size, pending.size() - begin_);
    std::memcpy(ptr, pending.data() + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  using httplib::Stream::write;
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    long sent;
    bool again = false;
    do {
      sent = platform::SendSome(connection_.fd, ptr, size, again);
    } while (sent < 0 && again && is_writable());
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    SocketAddress(connection_.fd, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    SocketAddress(connection_.fd, false, ip, port);
  }
  socket_t socket() const override { return connection_.fd; }

 private:
  Connection& connection_;
  std::function<bool()> stopping_;
  bool cut_off_ = false;
  size_t begin_ = 0;
};

// Connections wait here, all on one thread that polls their sockets, until a whole request
// head has arrived; only then does a request worker take one. So clients that send slowly, or
// nothing at all, hold no worker however many they are, and a page's call never queues
// behind them.
class WaitingRoom {
 public:
  using Ready = std::function<void(std::unique_ptr<Connection>)>;

  explicit WaitingRoom(Ready ready) : ready_(std::move(ready)) {}
  ~WaitingRoom() {
    Stop();
    if (wake_in_ != INVALID_SOCKET) CloseSocket(wake_in_);
    if (wake_out_ != INVALID_SOCKET) CloseSocket(wake_out_);
  }
  WaitingRoom(const WaitingRoom&) = delete;
  WaitingRoom& operator=(const WaitingRoom&) = delete;

  // The sockets that wake the room's thread when a connection comes in.
  Expected<void> Open() {
    if (wake_in_ != INVALID_SOCKET) return {};
    if (!platform::SocketPair(wake_in_, wake_out_)) {
      wake_in_ = wake_out_ = INVALID_SOCKET;
      return Fail("cannot set up the server's connection sockets");
    }
    return {};
  }

  // A request must have arrived whole `request_timeout` after its first byte; a connection
  // waits `idle_timeout` for the first byte of its next request.
  void Start(std::chrono::milliseconds request_timeout, std::chrono::milliseconds idle_timeout) {
    request_timeout_ = request_timeout;
    idle_timeout_ = idle_timeout;
    std::lock_guard lock(mutex_);
    if (stopping_ || wake_in_ == INVALID_SOCKET || thread_.joinable()) return;
    thread_ = std::thread([this] { Run(); });
  }

  // From any thread. A connection whose next request has already arrived goes on at once.
  void Add(std::unique_ptr<Connection> connection) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || !thread_.joinable()) return;  // the connection closes
      wake = arrivals_.empty();
      arrivals_.push_back(std::move(connection));
    }
    if (wake) Wake();
  }

  // Closes every waiting connection, and every one added from now on.
  void Stop() {
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      thread.swap(thread_);
    }
    if (thread.joinable()) {
      Wake();
      thread.join();
    }
    std::vector<std::unique_ptr<Connection>> left;
    std::lock_guard lock(mutex_);
    left.swap(arrivals_);
  }

 private:
  struct Waiting {
    std::unique_ptr<Connection> connection;
    Clock::time_point until;
  };

  void Wake() {
    bool again = false;
    platform::SendSome(wake_out_, "w", 1, again);
  }

  // Takes in what was added: on to a worker, or into `waiting` (oldest first).
  bool TakeArrivals(std::vector<Waiting>& waiting) {
    std::vector<std::unique_ptr<Connection>> arrived;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      arrived.swap(arrivals_);
    }
    auto now = Clock::now();
    for (auto& connection : arrived) {
      if (connection->pending.empty()) {
        waiting.push_back({std::move(connection), now + idle_timeout_});
        continue;
      }
      // The next request has begun to arrive (sent right behind the last one).
      connection->deadline = now + request_timeout_;
      if (connection->HeadComplete()) {
        ready_(std::move(connection));
      } else {
        auto until = connection->deadline;
        waiting.push_back({std::move(connection), until});
      }
    }
    // A flood of connections must not use up the sockets this process may open: past the
    // limit, the oldest go (a browser opens a dropped idle connection again by itself).
    if (waiting.size() > kMaxWaitingConnections) {
      waiting.erase(waiting.begin(), waiting.end() - kMaxWaitingConnections);
    }
    return true;
  }

  // Reads what a ready socket has; false when the connection is done with (closed, refused,
  // or handed to a worker).
  bool Receive(Waiting& waiting) {
    Connection& connection = *waiting.connection;
    char buffer[4096];
    long got = platform::ReceiveSome(connection.fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    if (connection.pending.empty()) {
      connection.deadline = Clock::now() + request_timeout_;
      waiting.until = connection.deadline;
    }
    connection.pending.append(buffer, static_cast<size_t>(got));
    if (connection.HeadComplete()) {
      ready_(std::move(waiting.connection));
      return false;
    }
    if (connection.pending.size() > kMaxHeadBytes) {
      constexpr std::string_view kTooLarge =
          "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
          "Content-Length: 0\r\n\r\n";
      bool again = false;
      platform::SendSome(connection.fd, kTooLarge.data(), kTooLarge.size(), again);
      return false;
    }
    return true;
  }

  void Run() {
    std::vector<Waiting> waiting;
    std::vector<platform::SocketFd> fds;
    std::vector<bool> readable;
    while (TakeArrivals(waiting)) {
      auto now = Clock::now();
      std::erase_if(waiting, [&](const Waiting& w) { return w.until <= now; });
      auto next = now + std::chrono::seconds(1);
      fds.assign(1, wake_in_);
      for (const Waiting& w : waiting) {
        fds.push_back(w.connection->fd);
        next = std::min(next, w.until);
      }
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      if (platform::PollForReading(fds, readable, static_cast<int>(ms)) < 0) {
        // Out of resources for the moment: try again shortly rather than spin.
        std::this_thread::sleep_for(kStopCheck);
        continue;
      }
      if (readable[0]) {
        char drain[256];
        platform::ReceiveSome(wake_in_, drain, sizeof drain);
      }
      for (size_t i = 0; i < waiting.size(); ++i) {
        if (readable[i + 1] && !Receive(waiting[i])) waiting[i].connection.reset();
      }
      std::erase_if(waiting, [](const Waiting& w) { return !w.connection; });
    }
  }

  Ready ready_;
  std::chrono::milliseconds request_timeout_{0};
  std::chrono::milliseconds idle_timeout_{0};
  platform::SocketFd wake_in_ = INVALID_SOCKET;
  platform::SocketFd wake_out_ = INVALID_SOCKET;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> arrivals_;
  bool stopping_ = false;
  std::thread thread_;
};

struct Subscriber {
  std::deque<std::string> queue;
  bool overflow = false;
};

// Set while a worker serves a request: what the handlers decided about its connection. The
// event stream handler leaves its stream here, and the connection's socket then goes to a
// thread of the stream's own instead of back to the waiting room, so open pages never hold
// request workers. A request refused before its body was read closes its connection, or the
// unread body would be taken for the next request on it.
struct RequestOutcome {
  std::shared_ptr<Subscriber> subscriber;
  bool close = false;
};
thread_local RequestOutcome* current_request = nullptr;

// The HTTP library's server with our own connection handling: accepted connections wait in
// the waiting room for their request, workers serve one request at a time under its deadline,
// and event streams are handed off.
class BridgeServer final : public httplib::Server {
 public:
  using StartStream = std::function<void(platform::SocketFd fd, std::shared_ptr<Subscriber>)>;

  BridgeServer(std::chrono::milliseconds request_timeout, StartStream start_stream)
      : request_timeout_(request_timeout),
        start_stream_(std::move(start_stream)),
        room_([this](std::unique_ptr<Connection> connection) { Dispatch(std::move(connection)); }) {
    new_task_queue = [this] { return new AcceptQueue(*this); };
  }

  Expected<void> Open() { return room_.Open(); }

  // The library listens with a queue of 5 connections; pages opening many at once would see
  // theirs dropped and retried seconds later. Linux takes a second listen() as a new length.
  void WidenAcceptQueue() { ::listen(svr_sock_, SOMAXCONN); }

 private:
  // The library's queue for accepted connections, made when its accept loop starts and shut
  // down when it ends. Nothing waits in it: each connection goes straight to the room.
  class AcceptQueue final : public httplib::TaskQueue {
   public:
    explicit AcceptQueue(BridgeServer& server) : server_(server) {
      server_.workers_ = std::make_unique<httplib::ThreadPool>(kWorkerThreads);
      server_.room_.Start(server_.request_timeout_,
                          std::chrono::seconds(server_.keep_alive_timeout_sec_));
    }
    // Runs process_and_close_socket on the accept thread, which only hands the socket over.
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {
      server_.room_.Stop();
      server_.workers_->shutdown();
    }

   private:
    BridgeServer& server_;
  };

  bool Stopping() const { return svr_sock_ == INVALID_SOCKET; }

  bool process_and_close_socket(socket_t sock) override {
    room_.Add(std::make_unique<Connection>(sock));
    return true;
  }

  void Dispatch(std::unique_ptr<Connection> connection) {
    auto job = std::make_shared<std::unique_ptr<Connection>>(std::move(connection));
    workers_->enqueue([this, job] { Serve(std::move(*job)); });
  }

  // One request on a worker; then the connection goes back to the room for its next one.
  void Serve(std::unique_ptr<Connection> connection) {
    bool last = ++connection->served >= static_cast<size_t>(keep_alive_max_count_);
    bool ok = false;
    bool closed = false;
    bool cut_off = false;
    RequestOutcome outcome;
    current_request = &outcome;
    {
      ConnectionStream stream(*connection, [this] { return Stopping(); });
      ok = process_request(stream, last, closed, nullptr);
      cut_off = stream.CutOff();
    }
    current_request = nullptr;
    if (outcome.subscriber) {
      start_stream_(connection->Release(), std::move(outcome.subscriber));
      return;
    }
    if (ok && !closed && !outcome.close && !last && !cut_off && !Stopping()) {
      room_.Add(std::move(connection));
    }
  }

  std::chrono::milliseconds request_timeout_;
  StartStream start_stream_;
  std::unique_ptr<httplib::ThreadPool> workers_;
  WaitingRoom room_;
};

// An event name inside an SSE field must not carry a line break.
std::string SseEvent(std::string_view name, const Json& args) {
  std::string message = "event: ";
  for (char c : name) message.push_back(c == '\n' || c == '\r' ? ' ' : c);
  message += "\ndata: ";
  message += Dump(args);  // compact JSON has no raw line breaks
  message += "\n\n";
  return message;
}

}  // namespace

struct HttpBridge::Impl {
  struct StreamThread {
    std::thread thread;
    bool finished = false;
  };

  Impl(AppContext& context, const BindingRegistry& registry, HttpBridgeOptions options)
      : context(context),
        registry(registry),
        options(std::move(options)),
        server(this->options.request_timeout,
               [this](platform::SocketFd fd, std::shared_ptr<Subscriber> subscriber) {
                 StartStream(fd, std::move(subscriber));
               }) {
    if (!this->options.open_url) this->options.open_url = platform::OpenUrl;
  }

  AppContext& context;
  const BindingRegistry& registry;
  HttpBridgeOptions options;
  BridgeServer server;
  int port = 0;
  int sink_id = 0;

  std::mutex mutex;
  std::condition_variable changed;
  std::list<std::shared_ptr<Subscriber>> subscribers;
  std::list<StreamThread> stream_threads;
  bool stopping = false;
  bool run_entered = false;
  bool run_returned = false;

  struct OpenCode {
    std::string code;
    Clock::time_point expires;
  };
  std::mutex codes_mutex;
  std::deque<OpenCode> codes;

  std::string NewCode() {
    std::string code = NewToken();
    std::lock_guard lock(codes_mutex);
    if (codes.size() >= kMaxOpenCodes) codes.pop_front();
    codes.push_back({code, Clock::now() + options.code_lifetime});
    return code;
  }

  // Spends `code` when it is one of ours and still good. Every waiting code is compared in
  // full, so the time taken tells nothing about which one came close.
  bool SpendCode(std::string_view code) {
    std::lock_guard lock(codes_mutex);
    auto now = Clock::now();
    std::erase_if(codes, [&](const OpenCode& c) { return c.expires <= now; });
    auto match = codes.end();
    for (auto it = codes.begin(); it != codes.end(); ++it) {
      if (SameSecret(code, it->code)) match = it;
    }
    if (match == codes.end()) return false;
    codes.erase(match);
    return true;
  }

  // Tells the owner how many event streams are open; called after the lock is let go.
  void StreamsChanged(size_t open) {
    if (options.streams_changed) options.streams_changed(open);
  }

  void Publish(std::string_view name, const Json& args) {
    std::string message = SseEvent(name, args);
    {
      std::lock_guard lock(mutex);
      for (auto& subscriber : subscribers) {
        if (subscriber->queue.size() >= options.max_queued_events) {
          subscriber->overflow = true;
        } else {
          subscriber->queue.push_back(message);
        }
      }
    }
    changed.notify_all();
  }

  bool HostAllowed(const httplib::Request& req) const {
    if (!req.has_header("Host")) return false;
    std::string host = req.get_header_value("Host");
    std::string suffix = ":" + std::to_string(port);
    for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
      if (host == std::string(name) + suffix) return true;
      if (port == 80 && host == name) return true;
    }
    return false;
  }

  bool OriginAllowed(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    std::string origin = req.get_header_value("Origin");
    std::string suffix = ":" + std::to_string(port);
    for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
      if (origin == "http://" + std::string(name) + suffix) return true;
    }
    return false;
  }

  std::string CookieName() const { return std::string(kCookiePrefix) + std::to_string(port); }

  // The values of every cookie named `name` that the request carries.
  static std::vector<std::string> CookieValues(const httplib::Request& req, std::string_view name) {
    std::vector<std::string> values;
    for (size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
      std::string header = req.get_header_value("Cookie", i);
      std::string_view cookies = header;
      while (!cookies.empty()) {
        auto semi = cookies.find(';');
        std::string_view cookie = Trim(cookies.substr(0, semi));
        if (cookie.size() > name.size() && cookie.substr(0, name.size()) == name &&
            cookie[name.size()] == '=') {
          values.emplace_back(cookie.substr(name.size() + 1));
        }
        if (semi == std::string_view::npos) break;
        cookies.remove_prefix(semi + 1);
      }
    }
    return values;
  }

  bool Authorized(const httplib::Request& req) const {
    std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) == 0 && SameSecret(Trim(auth.substr(7)), options.token)) {
      return true;
    }
    // The page: its session cookie together with the proof made from that very cookie.
    std::string proof = req.get_header_value(std::string(kProofHeader));
    if (proof.empty()) return false;
    for (const std::string& cookie : CookieValues(req, CookieName())) {
      auto expected = SessionProof(options.token, cookie);
      if (expected && SameSecret(proof, *expected)) return true;
    }
    return false;
  }

  // Answers a request before its body was read: the connection closes with the answer, or
  // the unread body would be taken for the next request on it, which then fails (400).
  static httplib::Server::HandlerResponse Refuse(httplib::Response& res, int status,
                                                 std::string_view message) {
    SendError(res, status, message);
    res.set_header("Connection", "close");
    if (current_request) current_request->close = true;
    return httplib::Server::HandlerResponse::Handled;
  }

  httplib::Server::HandlerResponse Guard(const httplib::Request& req, httplib::Response& res) {
    // Answers go out uncompressed: on loopback, compressing a list of thousands of liveries
    // (brotli, which the library picks for a browser) costs seconds and hundreds of megabytes
    // and saves nothing. The library decides from the request's Accept-Encoding, so that is
    // dropped here. The request is the library's own mutable object, handed to us as const.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    if (!HostAllowed(req)) return Refuse(res, 403, "forbidden host");
    if (!OriginAllowed(req)) return Refuse(res, 403, "forbidden origin");
    // Every check that needs no body is made before the body is read: a client that
    // cannot be served must not hold a request worker while it sends one (or never does).
    if (req.path == "/window/open") {
      if (options.handoff_secret.empty() || !options.on_handoff) {
        return Refuse(res, 404, "not found");
      }
      if (!SameSecret(req.get_header_value("X-Zandrel-Handoff"), options.handoff_secret)) {
        return Refuse(res, 401, "wrong hand-off secret");
      }
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (req.path.rfind("/bridge/", 0) == 0) {
      if (!Authorized(req)) return Refuse(res, 401, "missing or wrong token");
      return httplib::Server::HandlerResponse::Unhandled;
    }
    // The rest is the page's files, which are only read.
    if (req.method != "GET" && req.method != "HEAD") return Refuse(res, 405, "not allowed");
    return httplib::Server::HandlerResponse::Unhandled;
  }

  // Parses a request body that must be a JSON object; answers 400 otherwise.
  std::optional<Json> Body(const httplib::Request& req, httplib::Response& res) {
    // The parse refuses deep nesting before building anything: the values of a body are
    // copied, decoded and dumped recursively.
    auto body = json_util::Parse(req.body);
    if (!body) {
      SendError(res, 400, "the request body must be a JSON object: " + body.error().message);
      return std::nullopt;
    }
    if (!body->is_object()) {
      SendError(res, 400, "the request body must be a JSON object");
      return std::nullopt;
    }
    return std::move(*body);
  }

  static std::optional<std::string> StringField(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }

  void HandleCall(const httplib::Request& req, httplib::Response& res) {
    auto body = Body(req, res);
    if (!body) return;
    auto object = StringField(*body, "object");
    auto method = StringField(*body, "method");
    if (!object || !method) {
      SendError(res, 400, "\"object\" and \"method\" must be strings");
      return;
    }
    Json args = body->contains("args") ? std::move((*body)["args"]) : Json::array();
    try {
      auto outcome = registry.Call(*object, *method, args);
      if (!outcome) {
        SendError(res, 400, outcome.error().message);
      } else if (outcome->error) {
        SendJson(res, 200, Json{{"error", *outcome->error}});
      } else if (outcome->result) {
        // Written around the result's own text: a list of thousands of liveries is not
        // copied into a second document first.
        res.status = 200;
        res.set_content("{\"result\":" + Dump(*outcome->result) + "}", "application/json");
      } else {
        SendJson(res, 200, Json::object());
      }
    } catch (const std::exception& e) {
      context.Log(core::LogLevel::kError,
                  fmt::format("bound method {}.{} failed: {}", *object, *method, e.what()));
      SendError(res, 500, "internal error");
    }
  }

  void HandleEmit(const httplib::Request& req, httplib::Response& res) {
    auto body = Body(req, res);
    if (!body) return;
    auto name = StringField(*body, "name");
    if (!name || name->empty()) {
      SendError(res, 400, "\"name\" must be a non-empty string");
      return;
    }
    Json data = body->contains("data") ? std::move((*body)["data"]) : Json();
    Json args = data.is_array() ? data : data.is_null() ? Json::array() : Json::array({data});
    context.EmitToBackend(*name, args);
    SendJson(res, 200, Json::object());
  }

  void HandleLog(const httplib::Request& req, httplib::Response& res) {
    auto body = Body(req, res);
    if (!body) return;
    auto message = StringField(*body, "message");
    if (!message) {
      SendError(res, 400, "\"message\" must be a string");
      return;
    }
    context.Log(core::LogLevel::kPrint, OneLine(*message));
    SendJson(res, 200, Json::object());
  }

  void HandleOpenUrl(const httplib::Request& req, httplib::Response& res) {
    auto body = Body(req, res);
    if (!body) return;
    auto url = StringField(*body, "url");
    if (!url) {
      SendError(res, 400, "\"url\" must be a string");
      return;
    }
    // Checked here as well, so no opener ever sees an address that is not http(s).
    Expected<void> opened = platform::CheckBrowserUrl(*url);
    if (opened) opened = options.open_url(*url);
    if (!opened) {
      context.Log(core::LogLevel::kError, OneLine(opened.error().message));
      SendError(res, 400, opened.error().message);
      return;
    }
    SendJson(res, 200, Json::object());
  }

  std::shared_ptr<Subscriber> Subscribe() {
    std::shared_ptr<Subscriber> subscriber;
    size_t open = 0;
    {
      std::lock_guard lock(mutex);
      if (stopping || subscribers.size() >= options.max_event_streams) return nullptr;
      subscriber = subscribers.emplace_back(std::make_shared<Subscriber>());
      open = subscribers.size();
    }
    StreamsChanged(open);
    return subscriber;
  }

  void Unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
    size_t open = 0;
    {
      std::lock_guard lock(mutex);
      subscribers.remove(subscriber);
      open = subscribers.size();
    }
    StreamsChanged(open);
  }

  // A second start of the window asks for one of its own. The guard has checked the hand-off
  // secret, which grants nothing but this.
  void HandleHandoff(httplib::Response& res) {
    if (auto opened = options.on_handoff(); !opened) {
      SendError(res, 500, opened.error().message);
      return;
    }
    SendJson(res, 200, Json::object());
  }

  void HandleEvents(const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      if (stopping) {
        SendError(res, 503, "shutting down");
        return;
      }
      if (subscribers.size() >= options.max_event_streams) {
        SendError(res, 503, "too many open event streams");
        return;
      }
    }
    res.set_header("X-Accel-Buffering", "no");
    // The library writes the response head and the first comment; then the stream is handed
    // off and the provider's "false" ends the library's part without closing the connection.
    res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
      RequestOutcome* hand_off = current_request;
      auto subscriber = hand_off ? Subscribe() : nullptr;
      if (!subscriber) return false;
      constexpr std::string_view kConnected = ": connected\n\n";
      if (!sink.write(kConnected.data(), kConnected.size())) {
        Unsubscribe(subscriber);
        return false;
      }
      hand_off->subscriber = std::move(subscriber);
      return false;
    });
  }

  // Runs on the stream's own thread until the page goes, falls too far behind or the bridge
  // stops; then closes the connection.
  void ServeStream(platform::SocketFd fd, const std::shared_ptr<Subscriber>& subscriber) {
    auto chunk = [](const std::string& data) {
      return fmt::format("{:x}\r\n{}\r\n", data.size(), data);
    };
    std::unique_lock lock(mutex);
    auto keep_alive_at = Clock::now() + options.keep_alive;
    for (bool open = true; open;) {
      changed.wait_until(lock, std::min(keep_alive_at, Clock::now() + kPeerCheck), [&] {
        return stopping || subscriber->overflow || !subscriber->queue.empty();
      });
      if (stopping) {
        lock.unlock();
        SendAll(fd, "0\r\n\r\n");
        lock.lock();
        break;
      }
      if (subscriber->overflow) break;
      std::string out;
      for (; !subscriber->queue.empty(); subscriber->queue.pop_front()) {
        out += subscriber->queue.front();
      }
      if (out.empty() && Clock::now() >= keep_alive_at) out = ": keep-alive\n\n";
      lock.unlock();
      if (out.empty()) {
        open = PeerOpen(fd);
      } else {
        open = SendAll(fd, chunk(out));
        keep_alive_at = Clock::now() + options.keep_alive;
      }
      lock.lock();
    }
    subscribers.remove(subscriber);
    size_t open = subscribers.size();
    lock.unlock();
    CloseSocket(fd);
    StreamsChanged(open);
  }

  // Called by a worker once it has handed a connection off to its event stream.
  void StartStream(platform::SocketFd fd, std::shared_ptr<Subscriber> subscriber) {
    std::unique_lock lock(mutex);
    for (auto it = stream_threads.begin(); it != stream_threads.end();) {
      if (!it->finished) {
        ++it;
        continue;
      }
      it->thread.join();  // at its very end already
      it = stream_threads.erase(it);
    }
    StreamThread& slot = stream_threads.emplace_back();
    try {
      slot.thread = std::thread([this, fd, subscriber, &slot] {
        ServeStream(fd, subscriber);
        std::lock_guard lock(mutex);
        slot.finished = true;
      });
    } catch (const std::system_error&) {
      stream_threads.pop_back();
      subscribers.remove(subscriber);
      size_t open = subscribers.size();
      lock.unlock();
      CloseSocket(fd);
      StreamsChanged(open);
    }
  }

  // After the server has stopped: ends every stream and waits for their threads.
  void EndStreams() {
    std::list<StreamThread> threads;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      threads.swap(stream_threads);
    }
    changed.notify_all();
    for (auto& slot : threads) slot.thread.join();
  }

  // A new session for the page that was loaded with the token or a one-time code: its cookie
  // half, and on to the same page without the secret, with the proof for the page to keep.
  // A reload of that address does not spend anything a second time.
  void StartSession(const httplib::Request& req, httplib::Response& res) const {
    std::string cookie = NewToken();
    auto proof = SessionProof(options.token, cookie);
    if (!proof) {
      res.status = 500;
      res.set_content("cannot start a session\n", "text/plain; charset=utf-8");
      return;
    }
    res.set_header("Set-Cookie",
                   CookieName() + "=" + cookie + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_redirect(req.path + "?" + std::string(kProofParam) + "=" + *proof, 303);
  }

  // The token cookie of an earlier version goes on reaching every port of 127.0.0.1 until the
  // browser closes, and a restart after an update keeps the token: the next load expires it.
  void ExpireTokenCookie(const httplib::Request& req, httplib::Response& res) const {
    std::string name = std::string(kOldCookiePrefix) + std::to_string(port);
    if (CookieValues(req, name).empty()) return;
    res.set_header("Set-Cookie", name + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
  }

  void HandleAsset(const httplib::Request& req, httplib::Response& res) {
    auto asset = FindAsset(req.path);
    if (!asset) {
      res.status = 404;
      res.set_content("not found\n", "text/plain; charset=utf-8");
      return;
    }
    ExpireTokenCookie(req, res);
    if (req.has_param("code")) {
      if (!SpendCode(req.get_param_value("code"))) {
        res.status = 401;
        res.set_content(
            "This address has already been used or has expired. Start zandrel again to open "
            "its window.\n",
            "text/plain; charset=utf-8");
        return;
      }
      StartSession(req, res);
      return;
    }
    if (req.has_param("token")) {
      if (!SameSecret(req.get_param_value("token"), options.token)) {
        res.status = 401;
        res.set_content(
            "This address carries a wrong or outdated token. Open the address that "
            "\"zandrel serve\" printed.\n",
            "text/plain; charset=utf-8");
        return;
      }
      StartSession(req, res);
      return;
    }
    std::string content = ServedContent(*asset);
    if (asset->path == "index.html" && !options.page_title.empty()) {
      auto open = content.find("<title>");
      auto close = open == std::string::npos ? open : content.find("</title>", open);
      if (close != std::string::npos) {
        content.replace(open + 7, close - open - 7, core::EscapeHtml(options.page_title));
      }
    }
    res.set_content(std::move(content), std::string(asset->content_type));
  }

  void Routes() {
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_keep_alive_timeout(2);
    // On every answer, also the library's own errors. No page of another origin may frame
    // the app and click its buttons.
    server.set_default_headers({
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
        {"Content-Security-Policy", "frame-ancestors 'none'"},
        {"X-Frame-Options", "DENY"},
    });
    // Without SO_REUSEPORT (which the library would set): a second program must not be able
    // to share our port. Close-on-exec, so no child (the browser) keeps the port open.
    server.set_socket_options([](socket_t sock) { platform::PrepareListeningSocket(sock); });
    server.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return Guard(req, res); });
    server.Post("/bridge/call", [this](const auto& req, auto& res) { HandleCall(req, res); });
    server.Post("/bridge/emit", [this](const auto& req, auto& res) { HandleEmit(req, res); });
    server.Post("/bridge/log", [this](const auto& req, auto& res) { HandleLog(req, res); });
    server.Post("/bridge/open-url",
                [this](const auto& req, auto& res) { HandleOpenUrl(req, res); });
    server.Get("/bridge/events", [this](const auto& req, auto& res) { HandleEvents(req, res); });
    server.Post("/window/open", [this](const auto&, auto& res) { HandleHandoff(res); });
    server.Get("/bridge/.*", [](const auto&, auto& res) { SendError(res, 404, "not found"); });
    server.Get(".*", [this](const auto& req, auto& res) { HandleAsset(req, res); });
  }
};

HttpBridge::HttpBridge(AppContext& context, const BindingRegistry& registry,
                       HttpBridgeOptions options)
    : impl_(std::make_unique<Impl>(context, registry, std::move(options))) {
  impl_->Routes();
  impl_->sink_id = context.AddSink(
      [impl = impl_.get()](std::string_view name, const Json& args) { impl->Publish(name, args); });
}

HttpBridge::~HttpBridge() {
  impl_->context.RemoveSink(impl_->sink_id);
  Stop();
}

Expected<int> HttpBridge::Bind(int port) {
  if (impl_->options.token.empty()) return Fail("the bridge needs a token");
  if (port < 0 || port > 65535) return Fail("invalid port %d", port);
  if (auto opened = impl_->server.Open(); !opened) return std::unexpected(opened.error());
  int bound = 0;
  if (port == 0) {
    bound = impl_->server.bind_to_any_port(std::string(kLoopbackHost));
  } else if (impl_->server.bind_to_port(std::string(kLoopbackHost), port)) {
    bound = port;
  }
  if (bound <= 0) {
    return Fail("cannot listen on %s:%d (is another program using that port?)",
                std::string(kLoopbackHost), port);
  }
  impl_->server.WidenAcceptQueue();
  impl_->port = bound;
  return bound;
}

void HttpBridge::Run() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping || impl_->port == 0) return;
    impl_->run_entered = true;
  }
  impl_->server.listen_after_bind();
  impl_->EndStreams();
  std::lock_guard lock(impl_->mutex);
  impl_->run_returned = true;
}

void HttpBridge::Stop() {
  bool entered = false;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    entered = impl_->run_entered;
  }
  impl_->changed.notify_all();
  if (!entered) return;
  // Run may not have reached the accept loop yet; the server ignores a stop until it has.
  while (!impl_->server.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(impl_->mutex);
    if (impl_->run_returned) return;
  }
  impl_->server.stop();
}

int HttpBridge::port() const { return impl_->port; }

const std::string& HttpBridge::token() const { return impl_->options.token; }

std::string HttpBridge::Url() const {
  return fmt::format("http://{}:{}/?token={}", kLoopbackHost, impl_->port, impl_->options.token);
}

std::string HttpBridge::CodeUrl() {
  return fmt::format("http://{}:{}/?code={}", kLoopbackHost, impl_->port, impl_->NewCode());
}

std::string NewToken() {
  unsigned char bytes[32];
  if (!platform::RandomBytes(bytes)) {
    // The library's generator failing is fatal for a secret; fall back to the kernel's.
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

bool IsUsableToken(std::string_view token) {
  if (token.size() < 32 || token.size() > 128) return false;
  for (unsigned char c : token) {
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

Expected<int> ParseListenAddress(std::string_view address) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return Fail("invalid listen address \"%s\": expected 127.0.0.1:PORT", std::string(address));
  }
  std::string_view host = address.substr(0, colon);
  std::string_view port_text = address.substr(colon + 1);
  if (host != "127.0.0.1" && host != "localhost") {
    return Fail(
        "refusing to listen on \"%s\": browser mode only listens on 127.0.0.1 (this computer)",
        std::string(address));
  }
  if (port_text.empty() || port_text.size() > 5) {
    return Fail("invalid port in \"%s\"", std::string(address));
  }
  int port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return Fail("invalid port in \"%s\"", std::string(address));
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return Fail("invalid port in \"%s\"", std::string(address));
  return port;
}

}  // namespace zandrel::shell
