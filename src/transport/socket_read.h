// Reading a TCP connection's next bytes on its event loop: plainly, or
// through a reader of its own (the TLS session's).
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

// What one try of a reader gave.
enum class ReadTry : unsigned char {
  wait,     // the socket had nothing for it yet: try again once it is readable
  done,     // finished; the socket may hold more
  drained,  // finished, and its last read took all the socket held
};
using ReadAttempt = ReadTry (*)(void* context);

// Tries `attempt` (which reads the socket itself) until it no longer waits,
// trying again each time the socket becomes readable; nothing but a failure
// of the wait itself (operation_aborted after socket.cancel() or close())
// is reported, as Asio's async_wait reports it. On Linux, like readSome,
// the first try waits for the system to report the socket readable when
// the last try or read said `drained`: no try is made only to find the
// socket empty. Elsewhere the first try is made at once.
boost::asio::awaitable<std::tuple<boost::system::error_code>> tryWhenReadable(
    boost::asio::ip::tcp::socket& socket, ReadAttempt attempt, void* context);

}  // namespace ordivex
