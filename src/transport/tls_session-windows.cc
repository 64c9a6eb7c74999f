// Windows: no TLS. Every browser there reaches the service over plain HTTP
// on the loopback address, so the service offers no https; a connection
// that starts a TLS handshake is closed.
#include "transport/tls_session.h"

namespace ordivex {

class TlsContext {};

Expected<std::shared_ptr<TlsContext>> makeTlsContext(std::string_view, std::string_view) {
  return fail("TLS: not offered on Windows");
}

std::unique_ptr<TlsSession> startTls(TlsContext&, boost::asio::ip::tcp::socket&) { return nullptr; }

}  // namespace ordivex
