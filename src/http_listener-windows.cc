// The listener's socket calls on Windows (Winsock through Asio): the
// listening socket, the accept loop with a thread per connection, and the
// two peeks at a connection that serveConnection needs.
//
// The listening socket is opened, given SO_EXCLUSIVEADDRUSE, bound and put
// to listen in that order: Asio's endpoint constructor of the acceptor would
// set SO_REUSEADDR, which on Windows lets another program bind the same port
// and take connections meant for the service. No socket of the service is
// inherited by programs it might start. Windows has no SIGPIPE: a write to a
// closed peer fails with an error.
#include <winsock2.h>
// After winsock2.h:
#include <windows.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/beast/core/error.hpp>
#include <memory>
#include <system_error>
#include <thread>

#include "http_server.h"
#include "log.h"
#include "win_text.h"

namespace ordivex {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

using ExclusiveAddressUse = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;

void notInherited(NativeSocket s) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(s)), HANDLE_FLAG_INHERIT, 0);
}

std::string reason(const beast::error_code& ec) {
  if (ec.category() == asio::error::get_system_category()) {
    return windowsReason(static_cast<unsigned long>(ec.value()));
  }
  return ec.message();
}

// Accept failures that pass: out of sockets or buffers for now, or a
// connection reset before it was taken.
bool passing(const beast::error_code& ec) {
  if (ec.category() != asio::error::get_system_category()) return false;
  switch (ec.value()) {
    case WSAEMFILE:
    case WSAENOBUFS:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAEINTR:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool clientHasGone(NativeSocket fd) {
  const SOCKET s = fd;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval now{0, 0};
  if (::select(0, &readable, nullptr, nullptr, &now) <= 0) return false;  // nothing to read
  char byte;
  const int n = ::recv(s, &byte, 1, MSG_PEEK);
  if (n > 0) return false;  // data waits: a next request, not a departure
  if (n == 0) return true;  // end of stream
  const int err = ::WSAGetLastError();
  return err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAESHUTDOWN;
}

void drainReceived(NativeSocket fd) {
  const SOCKET s = fd;
  const DWORD ms = 250;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  char sink[16384];
  std::size_t drained = 0;
  while (drained < (4u << 20)) {
    const int n = ::recv(s, sink, sizeof sink, 0);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

Error serve(std::int64_t port, const Router& router) {
  if (port < 0 || port > 65535) {
    return {"listen tcp: address " + std::to_string(port) + ": invalid port"};
  }
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const std::string prefix = "listen tcp " + address + ": ";

  asio::io_context io;
  tcp::acceptor acceptor(io);
  beast::error_code ec;
  if (acceptor.open(tcp::v4(), ec); ec) return {prefix + "socket: " + reason(ec)};
  notInherited(acceptor.native_handle());
  if (acceptor.set_option(ExclusiveAddressUse(true), ec); ec) {
    return {prefix + "setsockopt: " + reason(ec)};
  }
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  if (acceptor.bind(endpoint, ec); ec) return {prefix + "bind: " + reason(ec)};
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return {prefix + "listen: " + reason(ec)};
  }

  int failures = 0;
  for (;;) {
    auto socket = std::make_unique<tcp::socket>(io);
    acceptor.accept(*socket, ec);
    if (ec) {
      if (passing(ec)) {
        const auto pause = acceptPause(++failures);
        logLine("http: Accept error: accept tcp " + address + ": accept: " + reason(ec) +
                "; retrying in " + formatPause(pause));
        std::this_thread::sleep_for(pause);
        continue;
      }
      return {"accept tcp " + address + ": accept: " + reason(ec)};
    }
    failures = 0;
    notInherited(socket->native_handle());
    socket->set_option(tcp::no_delay(true), ec);
    try {
      std::thread([s = std::move(socket), &router] {
        try {
          serveConnection(*s, router);
        } catch (...) {
          // Out of memory, most likely: drop this connection, keep the service.
        }
        beast::error_code ignored;
        s->close(ignored);
      }).detach();
    } catch (const std::system_error&) {
      // No thread to serve it: the socket closes as it goes, rather than
      // leave the peer hanging.
    }
  }
}

}  // namespace ordivex
