#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "platform/socket.h"

namespace zandrel::platform {

int PollSocket(SocketFd fd, bool for_write, int timeout_ms) {
  WSAPOLLFD entry{};
  entry.fd = static_cast<SOCKET>(fd);
  entry.events = for_write ? POLLWRNORM : POLLRDNORM;
  int ready = ::WSAPoll(&entry, 1, timeout_ms);
  if (ready > 0) return 1;
  return ready < 0 ? -1 : 0;
}

long ReceiveSome(SocketFd fd, char* buffer, size_t size) {
  int got = ::recv(static_cast<SOCKET>(fd), buffer, static_cast<int>(size), 0);
  return got == SOCKET_ERROR ? -1 : got;
}

long SendSome(SocketFd fd, const char* data, size_t size, bool& again) {
  // Winsock has no per-call "don't wait": the caller polled for writability first, and a
  // blocking send of what fits returns at once.
  int sent = ::send(static_cast<SOCKET>(fd), data, static_cast<int>(size), 0);
  again = sent == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK;
  return sent == SOCKET_ERROR ? -1 : sent;
}

bool PeerOpen(SocketFd fd) {
  auto s = static_cast<SOCKET>(fd);
  WSAPOLLFD entry{};
  entry.fd = s;
  entry.events = POLLRDNORM;
  int ready = ::WSAPoll(&entry, 1, 0);
  if (ready == 0) return true;
  if (ready < 0 || (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  char byte;
  int got = ::recv(s, &byte, 1, MSG_PEEK);
  return got > 0;
}

void CloseSocket(SocketFd fd) {
  ::shutdown(static_cast<SOCKET>(fd), SD_BOTH);
  ::closesocket(static_cast<SOCKET>(fd));
}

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
  if (PollSocket(listener, false, timeout_ms) != 1) return false;
  SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return false;
  connection = static_cast<SocketFd>(s);
  return true;
}

void IgnoreBrokenPipes() {}

}  // namespace zandrel::platform
