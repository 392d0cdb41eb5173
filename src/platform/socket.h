#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zandrel::platform {

// A connected or listening socket as the HTTP library hands it over.
#ifdef _WIN32
using SocketFd = uintptr_t;  // SOCKET
#else
using SocketFd = int;
#endif

// Waits up to `timeout_ms` until the socket can be read (or written); an error or a closed
// peer counts as ready. 1 when ready, 0 when the time ran out or a signal came, -1 on failure.
int PollSocket(SocketFd fd, bool for_write, int timeout_ms);

// PollSocket for reading over many sockets at once: `readable[i]` tells whether `fds[i]` can
// be read (or has failed or closed). The number ready, 0 when the time ran out or a signal
// came, -1 on failure.
int PollForReading(std::span<const SocketFd> fds, std::vector<bool>& readable, int timeout_ms);

// Two connected sockets of this process, for one thread to wake another that polls; false
// when the system refused. Both are closed with CloseSocket.
bool SocketPair(SocketFd& a, SocketFd& b);

// One receive; retried after interruptions. The byte count, 0 at the peer's end, -1 on failure.
long ReceiveSome(SocketFd fd, char* buffer, size_t size);

// One send that never blocks and never raises SIGPIPE. The byte count, or -1 with `again`
// telling whether the socket was only busy.
long SendSome(SocketFd fd, const char* data, size_t size, bool& again);

// False once the peer has closed its end (an orderly close or an error).
bool PeerOpen(SocketFd fd);

void CloseSocket(SocketFd fd);

// A socket listening on 127.0.0.1 at a port the system chose (written to `port`); false when
// the system refused.
bool ListenOnLoopback(SocketFd& fd, int& port);
// Waits up to `timeout_ms` for a connection and accepts it; false when none came.
bool AcceptConnection(SocketFd listener, int timeout_ms, SocketFd& connection);

// The address of the socket's peer (or its own), as text and port; unchanged on failure.
void SocketAddress(SocketFd fd, bool peer, std::string& ip, int& port);

// Options of a listening socket before it is bound: no other program may share the port, and
// no child process inherits it.
void PrepareListeningSocket(SocketFd fd);

// Makes writing to a closed socket or pipe fail with an error instead of ending the process
// (SIGPIPE on POSIX; nothing to do on Windows).
void IgnoreBrokenPipes();

}  // namespace zandrel::platform
