/*
 * Checks the accept back-off as text, then runs serveConnection over a real loopback connection to
 * pin down when and where a reply's hold is released. The handler returns a Hold whose destructor
 * peeks at the client's socket and records in the shared HoldWitness what had arrived and on which
 * thread. The client reads nothing until the witness says dropped, then compares.
 */
#include "http_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <string>
#include <thread>

namespace ordivex {
namespace {

TEST(HttpServerTest, AcceptBackOffDoublesUpToOneSecond) {
  const char* want[] = {"5ms",   "10ms",  "20ms",  "40ms", "80ms",
                        "160ms", "320ms", "640ms", "1s",   "1s"};
  // Failures count from 1, hence i + 1. The ninth pause would be 5 ms doubled eight times, 1280
  // ms, so the cap gives 1s.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(formatPause(acceptPause(i + 1)), want[i]) << i;
  EXPECT_EQ(formatPause(std::chrono::milliseconds(1500)), "1.5s");
}

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// What a handler's hold saw when the server dropped it.
struct HoldWitness {
  int clientFd = -1;
  std::string sentBeforeDrop;  // what the client could already read
  std::thread::id droppedOn;
  std::atomic<bool> dropped{false};
};

class Hold {
 public:
  explicit Hold(HoldWitness* w) : w_(w) {}
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() {
    char buf[4096];
    // MSG_PEEK leaves the bytes for the client's own read later, and MSG_DONTWAIT keeps the
    // destructor from blocking; with nothing there, recv returns -1 and sentBeforeDrop stays
    // empty.
    const ssize_t n = ::recv(w_->clientFd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) w_->sentBeforeDrop.assign(buf, static_cast<std::size_t>(n));
    w_->droppedOn = std::this_thread::get_id();
    // Stored last: a thread that loads true also sees the two plain fields written above.
    w_->dropped.store(true);
  }

 private:
  HoldWitness* w_;
};

TEST(ReplyHoldTest, ServerDropsTheHoldOnceTheReplyHasBeenWritten) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  // Connecting before accept works on one thread because the listening socket queues the
  // connection.
  client.connect(acceptor.local_endpoint());
  tcp::socket server(io);
  acceptor.accept(server);

  HoldWitness witness;
  witness.clientFd = client.native_handle();
  bool handlerRan = false;
  Router router;
  router.addHolding("/held", [&](const Request&, Response& res) {
    handlerRan = true;
    res.body() = "held reply";
    return ReplyHold(std::make_shared<Hold>(&witness));
  });

  std::thread::id serverThread;
  std::thread t([&] {
    serverThread = std::this_thread::get_id();
    serveConnection(server, router);
  });
  const std::string request = "GET /held HTTP/1.1\r\nHost: h\r\n\r\n";
  asio::write(client, asio::buffer(request));
  // Read nothing before the hold has been dropped, so that it sees what had
  // been sent by then.
  for (int i = 0; i < 1000 && !witness.dropped.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string reply;
  char buf[4096];
  boost::system::error_code ec;
  // Stops at the body text, since the connection persists and waiting for its end would hang.
  while (reply.find("held reply") == std::string::npos) {
    const std::size_t n = client.read_some(asio::buffer(buf), ec);
    if (ec) break;
    reply.append(buf, n);
  }
  // Ends the client's stream so that serveConnection returns and join can finish. The assertions
  // follow the join, as an early return with t still joinable would terminate the program.
  client.shutdown(tcp::socket::shutdown_send, ec);
  t.join();

  ASSERT_TRUE(handlerRan);
  ASSERT_TRUE(witness.dropped.load());
  EXPECT_EQ(witness.droppedOn, serverThread);
  // The whole reply had reached the client when the hold was dropped.
  EXPECT_EQ(witness.sentBeforeDrop, reply);
  EXPECT_NE(reply.find("\r\n\r\nheld reply"), std::string::npos);
}

}  // namespace
}  // namespace ordivex
