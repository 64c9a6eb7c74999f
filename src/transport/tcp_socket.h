// The socket calls of the server: those that differ between systems, in
// tcp_socket-<system>.cc, and the one Linux and macOS share, in
// tcp_socket-posix.cc. Windows defines receiveWithin alone: its listener
// takes its sockets through Asio.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ordivex {

// A connected socket as the system names it (Asio's native handle): a
// descriptor on POSIX systems, a SOCKET handle on Windows.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

// POSIX systems only: a TCP socket of the family (AF_INET or AF_INET6) that
// programs started by the service do not inherit; -1 with errno set on
// failure.
int openTcpSocket(int family);

// Accepts a connection that programs started by the service do not inherit
// and whose writes to a closed peer never raise SIGPIPE; -1 with errno set.
int acceptConnection(int listenFd);

// The system call behind acceptConnection, as error texts name it.
extern const char kAcceptCallName[];

// Waits at most waitMs milliseconds (at least 1) for bytes on the connected
// blocking socket fd, then reads at most size of them into out: their count,
// 0 at the end of the stream, -1 on a failure (errno set), -2 when nothing
// came in time. *armedMs holds the wait the socket is set to (-1 at first).
// On Windows the failure's code is WSAGetLastError's, not errno.
long receiveWithin(NativeSocket fd, char* out, std::size_t size, long waitMs, long* armedMs);

}  // namespace ordivex
