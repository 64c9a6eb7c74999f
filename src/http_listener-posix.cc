// The listener's socket calls on POSIX systems (Linux and macOS): the
// listening socket, the accept loop with a thread per connection, and the
// two peeks at a connection that serveConnection needs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/error.hpp>
#include <cerrno>
#include <memory>
#include <thread>

#include "http_server.h"
#include "log.h"
#include "sys_error.h"
#include "tcp_socket.h"

namespace ordivex {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

bool clientHasGone(NativeSocket fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return false;  // data waits: a next request, not a departure
  if (n == 0) return true;  // end of stream
  return errno == ECONNRESET || errno == EPIPE;
}

void drainReceived(NativeSocket fd) {
  timeval tv{0, 250 * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char sink[16384];
  std::size_t drained = 0;
  while (drained < (4u << 20)) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

namespace {

struct ConnectionStart {
  tcp::socket socket;
  const Router* router;
};

void* connectionThread(void* arg) {
  std::unique_ptr<ConnectionStart> start(static_cast<ConnectionStart*>(arg));
  try {
    serveConnection(start->socket, *start->router);
  } catch (...) {
    // Out of memory, most likely: drop this connection, keep the service.
  }
  beast::error_code ec;
  start->socket.close(ec);
  return nullptr;
}

}  // namespace

namespace {

// Closes the listening socket on the way out with a failure.
Error closedWith(int fd, Error error) {
  ::close(fd);
  return error;
}

}  // namespace

Error serve(std::int64_t port, const Router& router) {
  if (port < 0 || port > 65535) {
    return {"listen tcp: address " + std::to_string(port) + ": invalid port"};
  }
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const std::string prefix = "listen tcp " + address + ": ";

  const int fd = openTcpSocket();
  if (fd < 0) return {prefix + "socket: " + systemReason(errno)};
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    return closedWith(fd, {prefix + "bind: " + systemReason(errno)});
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    return closedWith(fd, {prefix + "listen: " + systemReason(errno)});
  }

  asio::io_context io;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Stacks of 8 MiB, the usual default, not smaller: they cost address space
  // only, and the C library keeps the stacks of ended threads (up to 40 MiB
  // of them) with their top pages resident, so small stacks would leave dozens
  // of them, about 12 KiB each, held after a burst of connections.
  pthread_attr_setstacksize(&attr, 8u << 20);

  int failures = 0;
  for (;;) {
    const int conn = acceptConnection(fd);
    if (conn < 0) {
      const int err = errno;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM ||
          err == ECONNABORTED || err == EINTR) {
        const auto pause = acceptPause(++failures);
        logLine("http: Accept error: accept tcp " + address + ": " + kAcceptCallName + ": " +
                systemReason(err) + "; retrying in " + formatPause(pause));
        std::this_thread::sleep_for(pause);
        continue;
      }
      pthread_attr_destroy(&attr);
      return closedWith(
          fd, {"accept tcp " + address + ": " + kAcceptCallName + ": " + systemReason(err)});
    }
    failures = 0;
    ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto* start = new ConnectionStart{tcp::socket(io), &router};
    beast::error_code ec;
    start->socket.assign(tcp::v4(), conn, ec);
    pthread_t thread;
    if (ec || pthread_create(&thread, &attr, connectionThread, start) != 0) {
      // No thread to serve it: close it rather than leave the peer hanging.
      delete start;  // closes the socket
      if (ec) ::close(conn);
    }
  }
}

}  // namespace ordivex
