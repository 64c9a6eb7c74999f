// Fuzzes what the service does with the bytes of a request: the parser, the
// request target, the router and the /health and /eid handlers, down to the
// bytes of the reply. The card read is a stand-in that fails.
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/write.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "eid_endpoint.h"
#include "health.h"
#include "request_parser.h"
#include "router.h"

namespace {

using namespace ordivex;

const Service& service() {
  static const Service s = [] {
    Service v;
    v.settings.listenPort = 8788;
    v.settings.allowedOrigins = {"http://localhost:3000"};
    v.pairingToken = std::string(48, 'a');
    return v;
  }();
  return s;
}

const Router& router() {
  static const Router r = [] {
    Router v;
    v.add("/health",
          [](const Request& req, Response& res) { handleHealth(req, res, service().settings); });
    v.add("/eid", [](const Request& req, Response& res) {
      handleEid(req, res, service(), [](std::chrono::milliseconds) {
        return CardResult<EidData>(cardFailure(kErrorReadFailed, "fuzz"));
      });
    });
    return v;
  }();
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
  const Request& req = parser.get();
  RequestTarget target;
  const std::string_view raw(req.target().data(), req.target().size());
  if (raw.empty() || !parseRequestTarget(raw, target)) return 0;
  Response res{http::status::ok, 11};
  const ReplyHold hold = router().dispatch(req, target, res);
  res.prepare_payload();
  std::string bytes;
  http::response_serializer<http::string_body> sr{res};
  do {
    sr.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
      bytes += boost::beast::buffers_to_string(buffers);
      sr.consume(boost::asio::buffer_size(buffers));
    });
  } while (!ec && !sr.is_done());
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
