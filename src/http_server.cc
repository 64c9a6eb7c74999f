#include "http_server.h"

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

namespace ordivex {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// Writes the reply: the header block alone for HEAD. False when the write
// failed (the peer is gone).
bool writeReply(tcp::socket& socket, Reply& reply) {
  beast::error_code ec;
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
  drainReceived(socket.native_handle());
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

}  // namespace ordivex
