// Linux: close-on-exec in the same call; Asio writes with MSG_NOSIGNAL.
#include <sys/socket.h>

#include "transport/tcp_socket.h"

namespace ordivex {

const char kAcceptCallName[] = "accept4";

int openTcpSocket(int family) { return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int acceptConnection(int listenFd) { return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC); }

}  // namespace ordivex
