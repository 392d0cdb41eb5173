#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "core/error.h"
#include "core/json_util.h"
#include "platform/socket.h"

namespace zandrel::shell {

struct Subscriber;
struct Connection;
class WaitingRoom;

// Set while a worker serves a request: what the handlers decided about its connection. The
// event stream handler leaves its stream here, and the connection's socket then goes to a
// thread of the stream's own instead of back to the waiting room, so open pages never hold
// request workers. A request refused before its body was read closes its connection, or the
// unread body would be taken for the next request on it.
struct RequestOutcome {
  std::shared_ptr<Subscriber> subscriber;
  bool close = false;
};

// The outcome of the request this thread serves; null outside a request worker.
RequestOutcome* CurrentRequest();

// Sends all of `data`; false when the client is gone or read nothing for a few seconds.
bool SendAll(platform::SocketFd fd, std::string_view data);

// The HTTP library's server with our own connection handling: accepted connections wait in
// the waiting room for their request, workers serve one request at a time under its deadline,
// and event streams are handed off to `start_stream`, which then owns the socket.
class BridgeServer final : public httplib::Server {
 public:
  using StartStream = std::function<void(platform::SocketFd fd, std::shared_ptr<Subscriber>)>;

  BridgeServer(std::chrono::milliseconds request_timeout, StartStream start_stream);
  ~BridgeServer() override;

  Expected<void> Open();

  // The library listens with a queue of 5 connections; pages opening many at once would see
  // theirs dropped and retried seconds later. Linux takes a second listen() as a new length.
  void WidenAcceptQueue();

 private:
  class AcceptQueue;

  bool Stopping() const;
  bool process_and_close_socket(socket_t sock) override;
  void Dispatch(std::unique_ptr<Connection> connection);
  void Serve(std::unique_ptr<Connection> connection);

  std::chrono::milliseconds request_timeout_;
  StartStream start_stream_;
  std::unique_ptr<httplib::ThreadPool> workers_;
  std::unique_ptr<WaitingRoom> room_;
};

// The bridge's JSON answers: `body` with `status`, and a failure as {"error": message}.
void SendJson(httplib::Response& res, int status, const Json& body);
void SendError(httplib::Response& res, int status, std::string_view message);

}  // namespace zandrel::shell
