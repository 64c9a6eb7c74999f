// Linux: close-on-exec in the same call; Asio writes with MSG_NOSIGNAL.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "tcp_socket.h"

namespace ordivex {

const char kAcceptCallName[] = "accept4";

int openTcpSocket(int family) { return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// Setting the flag in the accept itself leaves no moment in which a fork and exec on another
// thread could inherit the socket.
int acceptConnection(int listenFd) { return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC); }

// Returns the bytes read, 0 when the peer has closed, -1 on an error with errno set, and -2 when
// the time is up.
long receiveWithin(int fd, char* out, std::size_t size, long waitMs) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    // Worked out again from the fixed end each round, so interruptions do not lengthen the wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    // A negative time-out would make poll wait forever; 0 still picks up data that has already
    // arrived.
    const int ready = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (ready == 0) return -2;
    // Readiness can prove false, so the read must not block; EAGAIN goes back to poll.
    const ssize_t n = ::recv(fd, out, size, MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  }
}

}  // namespace ordivex
