// The read on Linux: Asio's epoll reactor, with a read operation of our own.
//
// Asio's reactor tries a read at once, before waiting, until the socket is
// found exhausted; for a TCP socket it counts as exhausted only at its end.
// So after every reply, the read of the next request is tried, fails
// (EAGAIN) and only then waits. The operation below tells the reactor that
// a short read exhausted the socket, which is what it is: the reactor then
// waits for the next readiness event before trying, and every event sets it
// trying again. The reactor records both under its own lock, in the order
// they happen, so no event is lost.
//
// A reader of its own (the TLS session, which reads the socket inside
// OpenSSL) goes through the same operation, with its try in place of the
// read: besides the failing first try, it saves the epoll_ctl that Asio's
// async_wait makes each time it starts waiting.
//
// This uses the reactor's operation interface, which is Asio's internal
// one: it is checked against the Asio version it was written for.
#include "transport/socket_read.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/version.hpp>

#include <memory>
#include <type_traits>
#include <utility>

#if BOOST_ASIO_VERSION != 102600 || !defined(BOOST_ASIO_HAS_EPOLL) || \
    defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
#error "socket_read-linux.cc is written for Asio 1.26's epoll reactor: review it for this one"
#endif

namespace ordivex {

namespace {

namespace asio = boost::asio;
namespace detail = boost::asio::detail;
using tcp = asio::ip::tcp;
using Reactor = detail::reactor;

// The socket's state as the reactor knows it: its descriptor, its flags and
// its place in the reactor.
struct SocketAccess : tcp::socket {
  static auto& of(tcp::socket& socket) {
    constexpr auto impl = &SocketAccess::impl_;
    return (socket.*impl).get_implementation();
  }
};

// A try of a plain read: recv into the buffer.
class Recv {
 public:
  Recv(detail::socket_type descriptor, asio::mutable_buffer buffer)
      : descriptor_(descriptor), buffer_(buffer) {}

  detail::reactor_op::status operator()(detail::reactor_op& op) const {
    if (!detail::socket_ops::non_blocking_recv1(descriptor_, buffer_.data(), buffer_.size(), 0,
                                                true, op.ec_, op.bytes_transferred_)) {
      return detail::reactor_op::not_done;  // nothing there yet: wait for the socket to be readable
    }
    // Fewer bytes than there was room for (none at the end of the stream
    // or on a failure): the socket holds no more.
    return op.bytes_transferred_ < buffer_.size() ? detail::reactor_op::done_and_exhausted
                                                  : detail::reactor_op::done;
  }

 private:
  detail::socket_type descriptor_;
  asio::mutable_buffer buffer_;
};

// A try of a reader of the caller's own.
class Attempt {
 public:
  Attempt(ReadAttempt attempt, void* context) : attempt_(attempt), context_(context) {}

  detail::reactor_op::status operator()(detail::reactor_op&) const {
    switch (attempt_(context_)) {
      case ReadTry::wait:
        return detail::reactor_op::not_done;
      case ReadTry::done:
        return detail::reactor_op::done;
      case ReadTry::drained:
        return detail::reactor_op::done_and_exhausted;
    }
    return detail::reactor_op::done;
  }

 private:
  ReadAttempt attempt_;
  void* context_;
};

template <class Try>
class ReadOpBase : public detail::reactor_op {
 public:
  ReadOpBase(Try attempt, func_type onComplete)
      : reactor_op(boost::system::error_code(), &ReadOpBase::perform, onComplete), try_(attempt) {}

 private:
  static status perform(reactor_op* base) {
    auto* op = static_cast<ReadOpBase*>(base);
    return op->try_(*op);
  }

  Try try_;
};

// The operation with its completion handler, completed as Asio completes
// its own reads: on the handler's executor, its memory freed first.
template <class Try, class Handler, class IoExecutor>
class ReadOp : public ReadOpBase<Try> {
 public:
  BOOST_ASIO_DEFINE_HANDLER_PTR(ReadOp);

  ReadOp(Try attempt, Handler& handler, const IoExecutor& ioExecutor)
      : ReadOpBase<Try>(attempt, &ReadOp::finish),
        handler_(std::move(handler)),
        work_(handler_, ioExecutor) {}

  static void finish(void* owner, detail::operation* base, const boost::system::error_code&,
                     std::size_t) {
    auto* op = static_cast<ReadOp*>(base);
    ptr p = {std::addressof(op->handler_), op, op};
    detail::handler_work<Handler, IoExecutor> work(std::move(op->work_));
    // A read completes with its error and count, a reader's try with the
    // wait's error alone.
    auto handler = [op] {
      if constexpr (std::is_same_v<Try, Recv>) {
        return detail::binder2<Handler, boost::system::error_code, std::size_t>(
            op->handler_, op->ec_, op->bytes_transferred_);
      } else {
        return detail::binder1<Handler, boost::system::error_code>(op->handler_, op->ec_);
      }
    }();
    p.h = std::addressof(handler.handler_);
    p.reset();
    if (owner != nullptr) {  // else the io_context is being destroyed
      detail::fenced_block block(detail::fenced_block::half);
      work.complete(handler, handler.handler_);
    }
  }

 private:
  Handler handler_;
  detail::handler_work<Handler, IoExecutor> work_;
};

// Starts the operation of `Try` on the socket: tried at once unless the
// reactor has the socket as exhausted, else when the socket is readable.
template <class Try>
struct StartRead {
  tcp::socket* socket;
  Try attempt;

  template <class Handler>
  void operator()(Handler&& handler) const {
    using Op = ReadOp<Try, std::decay_t<Handler>, tcp::socket::executor_type>;
    auto& impl = SocketAccess::of(*socket);
    Reactor& reactor =
        asio::use_service<Reactor>(asio::query(socket->get_executor(), asio::execution::context));
    const bool continuation = boost_asio_handler_cont_helpers::is_continuation(handler);
    typename Op::ptr p = {std::addressof(handler), Op::ptr::allocate(handler), nullptr};
    p.p = new (p.v) Op(attempt, handler, socket->get_executor());
    if ((impl.state_ & detail::socket_ops::non_blocking) != 0 ||
        detail::socket_ops::set_internal_non_blocking(impl.socket_, impl.state_, true, p.p->ec_)) {
      reactor.start_op(Reactor::read_op, impl.socket_, impl.reactor_data_, p.p, continuation, true);
    } else {
      reactor.post_immediate_completion(p.p, continuation);
    }
    p.v = p.p = nullptr;
  }
};

}  // namespace

asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> readSome(
    tcp::socket& socket, asio::mutable_buffer buffer) {
  constexpr auto token = asio::as_tuple(asio::use_awaitable);
  // An empty buffer completes at once, as Asio's read does.
  if (buffer.size() == 0) return socket.async_read_some(buffer, token);
  return asio::async_initiate<decltype(token), void(boost::system::error_code, std::size_t)>(
      StartRead<Recv>{&socket, Recv(SocketAccess::of(socket).socket_, buffer)}, token);
}

asio::awaitable<std::tuple<boost::system::error_code>> tryWhenReadable(tcp::socket& socket,
                                                                       ReadAttempt attempt,
                                                                       void* context) {
  constexpr auto token = asio::as_tuple(asio::use_awaitable);
  return asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      StartRead<Attempt>{&socket, Attempt(attempt, context)}, token);
}

}  // namespace ordivex
