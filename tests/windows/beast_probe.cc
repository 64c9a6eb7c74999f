// beast_probe: a synchronous Boost.Beast server built for Windows, to check
// that Beast, Asio and Winsock build with MinGW and serve under Wine. It
// listens on 127.0.0.1:PORT with SO_EXCLUSIVEADDRUSE (Asio's acceptor turns
// on SO_REUSEADDR unless told not to, which on Windows would let another
// program take the port), writes "listening" once it does, answers one
// request with "ok" and ends.
//
//   beast_probe PORT
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <cstdlib>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: beast_probe PORT\n");
    return 2;
  }
  asio::io_context io;
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"),
                               static_cast<unsigned short>(std::atoi(argv[1])));
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) {
    acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true),
                        error);
  }
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    std::printf("listen failed: %s\n", error.message().c_str());
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);

  tcp::socket socket = acceptor.accept(error);
  if (error) return 1;
  boost::beast::flat_buffer buffer;
  http::request<http::string_body> request;
  http::read(socket, buffer, request, error);
  if (error) return 1;
  http::response<http::string_body> response(http::status::ok, request.version());
  response.set(http::field::content_type, "text/plain");
  response.body() = "ok";
  response.prepare_payload();
  http::write(socket, response, error);
  socket.shutdown(tcp::socket::shutdown_both, error);
  return 0;
}
