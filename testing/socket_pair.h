// For the tests of the socket code: a connected pair of TCP sockets.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace ordivex::testing {

// A connected pair of TCP sockets on the loopback interface.
struct SocketPair {
  SocketPair()
      : acceptor(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::ip::tcp::socket client{io};
  boost::asio::ip::tcp::socket server{io};
};

}  // namespace ordivex::testing
