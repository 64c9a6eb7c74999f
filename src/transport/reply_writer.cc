#include "transport/reply_writer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <tuple>

#include "transport/event_loop.h"
#include "transport/pending_wait.h"

namespace ordivex {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

}  // namespace

asio::awaitable<bool> writeAll(Connection& c, std::string_view bytes) {
  const ServerLimits& limits = c.loop.limits();
  while (!bytes.empty()) {
    beast::error_code ec;
    std::size_t n = 0;
    const auto buffer = asio::buffer(bytes.data(), bytes.size());
    if (c.tls) {
      std::tie(ec, n) = co_await c.within(Clock::now() + limits.sendStallTime,
                                          [&] { return c.tls->writeSome(buffer); });
    } else {
      n = c.socket.write_some(buffer, ec);
      if (ec == asio::error::would_block) {
        std::tie(ec, n) = co_await c.within(Clock::now() + limits.sendStallTime, [&] {
          return c.socket.async_write_some(buffer, kAwait);
        });
      }
    }
    if (ec) co_return false;
    c.progressed(n);
    bytes.remove_prefix(n);
  }
  co_return true;
}

bool writeWhatFits(Connection& c, std::string_view& bytes) {
  beast::error_code ec;
  const std::size_t n = c.socket.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec && ec != asio::error::would_block) return false;
  c.progressed(n);
  bytes.remove_prefix(n);
  return true;
}

asio::awaitable<void> writeStream(std::shared_ptr<Connection> self, Reply& reply) {
  Connection& c = *self;
  const std::weak_ptr<Connection> weak = self;
  const auto executor = c.socket.get_executor();
  const StreamWake wake = [weak, executor] {
    asio::post(executor, [weak] {
      if (const auto conn = weak.lock()) conn->interrupt(Interrupt::streamWake);
    });
  };
  for (;;) {
    c.take();  // a wake that came before this step is this step
    c.enter(Phase::writing);
    StreamStep step = reply.streamBody(wake);
    if (!step.bytes.empty()) {
      const bool sent = co_await writeAll(c, step.bytes);
      if (!sent) co_return;
    }
    if (step.end) co_return;
    c.enter(Phase::streaming);
    if (c.endedBy(Interrupt::streamWake)) continue;
    if (c.gone.load()) {
      // Its client is gone: only its steps and wakes are awaited.
      c.timer.expires_at(step.next);
      co_await c.within(Clock::time_point::max(), [&c] { return c.timer.async_wait(kAwait); });
      continue;
    }
    // Until the next step or a wake, the socket is watched: the client's
    // leaving ends the stream at once.
    if (c.tls) {
      // Over TLS the session reads, and what it decrypts is thrown away;
      // its closing alert, the end of the stream or a failure is the
      // leaving.
      char sink[512];
      auto [ec, n] =
          co_await c.within(step.next, [&] { return c.tls->readSome(asio::buffer(sink)); });
      if (!ec || c.take() != Interrupt::none) continue;
      markGone(c);
      continue;
    }
    auto [ec] = co_await c.within(
        step.next, [&c] { return c.socket.async_wait(tcp::socket::wait_read, kAwait); });
    if (c.take() != Interrupt::none) continue;
    if (ec || !takeWhatCame(c, nullptr)) markGone(c);
  }
}

asio::awaitable<void> lingeringClose(Connection& c) {
  c.enter(Phase::closing);
  beast::error_code ec;
  if (c.tls) {
    // TLS: the closing alert, then what the peer still sends is read and
    // dropped until its own alert or its end, within the same 2 s.
    co_await c.within(Clock::now() + std::chrono::seconds(2), [&c] { return c.tls->shutdown(); });
    c.socket.close(ec);
    co_return;
  }
  c.socket.shutdown(tcp::socket::shutdown_send, ec);
  const auto end = Clock::now() + std::chrono::seconds(2);
  char sink[16384];
  std::size_t drained = 0;
  while (drained < (4u << 20)) {
    const auto now = Clock::now();
    if (now >= end) break;
    auto [rec, n] = co_await c.within(std::min(end, now + std::chrono::milliseconds(250)), [&] {
      return c.socket.async_read_some(asio::buffer(sink), kAwait);
    });
    if (rec) break;
    drained += n;
  }
  c.socket.close(ec);
}

}  // namespace ordivex
