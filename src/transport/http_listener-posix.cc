// The listener's socket calls on POSIX systems (Linux and macOS): the
// listening sockets and the accept that waits on the event loop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "base/log.h"
#include "base/sys_error.h"
#include "transport/http_listener.h"
#include "transport/http_server.h"
#include "transport/tcp_socket.h"
#include "transport/transport_texts.h"

namespace ordivex {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// A socket call that failed: its name, as the failure texts give it, and
// the system's error number.
struct CallFailure {
  const char* call = nullptr;
  int err;
};

// Binds a socket of the family to the loopback address and port: the
// socket, or the failing call (the socket closed).
Expected<int, CallFailure> bindLoopback(int family, std::uint16_t port) {
  const int fd = openTcpSocket(family);
  if (fd < 0) return Unexpected<CallFailure>{{"socket", errno}};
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
    return Unexpected<CallFailure>{{"bind", err}};
  }
  return fd;
}

// Hands a listening socket to the event loop; when that fails the socket
// is closed, and the failure worded as one of listen.
Expected<void, CallFailure> adopt(Listener& listener, int fd, int family) {
  boost::system::error_code ec;
  listener.acceptor.assign(family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (!ec) listener.acceptor.non_blocking(true, ec);
  if (ec) {
    ::close(fd);
    return Unexpected<CallFailure>{{"listen", ec.value()}};
  }
  return {};
}

// Listens on [::1] at the port that 127.0.0.1 has, so that no other program
// can take it there and answer for the service at localhost. Without an
// IPv6 loopback address this is skipped silently; another failure is a
// warning, and the service goes on with 127.0.0.1 alone.
std::unique_ptr<Listener> listenOnIpv6Loopback(asio::io_context& io, std::uint16_t port) {
  const std::string p = std::to_string(port);
  const std::string address = "[::1]:" + p;
  const auto warn = [&](const std::string& call, int err) {
    logLine(ipv6NotServedLine(address, call, systemReason(err)));
    return nullptr;
  };
  const Expected<int, CallFailure> opened = bindLoopback(AF_INET6, port);
  if (!opened) {
    const int err = opened.error().err;
    if (err == EAFNOSUPPORT || err == EADDRNOTAVAIL || err == EPROTONOSUPPORT) return nullptr;
    return warn(opened.error().call, err);
  }
  const int fd = *opened;
  if (::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    return warn("listen", err);
  }
  auto listener = std::make_unique<Listener>(io);
  listener->address = address;
  if (auto adopted = adopt(*listener, fd, AF_INET6); !adopted) {
    return warn(adopted.error().call, adopted.error().err);
  }
  logLine(alsoListeningLine(address));
  return listener;
}

}  // namespace

Expected<Listeners> listenOnLoopback(asio::io_context& io, std::uint16_t port) {
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const std::string prefix = "listen tcp " + address + ": ";
  const Expected<int, CallFailure> opened = bindLoopback(AF_INET, port);
  if (!opened) return fail(prefix + opened.error().call + ": " + systemReason(opened.error().err));
  const int fd = *opened;
  // Port 0 takes any free port; [::1] then takes the same one.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  Listeners listeners;
  listeners.ipv6 = listenOnIpv6Loopback(io, ntohs(bound.sin_port));
  if (::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(prefix + "listen: " + systemReason(err));
  }
  listeners.ipv4 = std::make_unique<Listener>(io);
  listeners.ipv4->address = address;
  if (auto adopted = adopt(*listeners.ipv4, fd, AF_INET); !adopted) {
    return fail(prefix + adopted.error().call + ": " + systemReason(adopted.error().err));
  }
  return listeners;
}

asio::awaitable<Accepted> acceptNext(Listener& listener, const asio::any_io_executor& onto) {
  const int fd = listener.acceptor.native_handle();
  const tcp protocol = listener.acceptor.local_endpoint().protocol();
  const int one = 1;
  for (;;) {
    const int conn = acceptConnection(fd);
    if (conn >= 0) {
      ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      tcp::socket socket(onto);
      boost::system::error_code ec;
      socket.assign(protocol, conn, ec);
      if (ec) {
        ::close(conn);
        continue;
      }
      Accepted accepted;
      accepted.socket.emplace(std::move(socket));
      co_return accepted;
    }
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // Nothing to take yet: the loop wakes this when a connection comes.
      auto [ec] = co_await listener.acceptor.async_wait(tcp::acceptor::wait_read,
                                                        asio::as_tuple(asio::use_awaitable));
      if (ec && ec != asio::error::operation_aborted) {
        Accepted failed;
        failed.failure = "accept tcp " + listener.address + ": " + kAcceptCallName + ": " +
                         systemReason(ec.value());
        co_return failed;
      }
      continue;
    }
    Accepted failed;
    failed.passing = err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM ||
                     err == ECONNABORTED || err == EINTR;
    failed.failure =
        "accept tcp " + listener.address + ": " + kAcceptCallName + ": " + systemReason(err);
    co_return failed;
  }
}

}  // namespace ordivex
