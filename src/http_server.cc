#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "log.h"
#include "request_parser.h"
#include "request_pipeline.h"
#include "sys_error.h"
#include "tcp_socket.h"

namespace ordivex {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// Writes the reply: the header block alone for HEAD, the header block then
// the streamed body for a reply that streams. False when the write failed
// (the peer is gone).
bool writeReply(tcp::socket& socket, Reply& reply) {
  beast::error_code ec;
  if (reply.streamBody) {
    http::response_serializer<http::string_body> sr{reply.response};
    http::write_header(socket, sr, ec);
    if (ec) return false;
    reply.streamBody([&socket](std::string_view bytes) {
      beast::error_code wec;
      asio::write(socket, asio::buffer(bytes.data(), bytes.size()), wec);
      return !wec;
    });
    return true;
  }
  if (reply.headersOnly) {
    http::response_serializer<http::string_body> sr{reply.response};
    http::write_header(socket, sr, ec);
  } else {
    http::write(socket, reply.response, ec);
  }
  return !ec;
}

// Closes after a reply when the peer may still be sending: shut the sending
// side, then drain what arrives for a moment, so the kernel does not reset
// the connection and destroy the reply before the peer has read it.
void lingeringClose(tcp::socket& socket) {
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  timeval tv{0, 250 * 1000};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char sink[16384];
  std::size_t drained = 0;
  while (drained < (4u << 20)) {
    const ssize_t n = ::recv(socket.native_handle(), sink, sizeof sink, 0);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  socket.close(ec);
}

// Answers a request that could not be read whole: 431 for a header block
// over the limit, 400 for bytes that are no HTTP request.
void onReadError(tcp::socket& socket, const beast::error_code& ec) {
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return;
  Reply reply;
  if (ec == http::error::header_limit) {
    reply = plainErrorReply(http::status::request_header_fields_too_large);
  } else if (ec.category() == http::make_error_code(http::error::bad_target).category()) {
    reply = plainErrorReply(http::status::bad_request);
  } else {
    return;  // a socket failure: the peer is gone
  }
  writeReply(socket, reply);
  lingeringClose(socket);
}

bool headerContinues(const Request& req) {
  const auto it = req.find(http::field::expect);
  if (it == req.end()) return false;
  const auto v = it->value();
  return v.size() == 12 && beast::iequals(v, "100-continue");
}

}  // namespace

std::string formatPause(std::chrono::milliseconds pause) {
  const auto ms = pause.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string text = std::to_string(ms / 1000);
  if (const auto frac = ms % 1000; frac != 0) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%03lld", static_cast<long long>(frac));
    std::string f = digits;
    while (f.back() == '0') f.pop_back();
    text += "." + f;
  }
  return text + "s";
}

std::chrono::milliseconds acceptPause(int failures) {
  std::chrono::milliseconds pause{5};
  for (int i = 1; i < failures && pause < std::chrono::seconds(1); ++i) pause *= 2;
  return std::min<std::chrono::milliseconds>(pause, std::chrono::seconds(1));
}

bool clientHasGone(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return false;  // data waits: a next request, not a departure
  if (n == 0) return true;  // end of stream
  return errno == ECONNRESET || errno == EPIPE;
}

void serveConnection(tcp::socket& socket, const Router& router) {
  const int fd = socket.native_handle();
  const ClientGone clientGone = [fd] { return clientHasGone(fd); };
  beast::flat_buffer buffer;
  for (;;) {
    RequestParser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // the body is thrown away as it arrives
    beast::error_code ec;
    http::read_header(socket, buffer, parser, ec);
    if (ec) return onReadError(socket, ec);
    if (!parser.is_done()) {
      if (headerContinues(parser.get())) {
        static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::write(socket, asio::buffer(kContinue, sizeof kContinue - 1), ec);
        if (ec) return;
      }
      http::read(socket, buffer, parser, ec);
      if (ec) return onReadError(socket, ec);
    }

    Reply reply = respond(parser.get(), parser.keep_alive(), router, clientGone);
    const bool wrote = writeReply(socket, reply);
    if (reply.afterWrite) reply.afterWrite();
    reply.afterWrite = nullptr;
    if (!reply.keepOpen) {
      if (wrote) lingeringClose(socket);
      return;
    }
    if (!wrote) return;
    // A huge header block grew the buffer: give the memory back.
    if (buffer.capacity() > (64u << 10)) buffer.shrink_to_fit();
  }
}

namespace {

struct ConnectionStart {
  tcp::socket socket;
  const Router* router;
};

void* connectionThread(void* arg) {
  std::unique_ptr<ConnectionStart> start(static_cast<ConnectionStart*>(arg));
  try {
    serveConnection(start->socket, *start->router);
  } catch (...) {
    // Out of memory, most likely: drop this connection, keep the service.
  }
  beast::error_code ec;
  start->socket.close(ec);
  return nullptr;
}

}  // namespace

namespace {

// Closes the listening socket on the way out with a failure.
Error closedWith(int fd, Error error) {
  ::close(fd);
  return error;
}

}  // namespace

Error serve(std::int64_t port, const Router& router) {
  if (port < 0 || port > 65535) {
    return {"listen tcp: address " + std::to_string(port) + ": invalid port"};
  }
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const std::string prefix = "listen tcp " + address + ": ";

  const int fd = openTcpSocket();
  if (fd < 0) return {prefix + "socket: " + systemReason(errno)};
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    return closedWith(fd, {prefix + "bind: " + systemReason(errno)});
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    return closedWith(fd, {prefix + "listen: " + systemReason(errno)});
  }

  asio::io_context io;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Stacks of 8 MiB, the usual default, not smaller: they cost address space
  // only, and the C library keeps the stacks of ended threads (up to 40 MiB
  // of them) with their top pages resident, so small stacks would leave dozens
  // of them, about 12 KiB each, held after a burst of connections.
  pthread_attr_setstacksize(&attr, 8u << 20);

  int failures = 0;
  for (;;) {
    const int conn = acceptConnection(fd);
    if (conn < 0) {
      const int err = errno;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM ||
          err == ECONNABORTED || err == EINTR) {
        const auto pause = acceptPause(++failures);
        logLine("http: Accept error: accept tcp " + address + ": " + kAcceptCallName + ": " +
                systemReason(err) + "; retrying in " + formatPause(pause));
        std::this_thread::sleep_for(pause);
        continue;
      }
      pthread_attr_destroy(&attr);
      return closedWith(
          fd, {"accept tcp " + address + ": " + kAcceptCallName + ": " + systemReason(err)});
    }
    failures = 0;
    ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto* start = new ConnectionStart{tcp::socket(io), &router};
    beast::error_code ec;
    start->socket.assign(tcp::v4(), conn, ec);
    pthread_t thread;
    if (ec || pthread_create(&thread, &attr, connectionThread, start) != 0) {
      // No thread to serve it: close it rather than leave the peer hanging.
      delete start;  // closes the socket
      if (ec) ::close(conn);
    }
  }
}

}  // namespace ordivex
