/*
 * Wraps the POSIX socket calls so that callers see small results instead of errno. An interrupting
 * signal is handled by kind of call: the polls report it as nothing ready, SendSome as busy, and
 * ReceiveSome retries. The functions keep no state between calls, but IgnoreBrokenPipes changes
 * the signal handling of the whole process.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket.h"

namespace zandrel::platform {

int PollSocket(SocketFd fd, bool for_write, int timeout_ms) {
  pollfd entry{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  int ready = ::poll(&entry, 1, timeout_ms);
  // poll reports errors and hangups even though they were not asked for, so they count as ready
  // here.
  if (ready > 0) return 1;
  // After a signal the result is 0 even if time remains; a caller that needs the full wait must
  // call again.
  if (ready < 0 && errno != EINTR) return -1;
  return 0;
}

int PollForReading(std::span<const SocketFd> fds, std::vector<bool>& readable, int timeout_ms) {
  std::vector<pollfd> entries;
  entries.reserve(fds.size());
  for (SocketFd fd : fds) entries.push_back({fd, POLLIN, 0});
  int ready = ::poll(entries.data(), entries.size(), timeout_ms);
  // Done before the error check, so `readable` matches `fds` in size on failure too.
  readable.assign(fds.size(), false);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  // Tests for any event, not just POLLIN, so a failed socket is also noticed.
  for (size_t i = 0; i < entries.size(); ++i) readable[i] = entries[i].revents != 0;
  return ready;
}

bool SocketPair(SocketFd& a, SocketFd& b) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  a = fds[0];
  b = fds[1];
  return true;
}

long ReceiveSome(SocketFd fd, char* buffer, size_t size) {
  ssize_t got;
  do {
    got = ::recv(fd, buffer, size, 0);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

long SendSome(SocketFd fd, const char* data, size_t size, bool& again) {
  // May take fewer than `size` bytes; the caller sends the rest.
  ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  again = sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
  return static_cast<long>(sent);
}

bool PeerOpen(SocketFd fd) {
  char byte;
  // Peeking leaves the byte in the queue for the next real receive. While unread data remains, the
  // peer counts as open even if it has closed.
  ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got > 0) return true;
  if (got == 0) return false;
  // No data yet, or a signal, says nothing about the peer, so it counts as open.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// shutdown ends the connection itself, even if another descriptor still refers to it; close alone
// only drops this one.
void CloseSocket(SocketFd fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

void SocketAddress(SocketFd fd, bool peer, std::string& ip, int& port) {
  // Large enough for either address family; ss_family then tells which one was filled in.
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(fd, raw, &size) : ::getsockname(fd, raw, &size)) != 0) return;
  // For another family, such as the AF_UNIX pair from SocketPair, `ip` becomes empty and `port`
  // keeps its value.
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

void PrepareListeningSocket(SocketFd fd) {
  // SO_REUSEADDR only: SO_REUSEPORT would let a second program share the port.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

bool ListenOnLoopback(SocketFd& fd, int& port) {
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  // The port stays zero, which makes bind pick a free one; getsockname can read it only
  // afterwards.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return false;
  }
  port = ntohs(address.sin_port);
  return true;
}

bool AcceptConnection(SocketFd listener, int timeout_ms, SocketFd& connection) {
  // A listener polls as readable when a connection is waiting. Timeout, signal and failure all end
  // as false.
  if (PollSocket(listener, false, timeout_ms) != 1) return false;
  connection = ::accept(listener, nullptr, nullptr);
  return connection >= 0;
}

// SendSome suppresses the signal by flag for its own sends; this also covers pipes and other
// writes.
void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace zandrel::platform
