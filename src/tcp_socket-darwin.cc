// macOS: no SOCK_CLOEXEC and no MSG_NOSIGNAL; set FD_CLOEXEC and SO_NOSIGPIPE.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "tcp_socket.h"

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

long receiveWithin(int fd, char* out, std::size_t size, long waitMs, long* armedMs) {
  // The wait is the socket's receive time-out, set only when it changes: a
  // connection that keeps its pace costs one call per read.
  if (waitMs < 1) waitMs = 1;  // 0 would mean no time-out at all
  if (*armedMs != waitMs) {
    timeval tv{};
    tv.tv_sec = waitMs / 1000;
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>((waitMs % 1000) * 1000);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return -1;
    *armedMs = waitMs;
  }
  for (;;) {
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n >= 0) return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
    if (errno != EINTR) return -1;
  }
}

}  // namespace ordivex
