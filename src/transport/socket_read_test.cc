#include "transport/socket_read.h"

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <list>
#include <optional>
#include <string>

#include "testing/socket_pair.h"

namespace ordivex {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct Outcome {
  boost::system::error_code ec;
  std::string bytes;
};

// The two ways to read: readSome, and a reader of its own that reads the
// socket itself (as the TLS session does) through tryWhenReadable.
enum class Reader { readSome, tryWhenReadable };

// A reader's try: a non-blocking read into its room, as a TLS session's
// socket reads are.
struct RecvTry {
  asio::ip::tcp::socket& socket;
  char* buffer;
  std::size_t room;
  boost::system::error_code ec;
  std::size_t n = 0;

  static ReadTry run(void* context) {
    auto& t = *static_cast<RecvTry*>(context);
    t.n = t.socket.receive(asio::buffer(t.buffer, t.room), 0, t.ec);
    if (t.ec == asio::error::would_block) return ReadTry::wait;
    return !t.ec && t.n < t.room ? ReadTry::drained : ReadTry::done;
  }
};

// Reads on the server side of a socket pair, the client sending.
class Reads {
 public:
  explicit Reads(Reader reader) : reader_(reader) { pair.server.non_blocking(true); }

  // Starts a read of at most `room` bytes; its outcome lands in the result.
  const std::optional<Outcome>& start(std::size_t room = 64) {
    auto& out = outcomes_.emplace_back();
    char* buffer = buffers_.emplace_back().data();
    asio::co_spawn(
        pair.io,
        [this, buffer, room, &out]() -> asio::awaitable<void> {
          if (reader_ == Reader::readSome) {
            auto [ec, n] = co_await readSome(pair.server, asio::buffer(buffer, room));
            out = Outcome{ec, std::string(buffer, n)};
            co_return;
          }
          RecvTry t{pair.server, buffer, room, {}};
          auto [ec] = co_await tryWhenReadable(pair.server, &RecvTry::run, &t);
          out = Outcome{ec ? ec : t.ec, std::string(buffer, t.n)};
        },
        asio::detached);
    return out;
  }

  // Runs the loop until the read has an outcome, for two seconds at most:
  // a read that waits for bytes already there shows as no outcome.
  void runUntil(const std::optional<Outcome>& out) {
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (!out && std::chrono::steady_clock::now() < end) runFor(10ms);
  }

  void runFor(std::chrono::milliseconds time) {
    pair.io.restart();
    pair.io.run_for(time);
  }

  // Sends bytes and reads them, which leaves the socket empty.
  const std::optional<Outcome>& readSent(const std::string& bytes) {
    send(bytes);
    const auto& out = start();
    runUntil(out);
    return out;
  }

  // Lets the loop look at the socket's events while no read waits, as it
  // does while the service writes a reply.
  void letTheLoopPoll() {
    asio::steady_timer timer(pair.io, 20ms);
    timer.async_wait([](const boost::system::error_code&) {});
    pair.io.restart();
    pair.io.run();
  }

  void send(const std::string& bytes) { asio::write(pair.client, asio::buffer(bytes)); }

 private:
  Reader reader_;
  // Before the pair: a read still waiting goes with the pair's loop first.
  std::list<std::optional<Outcome>> outcomes_;
  std::list<std::array<char, 64>> buffers_;

 public:
  testing::SocketPair pair;
};

class SocketReadTest : public ::testing::TestWithParam<Reader> {};

std::string readerName(const ::testing::TestParamInfo<Reader>& param) {
  return param.param == Reader::readSome ? "readSome" : "tryWhenReadable";
}

INSTANTIATE_TEST_SUITE_P(Readers, SocketReadTest,
                         ::testing::Values(Reader::readSome, Reader::tryWhenReadable), readerName);

// After a read that took all the socket held, the next bytes are read
// whenever they come: before the next read starts (seen by the loop or not)
// or while it waits.
TEST_P(SocketReadTest, BytesAfterAnExhaustingReadAreRead) {
  enum class When { whileWaiting, beforeTheRead, beforeTheReadAndPolled };
  for (const When when : {When::whileWaiting, When::beforeTheRead, When::beforeTheReadAndPolled}) {
    SCOPED_TRACE(static_cast<int>(when));
    Reads reads(GetParam());
    const auto& first = reads.readSent("GET / HTTP/1.1\r\n");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes, "GET / HTTP/1.1\r\n");

    if (when != When::whileWaiting) reads.send("Host: x\r\n\r\n");
    if (when == When::beforeTheReadAndPolled) reads.letTheLoopPoll();
    const auto& second = reads.start();
    if (when == When::whileWaiting) {
      reads.runFor(20ms);
      EXPECT_FALSE(second);  // nothing there yet: it waits
      reads.send("Host: x\r\n\r\n");
    }
    reads.runUntil(second);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->ec);
    EXPECT_EQ(second->bytes, "Host: x\r\n\r\n");
  }
}

// A read that fills its buffer may have left bytes behind: the next read
// takes them at once.
TEST_P(SocketReadTest, AFullReadLeavesTheRestForTheNext) {
  Reads reads(GetParam());
  reads.send(std::string(100, 'a'));
  reads.letTheLoopPoll();  // the bytes' arrival is seen now: no later event tells of them
  const auto& first = reads.start();
  reads.runUntil(first);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes.size(), 64u);
  const auto& second = reads.start();
  reads.runUntil(second);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->bytes, std::string(36, 'a'));
}

// The end of the stream, a reset and a cancellation end a waiting read as
// Asio's own read ends.
TEST_P(SocketReadTest, AWaitingReadEndsWithItsConnection) {
  enum class End { endOfStream, reset, cancel };
  const struct {
    End end;
    boost::system::error_code want;
  } cases[] = {
      {End::endOfStream, asio::error::eof},
      {End::reset, asio::error::connection_reset},
      {End::cancel, asio::error::operation_aborted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.end));
    Reads reads(GetParam());
    ASSERT_TRUE(reads.readSent("x"));
    const auto& second = reads.start();
    reads.runFor(10ms);
    ASSERT_FALSE(second);
    switch (c.end) {
      case End::endOfStream:
        reads.pair.client.shutdown(asio::socket_base::shutdown_send);
        break;
      case End::reset:
        reads.pair.client.set_option(asio::socket_base::linger(true, 0));
        reads.pair.client.close();
        break;
      case End::cancel:
        reads.pair.server.cancel();
        break;
    }
    reads.runUntil(second);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->bytes.empty());
    EXPECT_EQ(second->ec, c.want);
  }
}

// A read still waiting when its loop goes is freed with it, its handler
// never called (the sanitizer build tells a leak or a late call).
TEST_P(SocketReadTest, AWaitingReadGoesWithItsLoop) {
  std::optional<Outcome> seen;
  {
    Reads reads(GetParam());
    const auto& out = reads.start();
    reads.runFor(10ms);
    seen = out;
  }
  EXPECT_FALSE(seen);
}

}  // namespace
}  // namespace ordivex
