#include "shell/http_bridge.h"

#include <fmt/format.h>
#include <httplib.h>

#include <mutex>
#include <thread>
#include <utility>

#include "core/json_util.h"
#include "platform/open_url.h"
#include "platform/socket.h"
#include "shell/bridge_protocol.h"
#include "shell/http_bridge_assets.h"
#include "shell/http_bridge_events.h"
#include "shell/http_bridge_server.h"
#include "shell/http_bridge_session.h"

namespace zandrel::shell {

namespace {

constexpr size_t kMaxBodyBytes = 8 * 1024 * 1024;

// Answers a request before its body was read: the connection closes with the answer, or
// the unread body would be taken for the next request on it, which then fails (400).
httplib::Server::HandlerResponse Refuse(httplib::Response& res, int status,
                                        std::string_view message) {
  SendError(res, status, message);
  res.set_header("Connection", "close");
  if (RequestOutcome* request = CurrentRequest()) request->close = true;
  return httplib::Server::HandlerResponse::Handled;
}

// The HTTP status of a call's answer; the body says the rest.
int CallStatusCode(CallStatus status) {
  switch (status) {
    case CallStatus::kBadCall:
      return 400;
    case CallStatus::kInternalError:
      return 500;
    case CallStatus::kAnswered:
    case CallStatus::kFailed:
      break;
  }
  return 200;
}

}  // namespace

// The routes: each request passes the guard (host, origin, session), then goes to the
// session's page loads and the page's files, the bridge protocol, or the event streams.
struct HttpBridge::Impl {
  Impl(AppContext& context, const BindingRegistry& registry, HttpBridgeOptions options)
      : context(context),
        registry(registry),
        options(std::move(options)),
        session(this->options.token, this->options.code_lifetime),
        streams(EventStreamOptions{
            .keep_alive = this->options.keep_alive,
            .max_queued_events = this->options.max_queued_events,
            .max_event_streams = this->options.max_event_streams,
            .streams_changed = this->options.streams_changed,
        }),
        server(this->options.request_timeout,
               [this](platform::SocketFd fd, std::shared_ptr<Subscriber> subscriber) {
                 streams.Start(fd, std::move(subscriber));
               }) {
    if (!this->options.open_url) this->options.open_url = platform::OpenUrl;
  }

  AppContext& context;
  const BindingRegistry& registry;
  HttpBridgeOptions options;
  BridgeSession session;
  EventStreams streams;  // outlives the server, which hands it connections
  BridgeServer server;
  int port = 0;
  int sink_id = 0;

  std::mutex mutex;
  bool stopping = false;
  bool run_entered = false;
  bool run_returned = false;

  httplib::Server::HandlerResponse Guard(const httplib::Request& req, httplib::Response& res) {
    // Answers go out uncompressed: on loopback, compressing a list of thousands of liveries
    // (brotli, which the library picks for a browser) costs seconds and hundreds of megabytes
    // and saves nothing. The library decides from the request's Accept-Encoding, so that is
    // dropped here. The request is the library's own mutable object, handed to us as const.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    if (!session.HostAllowed(req)) return Refuse(res, 403, "forbidden host");
    if (!session.OriginAllowed(req)) return Refuse(res, 403, "forbidden origin");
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
      if (!session.Authorized(req)) return Refuse(res, 401, "missing or wrong token");
      return httplib::Server::HandlerResponse::Unhandled;
    }
    // The rest is the page's files, which are only read.
    if (req.method != "GET" && req.method != "HEAD") return Refuse(res, 405, "not allowed");
    return httplib::Server::HandlerResponse::Unhandled;
  }

  // The request body as a message of the page; answers 400 when it is none.
  static std::optional<Json> Message(const httplib::Request& req, httplib::Response& res) {
    auto message = ParseMessage(req.body);
    if (!message) {
      SendError(res, 400, message.error().message);
      return std::nullopt;
    }
    return std::move(*message);
  }

  void HandleCall(const httplib::Request& req, httplib::Response& res) {
    auto message = ParseMessage(req.body);
    CallReply reply = message ? AnswerCall(registry, ParseCall(std::move(*message)))
                              : AnswerCall(registry, std::unexpected(message.error()));
    if (!reply.fault.empty()) context.Log(core::LogLevel::kError, reply.fault);
    res.status = CallStatusCode(reply.status);
    res.set_content(reply.Envelope(), "application/json");
  }

  void HandleEmit(const httplib::Request& req, httplib::Response& res) {
    auto message = Message(req, res);
    if (!message) return;
    auto emit = ParseEmit(std::move(*message));
    if (!emit) {
      SendError(res, 400, emit.error().message);
      return;
    }
    context.EmitToBackend(emit->name, emit->args);
    SendJson(res, 200, Json::object());
  }

  void HandleLog(const httplib::Request& req, httplib::Response& res) {
    auto message = Message(req, res);
    if (!message) return;
    auto line = ParseLog(*message);
    if (!line) {
      SendError(res, 400, line.error().message);
      return;
    }
    context.Log(core::LogLevel::kPrint, *line);
    SendJson(res, 200, Json::object());
  }

  void HandleOpenUrl(const httplib::Request& req, httplib::Response& res) {
    auto message = Message(req, res);
    if (!message) return;
    auto url = ParseOpenUrl(*message);
    if (!url) {
      SendError(res, 400, url.error().message);
      return;
    }
    // Checked here as well, so no opener ever sees an address that is not http(s).
    Expected<void> opened = platform::CheckBrowserUrl(*url);
    if (opened) opened = options.open_url(*url);
    if (!opened) {
      context.Log(core::LogLevel::kError, OneLogLine(opened.error().message));
      SendError(res, 400, opened.error().message);
      return;
    }
    SendJson(res, 200, Json::object());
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
    server.Get("/bridge/events", [this](const auto&, auto& res) { streams.Open(res); });
    server.Post("/window/open", [this](const auto&, auto& res) { HandleHandoff(res); });
    server.Get("/bridge/.*", [](const auto&, auto& res) { SendError(res, 404, "not found"); });
    server.Get(".*", [this](const auto& req, auto& res) {
      ServePageFile(req, res, session, options.page_title);
    });
  }
};

HttpBridge::HttpBridge(AppContext& context, const BindingRegistry& registry,
                       HttpBridgeOptions options)
    : impl_(std::make_unique<Impl>(context, registry, std::move(options))) {
  impl_->Routes();
  impl_->sink_id = context.AddSink([impl = impl_.get()](std::string_view name, const Json& args) {
    impl->streams.Publish(name, args);
  });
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
  impl_->session.set_port(bound);
  return bound;
}

void HttpBridge::Run() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping || impl_->port == 0) return;
    impl_->run_entered = true;
  }
  impl_->server.listen_after_bind();
  impl_->streams.End();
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
  impl_->streams.Stop();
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
  return fmt::format("http://{}:{}/?code={}", kLoopbackHost, impl_->port, impl_->session.NewCode());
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
