// The socket calls of a connection's reads, on every system: the receive
// time-out and the probe for a client that has gone.
#include "transport/tcp_socket.h"

#include <gtest/gtest.h>

#include <boost/asio/socket_base.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "transport/http_server.h"
#include "transport/socket_pair_testing.h"

namespace ordivex {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using testing::SocketPair;

TEST(ReceiveWithinTest, WaitsItsTimeThenReadsWhatComesAndTheEnd) {
  SocketPair p;
  char buf[64];
  long armed = -1;
  // Nothing sent: nothing in time, after about the wait; the time-out stays set.
  const auto before = Clock::now();
  EXPECT_EQ(receiveWithin(p.server.native_handle(), buf, sizeof buf, 200, &armed), -2);
  EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(150));
  EXPECT_EQ(armed, 200);
  // A wait of 0 is one of 1 ms, never none at all.
  EXPECT_EQ(receiveWithin(p.server.native_handle(), buf, sizeof buf, 0, &armed), -2);
  EXPECT_EQ(armed, 1);

  // Bytes sent during the wait are read at once.
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    asio::write(p.client, asio::buffer(std::string("GET /")));
  });
  EXPECT_EQ(receiveWithin(p.server.native_handle(), buf, sizeof buf, 5000, &armed), 5);
  sender.join();
  EXPECT_EQ(std::string(buf, 5), "GET /");

  // The end of the stream.
  p.client.shutdown(tcp::socket::shutdown_send);
  EXPECT_EQ(receiveWithin(p.server.native_handle(), buf, sizeof buf, 5000, &armed), 0);
  EXPECT_TRUE(clientHasGone(p.server.native_handle()));
}

// Sending data is no departure; the end of the stream and a reset are, and
// the probe takes nothing from the socket.
TEST(ClientGoneTest, EndAndResetAreGonePendingDataIsNot) {
  {
    SocketPair p;
    EXPECT_FALSE(clientHasGone(p.server.native_handle())) << "open, nothing sent";
    asio::write(p.client, asio::buffer(std::string("GET / HTTP/1.1\r\n")));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(clientHasGone(p.server.native_handle())) << "a next request waits";
    EXPECT_FALSE(clientHasGone(p.server.native_handle())) << "asked twice";
    char buf[64];
    EXPECT_EQ(p.server.read_some(asio::buffer(buf)), 16u) << "the data is still there";
  }
  {
    SocketPair p;
    p.client.shutdown(tcp::socket::shutdown_send);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(clientHasGone(p.server.native_handle())) << "end of stream";
  }
  {
    SocketPair p;
    p.client.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(clientHasGone(p.server.native_handle())) << "closed";
  }
  {
    SocketPair p;
    p.client.set_option(asio::socket_base::linger(true, 0));
    p.client.close();  // sends a reset
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(clientHasGone(p.server.native_handle())) << "reset";
  }
}

}  // namespace
}  // namespace ordivex
