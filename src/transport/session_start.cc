#include "transport/session_start.h"

#include "transport/event_loop.h"

namespace ordivex {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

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
  if (!c.loop.handshakeMayStart()) co_return Start::end;
  struct Counted {
    EventLoop& loop;
    ~Counted() { loop.handshakeOver(); }
  } counted{c.loop};
  c.tls = startTls(*context, c.socket);
  if (!c.tls) co_return Start::end;
  const auto began = Connection::Clock::now();
  c.enter(Phase::handshake, began);
  const beast::error_code ec =
      co_await c.within(began + c.loop.limits().headerTime, [&c] { return c.tls->handshake(); });
  c.handshakeTime =
      std::chrono::duration_cast<std::chrono::milliseconds>(Connection::Clock::now() - began);
  co_return ec ? Start::end : Start::serve;
}

}  // namespace ordivex
