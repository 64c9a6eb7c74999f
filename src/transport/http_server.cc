#include "transport/http_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/write.hpp>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "base/log.h"
#include "base/process_setup.h"
#include "base/sys_error.h"
#include "pipeline/request_pipeline.h"
#include "transport/request_parser.h"
#include "transport/request_reader.h"
#include "transport/tcp_socket.h"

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

void serveConnection(tcp::socket& socket, const Router& router, const ServerLimits& limits) {
  const NativeSocket fd = socket.native_handle();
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

}  // namespace ordivex
