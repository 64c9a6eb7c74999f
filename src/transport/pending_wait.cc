#include "transport/pending_wait.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace ordivex {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

}  // namespace

bool takeWhatCame(Connection& c, RequestReader* reader) {
  beast::error_code ec;
  if (reader != nullptr) {
    const auto space = reader->prepare();
    if (space.size() > 0) {
      const std::size_t n = c.socket.read_some(space, ec);
      if (!ec) reader->commit(n);
      return !ec || ec == asio::error::would_block;
    }
  }
  char sink[512];
  c.socket.read_some(asio::buffer(sink), ec);
  return !ec || ec == asio::error::would_block;
}

asio::awaitable<void> awaitPending(Connection& c, RequestReader& reader, Pending& pending) {
  c.enter(Phase::awaiting);
  // Told by any thread; seen on the connection's. The flag outlives the
  // connection's interest in it: a late ready finds it gone.
  const auto ready = std::make_shared<bool>(false);
  pending.start([weak = std::weak_ptr<bool>(ready), conn = c.weak_from_this(),
                 executor = c.socket.get_executor()] {
    asio::post(executor, [weak, conn] {
      const auto r = weak.lock();
      const auto connection = conn.lock();
      if (!r || *r || !connection) return;
      *r = true;
      connection->interrupt(Interrupt::replyReady);
    });
  });
  const auto giveUp = [&] {
    markGone(c);
    if (pending.abandon) pending.abandon();
  };
  bool watching = true;  // while the client has not gone and the reader has room
  while (!*ready && Clock::now() < pending.limit) {
    if (!watching || c.gone.load()) {
      c.timer.expires_at(pending.limit);
      co_await c.within(Clock::time_point::max(), [&c] { return c.timer.async_wait(kAwait); });
      continue;
    }
    if (c.tls) {
      // Over TLS the session reads: what it decrypts is a next request's
      // bytes, kept; its closing alert, the end of the stream, a reset or
      // another failure is the client's leaving. The socket itself is never
      // read here: that would take bytes from the session.
      const auto room = reader.prepare();
      if (room.size() == 0) {
        watching = false;  // a flood of requests: watched no more
        continue;
      }
      auto [ec, n] = co_await c.within(pending.limit, [&] { return c.tls->readSome(room); });
      if (!ec) {
        reader.commit(n);
        continue;
      }
      if (c.take() == Interrupt::none) giveUp();
      continue;
    }
    auto [ec] = co_await c.within(
        pending.limit, [&c] { return c.socket.async_wait(tcp::socket::wait_read, kAwait); });
    if (c.take() != Interrupt::none) continue;
    if (!ec && reader.prepare().size() == 0) {
      watching = false;  // a flood of requests: watched no more
      continue;
    }
    if (ec || !takeWhatCame(c, &reader)) giveUp();
  }
  // The wait may end before the loop has seen what the client did just
  // before: its end of stream may already be here. One look without waiting
  // tells, so that a page that left before the answer is gone for it.
  if (watching && !c.gone.load() && !c.tls && reader.prepare().size() > 0 &&
      !takeWhatCame(c, &reader)) {
    markGone(c);
  }
}

}  // namespace ordivex
