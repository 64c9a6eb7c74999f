// Fuzzes what the service does with the bytes of a request: the parser, then
// the request pipeline over the service's own route table (/health, /eid,
// /pair), down to the bytes of the reply. The card read fails and the
// approval answers by the origin's length, both stand-ins.
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/write.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "request_parser.h"
#include "request_pipeline.h"
#include "routes.h"

namespace {

using namespace ordivex;

const Service& service() {
  static const Service s = [] {
    Service v;
    v.settings.listenPort = 8788;
    v.settings.allowedOrigins = {"http://localhost:3000"};
    v.pairingToken = std::string(48, 'a');
    v.cardRead = [](std::chrono::milliseconds) {
      return CardResult<EidData>(cardFailure(kErrorReadFailed, "fuzz"));
    };
    v.approve = [](std::string_view origin) { return origin.size() % 2 == 0; };
    return v;
  }();
  return s;
}

const Router& router() {
  static const Router r = buildRouter(service());
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RequestParser parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(boost::none);
  boost::beast::error_code ec;
  std::size_t used = parser.put(boost::asio::buffer(data, size), ec);
  // The rest of the body, as the server would read it.
  while (!ec && used < size && !parser.is_done()) {
    const std::size_t n = parser.put(boost::asio::buffer(data + used, size - used), ec);
    if (n == 0) break;
    used += n;
  }
  if (ec || !parser.is_header_done()) return 0;
  Reply reply = respond(parser.get(), parser.keep_alive(), router(), [] { return false; });
  std::string bytes;
  http::response_serializer<http::string_body> sr{reply.response};
  do {
    sr.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
      bytes += boost::beast::buffers_to_string(buffers);
      sr.consume(boost::asio::buffer_size(buffers));
    });
  } while (!ec && !sr.is_done());
  if (reply.afterWrite) reply.afterWrite();
  // A reply never holds a bare line break inside a header.
  const std::size_t headEnd = bytes.find("\r\n\r\n");
  const std::string head = bytes.substr(0, headEnd);
  for (std::size_t i = 0; i < head.size(); ++i) {
    if ((head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) ||
        (head[i] == '\r' && (i + 1 >= head.size() || head[i + 1] != '\n'))) {
      __builtin_trap();
    }
  }
  return 0;
}
