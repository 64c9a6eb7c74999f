#include "transport/session_start.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "transport/event_loop.h"

namespace ordivex {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

}  // namespace

bool firstByteCame(Connection& c) {
  unsigned char first = 0;
  beast::error_code ec;
  const std::size_t n = c.socket.receive(asio::buffer(&first, 1), tcp::socket::message_peek, ec);
  if (ec == asio::error::would_block) return false;
  // The end of the stream, or a failure: the request reader meets it.
  c.transport = !ec && n == 1 && first == kTlsHandshakeByte ? Transport::tls : Transport::plain;
  return true;
}

asio::awaitable<Start> startSession(Connection& c) {
  if (c.transport == Transport::undecided && !firstByteCame(c)) co_return Start::park;
  if (c.transport == Transport::plain || c.tls) co_return Start::serve;
  TlsContext* context = c.loop.tls();
  if (context == nullptr) co_return Start::end;
  const auto began = Connection::Clock::now();
  const auto limit = began + c.loop.limits().headerTime;
  // Past the handshakes allowed at once, one waits its turn, reading
  // nothing (its hello stays in the socket, costing no memory of OpenSSL's),
  // until one under way ends or the oldest of them may be closed for it.
  // Its time counts in the header time.
  while (!c.loop.handshakeMayStart()) {
    c.enter(Phase::queued, began);
    c.timer.expires_at(c.loop.handshakeRoomAt());
    c.loop.handshakeQueued(true);
    co_await c.within(limit, [&c] { return c.timer.async_wait(kAwait); });
    c.loop.handshakeQueued(false);
    if (c.endedBy(Interrupt::deadline) || c.evicted()) co_return Start::end;
  }
  struct Counted {
    EventLoop& loop;
    ~Counted() { loop.handshakeOver(); }
  } counted{c.loop};
  c.tls = startTls(*context, c.socket);
  if (!c.tls) co_return Start::end;
  c.enter(Phase::handshake);
  const beast::error_code ec = co_await c.within(limit, [&c] { return c.tls->handshake(); });
  c.handshakeTime =
      std::chrono::duration_cast<std::chrono::milliseconds>(Connection::Clock::now() - began);
  co_return ec ? Start::end : Start::serve;
}

}  // namespace ordivex
