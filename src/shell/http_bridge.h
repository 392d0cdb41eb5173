#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "shell/app_context.h"
#include "shell/bindings.h"

namespace zandrel::shell {

// The only address browser mode listens on.
inline constexpr std::string_view kLoopbackHost = "127.0.0.1";

struct HttpBridgeOptions {
  // Opens every /bridge/ request as "Authorization: Bearer TOKEN" (programs, tests), and is
  // the key of the pages' sessions.
  std::string token;
  // How often an idle event stream gets a comment, so proxies and browsers keep it open.
  std::chrono::milliseconds keep_alive{15000};
  // Events a slow page may fall behind by before its stream is closed (it reconnects).
  size_t max_queued_events = 10000;
  // Event streams open at once; one more is refused (the page retries) so that a runaway
  // client cannot take every thread. Far above what open pages need.
  size_t max_event_streams = 256;
  // How long a client may take to send one request, head and body. Cut off after it, however
  // steadily the bytes trickle in, so slow clients cannot hold the request workers.
  std::chrono::milliseconds request_timeout{10000};
  // Opens an address in the system browser; platform::OpenUrl unless a test replaces it.
  std::function<Expected<void>(std::string_view url)> open_url;
  // The page's title instead of its own, when set: a browser in app mode takes its window's
  // title from the page.
  std::string page_title;
  // How long an address from CodeUrl() stays good for its one page load.
  std::chrono::milliseconds code_lifetime{60000};
  // Called with the number of open event streams whenever it changes (from the bridge's
  // threads, never while a lock of the bridge is held).
  std::function<void(size_t open_streams)> streams_changed;
  // POST /window/open with the header "X-Zandrel-Handoff: SECRET" calls on_handoff: a second
  // start of the window asks this backend for a new window. The secret opens nothing else.
  // Without both, the endpoint does not exist.
  std::string handoff_secret;
  std::function<Expected<void>()> on_handoff;
};

// Browser mode's transport: serves the embedded front end and the bridge endpoints over HTTP
// on 127.0.0.1, in front of the same dispatcher and context as the window.
//
//   POST /bridge/call      {"object","method","args"} -> {"result": V} | {} | {"error": T}
//   GET  /bridge/events    Server-Sent Events: "event: NAME" / "data: [ARGS]"; each stream is
//                          written by a thread of its own, not by a request worker
//   POST /bridge/emit      {"name","data"}: an event of the page to the backend listeners
//   POST /bridge/log       {"message"}: one unlevelled log line
//   POST /bridge/open-url  {"url"}: http(s) only, opened in the system browser
//   POST /window/open      a second start of the window, with the hand-off secret
//
// Every request must name this server (Host, Origin); a /bridge/ request needs the token or a
// page's session, which the page gets from its first load of Url() or CodeUrl(): see
// BridgeSession (http_bridge_session.h). The page's messages are read and calls answered by
// the bridge protocol the window uses too (bridge_protocol.h).
// Connections wait for their request on one thread; only a request whose head has arrived
// takes a worker, and a body is only read once the request has passed every check that
// needs none.
class HttpBridge {
 public:
  HttpBridge(AppContext& context, const BindingRegistry& registry, HttpBridgeOptions options);
  ~HttpBridge();
  HttpBridge(const HttpBridge&) = delete;
  HttpBridge& operator=(const HttpBridge&) = delete;

  // Binds 127.0.0.1:port; port 0 takes a free port. Returns the bound port.
  Expected<int> Bind(int port);
  // Serves until Stop() is called. Needs a successful Bind.
  void Run();
  // Ends Run: closes the event streams and the listening socket. Safe from any thread, also
  // before Run has started, and more than once.
  void Stop();

  int port() const;
  const std::string& token() const;
  // http://127.0.0.1:PORT/?token=TOKEN
  std::string Url() const;
  // http://127.0.0.1:PORT/?code=CODE with a fresh one-time code: its first page load within
  // the code's lifetime gets the session cookie (and is sent on to "/"); any later use is
  // refused. For every address handed to another process.
  std::string CodeUrl();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A fresh token: 32 random bytes as 64 lowercase hexadecimal digits.
std::string NewToken();

// A token handed in from outside (the environment of a restarted process) is used only when
// it looks like one of ours: 32 to 128 characters of [0-9A-Za-z_-].
bool IsUsableToken(std::string_view token);

// Parses a --listen address: "127.0.0.1:PORT" or "localhost:PORT" with PORT 0 to 65535.
// Any other host is refused, because the bridge must never be reachable from the network.
Expected<int> ParseListenAddress(std::string_view address);

}  // namespace zandrel::shell
