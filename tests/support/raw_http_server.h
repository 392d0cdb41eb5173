#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace zandrel::testing {

// Accepts one connection on 127.0.0.1, reads the request head, writes `answer` exactly as
// given (status line, headers, body) and closes the connection: for answers that a
// well-behaved server never sends, such as a body cut short without any length, or to see
// the request head byte for byte.
class RawHttpServer {
 public:
  explicit RawHttpServer(std::string answer);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string Url(std::string_view path) const;
  // The request head as received; waits until the connection has been answered.
  std::string Head();

 private:
  int64_t listener_ = -1;  // the listening socket (a SOCKET on Windows)
  int port_ = 0;
  std::string answer_;
  std::string head_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace zandrel::testing
