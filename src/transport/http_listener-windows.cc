// The listener's socket calls on Windows (Winsock through Asio, its accepts
// on I/O completion ports): the listening sockets and the accept.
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

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <memory>

#include "base/log.h"
#include "base/win_text.h"
#include "transport/http_listener.h"
#include "transport/http_server.h"
#include "transport/transport_texts.h"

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

// A socket call that failed: its name, as the failure texts give it, and
// the system's error.
struct CallFailure {
  const char* call = nullptr;
  beast::error_code ec;
};

// Opens the acceptor on the loopback address of the family at port, without
// SO_REUSEADDR; else the failing call.
Expected<void, CallFailure> listenLoopback(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  beast::error_code ec;
  const auto failed = [&](const char* call) { return Unexpected<CallFailure>{{call, ec}}; };
  if (acceptor.open(endpoint.protocol(), ec); ec) return failed("socket");
  notInherited(acceptor.native_handle());
  if (acceptor.set_option(ExclusiveAddressUse(true), ec); ec) return failed("setsockopt");
  if (endpoint.protocol() == tcp::v6()) {
    if (acceptor.set_option(asio::ip::v6_only(true), ec); ec) return failed("setsockopt");
  }
  if (acceptor.bind(endpoint, ec); ec) return failed("bind");
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return failed("listen");
  return {};
}

// Listens on [::1] at the port that 127.0.0.1 has, so that no other program
// can take it there and answer for the service at localhost. Without an
// IPv6 loopback address this is skipped silently; another failure is a
// warning, and the service goes on with 127.0.0.1 alone.
std::unique_ptr<Listener> listenOnIpv6Loopback(asio::io_context& io, std::uint16_t port) {
  auto listener = std::make_unique<Listener>(io);
  listener->address = "[::1]:" + std::to_string(port);
  const std::string& address = listener->address;
  const Expected<void, CallFailure> listening =
      listenLoopback(listener->acceptor, tcp::endpoint(asio::ip::address_v6::loopback(), port));
  if (!listening) {
    const auto& [call, ec] = listening.error();
    if (isSystemError(ec, WSAEAFNOSUPPORT) || isSystemError(ec, WSAEADDRNOTAVAIL) ||
        isSystemError(ec, WSAEPROTONOSUPPORT)) {
      return nullptr;
    }
    logLine(ipv6NotServedLine(address, call, reason(ec)));
    return nullptr;
  }
  logLine(alsoListeningLine(address));
  return listener;
}

}  // namespace

Expected<Listeners> listenOnLoopback(asio::io_context& io, std::uint16_t port) {
  Listeners listeners;
  listeners.ipv4 = std::make_unique<Listener>(io);
  Listener& v4 = *listeners.ipv4;
  v4.address = "127.0.0.1:" + std::to_string(port);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  if (const auto listening = listenLoopback(v4.acceptor, endpoint); !listening) {
    const auto& [call, ec] = listening.error();
    return fail("listen tcp " + v4.address + ": " + call + ": " + reason(ec));
  }
  // Port 0 takes any free port; [::1] then takes the same one.
  beast::error_code ec;
  const std::uint16_t bound = v4.acceptor.local_endpoint(ec).port();
  listeners.ipv6 = listenOnIpv6Loopback(io, bound);
  return listeners;
}

asio::awaitable<Accepted> acceptNext(Listener& listener, const asio::any_io_executor& onto) {
  tcp::socket socket(onto);
  auto [ec] = co_await listener.acceptor.async_accept(socket, asio::as_tuple(asio::use_awaitable));
  Accepted accepted;
  if (ec) {
    accepted.passing = passing(ec);
    accepted.failure = "accept tcp " + listener.address + ": accept: " + reason(ec);
    co_return accepted;
  }
  notInherited(socket.native_handle());
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  accepted.socket.emplace(std::move(socket));
  co_return accepted;
}

}  // namespace ordivex
