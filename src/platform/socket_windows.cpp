/*
 * Implements the socket calls on Winsock, casting SocketFd to SOCKET at each call. PollSocket and
 * PollForReading wait with WSAPoll, and AcceptConnection builds on the first so that accepting has
 * a time limit. SocketPair joins the pieces: it listens on loopback, connects to itself, accepts,
 * and compares addresses before handing out the two ends. Winsock must be started before its other
 * calls work, and here ListenOnLoopback does that, so it has to run before a socket is created.
 */
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/socket.h"

namespace zandrel::platform {

// Returns 1 when ready, 0 on timeout and -1 on failure. An error or hang-up on the socket also
// counts as ready, so the caller's next recv or send is what reports it.
int PollSocket(SocketFd fd, bool for_write, int timeout_ms) {
  WSAPOLLFD entry{};
  entry.fd = static_cast<SOCKET>(fd);
  entry.events = for_write ? POLLWRNORM : POLLRDNORM;
  int ready = ::WSAPoll(&entry, 1, timeout_ms);
  if (ready > 0) return 1;
  return ready < 0 ? -1 : 0;
}

int PollForReading(std::span<const SocketFd> fds, std::vector<bool>& readable, int timeout_ms) {
  std::vector<WSAPOLLFD> entries(fds.size());
  for (size_t i = 0; i < fds.size(); ++i) {
    entries[i].fd = static_cast<SOCKET>(fds[i]);
    entries[i].events = POLLRDNORM;
  }
  int ready = ::WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), timeout_ms);
  // Sized and cleared before the failure check, so after -1 the caller still has one false entry
  // per socket.
  readable.assign(fds.size(), false);
  if (ready < 0) return -1;
  // Non-zero covers errors and hang-ups as well as data, so a broken socket is marked readable and
  // the caller gets to see its end.
  for (size_t i = 0; i < entries.size(); ++i) readable[i] = entries[i].revents != 0;
  return ready;
}

// Winsock has no socketpair: a loopback connection, whose accepted end is checked to be our
// own, since any program on the computer may connect to the port while it listens.
bool SocketPair(SocketFd& a, SocketFd& b) {
  SocketFd listener{};
  int port = 0;
  if (!ListenOnLoopback(listener, port)) return false;
  SOCKET out = ::socket(AF_INET, SOCK_STREAM, 0);
  bool ok = out != INVALID_SOCKET;
  if (ok) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(out), HANDLE_FLAG_INHERIT, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    // Connecting before accepting works on one thread because the system completes the handshake
    // from the listen backlog.
    ok = ::connect(out, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  SocketFd in{};
  if (ok) ok = AcceptConnection(listener, 5000, in);
  if (ok) {
    std::string ours_ip, peer_ip;
    // The unequal starting ports make the check fail if both address lookups fail, since
    // SocketAddress then leaves 0 and -1 in place.
    int ours_port = 0;
    int peer_port = -1;
    SocketAddress(static_cast<SocketFd>(out), false, ours_ip, ours_port);
    SocketAddress(in, true, peer_ip, peer_port);
    ok = ours_port == peer_port && ours_ip == peer_ip;
    if (ok) {
      ::SetHandleInformation(reinterpret_cast<HANDLE>(in), HANDLE_FLAG_INHERIT, 0);
    } else {
      // The failure path below closes just the connecting socket, so the foreign connection has to
      // be closed here.
      CloseSocket(in);
    }
  }
  CloseSocket(listener);
  if (!ok) {
    if (out != INVALID_SOCKET) ::closesocket(out);
    return false;
  }
  a = in;
  b = static_cast<SocketFd>(out);
  return true;
}

// Returns the bytes read, 0 once the peer has finished sending, or -1 on an error.
long ReceiveSome(SocketFd fd, char* buffer, size_t size) {
  int got = ::recv(static_cast<SOCKET>(fd), buffer, static_cast<int>(size), 0);
  return got == SOCKET_ERROR ? -1 : got;
}

long SendSome(SocketFd fd, const char* data, size_t size, bool& again) {
  // Winsock has no per-call "don't wait": the caller polled for writability first, and a
  // blocking send of what fits returns at once.
  int sent = ::send(static_cast<SOCKET>(fd), data, static_cast<int>(size), 0);
  // Read straight after send, before another Winsock call can replace the thread's last error.
  again = sent == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK;
  return sent == SOCKET_ERROR ? -1 : sent;
}

// Tests without waiting and without consuming data. Nothing to report means open; a readable
// socket is either holding data or at its end, which the peek tells apart.
bool PeerOpen(SocketFd fd) {
  auto s = static_cast<SOCKET>(fd);
  WSAPOLLFD entry{};
  entry.fd = s;
  entry.events = POLLRDNORM;
  int ready = ::WSAPoll(&entry, 1, 0);
  if (ready == 0) return true;
  if (ready < 0 || (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  char byte;
  // MSG_PEEK leaves the byte for the next real read; a result of 0 means the peer closed its side.
  int got = ::recv(s, &byte, 1, MSG_PEEK);
  return got > 0;
}

void CloseSocket(SocketFd fd) {
  ::shutdown(static_cast<SOCKET>(fd), SD_BOTH);
  ::closesocket(static_cast<SOCKET>(fd));
}

// Gives the peer's address or our own. When the lookup fails both outputs keep their values, which
// SocketPair relies on.
void SocketAddress(SocketFd fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  int size = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  auto s = static_cast<SOCKET>(fd);
  if ((peer ? ::getpeername(s, raw, &size) : ::getsockname(s, raw, &size)) != 0) return;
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
  // On Windows SO_REUSEADDR would let another program take over the port; this forbids it.
  BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
  ::SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
}

bool ListenOnLoopback(SocketFd& fd, int& port) {
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return false;
  fd = static_cast<SocketFd>(s);
  // The port stays zero, so bind picks a free one and getsockname below reads back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(s, 1) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return false;
  }
  port = ntohs(address.sin_port);
  return true;
}

bool AcceptConnection(SocketFd listener, int timeout_ms, SocketFd& connection) {
  // Waits first because accept itself has no timeout; both a timeout and a poll failure give
  // false, with `connection` untouched.
  if (PollSocket(listener, false, timeout_ms) != 1) return false;
  SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return false;
  connection = static_cast<SocketFd>(s);
  return true;
}

// Empty because Windows has no SIGPIPE: writing to a closed connection simply fails.
void IgnoreBrokenPipes() {}

}  // namespace zandrel::platform
