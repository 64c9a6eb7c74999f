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
#include <ctime>
#include <memory>
#include <thread>

#include "log.h"
#include "request_parser.h"
#include "sys_error.h"
#include "tcp_socket.h"

namespace ordivex {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// "Date" header value for now, recomputed at most once a second per thread.
std::string_view httpDate() {
  thread_local std::time_t cachedAt = -1;
  thread_local char text[40];
  thread_local std::size_t size = 0;
  const std::time_t now = std::time(nullptr);
  if (now != cachedAt) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    size = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cachedAt = now;
  }
  return {text, size};
}

bool bodyAllowed(unsigned status) { return status >= 200 && status != 204 && status != 304; }

// Sends a reply of the HTTP layer itself and leaves the connection to close.
void writePlainError(tcp::socket& socket, http::status status) {
  Response res{status, 11};
  res.set("Content-Type", "text/plain; charset=utf-8");
  res.set("Connection", "close");
  res.body() = std::to_string(static_cast<unsigned>(status)) + " " +
               std::string(http::obsolete_reason(status));
  res.content_length(res.body().size());
  beast::error_code ec;
  http::write(socket, res, ec);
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

void onReadError(tcp::socket& socket, const beast::error_code& ec) {
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return;
  if (ec == http::error::header_limit) {
    writePlainError(socket, http::status::request_header_fields_too_large);
    lingeringClose(socket);
    return;
  }
  if (ec.category() == http::make_error_code(http::error::bad_target).category()) {
    writePlainError(socket, http::status::bad_request);
    lingeringClose(socket);
  }
  // Anything else is a socket failure: the peer is gone.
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

void serveConnection(tcp::socket& socket, const Router& router) {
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
    const Request& req = parser.get();

    const auto hosts = req.count(http::field::host);
    RequestTarget target;
    const std::string_view rawTarget(req.target().data(), req.target().size());
    const bool star = rawTarget == "*";
    if ((req.version() >= 11 && hosts == 0) || hosts > 1 ||
        (star && req.method_string() != "OPTIONS") ||
        (!star && !parseRequestTarget(rawTarget, target))) {
      writePlainError(socket, http::status::bad_request);
      return lingeringClose(socket);
    }

    Response res{http::status::ok, 11};
    // Dropped right after the write below, or on any way out before it.
    ReplyHold hold;
    if (!star) hold = router.dispatch(req, target, res);
    const bool keepAlive = parser.keep_alive();
    res.keep_alive(keepAlive);
    res.set("Date", httpDate());
    if (bodyAllowed(res.result_int())) {
      res.content_length(res.body().size());
    } else {
      res.body().clear();
    }
    if (req.method() == http::verb::head) {
      http::response_serializer<http::string_body> sr{res};
      http::write_header(socket, sr, ec);
    } else {
      http::write(socket, res, ec);
    }
    hold.reset();
    if (ec) return;
    if (!keepAlive) return lingeringClose(socket);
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

void serve(std::int64_t port, const Router& router) {
  if (port < 0 || port > 65535) {
    logFatal("listen tcp: address " + std::to_string(port) + ": invalid port");
  }
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const std::string prefix = "listen tcp " + address + ": ";

  const int fd = openTcpSocket();
  if (fd < 0) logFatal(prefix + "socket: " + systemReason(errno));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    logFatal(prefix + "bind: " + systemReason(errno));
  }
  if (::listen(fd, SOMAXCONN) != 0) logFatal(prefix + "listen: " + systemReason(errno));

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
      logFatal("accept tcp " + address + ": " + kAcceptCallName + ": " + systemReason(err));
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
