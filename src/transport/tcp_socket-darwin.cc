// macOS: no SOCK_CLOEXEC and no MSG_NOSIGNAL; set FD_CLOEXEC and SO_NOSIGPIPE.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "transport/tcp_socket.h"

namespace ordivex {

const char kAcceptCallName[] = "accept";

int openTcpSocket(int family) {
  const int fd = ::socket(family, SOCK_STREAM, 0);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

int acceptConnection(int listenFd) {
  const int fd = ::accept(listenFd, nullptr, nullptr);
  if (fd < 0) return fd;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
  return fd;
}

}  // namespace ordivex
