// Systems without the Linux reactor: Asio's own read.
#include "transport/socket_read.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ordivex {

// Nothing is remembered between calls about whether the socket was emptied, so a reader's
// `drained` ends the loop below just as `done` does.
boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> readSome(
    boost::asio::ip::tcp::socket& socket, boost::asio::mutable_buffer buffer) {
  return socket.async_read_some(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
}

boost::asio::awaitable<std::tuple<boost::system::error_code>> tryWhenReadable(
    boost::asio::ip::tcp::socket& socket, ReadAttempt attempt, void* context) {
  // Readable does not mean enough: half a TLS record wakes the wait, and the next try may say
  // `wait` again.
  while (attempt(context) == ReadTry::wait) {
    auto [ec] = co_await socket.async_wait(boost::asio::ip::tcp::socket::wait_read,
                                           boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return ec;
  }
  // Success here covers the waiting alone; a reader's own failure stays in its context.
  co_return boost::system::error_code();
}

}  // namespace ordivex
