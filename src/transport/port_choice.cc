#include "transport/port_choice.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "transport/peer_owner.h"

namespace ordivex {

PortChoice choosePort(std::optional<std::int64_t> remembered,
                      const std::function<PortState(std::uint16_t)>& probe) {
  std::vector<std::uint16_t> order;
  if (remembered && inPortRange(*remembered)) {
    order.push_back(static_cast<std::uint16_t>(*remembered));
  }
  for (std::uint16_t p = kFirstPort; p <= kLastPort; ++p) {
    if (order.empty() || p != order.front()) order.push_back(p);
  }
  PortChoice choice;
  for (const std::uint16_t p : order) {
    PortState state = probe(p);
    if (state.kind != PortState::Kind::others) {
      choice.port = p;
      return choice;
    }
    choice.othersBefore.emplace_back(p, std::move(state.holder));
  }
  choice.port = order.front();
  return choice;
}

PortState probePort(std::uint16_t port) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  asio::io_context io(1);
  tcp::acceptor probe(io);
  boost::system::error_code ec;
  probe.open(tcp::v4(), ec);
#ifndef _WIN32
  // As the listener binds: a port that only closed connections still use
  // is free. (On Windows this option would let the bind share a port that
  // another program listens on.)
  if (!ec) probe.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec) probe.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (!ec) return {PortState::Kind::free, {}};
  const SocketOwner owner = listenerOwner(port);
  if (owner.kind == SocketOwner::Kind::other) return {PortState::Kind::others, owner.id};
  return {PortState::Kind::taken, {}};
}

}  // namespace ordivex
