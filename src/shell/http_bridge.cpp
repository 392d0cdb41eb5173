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

// Requests only (a waiting call holds one); event streams have threads of their own.
constexpr size_t kWorkerThreads = 32;
constexpr size_t kMaxBodyBytes = 8 * 1024 * 1024;
constexpr size_t kMaxLogMessage = 64 * 1024;
constexpr std::string_view kCookiePrefix = "zandrel_token_";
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

// A connection's socket as the HTTP library reads and writes it. Each request must arrive
// whole before its deadline: the library's own timeout restarts with every byte, so a client
// sending one byte every few seconds would keep a worker for good.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(platform::SocketFd fd, std::function<bool()> stopping)
      : fd_(fd), stopping_(std::move(stopping)) {}

  // Waits at most `idle` for the next request on the connection.
  bool WaitForRequest(std::chrono::seconds idle) const {
    return begin_ != end_ || WaitForSocket(fd_, kRead, Clock::now() + idle, stopping_);
  }
  void StartRequest(Clock::time_point deadline) { deadline_ = deadline; }
  // The request was cut off at its deadline (or by a stop): the connection must close.
  bool CutOff() const { return cut_off_; }

  bool is_readable() const override {
    return begin_ != end_ || WaitForSocket(fd_, kRead, deadline_, stopping_);
  }
  bool is_writable() const override {
    return WaitForSocket(fd_, kWrite, Clock::now() + kWriteTimeout);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      if (!WaitForSocket(fd_, kRead, deadline_, stopping_)) {
        cut_off_ = true;
        return -1;
      }
      long got = platform::ReceiveSome(fd_, buffer_, sizeof buffer_);
      if (got <= 0) return got;
      begin_ = 0;
      end_ = static_cast<size_t>(got);
    }
    size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  using httplib::Stream::write;
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    long sent;
    bool again = false;
    do {
      sent = platform::SendSome(fd_, ptr, size, again);
    } while (sent < 0 && again && is_writable());
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    SocketAddress(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    SocketAddress(fd_, false, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  platform::SocketFd fd_;
  std::function<bool()> stopping_;
  Clock::time_point deadline_ = Clock::now();
  bool cut_off_ = false;
  char buffer_[4096];
  size_t begin_ = 0;
  size_t end_ = 0;
};

struct Subscriber {
  std::deque<std::string> queue;
  bool overflow = false;
};

// Set while a worker serves a connection. The event stream handler leaves its stream here,
// and the connection's socket then goes to a thread of the stream's own instead of back to
// the worker pool, so open pages never hold request workers.
struct StreamHandOff {
  std::shared_ptr<Subscriber> subscriber;
};
thread_local StreamHandOff* current_hand_off = nullptr;

// The HTTP library's server with our own connection loop: a deadline on every request and
// the hand-off of event streams.
class BridgeServer final : public httplib::Server {
 public:
  using StartStream = std::function<void(platform::SocketFd fd, std::shared_ptr<Subscriber>)>;

  BridgeServer(std::chrono::milliseconds request_timeout, StartStream start_stream)
      : request_timeout_(request_timeout), start_stream_(std::move(start_stream)) {}

  // The library listens with a queue of 5 connections; pages opening many at once would see
  // theirs dropped and retried seconds later. Linux takes a second listen() as a new length.
  void WidenAcceptQueue() { ::listen(svr_sock_, SOMAXCONN); }

 private:
  bool Stopping() const { return svr_sock_ == INVALID_SOCKET; }

  bool process_and_close_socket(socket_t sock) override {
    ConnectionStream stream(sock, [this] { return Stopping(); });
    StreamHandOff hand_off;
    current_hand_off = &hand_off;
    bool ok = false;
    for (size_t left = keep_alive_max_count_; left > 0 && !Stopping(); --left) {
      if (!stream.WaitForRequest(std::chrono::seconds(keep_alive_timeout_sec_))) break;
      stream.StartRequest(Clock::now() + request_timeout_);
      bool closed = false;
      ok = process_request(stream, left == 1, closed, nullptr);
      if (hand_off.subscriber || !ok || closed || stream.CutOff()) break;
    }
    current_hand_off = nullptr;
    if (hand_off.subscriber) {
      start_stream_(sock, std::move(hand_off.subscriber));
      return true;
    }
    CloseSocket(sock);
    return ok;
  }

  std::chrono::milliseconds request_timeout_;
  StartStream start_stream_;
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

  bool Authorized(const httplib::Request& req) const {
    std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) == 0 && SameSecret(Trim(auth.substr(7)), options.token)) {
      return true;
    }
    std::string name = CookieName() + "=";
    for (size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
      std::string header = req.get_header_value("Cookie", i);
      std::string_view cookies = header;
      while (!cookies.empty()) {
        auto semi = cookies.find(';');
        std::string_view cookie = Trim(cookies.substr(0, semi));
        if (cookie.substr(0, name.size()) == name &&
            SameSecret(cookie.substr(name.size()), options.token)) {
          return true;
        }
        if (semi == std::string_view::npos) break;
        cookies.remove_prefix(semi + 1);
      }
    }
    return false;
  }

  // Answers a request before its body was read: the connection closes with the answer, or
  // the unread body would be taken for the next request on it, which then fails (400).
  static httplib::Server::HandlerResponse Refuse(httplib::Response& res, int status,
                                                 std::string_view message) {
    SendError(res, status, message);
    res.set_header("Connection", "close");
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
    if (req.path == "/window/open") return httplib::Server::HandlerResponse::Unhandled;
    if (req.path.rfind("/bridge/", 0) == 0 && !Authorized(req)) {
      return Refuse(res, 401, "missing or wrong token");
    }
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

  // A second start of the window asks for one of its own. Needs the hand-off secret, which
  // grants nothing but this.
  void HandleHandoff(const httplib::Request& req, httplib::Response& res) {
    if (options.handoff_secret.empty() || !options.on_handoff) {
      SendError(res, 404, "not found");
      return;
    }
    if (!SameSecret(req.get_header_value("X-Zandrel-Handoff"), options.handoff_secret)) {
      SendError(res, 401, "wrong hand-off secret");
      return;
    }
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
      StreamHandOff* hand_off = current_hand_off;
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

  // The cookie that carries the page's session from its first load on.
  void SetSessionCookie(httplib::Response& res) const {
    res.set_header("Set-Cookie",
                   CookieName() + "=" + options.token + "; Path=/; HttpOnly; SameSite=Strict");
  }

  void HandleAsset(const httplib::Request& req, httplib::Response& res) {
    auto asset = FindAsset(req.path);
    if (!asset) {
      res.status = 404;
      res.set_content("not found\n", "text/plain; charset=utf-8");
      return;
    }
    if (req.has_param("code")) {
      if (!SpendCode(req.get_param_value("code"))) {
        res.status = 401;
        res.set_content(
            "This address has already been used or has expired. Start zandrel again to open "
            "its window.\n",
            "text/plain; charset=utf-8");
        return;
      }
      // On to the address without the code, so that a reload of the page does not use it
      // a second time; the cookie carries the page from here on.
      SetSessionCookie(res);
      res.set_redirect(req.path, 303);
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
      SetSessionCookie(res);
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
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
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
    server.Post("/window/open", [this](const auto& req, auto& res) { HandleHandoff(req, res); });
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
