#include "transport/socket_read.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "transport/socket_pair_testing.h"

namespace ordivex {
namespace {

namespace asio = boost::asio;
using testing::SocketPair;
using namespace std::chrono_literals;

struct Outcome {
  boost::system::error_code ec;
  std::string bytes;
};

// Starts a read of at most `room` bytes on the server side; its outcome
// lands in `out`.
void startRead(SocketPair& pair, char* buffer, std::size_t room, std::optional<Outcome>& out) {
  asio::co_spawn(
      pair.io,
      [&pair, buffer, room, &out]() -> asio::awaitable<void> {
        auto [ec, n] = co_await readSome(pair.server, asio::buffer(buffer, room));
        out = Outcome{ec, std::string(buffer, n)};
      },
      asio::detached);
}

// Runs the loop until the read has an outcome, for two seconds at most: a
// read that waits for bytes already there shows as no outcome.
void runUntil(SocketPair& pair, const std::optional<Outcome>& out) {
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (!out && std::chrono::steady_clock::now() < end) {
    pair.io.restart();
    pair.io.run_for(10ms);
  }
}

// Lets the loop look at the socket's events while no read is waiting, as it
// does while the service writes a reply.
void letTheLoopPoll(SocketPair& pair) {
  asio::steady_timer timer(pair.io, 20ms);
  timer.async_wait([](const boost::system::error_code&) {});
  pair.io.restart();
  pair.io.run();
}

void send(SocketPair& pair, const std::string& bytes) {
  asio::write(pair.client, asio::buffer(bytes));
}

// After a read that took all the socket held, the next bytes are read
// whenever they come: before the next read starts (seen by the loop or not)
// or while it waits.
TEST(SocketReadTest, BytesAfterAnExhaustingReadAreRead) {
  enum class When { whileWaiting, beforeTheRead, beforeTheReadAndPolled };
  for (const When when : {When::whileWaiting, When::beforeTheRead, When::beforeTheReadAndPolled}) {
    SCOPED_TRACE(static_cast<int>(when));
    SocketPair pair;
    char buffer[64];
    std::optional<Outcome> first;
    send(pair, "GET / HTTP/1.1\r\n");
    startRead(pair, buffer, sizeof buffer, first);
    runUntil(pair, first);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes, "GET / HTTP/1.1\r\n");

    std::optional<Outcome> second;
    if (when != When::whileWaiting) send(pair, "Host: x\r\n\r\n");
    if (when == When::beforeTheReadAndPolled) letTheLoopPoll(pair);
    startRead(pair, buffer, sizeof buffer, second);
    if (when == When::whileWaiting) {
      pair.io.restart();
      pair.io.run_for(20ms);
      EXPECT_FALSE(second);  // nothing there yet: it waits
      send(pair, "Host: x\r\n\r\n");
    }
    runUntil(pair, second);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->ec);
    EXPECT_EQ(second->bytes, "Host: x\r\n\r\n");
  }
}

// A read that fills its buffer may have left bytes behind: the next read
// takes them at once.
TEST(SocketReadTest, AFullReadLeavesTheRestForTheNext) {
  SocketPair pair;
  send(pair, std::string(100, 'a'));
  letTheLoopPoll(pair);  // the bytes' arrival is seen now: no later event tells of them
  char buffer[64];
  std::optional<Outcome> first;
  std::optional<Outcome> second;
  startRead(pair, buffer, sizeof buffer, first);
  runUntil(pair, first);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes.size(), 64u);
  startRead(pair, buffer, sizeof buffer, second);
  runUntil(pair, second);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->bytes, std::string(36, 'a'));
}

// The end of the stream, a reset and a cancellation end a waiting read as
// Asio's own read ends.
TEST(SocketReadTest, AWaitingReadEndsWithItsConnection) {
  enum class End { endOfStream, reset, cancel };
  for (const End end : {End::endOfStream, End::reset, End::cancel}) {
    SCOPED_TRACE(static_cast<int>(end));
    SocketPair pair;
    char buffer[64];
    std::optional<Outcome> first;
    send(pair, "x");
    startRead(pair, buffer, sizeof buffer, first);
    runUntil(pair, first);
    ASSERT_TRUE(first);

    std::optional<Outcome> second;
    startRead(pair, buffer, sizeof buffer, second);
    pair.io.restart();
    pair.io.run_for(10ms);
    ASSERT_FALSE(second);
    switch (end) {
      case End::endOfStream:
        pair.client.shutdown(asio::socket_base::shutdown_send);
        break;
      case End::reset:
        pair.client.set_option(asio::socket_base::linger(true, 0));
        pair.client.close();
        break;
      case End::cancel:
        pair.server.cancel();
        break;
    }
    runUntil(pair, second);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->bytes.empty());
    switch (end) {
      case End::endOfStream:
        EXPECT_EQ(second->ec, asio::error::eof);
        break;
      case End::reset:
        EXPECT_EQ(second->ec, asio::error::connection_reset);
        break;
      case End::cancel:
        EXPECT_EQ(second->ec, asio::error::operation_aborted);
        break;
    }
  }
}

// A read still waiting when its loop goes is freed with it.
TEST(SocketReadTest, AWaitingReadGoesWithItsLoop) {
  std::optional<Outcome> out;
  {
    SocketPair pair;
    char buffer[64];
    startRead(pair, buffer, sizeof buffer, out);
    pair.io.run_for(10ms);
  }
  EXPECT_FALSE(out);
}

}  // namespace
}  // namespace ordivex
