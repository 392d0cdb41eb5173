#include "shell/http_bridge.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <random>
#include <thread>

#include "core/json_util.h"
#include "platform/open_url.h"
#include "shell/assets.h"

namespace zandrel::shell {

namespace {

using json_util::Dump;

constexpr size_t kWorkerThreads = 32;  // event streams hold one each, as do waiting calls
constexpr size_t kMaxBodyBytes = 8 * 1024 * 1024;
constexpr size_t kMaxLogMessage = 64 * 1024;
constexpr std::string_view kCookiePrefix = "zandrel_token_";

void SendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(Dump(body), "application/json");
}

void SendError(httplib::Response& res, int status, std::string_view message) {
  SendJson(res, status, Json{{"error", message}});
}

bool SameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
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
  struct Subscriber {
    std::deque<std::string> queue;
    bool overflow = false;
  };

  Impl(AppContext& context, const BindingRegistry& registry, HttpBridgeOptions options)
      : context(context), registry(registry), options(std::move(options)) {
    if (!this->options.open_url) this->options.open_url = platform::OpenUrl;
  }

  AppContext& context;
  const BindingRegistry& registry;
  HttpBridgeOptions options;
  httplib::Server server;
  int port = 0;
  int sink_id = 0;

  std::mutex mutex;
  std::condition_variable changed;
  std::list<std::shared_ptr<Subscriber>> subscribers;
  bool stopping = false;
  bool run_entered = false;
  bool run_returned = false;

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

  httplib::Server::HandlerResponse Guard(const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
    if (!HostAllowed(req)) {
      SendError(res, 403, "forbidden host");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!OriginAllowed(req)) {
      SendError(res, 403, "forbidden origin");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.rfind("/bridge/", 0) == 0 && !Authorized(req)) {
      SendError(res, 401, "missing or wrong token");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  // Parses a request body that must be a JSON object; answers 400 otherwise.
  std::optional<Json> Body(const httplib::Request& req, httplib::Response& res) {
    auto body = json_util::Parse(req.body);
    if (!body || !body->is_object()) {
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
    Json args = body->contains("args") ? (*body)["args"] : Json::array();
    try {
      auto outcome = registry.Call(*object, *method, args);
      if (!outcome) {
        SendError(res, 400, outcome.error().message);
      } else if (outcome->error) {
        SendJson(res, 200, Json{{"error", *outcome->error}});
      } else if (outcome->result) {
        SendJson(res, 200, Json{{"result", *outcome->result}});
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
    Json data = body->contains("data") ? (*body)["data"] : Json();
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

  void HandleEvents(const httplib::Request&, httplib::Response& res) {
    auto subscriber = std::make_shared<Subscriber>();
    {
      std::lock_guard lock(mutex);
      if (stopping) {
        SendError(res, 503, "shutting down");
        return;
      }
      subscribers.push_back(subscriber);
    }
    res.set_header("X-Accel-Buffering", "no");
    auto first = std::make_shared<bool>(true);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, subscriber, first](size_t, httplib::DataSink& sink) {
          std::string out;
          if (*first) {
            *first = false;
            out = ": connected\n\n";
          } else {
            std::unique_lock lock(mutex);
            bool woke = changed.wait_for(lock, options.keep_alive, [&] {
              return stopping || subscriber->overflow || !subscriber->queue.empty();
            });
            if (stopping) {
              lock.unlock();
              sink.done();
              return true;
            }
            if (subscriber->overflow) return false;
            if (!woke) {
              out = ": keep-alive\n\n";
            } else {
              while (!subscriber->queue.empty()) {
                out += subscriber->queue.front();
                subscriber->queue.pop_front();
              }
            }
          }
          return sink.write(out.data(), out.size());
        },
        [this, subscriber](bool) {
          std::lock_guard lock(mutex);
          subscribers.remove(subscriber);
        });
  }

  void HandleAsset(const httplib::Request& req, httplib::Response& res) {
    auto asset = FindAsset(req.path);
    if (!asset) {
      res.status = 404;
      res.set_content("not found\n", "text/plain; charset=utf-8");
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
      res.set_header("Set-Cookie",
                     CookieName() + "=" + options.token + "; Path=/; HttpOnly; SameSite=Strict");
    }
    res.set_content(std::string(asset->data), std::string(asset->content_type));
  }

  void Routes() {
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_keep_alive_timeout(2);
    // Without SO_REUSEPORT (which the library would set): a second program must not be able
    // to share our port. Close-on-exec, so no child (the browser) keeps the port open.
    server.set_socket_options([](int sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    });
    server.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return Guard(req, res); });
    server.Post("/bridge/call", [this](const auto& req, auto& res) { HandleCall(req, res); });
    server.Post("/bridge/emit", [this](const auto& req, auto& res) { HandleEmit(req, res); });
    server.Post("/bridge/log", [this](const auto& req, auto& res) { HandleLog(req, res); });
    server.Post("/bridge/open-url",
                [this](const auto& req, auto& res) { HandleOpenUrl(req, res); });
    server.Get("/bridge/events", [this](const auto& req, auto& res) { HandleEvents(req, res); });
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

std::string NewToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // OpenSSL's generator failing is fatal for a secret; fall back to the kernel's.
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
