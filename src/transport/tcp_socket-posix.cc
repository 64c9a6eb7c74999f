// What the socket calls share on Linux and macOS.
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "transport/tcp_socket.h"

namespace ordivex {

long receiveWithin(NativeSocket fd, char* out, std::size_t size, long waitMs, long* armedMs) {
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
