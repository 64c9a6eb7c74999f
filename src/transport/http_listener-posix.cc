// The listener's socket calls on POSIX systems (Linux and macOS): the
// listening sockets, the accept loop with a thread per connection, and the
// peek at a connection that tells whether its client has gone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/error.hpp>
#include <cerrno>
#include <exception>
#include <memory>
#include <thread>

#include "base/log.h"
#include "base/sys_error.h"
#include "transport/http_server.h"
#include "transport/tcp_socket.h"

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

namespace {

struct ConnectionStart {
  tcp::socket socket;
  const Router* router;
  const ServerLimits* limits;
};

// A connection dropped by an exception (out of memory, most likely): one
// line a second at most, the service goes on.
void logDropped(const char* what) {
  static OncePerSecond gate;
  if (gate.allow()) logLine(std::string("http: Connection error: ") + what + "; connection closed");
}

void* connectionThread(void* arg) {
  std::unique_ptr<ConnectionStart> start(static_cast<ConnectionStart*>(arg));
  try {
    serveConnection(start->socket, *start->router, *start->limits);
  } catch (const std::exception& e) {
    logDropped(e.what());
  } catch (...) {
    logDropped("unknown exception");
  }
  beast::error_code ec;
  start->socket.close(ec);
  return nullptr;
}

// Closes the listening socket on the way out with a failure.
Error closedWith(int fd, Error error) {
  ::close(fd);
  return error;
}

// Accepts connections on the listening socket fd (of the family, named
// address in texts) and serves each on a thread of its own. Returns only
// when accepting fails for good.
Error acceptLoop(int fd, int family, const std::string& address, const Router& router,
                 const ServerLimits& limits) {
  asio::io_context io;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Stacks of 8 MiB, the usual default, not smaller: they cost address space
  // only, and the C library keeps the stacks of ended threads (up to 40 MiB
  // of them) with their top pages resident, so small stacks would leave dozens
  // of them, about 12 KiB each, held after a burst of connections.
  pthread_attr_setstacksize(&attr, 8u << 20);
  const tcp protocol = family == AF_INET6 ? tcp::v6() : tcp::v4();
  static OncePerSecond threadGate;

  int failures = 0;
  const int one = 1;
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
    auto* start = new ConnectionStart{tcp::socket(io), &router, &limits};
    beast::error_code ec;
    start->socket.assign(protocol, conn, ec);
    if (ec) {
      delete start;
      ::close(conn);
      continue;
    }
    pthread_t thread;
    if (const int err = pthread_create(&thread, &attr, connectionThread, start); err != 0) {
      // No thread to serve it: close it rather than leave the peer hanging.
      delete start;  // closes the socket
      if (threadGate.allow()) {
        logLine("http: Thread error: pthread_create: " + systemReason(err) + "; connection closed");
      }
    }
  }
}

// Binds a socket of the family to the loopback address and port; -1 with
// errno set on failure, the socket closed, and *failed naming the call.
int bindLoopback(int family, std::uint16_t port, const char** failed) {
  *failed = "socket";
  const int fd = openTcpSocket(family);
  if (fd < 0) return -1;
  *failed = "bind";
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (family == AF_INET6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    sa.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Listens on [::1] at the port that 127.0.0.1 has, so that no other program
// can take it there and answer for the service at localhost. Without an
// IPv6 loopback address this is skipped silently; another failure is a
// warning, and the service goes on with 127.0.0.1 alone.
void listenOnIpv6Loopback(std::uint16_t port, const Router& router, const ServerLimits& limits) {
  const std::string p = std::to_string(port);
  const std::string address = "[::1]:" + p;
  const auto warn = [&](const std::string& call, int err) {
    logLine("[ordivex] attention : http://" + address +
            " non servi, seul 127.0.0.1 l'est (listen tcp " + address + ": " + call + ": " +
            systemReason(err) + ")");
  };
  const char* call = nullptr;
  const int fd = bindLoopback(AF_INET6, port, &call);
  if (fd < 0) {
    const int err = errno;
    if (err == EAFNOSUPPORT || err == EADDRNOTAVAIL || err == EPROTONOSUPPORT) return;
    return warn(call, err);
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    return warn("listen", err);
  }
  logLine("[ordivex] écoute aussi sur http://" + address);
  std::thread([fd, address, &router, &limits] {
    const Error failed = acceptLoop(fd, AF_INET6, address, router, limits);
    logLine("[ordivex] attention : http://" + address + " n'est plus servi (" + failed.text + ")");
  }).detach();
}

}  // namespace

Error serve(std::int64_t port, const Router& router, const ServerLimits& limits) {
  if (port < 0 || port > 65535) {
    return {"listen tcp: address " + std::to_string(port) + ": invalid port"};
  }
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const std::string prefix = "listen tcp " + address + ": ";

  const char* call = nullptr;
  const int fd = bindLoopback(AF_INET, static_cast<std::uint16_t>(port), &call);
  if (fd < 0) return {prefix + call + ": " + systemReason(errno)};
  // Port 0 takes any free port; [::1] then takes the same one.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  listenOnIpv6Loopback(ntohs(bound.sin_port), router, limits);
  if (::listen(fd, SOMAXCONN) != 0) {
    return closedWith(fd, {prefix + "listen: " + systemReason(errno)});
  }
  return acceptLoop(fd, AF_INET, address, router, limits);
}

}  // namespace ordivex
