#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/write.hpp>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "log.h"
#include "process_setup.h"
#include "request_parser.h"
#include "request_pipeline.h"
#include "request_reader.h"
#include "sys_error.h"
#include "tcp_socket.h"

namespace ordivex {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

static_assert(ByteSource::kNothingInTime == -2 && ByteSource::kFailed == -1,
              "receiveWithin answers as a ByteSource does");

// The bytes of a connection's socket.
class SocketSource : public ByteSource {
 public:
  explicit SocketSource(tcp::socket& socket) : socket_(socket) {}
  long receive(char* out, std::size_t size, std::chrono::milliseconds wait) override {
    return receiveWithin(socket_.native_handle(), out, size, static_cast<long>(wait.count()),
                         &armedMs_);
  }
  bool sendContinue() override {
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    beast::error_code ec;
    asio::write(socket_, asio::buffer(kContinue, sizeof kContinue - 1), ec);
    return !ec;
  }

 private:
  tcp::socket& socket_;
  long armedMs_ = -1;
};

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
// side, then drain what arrives for a moment (at most 4 MiB, 2 s, and until
// a quarter second passes without a byte), so the kernel does not reset the
// connection and destroy the reply before the peer has read it.
void lingeringClose(tcp::socket& socket) {
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  char sink[16384];
  long armedMs = -1;
  std::size_t drained = 0;
  while (drained < (4u << 20)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    const long n = receiveWithin(socket.native_handle(), sink, sizeof sink,
                                 std::min<long>(left, 250), &armedMs);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  socket.close(ec);
}

// Answers with the HTTP layer's plain reply, then closes.
void refuseAndClose(tcp::socket& socket, http::status status) {
  Reply reply = plainErrorReply(status);
  writeReply(socket, reply);
  lingeringClose(socket);
}

}  // namespace

bool OncePerSecond::allow(std::chrono::steady_clock::time_point now) {
  const std::int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::int64_t next = next_.load();
  do {
    if (ms < next) return false;
  } while (!next_.compare_exchange_weak(next, ms + 1000));
  return true;
}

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

void serveConnection(tcp::socket& socket, const Router& router, const ServerLimits& limits) {
  const int fd = socket.native_handle();
  const ClientGone clientGone = [fd] { return clientHasGone(fd); };
  SocketSource source(socket);
  RequestReader reader(source, limits);
  // A large request's memory goes back to the system once it is freed.
  struct GiveBack {
    RequestReader& reader;
    ~GiveBack() {
      if (reader.shrink()) giveMemoryBack();
    }
  } giveBack{reader};

  for (;;) {
    RequestParser parser(limits.headerFields);
    const ReadResult read = reader.read(parser);
    switch (read) {
      case ReadResult::ended:
        return;
      case ReadResult::refused:
        return refuseAndClose(socket, reader.refusal());
      case ReadResult::timedOut:
        return refuseAndClose(socket, http::status::request_timeout);
      case ReadResult::request:
      case ReadResult::bodyTooLarge:
        break;
    }
    // A body left unread ends the connection after the reply.
    const bool keepAlive = read == ReadResult::request && parser.keep_alive();
    Reply reply = respond(parser.get(), keepAlive, router, clientGone);
    const bool wrote = !reply.noReply && writeReply(socket, reply);
    if (reply.afterWrite) reply.afterWrite();
    reply.afterWrite = nullptr;
    if (!reply.keepOpen) {
      if (wrote) lingeringClose(socket);
      return;
    }
    if (!wrote) return;
    if (reader.shrink()) giveMemoryBack();
  }
}

namespace {

struct ConnectionStart {
  tcp::socket socket;
  const Router* router;
  const ServerLimits* limits;
};

// A connection dropped by an exception (out of memory, most likely): one
// line a second at most, the service goes on.
void logDropped(const char* what) {
  static OncePerSecond gate;
  if (gate.allow()) logLine(std::string("http: Connection error: ") + what + "; connection closed");
}

void* connectionThread(void* arg) {
  std::unique_ptr<ConnectionStart> start(static_cast<ConnectionStart*>(arg));
  try {
    serveConnection(start->socket, *start->router, *start->limits);
  } catch (const std::exception& e) {
    logDropped(e.what());
  } catch (...) {
    logDropped("unknown exception");
  }
  beast::error_code ec;
  start->socket.close(ec);
  return nullptr;
}

// Closes the listening socket on the way out with a failure.
Error closedWith(int fd, Error error) {
  ::close(fd);
  return error;
}

// Accepts connections on the listening socket fd (of the family, named
// address in texts) and serves each on a thread of its own. Returns only
// when accepting fails for good.
Error acceptLoop(int fd, int family, const std::string& address, const Router& router,
                 const ServerLimits& limits) {
  asio::io_context io;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Stacks of 8 MiB, the usual default, not smaller: they cost address space
  // only, and the C library keeps the stacks of ended threads (up to 40 MiB
  // of them) with their top pages resident, so small stacks would leave dozens
  // of them, about 12 KiB each, held after a burst of connections.
  pthread_attr_setstacksize(&attr, 8u << 20);
  const tcp protocol = family == AF_INET6 ? tcp::v6() : tcp::v4();
  static OncePerSecond threadGate;

  int failures = 0;
  const int one = 1;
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
    auto* start = new ConnectionStart{tcp::socket(io), &router, &limits};
    beast::error_code ec;
    start->socket.assign(protocol, conn, ec);
    if (ec) {
      delete start;
      ::close(conn);
      continue;
    }
    pthread_t thread;
    if (const int err = pthread_create(&thread, &attr, connectionThread, start); err != 0) {
      // No thread to serve it: close it rather than leave the peer hanging.
      delete start;  // closes the socket
      if (threadGate.allow()) {
        logLine("http: Thread error: pthread_create: " + systemReason(err) + "; connection closed");
      }
    }
  }
}

// Binds a socket of the family to the loopback address and port; -1 with
// errno set on failure, the socket closed, and *failed naming the call.
int bindLoopback(int family, std::uint16_t port, const char** failed) {
  *failed = "socket";
  const int fd = openTcpSocket(family);
  if (fd < 0) return -1;
  *failed = "bind";
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (family == AF_INET6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    sa.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Listens on [::1] at the port that 127.0.0.1 has, so that no other program
// can take it there and answer for the service at localhost. Without an
// IPv6 loopback address this is skipped silently; another failure is a
// warning, and the service goes on with 127.0.0.1 alone.
void listenOnIpv6Loopback(std::uint16_t port, const Router& router, const ServerLimits& limits) {
  const std::string p = std::to_string(port);
  const std::string address = "[::1]:" + p;
  const auto warn = [&](const std::string& call, int err) {
    logLine("[ordivex] attention : http://" + address +
            " non servi, seul 127.0.0.1 l'est (listen tcp " + address + ": " + call + ": " +
            systemReason(err) + ")");
  };
  const char* call = nullptr;
  const int fd = bindLoopback(AF_INET6, port, &call);
  if (fd < 0) {
    const int err = errno;
    if (err == EAFNOSUPPORT || err == EADDRNOTAVAIL || err == EPROTONOSUPPORT) return;
    return warn(call, err);
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    return warn("listen", err);
  }
  logLine("[ordivex] écoute aussi sur http://" + address);
  std::thread([fd, address, &router, &limits] {
    const Error failed = acceptLoop(fd, AF_INET6, address, router, limits);
    logLine("[ordivex] attention : http://" + address + " n'est plus servi (" + failed.text + ")");
  }).detach();
}

}  // namespace

Error serve(std::int64_t port, const Router& router, const ServerLimits& limits) {
  if (port < 0 || port > 65535) {
    return {"listen tcp: address " + std::to_string(port) + ": invalid port"};
  }
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const std::string prefix = "listen tcp " + address + ": ";

  const char* call = nullptr;
  const int fd = bindLoopback(AF_INET, static_cast<std::uint16_t>(port), &call);
  if (fd < 0) return {prefix + call + ": " + systemReason(errno)};
  // Port 0 takes any free port; [::1] then takes the same one.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  listenOnIpv6Loopback(ntohs(bound.sin_port), router, limits);
  if (::listen(fd, SOMAXCONN) != 0) {
    return closedWith(fd, {prefix + "listen: " + systemReason(errno)});
  }
  return acceptLoop(fd, AF_INET, address, router, limits);
}

}  // namespace ordivex
