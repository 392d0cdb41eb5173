/*
 * Serves one canned answer to one connection on a background thread. That thread alone writes
 * head_, and Head joins it before reading, so no lock is needed. Head therefore belongs after the
 * request: without a connection it waits for the accept loop to give up. The destructor raises
 * stopping_, joins and only then closes the listener, which the thread may still be using.
 */
#include "support/raw_http_server.h"

#include "platform/socket.h"

namespace zandrel::testing {

RawHttpServer::RawHttpServer(std::string answer) : answer_(std::move(answer)) {
  platform::SocketFd listener{};
  // On failure listener_ stays -1 and no thread starts, so Head returns an empty string and the
  // destructor has nothing to close.
  if (!platform::ListenOnLoopback(listener, port_)) return;
  listener_ = static_cast<int64_t>(listener);
  thread_ = std::thread([this, listener] {
    // Gives up after a while when nobody connects, so that a failing test cannot hang here.
    platform::SocketFd connection{};
    bool accepted = false;
    // Waiting in steps of 100 ms, up to 300 of them, lets stopping_ be noticed between two steps.
    for (int waited = 0; !accepted && !stopping_ && waited < 30'000; waited += 100) {
      accepted = platform::AcceptConnection(listener, 100, connection);
    }
    if (!accepted) return;
    char buffer[4096];
    // Searches all of head_ because the blank line may be split across two reads. Body bytes that
    // arrive in the same read stay in head_ as well.
    while (head_.find("\r\n\r\n") == std::string::npos) {
      long n = platform::ReceiveSome(connection, buffer, sizeof(buffer));
      if (n <= 0) break;
      head_.append(buffer, static_cast<size_t>(n));
    }
    std::string_view rest(answer_);
    while (!rest.empty()) {
      if (platform::PollSocket(connection, true, 5000) != 1) break;
      bool again = false;
      long sent = platform::SendSome(connection, rest.data(), rest.size(), again);
      if (sent < 0 && !again) break;
      // A send may take only part of the answer; the rest goes out in the next rounds.
      if (sent > 0) rest.remove_prefix(static_cast<size_t>(sent));
    }
    platform::CloseSocket(connection);
  });
}

RawHttpServer::~RawHttpServer() {
  if (listener_ == -1) return;
  auto listener = static_cast<platform::SocketFd>(listener_);
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  platform::CloseSocket(listener);
}

std::string RawHttpServer::Head() {
  if (thread_.joinable()) thread_.join();
  return head_;
}

std::string RawHttpServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace zandrel::testing
