// The socket calls of the listener on POSIX systems, which differ between
// Linux and macOS: tcp_socket-<system>.cc. Windows has none: its listener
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

}  // namespace ordivex
