#include "transport/http_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/duration_text.h"
#include "testing/socket_pair.h"

namespace ordivex {
namespace {

using testing::SocketPair;

TEST(HttpServerTest, AcceptBackOffDoublesUpToOneSecond) {
  const char* want[] = {"5ms",   "10ms",  "20ms",  "40ms", "80ms",
                        "160ms", "320ms", "640ms", "1s",   "1s"};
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
    const ssize_t n = ::recv(w_->clientFd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) w_->sentBeforeDrop.assign(buf, static_cast<std::size_t>(n));
    w_->droppedOn = std::this_thread::get_id();
    w_->dropped.store(true);
  }

 private:
  HoldWitness* w_;
};

TEST(AfterWriteTest, ServerDropsTheHoldOnceTheReplyHasBeenWritten) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket server(io);
  acceptor.accept(server);

  HoldWitness witness;
  witness.clientFd = client.native_handle();
  bool handlerRan = false;
  Router router;
  router.add("/held", [&](RequestContext& ctx, Response& res) {
    handlerRan = true;
    res.body() = "held reply";
    ctx.afterWrite = [hold = std::make_shared<Hold>(&witness)] {};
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
  while (reply.find("held reply") == std::string::npos) {
    const std::size_t n = client.read_some(asio::buffer(buf), ec);
    if (ec) break;
    reply.append(buf, n);
  }
  client.shutdown(tcp::socket::shutdown_send, ec);
  t.join();

  ASSERT_TRUE(handlerRan);
  ASSERT_TRUE(witness.dropped.load());
  EXPECT_EQ(witness.droppedOn, serverThread);
  // The whole reply had reached the client when the hold was dropped.
  EXPECT_EQ(witness.sentBeforeDrop, reply);
  EXPECT_NE(reply.find("\r\n\r\nheld reply"), std::string::npos);
}

// While a reply waits, the connection's read watches the client: one that
// half-closes after its request has gone, and its wait is given up at once;
// one that sends a next request (pipelined) has not, and that request is
// served after the reply.
TEST(ClientGoneTest, AWaitingReplySeesItsClientGoButNotItsNextRequest) {
  for (const bool leaves : {false, true}) {
    SocketPair p;
    std::vector<bool> seenGone;
    int abandoned = 0;
    Router router;
    router.add("/wait", [&](RequestContext& ctx, Response&) {
      auto pending = std::make_shared<Pending>();
      auto ready = std::make_shared<std::function<void()>>();
      // Ready only when given up; else at its limit.
      pending->limit = Pending::Clock::now() + std::chrono::milliseconds(leaves ? 60'000 : 300);
      pending->start = [ready](std::function<void()> r) { *ready = std::move(r); };
      pending->abandon = [&abandoned, ready] {
        ++abandoned;
        (*ready)();
      };
      pending->finish = [&seenGone](RequestContext& c, Response& res) {
        seenGone.push_back(c.clientGone());
        if (c.clientGone()) {
          c.noReply = true;
          return;
        }
        res.body() = "waited";
      };
      ctx.pending = std::move(pending);
    });
    std::thread t([&] { serveConnection(p.server, router); });
    const std::string request = "GET /wait HTTP/1.1\r\nHost: h\r\n\r\n";
    asio::write(p.client, asio::buffer(request));
    boost::system::error_code ec;
    if (leaves) {
      p.client.shutdown(tcp::socket::shutdown_send, ec);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      asio::write(p.client, asio::buffer(request));
    }
    std::string reply;
    char buf[4096];
    for (;;) {
      const std::size_t n = p.client.read_some(asio::buffer(buf), ec);
      if (ec) break;
      reply.append(buf, n);
      if (!leaves && reply.find("waited", reply.find("waited") + 1) != std::string::npos) break;
    }
    p.client.close(ec);
    t.join();
    if (leaves) {
      EXPECT_EQ(seenGone, std::vector<bool>{true});
      EXPECT_EQ(abandoned, 1);
      EXPECT_EQ(reply, "");
    } else {
      EXPECT_EQ(seenGone, (std::vector<bool>{false, false}));
      EXPECT_EQ(abandoned, 0);
      const auto first = reply.find("\r\n\r\nwaited");
      ASSERT_NE(first, std::string::npos) << reply;
      EXPECT_NE(reply.find("\r\n\r\nwaited", first + 1), std::string::npos) << reply;
    }
  }
}

// A handler that gives its reply up: the server writes nothing, runs the
// afterWrite and closes the connection, even with a next request waiting.
TEST(NoReplyTest, NothingIsWrittenAndTheConnectionCloses) {
  SocketPair p;
  std::atomic<int> afterWrites{0};
  int handled = 0;
  Router router;
  router.add("/gone", [&](RequestContext& ctx, Response& res) {
    ++handled;
    res.body() = "never sent";
    ctx.afterWrite = [&] { ++afterWrites; };
    ctx.noReply = true;
  });
  const std::string request = "POST /gone HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n";
  asio::write(p.client, asio::buffer(request + request));
  std::thread t([&] { serveConnection(p.server, router); });
  t.join();
  EXPECT_EQ(handled, 1) << "the next request is not served";
  EXPECT_EQ(afterWrites.load(), 1);
  p.server.close();
  std::string received;
  char buf[4096];
  boost::system::error_code ec;
  for (;;) {
    const std::size_t n = p.client.read_some(asio::buffer(buf), ec);
    if (ec) break;
    received.append(buf, n);
  }
  EXPECT_EQ(received, "");
}

// A client that sends and never reads holds the connection only until the
// send time-out: neither a flood of pipelined requests nor a stream whose
// reader stopped keeps it open.
TEST(SendTimeOutTest, AClientThatNeverReadsIsClosed) {
  const std::string big(256 << 10, 'b');
  Router router;
  router.add("/big", [&](RequestContext&, Response& res) { res.body() = big; });
  router.add("/stream", [&](RequestContext& ctx, Response&) {
    ctx.streamBody = [&](const StreamWake&) {
      StreamStep step;
      step.bytes = big;
      step.next = std::chrono::steady_clock::now();
      return step;
    };
  });
  std::string flood;
  for (int i = 0; i < 100; ++i) flood += "GET /big HTTP/1.1\r\nHost: h\r\n\r\n";
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a flood of pipelined requests", flood},
      {"a stream whose reader stopped", "GET /stream HTTP/1.1\r\nHost: h\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SocketPair p;
    asio::write(p.client, asio::buffer(c.bytes));
    ServerLimits limits;
    limits.sendStallTime = std::chrono::milliseconds(300);
    std::atomic<bool> ended{false};
    std::thread t([&] {
      serveConnection(p.server, router, limits);
      ended.store(true);
    });
    for (int i = 0; i < 3000 && !ended.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended.load()) << c.what;
    // Unblocks the server if it still writes, so that the test ends.
    boost::system::error_code ec;
    p.client.close(ec);
    t.join();
  }
}

}  // namespace
}  // namespace ordivex
