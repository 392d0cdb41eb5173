#include "shell/http_bridge_server.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zandrel::shell {

namespace {

using Clock = std::chrono::steady_clock;

// Requests only (a waiting call holds one); event streams have threads of their own, and
// connections waiting for their request are all on one thread.
constexpr size_t kWorkerThreads = 32;
// Connections waiting for a request at once; the oldest goes when one more comes.
constexpr size_t kMaxWaitingConnections = 256;
// A request head larger than this is refused (431).
constexpr size_t kMaxHeadBytes = 64 * 1024;
// How soon a connection waiting for bytes notices that the server stops.
constexpr auto kStopCheck = std::chrono::milliseconds(100);
// How long a write may wait for a client that does not read.
constexpr auto kWriteTimeout = std::chrono::seconds(5);

thread_local RequestOutcome* current_request = nullptr;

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

}  // namespace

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

// A client's connection between two of its requests: the socket, and what has arrived of the
// next request, which the HTTP library reads before anything more from the socket.
struct Connection {
  explicit Connection(platform::SocketFd fd) : fd(fd) {}
  ~Connection() {
    if (fd != INVALID_SOCKET) platform::CloseSocket(fd);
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

namespace {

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
    platform::SocketAddress(connection_.fd, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    platform::SocketAddress(connection_.fd, false, ip, port);
  }
  socket_t socket() const override { return connection_.fd; }

 private:
  Connection& connection_;
  std::function<bool()> stopping_;
  bool cut_off_ = false;
  size_t begin_ = 0;
};

}  // namespace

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
    if (wake_in_ != INVALID_SOCKET) platform::CloseSocket(wake_in_);
    if (wake_out_ != INVALID_SOCKET) platform::CloseSocket(wake_out_);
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

RequestOutcome* CurrentRequest() { return current_request; }

// The library's queue for accepted connections, made when its accept loop starts and shut
// down when it ends. Nothing waits in it: each connection goes straight to the room.
class BridgeServer::AcceptQueue final : public httplib::TaskQueue {
 public:
  explicit AcceptQueue(BridgeServer& server) : server_(server) {
    server_.workers_ = std::make_unique<httplib::ThreadPool>(kWorkerThreads);
    server_.room_->Start(server_.request_timeout_,
                         std::chrono::seconds(server_.keep_alive_timeout_sec_));
  }
  // Runs process_and_close_socket on the accept thread, which only hands the socket over.
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {
    server_.room_->Stop();
    server_.workers_->shutdown();
  }

 private:
  BridgeServer& server_;
};

BridgeServer::BridgeServer(std::chrono::milliseconds request_timeout, StartStream start_stream)
    : request_timeout_(request_timeout),
      start_stream_(std::move(start_stream)),
      room_(std::make_unique<WaitingRoom>(
          [this](std::unique_ptr<Connection> connection) { Dispatch(std::move(connection)); })) {
  new_task_queue = [this] { return new AcceptQueue(*this); };
}

BridgeServer::~BridgeServer() = default;

Expected<void> BridgeServer::Open() { return room_->Open(); }

void BridgeServer::WidenAcceptQueue() { ::listen(svr_sock_, SOMAXCONN); }

bool BridgeServer::Stopping() const { return svr_sock_ == INVALID_SOCKET; }

bool BridgeServer::process_and_close_socket(socket_t sock) {
  room_->Add(std::make_unique<Connection>(sock));
  return true;
}

void BridgeServer::Dispatch(std::unique_ptr<Connection> connection) {
  auto job = std::make_shared<std::unique_ptr<Connection>>(std::move(connection));
  workers_->enqueue([this, job] { Serve(std::move(*job)); });
}

// One request on a worker; then the connection goes back to the room for its next one.
void BridgeServer::Serve(std::unique_ptr<Connection> connection) {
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
    room_->Add(std::move(connection));
  }
}

void SendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(json_util::Dump(body), "application/json");
}

void SendError(httplib::Response& res, int status, std::string_view message) {
  SendJson(res, status, Json{{"error", message}});
}

}  // namespace zandrel::shell
