// Reading a plain TCP connection's next bytes on its event loop.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <tuple>

namespace ordivex {

// Reads what the socket holds into buffer, waiting for it when there is
// nothing yet: socket.async_read_some, and the same outcomes (end of stream,
// a reset, operation_aborted after socket.cancel() or close()). A waiting
// read is ended through its socket only, not through a cancellation slot.
//
// On Linux it also remembers when a read took all the socket held, that is
// fewer bytes than the buffer had room for. The next read then waits for
// the system to report the socket readable instead of trying at once. A
// kept-alive client's next request comes only after its reply, so that
// first try nearly always fails: skipping it saves a system call per
// request. Bytes that come after such a read are always reported, so no
// read waits for bytes that are already there.
boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> readSome(
    boost::asio::ip::tcp::socket& socket, boost::asio::mutable_buffer buffer);

}  // namespace ordivex
