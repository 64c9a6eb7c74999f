// Reference server for http_bench.sh: a bare synchronous Boost.Beast loop, one
// thread per connection, that answers every request with the health body and
// the same header set as the service, with no routing and no checks. Comparing
// the service with it shows what the service's own request handling costs on
// top of the thread-per-connection model.
//
//   bare_beast PORT
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

static void session(tcp::socket socket) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    http::request<http::string_body> req;
    http::read(socket, buffer, req, ec);
    if (ec) break;
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::vary, "Origin");
    res.set(http::field::cache_control, "no-store");
    res.set(http::field::content_type, "application/json; charset=utf-8");
    char date[40];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    res.set(
        http::field::date,
        std::string_view(date, std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm)));
    res.body() = "{\"status\":\"ok\",\"tokenRequired\":true,\"version\":\"0.1.0\"}\n";
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    http::write(socket, res, ec);
    if (ec || !res.keep_alive()) break;
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_beast PORT\n");
    return 2;
  }
  asio::io_context io;
  tcp::acceptor acceptor{
      io, {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::atoi(argv[1]))}};
  for (;;) {
    tcp::socket socket{io};
    acceptor.accept(socket);
    socket.set_option(tcp::no_delay(true));
    std::thread{session, std::move(socket)}.detach();
  }
}
