// The listener's socket calls on Windows (Winsock through Asio): the
// listening sockets, the accept loop with a thread per connection, and the
// peek at a connection that tells whether its client has gone.
//
// A listening socket is opened, given SO_EXCLUSIVEADDRUSE, bound and put to
// listen in that order: Asio's endpoint constructor of the acceptor would
// set SO_REUSEADDR, which on Windows lets another program bind the same port
// and take connections meant for the service. No socket of the service is
// inherited by programs it might start. Windows has no SIGPIPE: a write to a
// closed peer fails with an error.
#include <winsock2.h>
// After winsock2.h:
#include <windows.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/beast/core/error.hpp>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/win_text.h"
#include "transport/http_server.h"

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

bool isSystemError(const beast::error_code& ec, int code) {
  return ec.category() == asio::error::get_system_category() && ec.value() == code;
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

// A connection dropped by an exception (out of memory, most likely): one
// line a second at most, the service goes on.
void logDropped(const char* what) {
  static OncePerSecond gate;
  if (gate.allow()) logLine(std::string("http: Connection error: ") + what + "; connection closed");
}

void serveOnItsThread(std::unique_ptr<tcp::socket> socket, const Router& router,
                      const ServerLimits& limits) {
  try {
    serveConnection(*socket, router, limits);
  } catch (const std::exception& e) {
    logDropped(e.what());
  } catch (...) {
    logDropped("unknown exception");
  }
  beast::error_code ignored;
  socket->close(ignored);
}

// Opens the acceptor on the loopback address of the family at port, without
// SO_REUSEADDR; the failing call's name in *failed.
beast::error_code listenLoopback(tcp::acceptor& acceptor, const tcp::endpoint& endpoint,
                                 const char** failed) {
  beast::error_code ec;
  *failed = "socket";
  if (acceptor.open(endpoint.protocol(), ec); ec) return ec;
  notInherited(acceptor.native_handle());
  *failed = "setsockopt";
  if (acceptor.set_option(ExclusiveAddressUse(true), ec); ec) return ec;
  if (endpoint.protocol() == tcp::v6()) {
    if (acceptor.set_option(asio::ip::v6_only(true), ec); ec) return ec;
  }
  *failed = "bind";
  if (acceptor.bind(endpoint, ec); ec) return ec;
  *failed = "listen";
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

// Accepts connections and serves each on a thread of its own. Returns only
// when accepting fails for good.
Error acceptLoop(tcp::acceptor& acceptor, const std::string& address, const Router& router,
                 const ServerLimits& limits) {
  static OncePerSecond threadGate;
  int failures = 0;
  for (;;) {
    beast::error_code ec;
    auto socket = std::make_unique<tcp::socket>(acceptor.get_executor());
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
      std::thread(serveOnItsThread, std::move(socket), std::cref(router), std::cref(limits))
          .detach();
    } catch (const std::system_error& e) {
      // No thread to serve it: the socket closes as it goes, rather than
      // leave the peer hanging.
      if (threadGate.allow()) {
        logLine(std::string("http: Thread error: ") + e.what() + "; connection closed");
      }
    }
  }
}

// Listens on [::1] at the port that 127.0.0.1 has, so that no other program
// can take it there and answer for the service at localhost. Without an
// IPv6 loopback address this is skipped silently; another failure is a
// warning, and the service goes on with 127.0.0.1 alone.
void listenOnIpv6Loopback(std::uint16_t port, const Router& router, const ServerLimits& limits) {
  static asio::io_context io;
  auto acceptor = std::make_unique<tcp::acceptor>(io);
  const std::string address = "[::1]:" + std::to_string(port);
  const char* call = nullptr;
  const beast::error_code ec =
      listenLoopback(*acceptor, tcp::endpoint(asio::ip::address_v6::loopback(), port), &call);
  if (ec) {
    if (isSystemError(ec, WSAEAFNOSUPPORT) || isSystemError(ec, WSAEADDRNOTAVAIL) ||
        isSystemError(ec, WSAEPROTONOSUPPORT)) {
      return;
    }
    logLine("[ordivex] attention : http://" + address +
            " non servi, seul 127.0.0.1 l'est (listen tcp " + address + ": " + call + ": " +
            reason(ec) + ")");
    return;
  }
  logLine("[ordivex] écoute aussi sur http://" + address);
  std::thread([acceptor = std::move(acceptor), address, &router, &limits] {
    const Error failed = acceptLoop(*acceptor, address, router, limits);
    logLine("[ordivex] attention : http://" + address + " n'est plus servi (" + failed.text + ")");
  }).detach();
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

Error serve(std::int64_t port, const Router& router, const ServerLimits& limits) {
  if (port < 0 || port > 65535) {
    return {"listen tcp: address " + std::to_string(port) + ": invalid port"};
  }
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const std::string prefix = "listen tcp " + address + ": ";

  asio::io_context io;
  tcp::acceptor acceptor(io);
  const char* call = nullptr;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  if (const beast::error_code ec = listenLoopback(acceptor, endpoint, &call)) {
    return {prefix + call + ": " + reason(ec)};
  }
  // Port 0 takes any free port; [::1] then takes the same one.
  beast::error_code ec;
  const std::uint16_t bound = acceptor.local_endpoint(ec).port();
  listenOnIpv6Loopback(bound, router, limits);
  return acceptLoop(acceptor, address, router, limits);
}

}  // namespace ordivex
